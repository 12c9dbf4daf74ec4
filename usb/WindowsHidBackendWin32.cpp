// Windows HID backend of the platform HID layer: SetupAPI lists the present interfaces of the HID
// class, HID.dll (bound at run time, from the system folder) gives the identity, the strings and the
// report lengths, and overlapped ReadFile / WriteFile carry the reports. Arrival and removal come as
// WM_DEVICECHANGE to a message-only window of the monitor's own thread (RegisterDeviceNotificationW;
// the newer CM_Register_Notification is not used: not every system that runs these programs has it).
#include "usb/HidBackend.h"

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

#include <winternl.h>

extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "usb/WinSupport.h"

namespace tandrel::usb {

using win::CancelAndWait;
using win::THandle;

namespace {

// ---------------------------------------------------------------------------------------------------
// HID.dll, bound at run time from the system folder only: hid.dll is no known DLL, so a load by bare
// name would look in the program's own folder first, and a hid.dll that someone put there would run
// as the user. The binding is made once per process; when the library or an entry point is missing it
// stays missing (the library is not loaded again at every use).
struct THidApi {
    void(__stdcall* GetHidGuid)(LPGUID);
    BOOLEAN(__stdcall* GetPreparsedData)(HANDLE, PHIDP_PREPARSED_DATA*);
    BOOLEAN(__stdcall* FreePreparsedData)(PHIDP_PREPARSED_DATA);
    NTSTATUS(__stdcall* GetCaps)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
    BOOLEAN(__stdcall* SetNumInputBuffers)(HANDLE, ULONG);
    BOOLEAN(__stdcall* GetManufacturerString)(HANDLE, PVOID, ULONG);
    BOOLEAN(__stdcall* GetProductString)(HANDLE, PVOID, ULONG);
    BOOLEAN(__stdcall* GetSerialNumberString)(HANDLE, PVOID, ULONG);
};

template <typename F>
bool Bind(HMODULE module, const char* name, F& f) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return f != nullptr;
}

std::optional<THidApi> BindHidApi() {
    HMODULE module = ::LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return std::nullopt;
    }
    THidApi a{};
    if (Bind(module, "HidD_GetHidGuid", a.GetHidGuid) &&
        Bind(module, "HidD_GetPreparsedData", a.GetPreparsedData) &&
        Bind(module, "HidD_FreePreparsedData", a.FreePreparsedData) &&
        Bind(module, "HidP_GetCaps", a.GetCaps) &&
        Bind(module, "HidD_SetNumInputBuffers", a.SetNumInputBuffers) &&
        Bind(module, "HidD_GetManufacturerString", a.GetManufacturerString) &&
        Bind(module, "HidD_GetProductString", a.GetProductString) &&
        Bind(module, "HidD_GetSerialNumberString", a.GetSerialNumberString)) {
        return a; // the module stays loaded for the process's life
    }
    ::FreeLibrary(module);
    return std::nullopt;
}

const THidApi* HidApi() {
    static const std::optional<THidApi> api = BindHidApi();
    return api ? &*api : nullptr;
}

GUID HidGuid(const THidApi& api) {
    GUID guid{};
    api.GetHidGuid(&guid);
    return guid;
}

// A device string through HID.dll: a 160-byte buffer (at most 80 UTF-16 units with the terminating
// zero), the text up to the first zero or the whole buffer.
std::string DeviceString(HANDLE h, BOOLEAN(__stdcall* get)(HANDLE, PVOID, ULONG)) {
    wchar_t buffer[80] = {};
    if (h == INVALID_HANDLE_VALUE || !get(h, buffer, sizeof buffer)) {
        return {};
    }
    size_t n = 0;
    while (n < 80 && buffer[n] != 0) {
        ++n;
    }
    return win::Narrow(std::wstring_view(buffer, n));
}

// One program at a time on a device. The HID class driver gives every handle of a device its own copy
// of each input report and lets any number of programs write, so a second program would send its
// requests between another one's exchanges and read its answers. Opening without sharing is no way
// out: a connection needs three handles of its own (control, reading, writing), and a device that
// some other program (a system service) keeps open would then never open at all. So every program of
// this project claims the device instead: a named object per device interface path in the session's
// namespace, made before the first handle and held for the connection's life. The system removes it
// with the last handle, also when the program is killed. Its existence is the claim (nothing waits
// for it): a second claim finds it and is refused.
//
// The name: "Local\tandrel-hid-" and a 64-bit FNV-1a hash of the path in lower case (Windows hands
// out interface paths in varying case; kernel object names may not contain the path's backslashes).
std::wstring ClaimName(const std::string& path) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : path) {
        hash ^= static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        hash *= 0x100000001b3ull;
    }
    wchar_t digits[17] = {};
    for (int i = 15; i >= 0; --i) {
        digits[i] = L"0123456789abcdef"[hash & 0xF];
        hash >>= 4;
    }
    return std::wstring(L"Local\\tandrel-hid-") + digits;
}

// The claim on the device; invalid with failure set when another connection holds it (Busy with
// ERROR_ALREADY_EXISTS, or ERROR_ACCESS_DENIED for an object of that name that is not ours to open).
THandle ClaimDevice(const std::string& path, HidOpenFailure& failure) {
    THandle claim(::CreateMutexW(nullptr, FALSE, ClaimName(path).c_str()));
    const DWORD e = ::GetLastError();
    if (claim.Valid() && e != ERROR_ALREADY_EXISTS) {
        return claim;
    }
    claim.Reset();
    failure = {e == ERROR_ALREADY_EXISTS || e == ERROR_ACCESS_DENIED ? HidOpenError::Busy
                                                                     : HidOpenError::Failed,
               int(e)};
    return claim;
}

HANDLE OpenDevice(const std::string& path, DWORD access, DWORD flags) {
    return ::CreateFileW(win::Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
}

bool Hex4(std::string_view s, uint16_t& value) {
    if (s.size() < 4) {
        return false;
    }
    uint16_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            return false;
        }
        v = static_cast<uint16_t>((v << 4) | d);
    }
    value = v;
    return true;
}

// The identity from the "vid_xxxx&pid_yyyy" that a HID interface path carries.
void IdsFromPath(const std::string& path, HidDeviceInfo& info) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const size_t v = lower.find("vid_");
    const size_t p = lower.find("&pid_");
    if (v != std::string::npos && p != std::string::npos) {
        Hex4(std::string_view(lower).substr(v + 4), info.VendorID);
        Hex4(std::string_view(lower).substr(p + 5), info.ProductID);
    }
}

std::vector<HidDeviceInfo> EnumerateHid() {
    std::vector<HidDeviceInfo> out;
    const THidApi* api = HidApi();
    if (api == nullptr) {
        return out;
    }
    GUID guid = HidGuid(*api);
    HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return out;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            break; // beyond the last present interface
        }
        DWORD required = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || required > 65536) {
            continue;
        }
        // Aligned storage for the record; its size field is the fixed part's size, not the buffer's.
        std::vector<std::max_align_t> storage((required + sizeof(std::max_align_t) - 1) /
                                              sizeof(std::max_align_t));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
            continue;
        }
        const size_t maxChars =
            (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        size_t length = 0;
        while (length < maxChars && detail->DevicePath[length] != 0) {
            ++length;
        }
        HidDeviceInfo info;
        info.Path = win::Narrow(std::wstring_view(detail->DevicePath, length));
        if (info.Path.empty()) {
            continue;
        }
        // The identity from the path alone: the listing asks no device anything (a string request
        // goes to the device and may take long, and every step of a search lists afresh). The
        // strings come from the open device.
        IdsFromPath(info.Path, info);
        out.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return out;
}

#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE 433L // not in every SDK's winerror.h
#endif

bool ReadGone(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE || error == ERROR_BAD_COMMAND ||
           error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_HANDLE || error == ERROR_NO_SUCH_DEVICE ||
           error == ERROR_OPERATION_ABORTED;
}

bool WriteGone(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BAD_COMMAND ||
           error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_HANDLE || error == ERROR_NO_SUCH_DEVICE;
}

// ---------------------------------------------------------------------------------------------------
// An open device: a synchronous control handle for the HID queries, an overlapped read handle with one
// read outstanding once input is asked for (its event is PollFd; each read is started by the thread
// that reads, since a thread's end cancels the reads it started), and an overlapped write handle.

class HidConnection final : public IHidConnection {
public:
    HidConnection(const THidApi& api, THandle claim, THandle control, THandle reader, THandle writer,
                  uint16_t inputLength, uint16_t outputLength)
        : fApi(api), fClaim(std::move(claim)), fControl(std::move(control)), fReader(std::move(reader)),
          fWriter(std::move(writer)), fReadEvent(win::NewManualEvent()), fWriteEvent(win::NewManualEvent()),
          fInputLength(inputLength), fOutputLength(outputLength),
          fBuffer(inputLength > 0 ? inputLength : 32768) {
        // No read is started here: Windows cancels a thread's pending I/O when the thread ends, and
        // the opening thread may end before the connection does. The first ReadReport, on the thread
        // that waits for input, starts it; until then PollFd is signalled so that the wait comes
        // (not without a read handle: then no read ever completes).
        if (fReader.Valid()) {
            ::SetEvent(fReadEvent.Get());
        }
    }
    ~HidConnection() override {
        std::lock_guard lock(fReadLock);
        if (fReadPending) {
            CancelAndWait(fReader.Get(), fReadOv);
            fReadPending = false;
        }
    }

    TWaitHandle PollFd() const override { return fReadEvent.Get(); }
    uint16_t InputReportByteLength() const override { return fInputLength; }
    uint16_t OutputReportByteLength() const override { return fOutputLength; }
    std::string ManufacturerString() const override {
        return DeviceString(fControl.Get(), fApi.GetManufacturerString);
    }
    std::string ProductString() const override { return DeviceString(fControl.Get(), fApi.GetProductString); }
    std::string SerialNumberString() const override {
        return DeviceString(fControl.Get(), fApi.GetSerialNumberString);
    }

    HidIoResult ReadReport(std::span<uint8_t> buffer, size_t& length) override {
        length = 0;
        std::lock_guard lock(fReadLock);
        if (fGone) {
            return HidIoResult::Gone;
        }
        if (!fReader.Valid()) {
            return HidIoResult::WouldBlock; // a read that cannot start never completes
        }
        if (!fReadPending) {
            StartRead();
            if (fGone) {
                return HidIoResult::Gone;
            }
        }
        DWORD n = 0;
        if (!::GetOverlappedResult(fReader.Get(), &fReadOv, &n, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_INCOMPLETE) {
                return HidIoResult::WouldBlock;
            }
            fReadPending = false;
            if (win::EndedWithItsThread(error, fReadThread)) {
                StartRead(); // on this thread, which is alive
                return fGone ? HidIoResult::Gone : HidIoResult::WouldBlock;
            }
            if (ReadGone(error)) {
                fGone = true;
                ::SetEvent(fReadEvent.Get()); // stays readable: every later read says Gone
                return HidIoResult::Gone;
            }
            StartRead();
            return HidIoResult::Error;
        }
        fReadPending = false;
        // HID.dll hands out each report with its ID byte first (0 for unnumbered reports).
        const size_t take = std::min<size_t>({n, buffer.size(), fBuffer.size()});
        std::memcpy(buffer.data(), fBuffer.data(), take);
        StartRead();
        if (n == 0) {
            return HidIoResult::Error;
        }
        length = take;
        return HidIoResult::Ok;
    }

    HidIoResult WriteReport(std::span<const uint8_t> report) override {
        return SendReport(report, 1000, fNeverStop);
    }

    HidIoResult SendReport(std::span<const uint8_t> report, int timeoutMs, TSignal& stop) override {
        if (report.empty()) {
            return HidIoResult::Error;
        }
        if (!fWriter.Valid()) {
            // A write that cannot start runs into its limit and is lost.
            return stop.Wait(timeoutMs) ? HidIoResult::Stopped : HidIoResult::WouldBlock;
        }
        std::lock_guard lock(fWriteLock);
        DWORD error = 0;
        const win::TWriteOutcome outcome =
            win::OverlappedWrite(fWriter.Get(), fWriteEvent.Get(), report.data(),
                                 static_cast<DWORD>(report.size()), timeoutMs, stop.Handle(), error);
        return win::WriteResult(outcome, outcome == win::TWriteOutcome::Failed && WriteGone(error));
    }

private:
    // Called with fReadLock held (or from the constructor).
    void StartRead() {
        if (!fReader.Valid()) {
            return;
        }
        fReadOv = OVERLAPPED{};
        fReadOv.hEvent = fReadEvent.Get();
        ::ResetEvent(fReadEvent.Get()); // set again by the read's completion
        fReadThread = ::GetCurrentThreadId();
        if (::ReadFile(fReader.Get(), fBuffer.data(), static_cast<DWORD>(fBuffer.size()), nullptr,
                       &fReadOv) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            fReadPending = true;
            return;
        }
        // A read that cannot even start (the device gone, a report length it refuses) will not start
        // next time either: the device is taken as gone rather than tried again without pause.
        fReadPending = false;
        fGone = true;
        ::SetEvent(fReadEvent.Get()); // readable: the next ReadReport says Gone
    }

    const THidApi& fApi;
    THandle fClaim; // released after every handle of the device (declared first, destroyed last)
    THandle fControl;
    THandle fReader;
    THandle fWriter;
    THandle fReadEvent;
    THandle fWriteEvent;
    uint16_t fInputLength;
    uint16_t fOutputLength;
    std::mutex fReadLock;
    std::mutex fWriteLock;
    OVERLAPPED fReadOv{};
    DWORD fReadThread = 0; // the thread that started the outstanding read
    bool fReadPending = false;
    bool fGone = false;
    std::vector<uint8_t> fBuffer;
    TSignal fNeverStop{TSignal::Latched};
};

// ---------------------------------------------------------------------------------------------------
// Arrival and removal: a message-only window on a thread of the monitor's own, registered for the
// device interfaces of the HID class.

constexpr const wchar_t* kWindowClass = L"TandrelHidNotify";
constexpr int kWindowThreadAttempts = 3;
constexpr DWORD kWindowThreadPauseMs = 20;

class HidMonitor final : public IHidMonitor {
public:
    // Under wine a thread that asks for its first window while the session's desktop is still being
    // started can be left without one for its whole life (no window, no error code), while a thread
    // started a moment later gets its windows. Without the window the transport would hear of no
    // arrival or removal at all, so the window thread is started again a few times before the monitor
    // gives up.
    explicit HidMonitor(GUID guid) : fGuid(guid) {
        for (int attempt = 0; attempt < kWindowThreadAttempts; ++attempt) {
            if (attempt != 0) {
                ::Sleep(kWindowThreadPauseMs);
            }
            fStartDone = false;
            fThread = std::thread([this] { Run(); });
            {
                std::unique_lock lock(fLock);
                fStarted.wait(lock, [this] { return fStartDone; });
                if (fWindow != nullptr) {
                    break;
                }
            }
            fThread.join(); // it made no window and ended
        }
    }
    ~HidMonitor() override {
        if (fWindow != nullptr) {
            ::PostMessageW(fWindow, WM_CLOSE, 0, 0);
        }
        if (fThread.joinable()) {
            fThread.join();
        }
    }

    bool Valid() const { return fWindow != nullptr && fRegistration != nullptr; }
    TWaitHandle PollFd() const override { return fPending.Handle(); }

    std::vector<HidChange> Drain() override {
        std::lock_guard lock(fLock);
        std::vector<HidChange> out;
        out.swap(fChanges);
        fPending.Reset();
        return out;
    }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<HidMonitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self != nullptr) {
            self->DeviceChange(wParam, lParam);
            return TRUE;
        }
        if (message == WM_CLOSE) {
            ::DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            ::PostQuitMessage(0);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    // Only arrival and removal-complete of a device interface count; the record's name is read within
    // the size the record gives for itself.
    void DeviceChange(WPARAM event, LPARAM data) {
        if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || data == 0) {
            return;
        }
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (header->dbch_size < sizeof(DEV_BROADCAST_HDR) ||
            header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
            header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
            return;
        }
        const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        const size_t maxChars =
            (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
        size_t n = 0;
        while (n < maxChars && record->dbcc_name[n] != 0) {
            ++n;
        }
        HidChange change;
        change.What = event == DBT_DEVICEARRIVAL ? HidChange::Kind::Arrival : HidChange::Kind::Removal;
        change.Path = win::Narrow(std::wstring_view(record->dbcc_name, n));
        std::lock_guard lock(fLock);
        fChanges.push_back(std::move(change));
        fPending.Set();
    }

    void Run() {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        ::RegisterClassExW(&wc); // fails harmlessly when an earlier monitor registered it
        HWND window =
            ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        HDEVNOTIFY registration = nullptr;
        if (window != nullptr) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = fGuid;
            registration = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            if (registration == nullptr) {
                ::DestroyWindow(window);
                window = nullptr;
            }
        }
        {
            std::lock_guard lock(fLock);
            fWindow = window;
            fRegistration = registration;
            fStartDone = true;
        }
        fStarted.notify_all();
        if (window == nullptr) {
            return;
        }
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::UnregisterDeviceNotification(registration);
    }

    GUID fGuid;
    std::mutex fLock;
    std::condition_variable fStarted;
    bool fStartDone = false;
    HWND fWindow = nullptr;
    HDEVNOTIFY fRegistration = nullptr;
    std::vector<HidChange> fChanges;
    TSignal fPending{TSignal::Latched};
    std::thread fThread;
};

class WindowsHidBackend final : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return EnumerateHid(); }

    // Device interface paths ("\\?\hid#vid_...#{guid}"); the virtual bus's pipes are "\\.\pipe\...".
    bool OwnsPath(const std::string& path) const override {
        return path.size() > 4 && path.compare(0, 4, "\\\\?\\") == 0;
    }

    std::unique_ptr<IHidConnection> Open(const std::string& path, HidOpenFailure& failure) override {
        failure = {HidOpenError::NotFound, 0};
        const THidApi* api = HidApi();
        if (api == nullptr) {
            failure = {HidOpenError::Failed, 0};
            return nullptr;
        }
        if (!OwnsPath(path)) {
            return nullptr;
        }
        THandle claim = ClaimDevice(path, failure);
        if (!claim.Valid()) {
            return nullptr;
        }
        // The control handle carries the HID queries; without it the open fails.
        THandle control(OpenDevice(path, GENERIC_READ | GENERIC_WRITE, 0));
        if (!control.Valid()) {
            const DWORD e = ::GetLastError();
            failure = {win::OpenErrorFromLastError(e), int(e)};
            return nullptr;
        }
        // Report lengths: both count the report-ID byte; 0 when the capabilities cannot be read.
        uint16_t inputLength = 0;
        uint16_t outputLength = 0;
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (api->GetPreparsedData(control.Get(), &preparsed)) {
            HIDP_CAPS caps{};
            if (api->GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
                inputLength = std::min<uint16_t>(caps.InputReportByteLength, 32768);
                outputLength = std::min<uint16_t>(caps.OutputReportByteLength, 32768);
            }
            api->FreePreparsedData(preparsed);
        }
        // Room for bursts of input while the reader is busy.
        if (!api->SetNumInputBuffers(control.Get(), 512)) {
            failure = {HidOpenError::Failed, int(::GetLastError())};
            return nullptr;
        }
        // Handles of their own for reading and writing; one that cannot be opened leaves its direction
        // idle (reads never complete, writes are lost) rather than failing the open.
        THandle reader(OpenDevice(path, GENERIC_READ, FILE_FLAG_OVERLAPPED));
        THandle writer(OpenDevice(path, GENERIC_WRITE, FILE_FLAG_OVERLAPPED));
        failure = {};
        return std::make_unique<HidConnection>(*api, std::move(claim), std::move(control), std::move(reader),
                                               std::move(writer), inputLength, outputLength);
    }

    std::unique_ptr<IHidMonitor> CreateMonitor() override {
        const THidApi* api = HidApi();
        if (api == nullptr) {
            return nullptr;
        }
        auto monitor = std::make_unique<HidMonitor>(HidGuid(*api));
        if (!monitor->Valid()) {
            return nullptr;
        }
        return monitor;
    }
};

} // namespace

std::unique_ptr<IHidBackend> CreateWindowsHidBackend() {
    return std::make_unique<WindowsHidBackend>();
}

std::unique_ptr<IHidBackend> CreatePlatformHidBackend() {
    return CreateWindowsHidBackend();
}

bool PlatformHidPathsCarryIds() {
    return true; // "\\?\hid#vid_16d0&pid_04d3#..."
}

} // namespace tandrel::usb
