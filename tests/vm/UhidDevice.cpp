/*
 * Serves one HID device from user space by exchanging whole uhid_event records with /dev/uhid.
 * Open yields an object that owns the descriptor; Create plugs the device in, ReadEvent fetches
 * what the kernel reports or asks, and SendInput and RefuseReportRequest send through the same
 * Write as Create and Destroy. fExists is true from an accepted create until the next destroy,
 * which bars a second Create and makes Destroy repeatable.
 */
#include "tests/vm/UhidDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tandrel::vmtest {

namespace {

// Copies text into a fixed, zero-terminated field; false when it does not fit.
template <size_t N>
bool Put(uint8_t (&field)[N], const std::string& text) {
    // One byte stays reserved for the terminator: a 128-byte field takes 127 characters and
    // refuses 128.
    if (text.size() >= N) {
        return false;
    }
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = 0;
    return true;
}

} // namespace

std::unique_ptr<TUhidDevice> TUhidDevice::Open(std::string& error) {
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("cannot open /dev/uhid: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<TUhidDevice>(new TUhidDevice(fd));
}

TUhidDevice::~TUhidDevice() {
    // Must come before the close, because the destroy event travels through fFd.
    Destroy();
    ::close(fFd);
}

bool TUhidDevice::Write(const uhid_event& event) {
    // uhid takes one whole event per write; it never writes part of one.
    ssize_t n;
    do {
        n = ::write(fFd, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof event);
}

bool TUhidDevice::Create(const TUhidSetup& setup, std::string& error) {
    if (fExists) {
        error = "the device exists already";
        return false;
    }
    // Zeroed, so request fields not set below reach the kernel as 0 rather than as stack contents.
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& req = event.u.create2;
    if (!Put(req.name, setup.Name) || !Put(req.phys, setup.Phys) || !Put(req.uniq, setup.Uniq)) {
        error = "name, phys or uniq too long";
        return false;
    }
    // Checked before the copy, which has no bound of its own; it also keeps the size within the 16
    // bits of rd_size.
    if (setup.ReportDescriptor.size() > sizeof req.rd_data) {
        error = "report descriptor too long";
        return false;
    }
    std::copy(setup.ReportDescriptor.begin(), setup.ReportDescriptor.end(), req.rd_data);
    req.rd_size = static_cast<uint16_t>(setup.ReportDescriptor.size());
    req.bus = setup.Bus;
    req.vendor = setup.VendorID;
    req.product = setup.ProductID;
    if (!Write(event)) {
        error = std::string("UHID_CREATE2 refused: ") + std::strerror(errno);
        return false;
    }
    // Set only once the kernel took the event, so a refused Create can be tried again.
    fExists = true;
    return true;
}

void TUhidDevice::Destroy() {
    if (!fExists) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    Write(event);
    fExists = false;
}

std::optional<uhid_event> TUhidDevice::ReadEvent() {
    // Zeroed, so whatever a shorter read leaves unfilled is 0.
    uhid_event event{};
    ssize_t n;
    do {
        n = ::read(fFd, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    // Older kernels send shorter events; every field this program reads lies in the part sent.
    if (n < static_cast<ssize_t>(sizeof event.type)) {
        return std::nullopt;
    }
    return event;
}

bool TUhidDevice::SendInput(std::span<const uint8_t> report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    if (report.size() > sizeof event.u.input2.data) {
        return false;
    }
    std::copy(report.begin(), report.end(), event.u.input2.data);
    event.u.input2.size = static_cast<uint16_t>(report.size());
    return Write(event);
}

void TUhidDevice::RefuseReportRequest(const uhid_event& request) {
    uhid_event reply{};
    if (request.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        // The kernel matches a reply to its waiting request by this id.
        reply.u.get_report_reply.id = request.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
    } else if (request.type == UHID_SET_REPORT) {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
    } else {
        return;
    }
    Write(reply);
}

// The span points into event without copying, so event must outlive it.
std::span<const uint8_t> OutputData(const uhid_event& event) {
    if (event.type != UHID_OUTPUT) {
        return {};
    }
    // Clamps the reported size to the array, so the span cannot run past it; a size of 65 gives 65
    // bytes.
    const size_t size = std::min<size_t>(event.u.output.size, sizeof event.u.output.data);
    return std::span<const uint8_t>(event.u.output.data, size);
}

} // namespace tandrel::vmtest
