/*
 * Builds a USB HID gadget in configfs, binds it to a device controller and carries reports over
 * the function's character device. Create runs Build, BindTo and OpenFunction in that order, and
 * the last starts a reader thread that passes the host's reports to fOnOutput. Bind and Unbind
 * later redo or undo only the binding and the open device, while the configfs tree stays until the
 * destructor. fBindLock is taken before fWriteLock, which guards the descriptor for senders.
 * fUnbinding wakes the reader and waiting senders, so that Unbind can join the one and close the
 * descriptor under the others.
 */
#include "sim/UsbGadget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxReportDescriptor = 4096;
// A read takes one whole report: no report of the function is longer than its packet size, at most
// 1024 bytes at high speed.
constexpr size_t kReadBuffer = 4096;

std::atomic<unsigned> gGadgetCounter{0};

// Writes the bytes to a configfs or sysfs attribute in one write; 0 or the errno value.
int WriteAttribute(const std::string& path, std::span<const uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    // An attribute takes its value in one write, so a short one is an error and is not continued.
    // The errno is read here because close may change it.
    const int error = n < 0 ? errno : static_cast<size_t>(n) == bytes.size() ? 0 : EIO;
    ::close(fd);
    return error;
}

// With a newline, which every attribute used here takes off again: an empty text is one byte then (a
// write of none is refused).
int WriteText(const std::string& path, const std::string& text) {
    const std::string line = text + "\n";
    return WriteAttribute(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

bool ReadText(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[512];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) {
        return false;
    }
    text.assign(buffer, static_cast<size_t>(n));
    // The text goes into paths and must not keep its line end: "240:0" with a newline becomes
    // "240:0".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        // A directory that cannot be opened gives an empty list, which Create reports as having no
        // controller.
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // readdir promises no order; sorted, the controllers are tried in the same order on each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

TGadgetError ErrorOf(int error) {
    return error == EACCES || error == EPERM ? TGadgetError::NoPermission : TGadgetError::Failed;
}

} // namespace

std::unique_ptr<TUsbGadget> TUsbGadget::Create(const TUsbGadgetConfig& config, TOutputHandler onOutput,
                                               TGadgetError& error, std::string& message) {
    error = TGadgetError::None;
    message.clear();
    std::unique_ptr<TUsbGadget> gadget(new TUsbGadget());
    gadget->fOnOutput = std::move(onOutput);
    if (!gadget->Build(config, error, message)) {
        return nullptr; // the destructor removes what was made
    }
    // Every UDC in order (or the one named) until one takes the gadget: another gadget may hold one.
    std::vector<std::string> candidates =
        config.Udc.empty() ? ListDirectory(gadget->fUdcClass) : std::vector<std::string>{config.Udc};
    if (candidates.empty()) {
        error = TGadgetError::NoUdc;
        message = "no USB device controller in " + gadget->fUdcClass +
                  " (on a machine without a device port: modprobe dummy_hcd)";
        return nullptr;
    }
    int lastError = 0;
    // BindTo sets lastError on each try, so after the loop it tells of the last controller tried,
    // not of the first.
    for (const std::string& udc : candidates) {
        if (gadget->BindTo(udc, lastError)) {
            gadget->fUdc = udc;
            break;
        }
        // Missing rights would stop the other controllers too, so the search ends here; after
        // other errors, such as EBUSY from a controller in use, it goes on.
        if (lastError == EACCES || lastError == EPERM) {
            break;
        }
    }
    if (gadget->fUdc.empty()) {
        error = lastError == EACCES || lastError == EPERM ? TGadgetError::NoPermission
                : lastError == EBUSY || lastError == ENODEV || lastError == ENOENT ? TGadgetError::NoUdc
                                                                                   : TGadgetError::Failed;
        message = "no USB device controller of " + gadget->fUdcClass + " (" +
                  (config.Udc.empty() ? "tried all" : config.Udc) +
                  ") takes the gadget: " + std::strerror(lastError);
        return nullptr;
    }
    {
        std::lock_guard lock(gadget->fBindLock);
        if (!gadget->OpenFunction(message)) {
            error = TGadgetError::Failed;
            return nullptr;
        }
    }
    return gadget;
}

bool TUsbGadget::Build(const TUsbGadgetConfig& config, TGadgetError& error, std::string& message) {
    fUdcClass = config.UdcClassDirectory;
    fDevDirectory = config.DevDirectory;
    fReportLength = config.ReportLength;
    fStopTakingAfter = config.StopTakingAfter;
    // A limit of 0 means that no report is read from the start; without a limit, reading starts at
    // once.
    fTaking = !fStopTakingAfter || *fStopTakingAfter > 0;
    // Tested before the first directory is made, so a refused configuration leaves nothing behind
    // in configfs.
    if (config.ReportDescriptor.empty() || config.ReportDescriptor.size() > kMaxReportDescriptor ||
        config.ReportLength == 0 || config.ReportLength > 1024) {
        error = TGadgetError::BadConfig;
        message = "a report descriptor of 1 to 4096 bytes and a report length of 1 to 1024 bytes are needed";
        return false;
    }
    const std::string root = config.ConfigfsRoot + "/usb_gadget";
    if (!IsDirectory(root)) {
        error = TGadgetError::NoConfigfs;
        message = root + " is missing: configfs must be mounted on " + config.ConfigfsRoot +
                  " (mount -t configfs none " + config.ConfigfsRoot +
                  ") and the kernel's libcomposite module loaded (modprobe libcomposite)";
        return false;
    }
    // The process id keeps processes apart and the counter keeps gadgets within one process apart:
    // tandrel-4711-0, then tandrel-4711-1.
    const std::string name =
        config.Name.empty() ? "tandrel-" + std::to_string(::getpid()) + "-" + std::to_string(gGadgetCounter++)
                            : config.Name;
    const std::string dir = root + "/" + name;
    // A path is recorded as soon as it exists, so when a later step fails RemoveTree still knows
    // all that was made. A directory that was there already fails with EEXIST, is not recorded and
    // so is not removed.
    auto made = [&](const std::string& path, int rc, const char* what) {
        if (rc == 0) {
            fMade.push_back(path);
            return true;
        }
        error = ErrorOf(rc);
        message = std::string("cannot ") + what + " " + path + ": " + std::strerror(rc) +
                  (error == TGadgetError::NoPermission ? " (making a USB gadget needs root)" : "");
        return false;
    };
    auto mkdir = [&](const std::string& path) {
        return made(path, ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno, "make");
    };
    auto set = [&](const std::string& path, const std::string& text) {
        const int rc = WriteText(path, text);
        if (rc == 0) {
            return true;
        }
        error = ErrorOf(rc);
        message = "cannot write " + path + ": " + std::strerror(rc);
        return false;
    };
    if (!mkdir(dir)) {
        return false;
    }
    fDirectory = dir;
    // The chain stops at the first failure, whose helper has set error and message. The strings
    // directory has to be made before its three texts, because configfs creates the attributes
    // along with it.
    if (!set(dir + "/idVendor", Hex4(config.VendorID)) || !set(dir + "/idProduct", Hex4(config.ProductID)) ||
        !set(dir + "/bcdDevice", Hex4(config.DeviceVersion)) || !set(dir + "/bcdUSB", "0x0200") ||
        !mkdir(dir + "/strings/0x409") || !set(dir + "/strings/0x409/manufacturer", config.Manufacturer) ||
        !set(dir + "/strings/0x409/product", config.Product) ||
        !set(dir + "/strings/0x409/serialnumber", config.SerialNumber)) {
        return false;
    }
    const std::string function = dir + "/functions/hid.usb0";
    // Made without the helper because ENOENT has a meaning of its own here: configfs finds the
    // function's driver by the part of the name before the dot, and fails that way when there is
    // none.
    if (::mkdir(function.c_str(), 0755) != 0) {
        const int rc = errno;
        error = rc == ENOENT || rc == ENODEV ? TGadgetError::NoHidFunction : ErrorOf(rc);
        message = "cannot make the HID function " + function + ": " + std::strerror(rc) +
                  (error == TGadgetError::NoHidFunction ? " (the kernel's usb_f_hid module is missing)" : "");
        return false;
    }
    fMade.push_back(function);
    // Raw bytes, without the newline of WriteText, which would become part of the descriptor. The
    // result is looked at after the text attributes, so if one of those fails as well, its message
    // is the one reported.
    const int descriptorError = WriteAttribute(function + "/report_desc", config.ReportDescriptor);
    if (!set(function + "/protocol", "0") || !set(function + "/subclass", "0") ||
        !set(function + "/report_length", std::to_string(config.ReportLength))) {
        return false;
    }
    if (descriptorError != 0) {
        error = ErrorOf(descriptorError);
        message = "cannot write " + function + "/report_desc: " + std::strerror(descriptorError);
        return false;
    }
    const std::string configuration = dir + "/configs/c.1";
    if (!mkdir(configuration) || !mkdir(configuration + "/strings/0x409") ||
        !set(configuration + "/strings/0x409/configuration", "Tandrel") ||
        !set(configuration + "/MaxPower", "100")) {
        return false;
    }
    // The link puts the function into the configuration. It is made last and so removed first, as
    // configfs does not remove a function that is still linked.
    const std::string link = configuration + "/hid.usb0";
    return made(link, ::symlink(function.c_str(), link.c_str()) == 0 ? 0 : errno, "link");
}

bool TUsbGadget::BindTo(const std::string& udc, int& error) {
    // A controller's name in this attribute attaches the gadget to it; an empty text, as written
    // elsewhere here, detaches it.
    error = WriteText(fDirectory + "/UDC", udc);
    return error == 0;
}

bool TUsbGadget::OpenFunction(std::string& message) {
    // fBindLock held. The function's character device comes and goes with the binding.
    std::string dev;
    // The attribute holds major and minor number, such as 240:1; without the colon no node can be
    // derived from it.
    if (!ReadText(fDirectory + "/functions/hid.usb0/dev", dev) || dev.find(':') == std::string::npos) {
        message = "the HID function names no device in " + fDirectory + "/functions/hid.usb0/dev";
        return false;
    }
    // A first guess from the minor number: 240:1 gives hidg1. The name the kernel gives in uevent,
    // where it can be read, replaces it.
    std::string node = fDevDirectory + "/hidg" + dev.substr(dev.find(':') + 1);
    std::string uevent;
    if (ReadText("/sys/dev/char/" + dev + "/uevent", uevent)) {
        const size_t at = uevent.find("DEVNAME=");
        if (at != std::string::npos) {
            const size_t end = uevent.find('\n', at);
            // The 8 skips "DEVNAME=". With the key at 18 and the line end at 31, the name starts
            // at 26 and is 31 - 18 - 8 = 5 bytes long, as in hidg1. Without a line end it runs to
            // the end of the text.
            node = fDevDirectory + "/" + uevent.substr(at + 8, end == std::string::npos ? end : end - at - 8);
        }
    }
    // devtmpfs makes the node as the device is added; a moment's grace for a slower /dev.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int fd = -1;
    for (;;) {
        fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        // Only a missing node is tried again, about every 20 ms until the deadline; success or
        // another error ends the loop at once.
        if (fd >= 0 || errno != ENOENT || Clock::now() >= deadline) {
            break;
        }
        fUnbinding.Wait(20);
    }
    if (fd < 0) {
        const int rc = errno;
        message = "cannot open " + node + ": " + std::strerror(rc);
        // Takes the binding back, so that a failed open does not leave the host with a device that
        // nobody serves.
        WriteText(fDirectory + "/UDC", "");
        return false;
    }
    fDevNode = node;
    {
        // Both change under one lock, so a sender that finds fBound set also finds an open
        // descriptor.
        std::lock_guard lock(fWriteLock);
        fFd = fd;
        fBound = true;
    }
    // The reader gets the descriptor by value and does not touch fFd, so it needs no lock while it
    // waits.
    fReader = std::thread([this, fd] { Run(fd); });
    return true;
}

bool TUsbGadget::Bind(std::string* message) {
    std::lock_guard lock(fBindLock);
    if (fBound) {
        return true;
    }
    // Clears what the last Unbind set; otherwise the new reader would take the old request as its
    // own and end.
    fUnbinding.Reset();
    int error = 0;
    if (!BindTo(fUdc, error)) {
        if (message != nullptr) {
            *message = "cannot bind the gadget to " + fUdc + ": " + std::strerror(error);
        }
        return false;
    }
    std::string text;
    if (!OpenFunction(text)) {
        if (message != nullptr) {
            *message = text;
        }
        return false;
    }
    return true;
}

void TUsbGadget::Unbind() {
    std::lock_guard lock(fBindLock);
    // Set before the join and before fWriteLock is asked for: the reader may be waiting without a
    // time limit, and a sender may be holding that lock while it waits for the host. The reader is
    // joined before the descriptor is closed because it still uses it. Not to be called from
    // fOnOutput, which runs on the thread joined here.
    fUnbinding.Set();
    if (fReader.joinable()) {
        fReader.join();
    }
    std::lock_guard writeLock(fWriteLock);
    // A repeated Unbind, or the destructor after one, ends here, so the descriptor is closed only
    // once.
    if (!fBound) {
        return;
    }
    fBound = false;
    ::close(fFd);
    fFd = -1;
    // For the host the device is unplugged now.
    WriteText(fDirectory + "/UDC", "");
}

bool TUsbGadget::SendInputReport(std::span<const uint8_t> report, int timeoutMs) {
    if (report.empty() || report.size() > fReportLength) {
        return false;
    }
    std::lock_guard lock(fWriteLock);
    if (!fBound) {
        return false;
    }
    // One deadline covers all tries, and it starts only once the lock is held, so waiting for
    // another sender does not use up the time. With a timeout of 100 ms and 60 ms gone, the next
    // wait lasts at most 40 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const ssize_t n = ::write(fFd, report.data(), report.size());
        if (n == static_cast<ssize_t>(report.size())) {
            return true;
        }
        // A short write gives no errno to judge by and counts as failed; sending the rest would
        // make a separate report of it.
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        // The function still holds the previous report: the host has not polled for it yet.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The time left is rounded up, so 0.4 ms still gives a wait of 1 ms rather than an early
        // end. With a timeout of 0 a busy function means false after the first try.
        if (left <= 0 || usb::WaitFdOrSignal(fFd, POLLOUT, {&fUnbinding}, static_cast<int>(left)) != 0) {
            return false;
        }
    }
}

bool TUsbGadget::WaitSent(int timeoutMs) {
    std::lock_guard lock(fWriteLock);
    if (!fBound) {
        // Without a binding no report can be waiting for the host, so there is nothing to wait
        // for.
        return true;
    }
    // The function is writable again once its one input report has gone to the host.
    return usb::WaitFdOrSignal(fFd, POLLOUT, {&fUnbinding}, timeoutMs) == 0;
}

void TUsbGadget::SetTakingReports(bool taking) {
    // The flag changes before the signal, so the reader finds the new value when it wakes.
    fTaking = taking;
    fTakingChanged.Set();
}

void TUsbGadget::Run(int fd) {
    std::vector<uint8_t> buffer(kReadBuffer);
    for (;;) {
        if (!fTaking.load()) {
            // While reports are not taken, the descriptor is neither polled nor read; only an
            // unbind or a change of the flag wakes the loop.
            if (usb::WaitAny({&fUnbinding, &fTakingChanged}, -1) == 0) {
                return;
            }
            continue;
        }
        // The results count differently from WaitAny above: 0 is the descriptor, 1 is fUnbinding
        // and 2 is fTakingChanged.
        const int w = usb::WaitFdOrSignal(fd, POLLIN, {&fUnbinding, &fTakingChanged}, -1);
        if (w == 1) {
            return;
        }
        if (w == 2) {
            fTakingChanged.IsSet(); // taken: the loop looks at fTaking again
            continue;
        }
        if (w != 0) {
            if (w < 0 && fUnbinding.Wait(10)) {
                return; // poll failed: not spinning
            }
            continue;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            // The function is not configured by the host (yet), or went: wait a little, not spin.
            if (fUnbinding.Wait(20)) {
                return;
            }
            continue;
        }
        const uint64_t count = ++fOutputReports;
        if (fOnOutput) {
            fOnOutput(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        }
        // Tested after the handler, so with a limit of 3 the third report is still passed on
        // before reading stops. The count is not reset: switched on again by SetTakingReports, the
        // reader passes on the fourth report and stops again.
        if (fStopTakingAfter && count >= *fStopTakingAfter) {
            fTaking = false;
        }
    }
}

void TUsbGadget::RemoveTree() {
    // Links and directories in the reverse order of their making; configfs removes the attributes.
    for (auto it = fMade.rbegin(); it != fMade.rend(); ++it) {
        // lstat looks at the link itself; stat would follow it to the function's directory, and
        // rmdir would then be tried on a link.
        struct stat st {};
        if (::lstat(it->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            ::unlink(it->c_str());
        } else {
            ::rmdir(it->c_str());
        }
    }
    fMade.clear();
}

TUsbGadget::~TUsbGadget() {
    // Comes first because the reader and the binding use the function until then, and the tree can
    // only be taken down after them.
    Unbind();
    RemoveTree();
}

} // namespace tandrel::sim
