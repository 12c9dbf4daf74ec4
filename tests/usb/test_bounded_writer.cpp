// TBoundedWriter against a pipe whose reader stops reading: a blocking write() stays in the kernel,
// as a hidraw write to a USB device that takes no more reports does (for up to 5 s there).
#include "usb/BoundedWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tandrel::usb {
namespace {

using Clock = std::chrono::steady_clock;

long MillisSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A pipe with a blocking write end; Fill() leaves no room, so the next write() blocks. The write end
// is closed when the last share of its owner goes (the test's and the writer's).
class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            fRead = fds[0];
            fWrite = fds[1];
            fOwner = std::shared_ptr<void>(nullptr, [fd = fds[1]](void*) { ::close(fd); });
        }
    }
    ~Pipe() {
        if (fRead >= 0) {
            ::close(fRead);
        }
    }
    bool Ok() const { return fRead >= 0 && fWrite >= 0; }
    int WriteFd() const { return fWrite; }
    const std::shared_ptr<void>& Owner() const { return fOwner; }
    // The test's share of the write end; it closes once the writer has let go of its own.
    void CloseWrite() { fOwner.reset(); }
    // Writes without blocking until the pipe is full; the bytes written.
    size_t Fill() {
        const int flags = ::fcntl(fWrite, F_GETFL);
        ::fcntl(fWrite, F_SETFL, flags | O_NONBLOCK);
        std::vector<uint8_t> chunk(4096, 0xAA);
        size_t total = 0;
        for (;;) {
            const ssize_t n = ::write(fWrite, chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            total += static_cast<size_t>(n);
        }
        // Single bytes for the last partial page, so that not even one byte more fits.
        while (::write(fWrite, chunk.data(), 1) == 1) {
            ++total;
        }
        ::fcntl(fWrite, F_SETFL, flags);
        return total;
    }
    // Reads everything until end-of-file or no byte for timeoutMs; the bytes read.
    std::vector<uint8_t> Drain(int timeoutMs, bool& eof) {
        std::vector<uint8_t> all;
        eof = false;
        uint8_t buffer[8192];
        for (;;) {
            pollfd p{fRead, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                return all;
            }
            const ssize_t n = ::read(fRead, buffer, sizeof buffer);
            if (n == 0) {
                eof = true;
                return all;
            }
            if (n < 0) {
                return all;
            }
            all.insert(all.end(), buffer, buffer + n);
        }
    }

private:
    int fRead = -1;
    int fWrite = -1;
    std::shared_ptr<void> fOwner;
};

std::vector<uint8_t> Report(uint8_t fill) {
    return std::vector<uint8_t>(65, fill);
}

TEST(BoundedWriter, WriteThatTheReaderTakesReturnsItsByteCount) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Ok());
    TBoundedWriter writer(pipe.WriteFd(), pipe.Owner());
    ASSERT_TRUE(writer.Valid());
    TSignal stop(TSignal::Latched);
    for (uint8_t k = 1; k <= 3; ++k) {
        const auto r = writer.Write(Report(k), 50, stop);
        EXPECT_EQ(r.Outcome, TBoundedWriter::TOutcome::Written);
        EXPECT_EQ(r.Bytes, 65);
    }
    pipe.CloseWrite();
    bool eof = false;
    const auto bytes = pipe.Drain(100, eof);
    ASSERT_EQ(bytes.size(), 3u * 65);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[65], 2);
    EXPECT_EQ(bytes[130], 3);
}

TEST(BoundedWriter, StuckWriteTimesOutAndTheNextWaitsOnlyItsOwnLimit) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Ok());
    TBoundedWriter writer(pipe.WriteFd(), pipe.Owner());
    const size_t filled = pipe.Fill();
    TSignal stop(TSignal::Latched);

    auto t = Clock::now();
    auto r = writer.Write(Report(1), 50, stop);
    const long first = MillisSince(t);
    EXPECT_EQ(r.Outcome, TBoundedWriter::TOutcome::TimedOut);
    EXPECT_GE(first, 49);
    // Given up after its 50 ms, not never: the bound leaves a loaded host (or a sanitizer) its delays.
    EXPECT_LT(first, 1000) << "a stuck write is given up after its 50 ms";
    EXPECT_TRUE(writer.Busy()) << "the call stays in the kernel";

    // The helper is still in the first write: the second is never begun.
    t = Clock::now();
    r = writer.Write(Report(2), 50, stop);
    const long second = MillisSince(t);
    EXPECT_EQ(r.Outcome, TBoundedWriter::TOutcome::TimedOut);
    EXPECT_LT(second, 60);

    // The reader comes back: the first write ends, the second never reaches the pipe.
    bool eof = false;
    auto bytes = pipe.Drain(200, eof);
    EXPECT_EQ(bytes.size(), filled + 65);
    ASSERT_GE(bytes.size(), 65u);
    EXPECT_EQ(bytes.back(), 1);

    // Free again: the next write goes through.
    r = writer.Write(Report(3), 1000, stop);
    EXPECT_EQ(r.Outcome, TBoundedWriter::TOutcome::Written);
    EXPECT_EQ(r.Bytes, 65);
}

TEST(BoundedWriter, StopEndsTheWaitAtOnce) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Ok());
    TBoundedWriter writer(pipe.WriteFd(), pipe.Owner());
    pipe.Fill();
    TSignal stop(TSignal::Latched);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.Set();
    });
    const auto t = Clock::now();
    const auto r = writer.Write(Report(1), 10000, stop);
    const long took = MillisSince(t);
    stopper.join();
    EXPECT_EQ(r.Outcome, TBoundedWriter::TOutcome::Stopped);
    EXPECT_LT(took, 2000)
        << "ended by the stop after 20 ms, not by the write's 10 s (a loaded host delays it)";
    // Once stopped, nothing more is handed to the kernel.
    bool eof = false;
    const size_t drained = pipe.Drain(50, eof).size(); // the stuck one ends
    EXPECT_GT(drained, 0u);
    EXPECT_EQ(writer.Write(Report(2), 1000, stop).Outcome, TBoundedWriter::TOutcome::Stopped);
    EXPECT_TRUE(pipe.Drain(50, eof).empty());
}

TEST(BoundedWriter, DestroyedWithAWriteStuckReturnsAtOnceAndTheHelperEndsLater) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Ok());
    const size_t filled = pipe.Fill();
    TSignal stop(TSignal::Latched);
    auto writer = std::make_unique<TBoundedWriter>(pipe.WriteFd(), pipe.Owner());
    EXPECT_EQ(writer->Write(Report(7), 20, stop).Outcome, TBoundedWriter::TOutcome::TimedOut);
    ASSERT_TRUE(writer->Busy());
    const auto t = Clock::now();
    writer.reset();
    EXPECT_LT(MillisSince(t), 100) << "destroying must not wait for the write in the kernel";

    // The owner lets go too, but the write end stays open while the call runs. Once the reader drains
    // the pipe, the stuck write finishes with its own copy of the report and the helper lets go of the
    // descriptor: only then does the reader see end-of-file.
    pipe.CloseWrite();
    bool eof = false;
    const auto bytes = pipe.Drain(2000, eof);
    EXPECT_TRUE(eof) << "the helper let go of the descriptor";
    ASSERT_EQ(bytes.size(), filled + 65);
    EXPECT_EQ(bytes.back(), 7);
}

TEST(BoundedWriter, InvalidDescriptorGivesNoHelper) {
    TBoundedWriter writer(-1, nullptr);
    EXPECT_FALSE(writer.Valid());
    TSignal stop(TSignal::Latched);
    EXPECT_EQ(writer.Write(Report(1), 10, stop).Outcome, TBoundedWriter::TOutcome::Failed);
}

} // namespace
} // namespace tandrel::usb
