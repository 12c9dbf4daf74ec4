/*
 * Translates between calls and handlers on one side and whole uhid events on a descriptor on the
 * other. Create makes the descriptor non-blocking and starts a thread that polls, reads one event
 * at a time and hands it to HandleEvent, which calls the owner's handlers or answers the kernel.
 * Plug, Unplug, SendInputReport and the replies may run on different threads, so they write
 * through WriteEvent under fWriteLock. The destructor joins the thread first, then destroys the
 * kernel's device, then closes the descriptor.
 */
#include "sim/UhidDevice.h"

#include <linux/uhid.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tandrel::sim {

// The event layout is the kernel's ABI; these are the sizes and places this code relies on.
static_assert(sizeof(uhid_event) == 4380); // the union is padded to the 8-byte alignment of uhid_start_req
// Texts of 128 + 64 + 64 bytes, 2 + 2 for rd_size and bus, four 32-bit numbers and 4096 descriptor
// bytes make 4372. The union rounds that up to 4376, and the 4-byte type in front gives the 4380
// above.
static_assert(sizeof(uhid_create2_req) == 4372);
static_assert(offsetof(uhid_event, u) == 4);
static_assert(offsetof(uhid_create2_req, rd_size) == 256);
static_assert(offsetof(uhid_create2_req, rd_data) == 276);
static_assert(offsetof(uhid_output_req, size) == UHID_DATA_MAX);
static_assert(offsetof(uhid_input2_req, data) == 2);
static_assert(offsetof(uhid_get_report_reply_req, data) == 8);
static_assert(offsetof(uhid_set_report_req, data) == 8);

namespace {

// Copies text into a fixed field, cut to leave room for the terminating zero.
template <size_t N>
void CopyText(uint8_t (&field)[N], const std::string& text) {
    // A 130-byte name for the 128-byte field is cut to 127 bytes, and the zero goes into the last
    // one.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

TUhidDevice::TUhidDevice(int fd, TOutputHandler onOutput, TOpenHandler onOpen, TGoneHandler onGone)
    : fFd(fd), fOnOutput(std::move(onOutput)), fOnOpen(std::move(onOpen)), fOnGone(std::move(onGone)) {}

std::unique_ptr<TUhidDevice> TUhidDevice::Create(int fd, TOutputHandler onOutput, TOpenHandler onOpen,
                                                 TGoneHandler onGone) {
    if (fd < 0) {
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Readiness seen by poll can be gone by the time of the read; a blocking read would then hold
    // the thread where fStop cannot wake it.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TUhidDevice> device(
        new TUhidDevice(fd, std::move(onOutput), std::move(onOpen), std::move(onGone)));
    // The thread borrows the object through a plain pointer, which holds because the destructor
    // joins it before any member goes away.
    device->fThread = std::thread([d = device.get()] { d->Run(); });
    return device;
}

TUhidDevice::~TUhidDevice() {
    fStop.Set();
    if (fThread.joinable()) {
        fThread.join();
    }
    Unplug();
    ::close(fFd);
}

bool TUhidDevice::WriteEvent(const void* event, size_t size, int* error) {
    // Caller holds fWriteLock.
    for (;;) {
        const ssize_t n = ::write(fFd, event, size);
        if (n == static_cast<ssize_t>(size)) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The kernel takes events at once; a test's socket may be full for a moment.
            if (usb::WaitFdOrSignal(fFd, POLLOUT, {&fStop}, 1000) == 0) {
                continue;
            }
            if (error != nullptr) {
                *error = EAGAIN;
            }
            return false;
        }
        // A short write sets no errno, so it counts as EIO. The rest is not sent, since each write
        // has to be one whole event.
        if (error != nullptr) {
            *error = n < 0 ? errno : EIO;
        }
        return false;
    }
}

bool TUhidDevice::Plug(const TUhidDeviceConfig& config, int* error) {
    auto fail = [error](int code) {
        if (error != nullptr) {
            *error = code;
        }
        return false;
    };
    // The upper limit is also the size of rd_data, so this check keeps the copy below inside the
    // field and the length within the 16 bits of rd_size.
    if (config.ReportDescriptor.empty() || config.ReportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        return fail(EINVAL);
    }
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_CREATE2;
    uhid_create2_req& c = event->u.create2;
    CopyText(c.name, config.Name);
    CopyText(c.phys, config.Phys);
    CopyText(c.uniq, config.Uniq);
    c.rd_size = static_cast<uint16_t>(config.ReportDescriptor.size());
    c.bus = config.Bus;
    c.vendor = config.VendorID;
    c.product = config.ProductID;
    c.version = config.Version;
    c.country = config.Country;
    std::memcpy(c.rd_data, config.ReportDescriptor.data(), config.ReportDescriptor.size());
    std::lock_guard lock(fWriteLock);
    // Tested under the same lock as the write, so of two Plug calls at once only one sends a
    // create event. fPlugged is set only after the kernel took the event, so a failed Plug can be
    // tried again.
    if (fPlugged) {
        return fail(EALREADY);
    }
    if (!WriteEvent(event.get(), sizeof(uhid_event), error)) {
        return false;
    }
    fPlugged = true;
    return true;
}

bool TUhidDevice::Unplug() {
    std::lock_guard lock(fWriteLock);
    if (!fPlugged) {
        return false;
    }
    // Gone either way: a refused destroy means the kernel side has gone already.
    fPlugged = false;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // A destroy event carries no data, so the four bytes of the type are all that is written.
    return WriteEvent(&event, sizeof(event.type));
}

bool TUhidDevice::SendInputReport(std::span<const uint8_t> report) {
    if (report.empty() || report.size() > UHID_DATA_MAX) {
        return false;
    }
    // Only the type, the size and the bytes that matter: the kernel fills the rest with zeros.
    std::vector<uint8_t> event(offsetof(uhid_event, u) + offsetof(uhid_input2_req, data) + report.size());
    // For a 64-byte report the type lies at 0, the size at 4 and the data at 6, 70 bytes in all.
    // The fields are copied in with memcpy because the buffer is plain bytes.
    const uint32_t type = UHID_INPUT2;
    const uint16_t size = static_cast<uint16_t>(report.size());
    std::memcpy(event.data(), &type, sizeof type);
    std::memcpy(event.data() + offsetof(uhid_event, u), &size, sizeof size);
    std::memcpy(event.data() + offsetof(uhid_event, u) + offsetof(uhid_input2_req, data), report.data(),
                report.size());
    std::lock_guard lock(fWriteLock);
    // The lock spans this test and the write, so no input report can follow a destroy event sent
    // by another thread.
    if (!fPlugged) {
        return false;
    }
    return WriteEvent(event.data(), event.size());
}

void TUhidDevice::Run() {
    auto buffer = std::make_unique<uhid_event>();
    for (;;) {
        short revents = 0;
        const int r = usb::WaitFdOrSignal(fFd, POLLIN, {&fStop}, -1, &revents);
        if (r != 0) {
            if (r == -2 && errno == EINTR) {
                continue;
            }
            return; // stopped (or poll itself failed)
        }
        std::memset(buffer.get(), 0, sizeof(uhid_event));
        const ssize_t n = ::read(fFd, buffer.get(), sizeof(uhid_event));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            // Cleared before the handler runs, so the owner already sees Plugged() as false there,
            // and SendInputReport and Unplug return without writing to a dead descriptor.
            fPlugged = false;
            if (fOnGone) {
                fOnGone();
            }
            return;
        }
        // A short event counts as filled with zeros (the buffer was cleared).
        HandleEvent(*buffer, static_cast<size_t>(n));
    }
}

void TUhidDevice::HandleEvent(const uhid_event& event, size_t received) {
    // Without four whole bytes the type itself is unknown. A longer event is judged by its
    // zero-filled fields: an output event that ends before its size has size 0 and is ignored
    // below.
    if (received < sizeof(event.type)) {
        ++fIgnoredEvents;
        return;
    }
    // The kernel matches a reply to the waiting request by its id, so the id is handed back
    // unchanged. A refused GET_REPORT takes 12 bytes: 4 for the type and 8 up to the data.
    auto refuse = [this](uint32_t type, uint32_t id) {
        ++fRefusedRequests;
        uhid_event reply{};
        reply.type = type;
        size_t size = offsetof(uhid_event, u);
        if (type == UHID_GET_REPORT_REPLY) {
            reply.u.get_report_reply.id = id;
            reply.u.get_report_reply.err = EIO;
            size += offsetof(uhid_get_report_reply_req, data); // no data
        } else {
            reply.u.set_report_reply.id = id;
            reply.u.set_report_reply.err = EIO;
            size += sizeof(uhid_set_report_reply_req);
        }
        std::lock_guard lock(fWriteLock);
        WriteEvent(&reply, size);
    };
    switch (event.type) {
    case UHID_START:
    case UHID_STOP:
        return;
    case UHID_OPEN:
    case UHID_CLOSE:
        if (fOnOpen) {
            fOnOpen(event.type == UHID_OPEN);
        }
        return;
    case UHID_OUTPUT: {
        const uint16_t size = event.u.output.size;
        // The size comes out of the event, so it is held against the field's capacity before a
        // span is laid over the data. Nothing is sent back, because an output event expects no
        // reply.
        if (size == 0 || size > UHID_DATA_MAX || event.u.output.rtype != UHID_OUTPUT_REPORT) {
            ++fIgnoredEvents;
            return;
        }
        ++fOutputReports;
        if (fOnOutput) {
            fOnOutput(std::span<const uint8_t>(event.u.output.data, size));
        }
        return;
    }
    case UHID_GET_REPORT:
        refuse(UHID_GET_REPORT_REPLY, event.u.get_report.id);
        return;
    case UHID_SET_REPORT: {
        // An output report set through the control channel is an output report like any other; the
        // station has no feature reports.
        const uhid_set_report_req& s = event.u.set_report;
        if (s.rtype != UHID_OUTPUT_REPORT || s.size == 0 || s.size > UHID_DATA_MAX) {
            refuse(UHID_SET_REPORT_REPLY, s.id);
            return;
        }
        ++fOutputReports;
        if (fOnOutput) {
            fOnOutput(std::span<const uint8_t>(s.data, s.size));
        }
        // The err field stays 0, which tells the kernel that the report was accepted. The lock is
        // taken only after the handler has returned, so the handler may call SendInputReport on
        // this thread without blocking itself.
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = s.id;
        std::lock_guard lock(fWriteLock);
        WriteEvent(&reply, offsetof(uhid_event, u) + sizeof(uhid_set_report_reply_req));
        return;
    }
    default:
        ++fIgnoredEvents;
        return;
    }
}

} // namespace tandrel::sim
