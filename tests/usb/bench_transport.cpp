// A 64-byte report round trip through THidUsb (Write, an echoing device on the virtual bus, Read)
// against a raw SOCK_SEQPACKET ping-pong between two threads. Prints both medians and their ratio.
// The first line of main's output after the table is the figure to compare with the target (<= 3).
#include <benchmark/benchmark.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <thread>

#include "tests/usb/TransportBench.h"

namespace {

using tandrel::usb::testing::TEchoLink;

// The link is set up before the timed loop, so connecting is not part of the figure. SkipWithError
// only marks the run as failed and does not leave the function, which is why the loop breaks
// itself after it.
void BM_TransportRoundTrip(benchmark::State& state) {
    TEchoLink link;
    uint8_t frame[64];
    for (int i = 0; i < 64; ++i) {
        frame[i] = static_cast<uint8_t>(i);
    }
    for (auto _ : state) {
        if (!link.RoundTrip(frame, sizeof frame)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}

// Gives the raw figure that the transport's median is divided by. Each iteration sends one 65-byte
// message and waits for it to come back, so only one message is ever under way.
void BM_RawSeqpacketPingPong(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // The descriptor is copied into the lambda. The thread has no stop flag: it ends when recv
    // returns 0 after the shutdown below, or on an error.
    std::thread echo([fd = sv[1]] {
        uint8_t buffer[65];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                return;
            }
        }
    });
    uint8_t report[65] = {};
    uint8_t back[65];
    for (auto _ : state) {
        if (::send(sv[0], report, sizeof report, MSG_NOSIGNAL) != sizeof report ||
            ::recv(sv[0], back, sizeof back, 0) != sizeof back) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    ::shutdown(sv[0], SHUT_RDWR);
    // The shutdown has to come before this join, because the echo thread normally sits in a
    // blocking recv and would not return otherwise. The descriptors are closed only after the
    // join, so the thread cannot use a closed one.
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
}

// The same hops as the transport's round trip with nothing else in them: caller -> writer thread
// (eventfd) -> device thread (socket) -> reader thread (socket) -> caller (eventfd). It shows how much
// of the transport's figure the thread structure alone costs on this machine.
void BM_RawFourHopPipeline(benchmark::State& state) {
    // Both counters start at 0, so a read blocks until the other side writes. A read also sets the
    // counter back to 0, ready for the next round.
    int toWriter = ::eventfd(0, EFD_CLOEXEC);
    int toCaller = ::eventfd(0, EFD_CLOEXEC);
    int wire1[2], wire2[2];
    if (toWriter < 0 || toCaller < 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, wire1) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, wire2) != 0) {
        state.SkipWithError("descriptors");
        return;
    }
    // Only a counter value of exactly 1 means "send a report"; any other value ends the loop. The
    // shutdown that follows passes the end on: the device thread's recv returns 0, it shuts down
    // its own socket, and the reader stops in turn.
    std::thread writer([&] {
        uint8_t report[65] = {};
        uint64_t v;
        while (::read(toWriter, &v, sizeof v) == sizeof v && v == 1) {
            if (::send(wire1[0], report, sizeof report, MSG_NOSIGNAL) != sizeof report) {
                return;
            }
        }
        ::shutdown(wire1[0], SHUT_RDWR);
    });
    std::thread device([&] {
        uint8_t b[65];
        for (;;) {
            ssize_t n = ::recv(wire1[1], b, sizeof b, 0);
            if (n <= 0 || ::send(wire2[0], b, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                break;
            }
        }
        ::shutdown(wire2[0], SHUT_RDWR);
    });
    std::thread reader([&] {
        uint8_t b[65];
        const uint64_t one = 1;
        while (::recv(wire2[1], b, sizeof b, 0) > 0) {
            if (::write(toCaller, &one, sizeof one) != sizeof one) {
                return;
            }
        }
    });
    const uint64_t one = 1;
    // The caller waits for toCaller before it writes toWriter again, so signals never add up and
    // the writer reads exactly 1 for each round.
    for (auto _ : state) {
        uint64_t v;
        if (::write(toWriter, &one, sizeof one) != sizeof one || ::read(toCaller, &v, sizeof v) != sizeof v) {
            state.SkipWithError("pipeline failed");
            break;
        }
    }
    // The value 2 differs from the 1 of a round. If an unread 1 were still in the counter, the
    // writer would read 3 and stop as well.
    const uint64_t stop = 2;
    if (::write(toWriter, &stop, sizeof stop) != sizeof stop) {
        ::shutdown(wire1[0], SHUT_RDWR);
    }
    // The joins follow the order in which the stages end. All three must be done before the
    // descriptors are closed, since the threads capture them by reference.
    writer.join();
    device.join();
    reader.join();
    for (int fd : {toWriter, toCaller, wire1[0], wire1[1], wire2[0], wire2[1]}) {
        ::close(fd);
    }
}

// Real time is needed because much of the work runs on other threads, which the calling thread's
// CPU time would miss. The repetitions yield the "median" aggregate that TRatioReporter looks for.
BENCHMARK(BM_TransportRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RawSeqpacketPingPong)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RawFourHopPipeline)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Console output plus the two medians and the ratio at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    TRatioReporter() : ConsoleReporter(OO_Tabular) {}
    // Picks the median out of the aggregates and leaves the table to the base class. The key is
    // the bare function name, without the suffixes the library adds for repetitions and real time,
    // so Finalize can look it up by the plain name.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.aggregate_name == "median") {
                fMedians[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A benchmark that left no median makes its ratio line disappear instead of printing a wrong
    // one. The check for a value above 0 guards the division.
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto t = fMedians.find("BM_TransportRoundTrip");
        auto r = fMedians.find("BM_RawSeqpacketPingPong");
        if (t != fMedians.end() && r != fMedians.end() && r->second > 0) {
            std::printf("median round trip: transport %.2f us, raw %.2f us, ratio %.2f (target <= 3)\n",
                        t->second, r->second, t->second / r->second);
        }
        auto f = fMedians.find("BM_RawFourHopPipeline");
        if (t != fMedians.end() && f != fMedians.end() && f->second > 0) {
            std::printf("bare four-hop pipeline %.2f us: transport / four-hop %.2f\n", f->second,
                        t->second / f->second);
        }
    }

private:
    // Median real time by benchmark function name, in microseconds because each benchmark is
    // registered with that unit.
    std::map<std::string, double> fMedians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
