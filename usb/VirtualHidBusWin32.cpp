// Host side of the virtual HID bus on Windows: the devices listed in the bus's registry key, the
// connection to one device over its message-mode named pipe (hello, then one message per report,
// overlapped I/O that a stop signal ends at once) and the registry monitor of the bus.
#include "usb/VirtualHidBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "usb/WinSupport.h"

namespace tandrel::usb {

using win::CancelAndWait;
using win::THandle;

std::string DefaultVirtualBusDirectory() {
    const std::string& sid = win::CurrentUserSid();
    return std::string("\\\\.\\pipe\\tandrel-vhid-") + (sid.empty() ? "unknown" : sid);
}

std::unique_ptr<IHidBackend> CreateVirtualBusBackend(const std::string& busDirectory) {
    vhid::TBusOptions options;
    options.Directory = busDirectory;
    return vhid::CreateBackend(options);
}

namespace vhid {

namespace {

constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";
constexpr const wchar_t* kRegistryRoot = L"Software\\qrn\\TandrelVirtualHidBus\\";

std::string Leaf(const std::string& bus) {
    return bus.substr(kPipeNamespace.size());
}

std::wstring RegistryKey(const std::string& bus) {
    return kRegistryRoot + win::Wide(Leaf(bus));
}

// The bus's key, created volatile when missing: its entries go with the session. The keys above it are
// made lasting first: a key created volatile can only hold volatile keys, and "Software\qrn" is where
// the wizard keeps its lasting placement values.
LSTATUS CreateBusKey(const std::string& bus, REGSAM access, HKEY* key) {
    std::wstring parent(kRegistryRoot);
    parent.pop_back(); // the trailing backslash
    HKEY lasting = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, parent.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_CREATE_SUB_KEY, nullptr, &lasting, nullptr) == ERROR_SUCCESS) {
        ::RegCloseKey(lasting);
    }
    return ::RegCreateKeyExW(HKEY_CURRENT_USER, RegistryKey(bus).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                             access, nullptr, key, nullptr);
}

// "hid#vid_xxxx&pid_yyyy#NAME" from the name the socket would have ("... .sock").
std::string EntryName(uint16_t vendorId, uint16_t productId, const std::string& name) {
    std::string s = SocketName(vendorId, productId, name);
    if (s.size() > 5 && name.find('\\') == std::string::npos) {
        s.resize(s.size() - 5);
        return s;
    }
    return {};
}

bool ParseEntryName(const std::string& entry, uint16_t& vendorId, uint16_t& productId) {
    return entry.find('\\') == std::string::npos && ParseSocketName(entry + ".sock", vendorId, productId);
}

// The devices listed in the bus's key whose pipes exist, sorted by path (a stable member index).
std::vector<HidDeviceInfo> ListBus(const std::string& bus) {
    std::vector<HidDeviceInfo> out;
    if (!DirectoryUsable(bus)) {
        return out;
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, RegistryKey(bus).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return out;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        const LONG r = ::RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) {
            continue; // a name too long for the bus: not one of its devices
        }
        if (r != ERROR_SUCCESS) {
            break;
        }
        HidDeviceInfo info;
        const std::string entry = win::Narrow(std::wstring_view(name, nameLength));
        if (!ParseEntryName(entry, info.VendorID, info.ProductID)) {
            continue;
        }
        info.Path = bus + "\\" + entry;
        // An entry left behind by a device that ended without unplugging has no pipe.
        if (PipeExists(info.Path)) {
            out.push_back(std::move(info));
        }
    }
    ::RegCloseKey(key);
    std::sort(out.begin(), out.end(),
              [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return a.Path < b.Path; });
    return out;
}

bool Gone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
           error == ERROR_INVALID_HANDLE || error == ERROR_OPERATION_ABORTED;
}

// The device's end of the pipe is closed (nothing to peek at, and the pipe broken).
bool ClosedByDevice(HANDLE pipe) {
    DWORD available = 0;
    return !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && Gone(::GetLastError());
}

class PipeConnection final : public IHidConnection {
public:
    PipeConnection(THandle pipe, THello hello)
        : fPipe(std::move(pipe)), fHello(std::move(hello)), fReadEvent(win::NewManualEvent()),
          fWriteEvent(win::NewManualEvent()), fBuffer(MAX_REPORT_LENGTH + 1) {
        // No read is started here: Windows cancels a thread's pending I/O when the thread ends, and
        // the opening thread may end before the connection does. The first ReadReport, on the thread
        // that waits for input, starts it; until then PollFd is signalled so that the wait comes.
        ::SetEvent(fReadEvent.Get());
    }
    ~PipeConnection() override {
        // The outstanding read writes into fBuffer: cancel it and wait before the buffer goes.
        std::lock_guard lock(fReadLock);
        if (fReadPending) {
            CancelAndWait(fPipe.Get(), fReadOv);
            fReadPending = false;
        }
    }

    TWaitHandle PollFd() const override { return fReadEvent.Get(); }
    uint16_t InputReportByteLength() const override { return fHello.InputReportByteLength; }
    uint16_t OutputReportByteLength() const override { return fHello.OutputReportByteLength; }
    std::string ManufacturerString() const override { return fHello.Manufacturer; }
    std::string ProductString() const override { return fHello.Product; }
    std::string SerialNumberString() const override { return fHello.SerialNumber; }

    HidIoResult ReadReport(std::span<uint8_t> buffer, size_t& length) override {
        length = 0;
        std::lock_guard lock(fReadLock);
        if (fGone) {
            return HidIoResult::Gone;
        }
        if (!fReadPending) {
            StartRead();
            if (fGone) {
                return HidIoResult::Gone;
            }
        }
        DWORD n = 0;
        BOOL ok = ::GetOverlappedResult(fPipe.Get(), &fReadOv, &n, FALSE);
        DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!ok && error == ERROR_IO_INCOMPLETE) {
            return HidIoResult::WouldBlock;
        }
        fReadPending = false;
        if (!ok && win::EndedWithItsThread(error, fReadThread)) {
            StartRead(); // on this thread, which is alive
            return fGone ? HidIoResult::Gone : HidIoResult::WouldBlock;
        }
        size_t got = n;
        if (!ok && error == ERROR_MORE_DATA) {
            // A message longer than any report: keep its start, drop the rest of it.
            got = fBuffer.size();
            if (!DrainMessage()) {
                fGone = true;
                return HidIoResult::Gone;
            }
            ok = TRUE;
        }
        if (!ok) {
            if (Gone(error)) {
                fGone = true;
                return HidIoResult::Gone;
            }
            StartRead();
            return HidIoResult::Error;
        }
        const size_t take = std::min(got, buffer.size());
        std::memcpy(buffer.data(), fBuffer.data(), take);
        StartRead();
        if (got == 0) {
            return HidIoResult::Error; // an empty message is no report
        }
        length = take;
        return HidIoResult::Ok;
    }

    HidIoResult WriteReport(std::span<const uint8_t> report) override {
        return SendReport(report, 1000, fNeverStop);
    }

    HidIoResult SendReport(std::span<const uint8_t> report, int timeoutMs, TSignal& stop) override {
        if (report.empty() || report.size() > MAX_REPORT_LENGTH) {
            return HidIoResult::Error;
        }
        std::lock_guard lock(fWriteLock);
        DWORD error = 0;
        const win::TWriteOutcome outcome =
            win::OverlappedWrite(fPipe.Get(), fWriteEvent.Get(), report.data(),
                                 static_cast<DWORD>(report.size()), timeoutMs, stop.Handle(), error);
        return win::WriteResult(outcome, outcome == win::TWriteOutcome::Failed && Gone(error));
    }

private:
    // Keeps one read outstanding; fReadEvent is signalled when it has finished (a report, an error, or
    // the end of the connection). Called with fReadLock held (or from the constructor).
    void StartRead() {
        fReadOv = OVERLAPPED{};
        fReadOv.hEvent = fReadEvent.Get();
        ::ResetEvent(fReadEvent.Get()); // set again by the read's completion
        fReadThread = ::GetCurrentThreadId();
        if (::ReadFile(fPipe.Get(), fBuffer.data(), static_cast<DWORD>(fBuffer.size()), nullptr, &fReadOv) ||
            ::GetLastError() == ERROR_IO_PENDING || ::GetLastError() == ERROR_MORE_DATA) {
            fReadPending = true;
            return;
        }
        // A read that cannot even start will not start next time either: the connection is over
        // (rather than an input thread that tries again without pause).
        fReadPending = false;
        fGone = true;
        ::SetEvent(fReadEvent.Get()); // readable: the next ReadReport says Gone
    }

    // Reads the rest of a message that did not fit, into a scratch block. False when the pipe broke.
    bool DrainMessage() {
        std::vector<uint8_t> scratch(4096);
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = fReadEvent.Get();
            DWORD n = 0;
            BOOL ok =
                ::ReadFile(fPipe.Get(), scratch.data(), static_cast<DWORD>(scratch.size()), nullptr, &ov);
            DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ok && error == ERROR_IO_PENDING) {
                ok = ::GetOverlappedResult(fPipe.Get(), &ov, &n, TRUE);
                error = ok ? ERROR_SUCCESS : ::GetLastError();
            }
            if (ok) {
                return true;
            }
            if (error != ERROR_MORE_DATA) {
                return false;
            }
        }
    }

    THandle fPipe;
    THello fHello;
    THandle fReadEvent;
    THandle fWriteEvent;
    std::mutex fReadLock;
    std::mutex fWriteLock;
    OVERLAPPED fReadOv{};
    DWORD fReadThread = 0; // the thread that started the outstanding read
    bool fReadPending = false;
    bool fGone = false;
    std::vector<uint8_t> fBuffer;
    TSignal fNeverStop{TSignal::Latched};
};

// Watches the bus's registry key; every change there is compared with the devices known before.
class BusMonitor final : public IHidMonitor {
public:
    explicit BusMonitor(std::string bus) : fBus(std::move(bus)), fEvent(win::NewManualEvent()) {
        if (!DirectoryUsable(fBus) || !fEvent.Valid()) {
            return;
        }
        // The key is made when missing, so that the first device's arrival is seen too.
        if (CreateBusKey(fBus, KEY_NOTIFY | KEY_QUERY_VALUE, &fKey) != ERROR_SUCCESS) {
            fKey = nullptr;
            return;
        }
        Arm();
        for (auto& info : ListBus(fBus)) {
            fKnown.insert(info.Path);
        }
    }
    ~BusMonitor() override {
        if (fKey != nullptr) {
            ::RegCloseKey(fKey);
        }
    }

    bool Valid() const { return fKey != nullptr && fArmed; }
    TWaitHandle PollFd() const override { return fEvent.Get(); }

    std::vector<HidChange> Drain() override {
        std::vector<HidChange> changes;
        if (::WaitForSingleObject(fEvent.Get(), 0) != WAIT_OBJECT_0) {
            return changes;
        }
        // Re-armed before the key is read: a change made while reading wakes the next Drain.
        ::ResetEvent(fEvent.Get());
        Arm();
        std::set<std::string> now;
        for (auto& info : ListBus(fBus)) {
            now.insert(info.Path);
        }
        changes = PresenceChanges(fKnown, now);
        fKnown = std::move(now);
        return changes;
    }

private:
    void Arm() {
        fArmed = ::RegNotifyChangeKeyValue(fKey, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                           fEvent.Get(), TRUE) == ERROR_SUCCESS;
    }

    std::string fBus;
    THandle fEvent;
    HKEY fKey = nullptr;
    bool fArmed = false;
    std::set<std::string> fKnown;
};

class BusBackend final : public IHidBackend {
public:
    explicit BusBackend(const TBusOptions& options)
        : fBus(options.Directory.empty() ? DefaultVirtualBusDirectory() : options.Directory),
          fHelloTimeoutMs(options.HelloTimeoutMs) {}

    std::vector<HidDeviceInfo> Enumerate() override { return ListBus(fBus); }

    bool OwnsPath(const std::string& path) const override {
        uint16_t v, p;
        return ParsePipePath(fBus, path, v, p);
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, HidOpenFailure& failure) override {
        failure = {HidOpenError::NotFound, 0};
        if (!OwnsPath(path)) {
            return nullptr;
        }
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(fHelloTimeoutMs);
        const std::wstring name = win::Wide(path);
        THandle pipe;
        for (;;) {
            // Identification only: the device may learn who we are, never act as us.
            pipe.Reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                     nullptr));
            if (pipe.Valid()) {
                break;
            }
            if (const DWORD e = ::GetLastError(); e != ERROR_PIPE_BUSY) {
                failure = {win::OpenErrorFromLastError(e), int(e)};
                return nullptr; // no such device, or no access
            }
            // Its instance is still being handed back after an earlier host: wait a little.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 ||
                !::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<long long>(left, 50)))) {
                if (Clock::now() >= deadline) {
                    failure = {HidOpenError::Busy, int(ERROR_PIPE_BUSY)};
                    return nullptr;
                }
            }
        }
        // A pipe of that name made by another user is not our device. A device that serves another host
        // may close the pipe before either step: then it is busy, as when it closes before its hello.
        failure = {HidOpenError::Refused, 0};
        if (!win::OwnedByCurrentUser(pipe.Get())) {
            if (ClosedByDevice(pipe.Get())) {
                failure = {HidOpenError::Busy, 0};
            }
            return nullptr;
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!::SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) {
            if (Gone(::GetLastError()) || ClosedByDevice(pipe.Get())) {
                failure = {HidOpenError::Busy, 0};
            }
            return nullptr;
        }
        // The hello: one message, within the time-out.
        std::vector<uint8_t> buffer(MAX_HELLO_SIZE + 1);
        THandle event(win::NewManualEvent());
        OVERLAPPED ov{};
        ov.hEvent = event.Get();
        DWORD n = 0;
        BOOL ok = ::ReadFile(pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov);
        if (!ok && ::GetLastError() != ERROR_IO_PENDING) {
            // Closed before its hello, as a device that serves one host at a time closes a second one:
            // busy. ERROR_MORE_DATA (longer than any hello) stays a refusal.
            if (::GetLastError() != ERROR_MORE_DATA) {
                failure = {HidOpenError::Busy, 0};
            }
            return nullptr;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::WaitForSingleObject(event.Get(), static_cast<DWORD>(std::max<long long>(left, 0))) !=
            WAIT_OBJECT_0) {
            CancelAndWait(pipe.Get(), ov);
            return nullptr;
        }
        const BOOL read = ::GetOverlappedResult(pipe.Get(), &ov, &n, FALSE);
        if (!read || n == 0) {
            if (read || ::GetLastError() != ERROR_MORE_DATA) {
                failure = {HidOpenError::Busy, 0};
            }
            return nullptr;
        }
        auto hello = DecodeHello(std::span<const uint8_t>(buffer.data(), n));
        if (!hello) {
            return nullptr;
        }
        failure = {};
        return std::make_unique<PipeConnection>(std::move(pipe), std::move(*hello));
    }

    std::unique_ptr<IHidMonitor> CreateMonitor() override {
        auto m = std::make_unique<BusMonitor>(fBus);
        if (!m->Valid()) {
            return nullptr;
        }
        return m;
    }

private:
    std::string fBus;
    int fHelloTimeoutMs;
};

std::atomic<unsigned> gPrivateBusCounter{0};

} // namespace

bool DirectoryUsable(const std::string& directory) {
    if (directory.size() <= kPipeNamespace.size() ||
        directory.compare(0, kPipeNamespace.size(), kPipeNamespace) != 0) {
        return false;
    }
    const std::string leaf = Leaf(directory);
    return leaf.size() <= 200 && leaf.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

std::string PipePath(const std::string& bus, uint16_t vendorId, uint16_t productId, const std::string& name) {
    const std::string entry = EntryName(vendorId, productId, name);
    if (!DirectoryUsable(bus) || entry.empty()) {
        return {};
    }
    return bus + "\\" + entry;
}

bool ParsePipePath(const std::string& bus, const std::string& path, uint16_t& vendorId, uint16_t& productId) {
    if (!DirectoryUsable(bus) || path.size() <= bus.size() + 1 || path.compare(0, bus.size(), bus) != 0 ||
        path[bus.size()] != '\\') {
        return false;
    }
    return ParseEntryName(path.substr(bus.size() + 1), vendorId, productId);
}

bool RegisterDevice(const std::string& bus, const std::string& pipePath) {
    uint16_t v, p;
    if (!ParsePipePath(bus, pipePath, v, p)) {
        return false;
    }
    HKEY key = nullptr;
    if (CreateBusKey(bus, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring value = win::Wide(pipePath.substr(bus.size() + 1));
    const std::wstring data = win::Wide(pipePath);
    const LONG r =
        ::RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

void UnregisterDevice(const std::string& bus, const std::string& pipePath) {
    uint16_t v, p;
    if (!ParsePipePath(bus, pipePath, v, p)) {
        return;
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, RegistryKey(bus).c_str(), 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    ::RegDeleteValueW(key, win::Wide(pipePath.substr(bus.size() + 1)).c_str());
    ::RegCloseKey(key);
}

bool PipeExists(const std::string& pipePath) {
    // Does not connect: true at once for a listening pipe, false at once for a missing one; a pipe
    // that serves a host (busy) runs into the 1 ms time-out, which also says it exists.
    if (::WaitNamedPipeW(win::Wide(pipePath).c_str(), 1)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_BAD_PATHNAME && error != ERROR_PATH_NOT_FOUND;
}

std::string CreatePrivateBus() {
    const std::string& sid = win::CurrentUserSid();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "-p%lu-%lu-%u", static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::GetTickCount()), gPrivateBusCounter.fetch_add(1));
    const std::string bus =
        std::string(kPipeNamespace) + "tandrel-vhid-" + (sid.empty() ? "unknown" : sid) + suffix;
    return DirectoryUsable(bus) ? bus : std::string();
}

void RemovePrivateBus(const std::string& bus) {
    if (DirectoryUsable(bus)) {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, RegistryKey(bus).c_str());
    }
}

std::unique_ptr<IHidBackend> CreateBackend(const TBusOptions& options) {
    return std::make_unique<BusBackend>(options);
}

} // namespace vhid
} // namespace tandrel::usb
