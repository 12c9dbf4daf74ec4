// A 64-byte report round trip through THidUsb (Write, an echoing device on the virtual bus, Read)
// against a raw SOCK_SEQPACKET ping-pong between two threads. Prints both medians and their ratio.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <thread>

#include "tests/usb/TransportBench.h"

namespace {

using tandrel::usb::testing::TEchoLink;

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

void BM_RawSeqpacketPingPong(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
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
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
}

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

// Console output plus the two medians and the ratio at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.aggregate_name == "median") {
                fMedians[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto t = fMedians.find("BM_TransportRoundTrip");
        auto r = fMedians.find("BM_RawSeqpacketPingPong");
        if (t != fMedians.end() && r != fMedians.end() && r->second > 0) {
            std::printf("median round trip: transport %.2f us, raw %.2f us, ratio %.2f (target <= 3)\n",
                        t->second, r->second, t->second / r->second);
        }
    }

private:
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
