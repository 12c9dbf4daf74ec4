// THidUsb: the component for HID devices. One connection of the platform's backend carries every
// report; this class adds the report framing (the report-ID byte) and the device strings.
#include <algorithm>
#include <climits>
#include <cstring>

#include "usb/USB.h"

namespace tandrel::usb {

namespace {

// A device string as the platform hands it: up to the first NUL, at most 79 UTF-16 code units (80
// with the terminating zero), never cutting a character in two.
std::string DeviceString(const std::string& s) {
    size_t units = 0;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == 0) {
            break;
        }
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (i + len > s.size()) {
            len = s.size() - i;
        }
        const size_t need = len == 4 ? 2 : 1;
        if (units + need > 79) {
            break;
        }
        units += need;
        i += len;
    }
    return s.substr(0, i);
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

THidUsb::THidUsb(const TUsbOptions& aOptions) : TUSB(aOptions) {}

THidUsb::~THidUsb() {
    Close();
}

bool THidUsb::Open(const std::string& aDeviceName) {
    HidOpenError error = HidOpenError::None;
    return Open(aDeviceName, error);
}

bool THidUsb::Open(const std::string& aDeviceName, HidOpenError& error) {
    HidOpenFailure failure;
    const bool opened = Open(aDeviceName, failure);
    error = failure.Reason;
    return opened;
}

HidOpenFailure THidUsb::LastOpenFailure() const {
    std::lock_guard lock(fOpenFailureLock);
    return fLastOpenFailure;
}

void THidUsb::SetLastOpenFailure(const HidOpenFailure& failure) {
    std::lock_guard lock(fOpenFailureLock);
    fLastOpenFailure = failure;
}

bool THidUsb::Open(const std::string& aDeviceName, HidOpenFailure& failure) {
    std::lock_guard lifecycle(LifecycleLock());
    failure = {};
    if (Connected()) {
        SetLastOpenFailure(failure);
        return true; // no second dispatcher, signals or endpoints
    }
    if (aDeviceName.empty()) {
        failure = {HidOpenError::NotFound, 0};
        SetLastOpenFailure(failure);
        return false;
    }
    SetDeviceName(aDeviceName);
    BeginConnection();
    std::shared_ptr<IHidConnection> connection;
    failure = {HidOpenError::NotFound, 0}; // no backend owns the path
    if (IHidBackend* backend = BackendFor(aDeviceName)) {
        connection = backend->Open(aDeviceName, failure);
        failure.Backend = BackendKindFor(aDeviceName);
    }
    if (!connection) {
        if (failure.Reason == HidOpenError::None) {
            failure.Reason = HidOpenError::Failed; // a backend that names no reason
        }
        SetLastOpenFailure(failure);
        SetDeviceName({}); // no OnDisconnected for an open that failed
        Close();
        return false;
    }
    SetLastOpenFailure(HidOpenFailure{});
    {
        std::lock_guard lock(fControlLock);
        fControlPipe = connection;
    }
    fInputReportByteLength = std::min<uint16_t>(connection->InputReportByteLength(), MAX_REPORT_SIZE);
    fOutputReportByteLength = std::min<uint16_t>(connection->OutputReportByteLength(), MAX_REPORT_SIZE);
    EndPointList().Add(TEndPoint::CreateDirect(*this, 0x81, tmInterrupt, InputReportByteLength()));
    EndPointList().Add(TEndPoint::CreateDirect(*this, 0x01, tmInterrupt, OutputReportByteLength()));
    try {
        FireConnected();
    } catch (...) {
        StartDispatcher(); // the component is connected: it stays whole whatever the handler does
        throw;
    }
    StartDispatcher();
    return Connected(); // the handler may have closed it again
}

bool THidUsb::OpenWithSerialNumber(const std::string& SerialNumber) {
    int index = 0;
    std::string path;
    while (GetDeviceList(index, path)) {
        if (Open(path) && SerialNumberStr() == SerialNumber) {
            return true;
        }
        Close();
        if (index == INT_MAX) {
            break;
        }
        ++index;
    }
    return false;
}

void THidUsb::Close() {
    TUSB::Close();
}

void THidUsb::CloseControlPipe() {
    std::lock_guard lock(fControlLock);
    fControlPipe.reset();
    fInputReportByteLength = 0;
    fOutputReportByteLength = 0;
}

std::shared_ptr<IHidConnection> THidUsb::OpenPipe(uint8_t Adress, TDirection Direction, TTransferMode) {
    if (Adress != 0 && Direction != dRead && Direction != dWrite) {
        return nullptr;
    }
    // One connection carries every report of the device (the virtual bus serves a single one).
    std::lock_guard lock(fControlLock);
    return fControlPipe;
}

bool THidUsb::IsOpenDevice(const std::string& Path) const {
    const std::string name = DeviceName();
    return !name.empty() && EqualsIgnoringAsciiCase(Path, name);
}

std::string THidUsb::ManufacturerStr() const {
    std::lock_guard lock(fControlLock);
    return fControlPipe ? DeviceString(fControlPipe->ManufacturerString()) : std::string();
}

std::string THidUsb::ProductStr() const {
    std::lock_guard lock(fControlLock);
    return fControlPipe ? DeviceString(fControlPipe->ProductString()) : std::string();
}

std::string THidUsb::SerialNumberStr() const {
    std::lock_guard lock(fControlLock);
    return fControlPipe ? DeviceString(fControlPipe->SerialNumberString()) : std::string();
}

bool THidUsb::Write(uint8_t EndPointAdress, const void* Buffer, uint16_t DataSize, bool WaitFor) {
    if (EndPointAdress != 1) {
        return false;
    }
    // Report ID 0, the caller's bytes, zeros up to the report's end; bytes beyond it are not sent.
    const uint16_t length = OutputReportByteLength();
    std::vector<uint8_t> report(length, 0);
    if (Buffer && length > 1) {
        std::memcpy(report.data() + 1, Buffer, std::min<size_t>(DataSize, length - 1u));
    }
    return TUSB::Write(1, report.data(), length, WaitFor);
}

bool THidUsb::Read(uint8_t EndPointAdress, void* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
                   uint32_t Timeout) {
    if (EndPointAdress != 1) {
        return false;
    }
    TPackagePtr package = TakePackage(1, Timeout);
    if (!package) {
        return false;
    }
    // The report-ID byte is dropped, whatever its value.
    const size_t n = std::min<size_t>(package->DataSize(), MAX_REPORT_SIZE);
    const uint16_t size = static_cast<uint16_t>(std::min<size_t>(n > 0 ? n - 1 : 0, MaxReadBufferSize));
    if (size > 0 && Buffer) {
        std::memcpy(Buffer, package->Data() + 1, size);
    }
    DataSize = Buffer ? size : 0;
    return true;
}

} // namespace tandrel::usb
