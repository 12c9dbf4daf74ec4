// The device side of the virtual HID bus on Windows: a message-mode named pipe that admits only the
// current user, listed in the bus's registry key while the device is plugged in.
//
// Two pipe instances at most are in use: one serving the host, and one listening for the next host,
// which is refused (disconnected at once) while the first is served. Every transfer is overlapped
// and the device thread waits for its stop signal beside them, so Unplug ends it at once.
#include "usb/VirtualHidDevice.h"

#include <algorithm>

#include "usb/HidBackend.h"
#include "usb/VirtualHidBus.h"
#include "usb/WinSupport.h"

namespace tandrel::usb {

using win::CancelAndWait;
using win::THandle;

struct TVirtualHidDevice::TPipes {
    win::TUserOnlySecurity Security;
    std::wstring Name;

    THandle Listen; // waiting for a host
    THandle ListenEvent{win::NewManualEvent()};
    OVERLAPPED ListenOv{};
    bool ListenPending = false;

    THandle Host; // serving the host (under fHostLock for writes)
    THandle ReadEvent{win::NewManualEvent()};
    OVERLAPPED ReadOv{};
    bool ReadPending = false;
    std::vector<uint8_t> ReadBuffer = std::vector<uint8_t>(vhid::MAX_REPORT_LENGTH + 1);

    THandle WriteEvent{win::NewManualEvent()};

    HANDLE NewInstance(bool first) {
        const DWORD open =
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        const DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        return ::CreateNamedPipeW(Name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
                                  Security.Attributes());
    }

    // Starts waiting for a host on the listening instance; ListenEvent is set when one has come. A
    // client that came and went before the wait began does not end the listening.
    bool StartListening() {
        ListenOv = OVERLAPPED{};
        ListenOv.hEvent = ListenEvent.Get();
        const win::TListenOutcome outcome = win::ListenForClient(Listen.Get(), ListenOv);
        ListenPending = outcome == win::TListenOutcome::Pending;
        return outcome != win::TListenOutcome::Failed;
    }

    void StartRead() {
        ReadOv = OVERLAPPED{};
        ReadOv.hEvent = ReadEvent.Get();
        ReadPending = true;
        if (!::ReadFile(Host.Get(), ReadBuffer.data(), static_cast<DWORD>(ReadBuffer.size()), nullptr,
                        &ReadOv)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
                ReadPending = false;
                ::SetEvent(ReadEvent.Get()); // the loop finds the failure and closes the host
            }
        }
    }

    void StopListening() {
        if (ListenPending) {
            CancelAndWait(Listen.Get(), ListenOv);
            ListenPending = false;
        }
        Listen.Reset();
        ::ResetEvent(ListenEvent.Get()); // the cancelled wait set it
    }
};

TVirtualHidDevice::TVirtualHidDevice(TVirtualHidDeviceConfig Config, TOutputHandler OnOutput,
                                     TConnectionHandler OnConnection)
    : fConfig(std::move(Config)), fOnOutput(std::move(OnOutput)), fOnConnection(std::move(OnConnection)) {}

bool TVirtualHidDevice::Start() {
    if (fConfig.Directory.empty()) {
        fConfig.Directory = DefaultVirtualBusDirectory();
    }
    fPath = vhid::PipePath(fConfig.Directory, fConfig.VendorID, fConfig.ProductID, fConfig.Name);
    if (fPath.empty() || fConfig.InputReportByteLength > vhid::MAX_REPORT_LENGTH ||
        fConfig.OutputReportByteLength > vhid::MAX_REPORT_LENGTH) {
        return false;
    }
    fPipes = std::make_unique<TPipes>();
    if (!fPipes->Security.Valid() || !fPipes->ListenEvent.Valid() || !fPipes->ReadEvent.Valid() ||
        !fPipes->WriteEvent.Valid()) {
        return false;
    }
    fPipes->Name = win::Wide(fPath);
    // The first instance fails when a live device (or anyone else) already has the name. Wine lets a
    // first instance of a pipe with several instances be made twice: ask before.
    if (vhid::PipeExists(fPath)) {
        return false;
    }
    fPipes->Listen.Reset(fPipes->NewInstance(true));
    if (!fPipes->Listen.Valid() || !fPipes->StartListening()) {
        fPipes->StopListening();
        return false;
    }
    // Listed once it accepts hosts, so that nobody finds a device that does not answer yet.
    fRegistered = vhid::RegisterDevice(fConfig.Directory, fPath);
    if (!fRegistered) {
        fPipes->StopListening();
        return false;
    }
    fThread = std::thread([this] { Run(); });
    return true;
}

TVirtualHidDevice::~TVirtualHidDevice() {
    Unplug();
    if (fThread.joinable()) {
        fThread.join();
    }
    if (fPipes) {
        fPipes->StopListening();
        if (fRegistered) {
            vhid::UnregisterDevice(fConfig.Directory, fPath);
            fRegistered = false;
        }
    }
}

void TVirtualHidDevice::CloseHost() {
    bool was;
    {
        std::lock_guard lock(fHostLock);
        was = fPipes->Host.Valid();
        if (was) {
            if (fPipes->ReadPending) {
                CancelAndWait(fPipes->Host.Get(), fPipes->ReadOv);
                fPipes->ReadPending = false;
            }
            // The host's pending read ends with "pipe not connected": it sees the device go.
            ::DisconnectNamedPipe(fPipes->Host.Get());
            fPipes->Host.Reset();
        }
        ::ResetEvent(fPipes->ReadEvent.Get());
        fHostConnected = false;
    }
    if (was && fOnConnection) {
        fOnConnection(*this, false);
    }
}

void TVirtualHidDevice::Run() {
    TPipes& p = *fPipes;
    for (;;) {
        HANDLE waits[4] = {fStop.Handle(), fDisconnectRequest.Handle()};
        DWORD count = 2;
        if (p.Listen.Valid()) {
            waits[count++] = p.ListenEvent.Get();
        }
        if (p.Host.Valid()) {
            waits[count++] = p.ReadEvent.Get();
        }
        const DWORD r = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (r == WAIT_FAILED || fStop.IsSet()) {
            break;
        }
        if (r == WAIT_OBJECT_0 + 1) {
            if (fDisconnectRequest.IsSet()) {
                CloseHost();
            }
            continue;
        }
        // The host's messages (and its end) before any new connection: a host that closed and comes
        // again at once must not find its old connection still counted.
        if (p.Host.Valid() && ::WaitForSingleObject(p.ReadEvent.Get(), 0) == WAIT_OBJECT_0) {
            DWORD n = 0;
            BOOL ok = p.ReadPending && ::GetOverlappedResult(p.Host.Get(), &p.ReadOv, &n, FALSE);
            const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ok && p.ReadPending && error == ERROR_IO_INCOMPLETE) {
                continue;
            }
            p.ReadPending = false;
            size_t got = n;
            if (!ok && error == ERROR_MORE_DATA) {
                // Longer than any report: its start is kept (cut), the rest is read and dropped.
                got = p.ReadBuffer.size();
                std::vector<uint8_t> scratch(4096);
                for (;;) {
                    OVERLAPPED ov{};
                    ov.hEvent = p.ReadEvent.Get();
                    DWORD m = 0;
                    BOOL more = ::ReadFile(p.Host.Get(), scratch.data(), static_cast<DWORD>(scratch.size()),
                                           nullptr, &ov);
                    DWORD e = more ? ERROR_SUCCESS : ::GetLastError();
                    if (!more && e == ERROR_IO_PENDING) {
                        more = ::GetOverlappedResult(p.Host.Get(), &ov, &m, TRUE);
                        e = more ? ERROR_SUCCESS : ::GetLastError();
                    }
                    if (more || e != ERROR_MORE_DATA) {
                        ok = more;
                        break;
                    }
                }
                if (!ok) {
                    CloseHost();
                    continue;
                }
            } else if (!ok) {
                CloseHost(); // the host closed: wait for the next one
                continue;
            }
            std::vector<uint8_t> report(p.ReadBuffer.begin(), p.ReadBuffer.begin() + static_cast<long>(got));
            p.StartRead();
            if (report.empty()) {
                continue; // an empty message carries no report
            }
            if (fOnOutput) {
                fOnOutput(*this, report);
            } else {
                {
                    std::lock_guard lock(fQueueLock);
                    fQueue.push_back(std::move(report));
                }
                fQueueChanged.notify_all();
            }
            if (fStop.IsSet()) {
                break;
            }
            continue;
        }
        if (p.Listen.Valid() && ::WaitForSingleObject(p.ListenEvent.Get(), 0) == WAIT_OBJECT_0) {
            ::ResetEvent(p.ListenEvent.Get());
            DWORD n = 0;
            const bool connected =
                !p.ListenPending || ::GetOverlappedResult(p.Listen.Get(), &p.ListenOv, &n, FALSE);
            p.ListenPending = false;
            if (!connected || p.Host.Valid()) {
                if (connected) {
                    ++fRefusedCount; // counted before the host can see the refusal
                }
                // One host at a time (or a host that left at once): hand the instance back and listen on.
                ::DisconnectNamedPipe(p.Listen.Get());
                if (!p.StartListening()) {
                    p.StopListening();
                }
                continue;
            }
            const std::vector<uint8_t> hello = Hello();
            // Connected before the hello goes out (and under the lock, so that no input report can
            // overtake it): a host that has its hello may send and expect answers at once.
            bool sent;
            {
                std::lock_guard lock(fHostLock);
                p.Host = std::move(p.Listen);
                fHostConnected = true;
                ++fConnectionCount;
                sent = SendLocked(hello);
                if (!sent) {
                    fHostConnected = false;
                    --fConnectionCount;
                    ::DisconnectNamedPipe(p.Host.Get());
                    p.Host.Reset();
                } else {
                    p.StartRead();
                }
            }
            // The next host finds a new instance listening (and is refused while this one is served).
            p.Listen.Reset(p.NewInstance(false));
            if (p.Listen.Valid() && !p.StartListening()) {
                p.StopListening();
            }
            if (sent && fOnConnection) {
                fOnConnection(*this, true);
            }
            continue;
        }
    }
    // Removal: the registry entry goes first, so that nobody finds a device that no longer answers;
    // then the host sees the pipe break.
    if (fRegistered) {
        vhid::UnregisterDevice(fConfig.Directory, fPath);
        fRegistered = false;
    }
    {
        std::lock_guard lock(fHostLock);
        if (p.Host.Valid()) {
            if (p.ReadPending) {
                CancelAndWait(p.Host.Get(), p.ReadOv);
                p.ReadPending = false;
            }
            ::DisconnectNamedPipe(p.Host.Get());
            p.Host.Reset();
        }
        fHostConnected = false;
    }
    p.StopListening();
}

bool TVirtualHidDevice::SendLocked(std::span<const uint8_t> Datagram) {
    // Caller holds fHostLock. When the host's side of the pipe is full it gets up to a second, but the
    // wait ends at once on Unplug.
    if (!fPipes || !fPipes->Host.Valid()) {
        return false;
    }
    DWORD error = 0;
    return win::OverlappedWrite(fPipes->Host.Get(), fPipes->WriteEvent.Get(), Datagram.data(),
                                static_cast<DWORD>(Datagram.size()), 1000, fStop.Handle(),
                                error) == win::TWriteOutcome::Ok;
}

} // namespace tandrel::usb
