// The waiting forms of a connection for backends whose devices report readiness (a descriptor for
// poll(), or on Windows a handle signalled while a report waits).
#include "usb/HidBackend.h"

#include <cerrno>
#include <chrono>

namespace tandrel::usb {

HidOpenError HidOpenErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return HidOpenError::None;
    case EACCES:
    case EPERM:
        return HidOpenError::AccessDenied;
    case EBUSY:
        return HidOpenError::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return HidOpenError::NotFound;
    default:
        return HidOpenError::Failed;
    }
}

HidIoResult IHidConnection::AwaitReport(std::span<uint8_t> buffer, size_t& length, TSignal& stop) {
    length = 0;
    for (;;) {
        bool hangUp = false;
        const int w = WaitHandleOrSignal(PollFd(), TReadiness::Readable, {&stop}, -1, &hangUp);
        if (w > 0) {
            return HidIoResult::Stopped;
        }
        if (w < 0) {
            stop.Wait(10); // the wait itself fails: do not spin
            return stop.IsSet() ? HidIoResult::Stopped : HidIoResult::Error;
        }
        const HidIoResult r = ReadReport(buffer, length);
        if (r == HidIoResult::WouldBlock) {
            continue; // readiness without a report (taken by nobody else; a spurious wake-up)
        }
        if (r == HidIoResult::Error && hangUp) {
            return HidIoResult::Gone; // a failing read on a hung-up descriptor: the device went
        }
        return r;
    }
}

HidIoResult IHidConnection::SendReport(std::span<const uint8_t> report, int timeoutMs, TSignal& stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const HidIoResult r = WriteReport(report);
        if (r != HidIoResult::WouldBlock) {
            return r;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return HidIoResult::WouldBlock;
        }
        const int w = WaitHandleOrSignal(PollFd(), TReadiness::Writable, {&stop}, static_cast<int>(left));
        if (w > 0) {
            return HidIoResult::Stopped;
        }
        if (w < 0) {
            return HidIoResult::WouldBlock; // the time passed, or the wait failed: the report is lost
        }
    }
}

} // namespace tandrel::usb
