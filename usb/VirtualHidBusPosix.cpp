// Host side of the virtual HID bus: enumeration of the bus directory, the connection to one device
// (hello, then one datagram per report) and the inotify monitor of the directory.
#include "usb/VirtualHidBus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tandrel::usb {

// Only chooses a path: the directory is neither created nor checked here. The user's ID in the
// fallback name keeps the buses of different users apart.
std::string DefaultVirtualBusDirectory() {
    const std::string uid = std::to_string(::getuid());
    const std::string runUser = "/run/user/" + uid;
    struct stat st {};
    if (::stat(runUser.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return runUser + "/tandrel-vhid";
    }
    return "/tmp/tandrel-vhid-" + uid;
}

// Leaves the hello time-out at its default; an empty busDirectory is replaced by the default
// directory in BusBackend's constructor.
std::unique_ptr<IHidBackend> CreateVirtualBusBackend(const std::string& busDirectory) {
    vhid::TBusOptions options;
    options.Directory = busDirectory;
    return vhid::CreateBackend(options);
}

namespace vhid {

namespace {

// OwnsPath compares directory names as text, so a trailing slash would keep the backend from
// recognising its own paths. A lone "/" is kept.
std::string StripTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

// "/a/b" splits into "/a" and "b", "/b" into "/" and "b"; a path without a slash gets an empty
// dir.
void SplitPath(const std::string& path, std::string& dir, std::string& file) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        file = path;
        return;
    }
    dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    file = path.substr(slash + 1);
}

// Sole owner of a file descriptor, closed on destruction; a negative value means that it holds
// none. Copying is disabled because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fFd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fFd; }
    // Gives up ownership: the caller must close the descriptor from now on.
    int Release() {
        int fd = fFd;
        fFd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fFd >= 0) {
            ::close(fFd);
        }
        fFd = fd;
    }

private:
    int fFd;
};

// One open device: it owns the connected socket and the hello received on it, which answers the
// length and string queries without further traffic. Reads and writes do not block, so a caller
// that wants to wait polls PollFd.
class BusConnection final : public IHidConnection {
public:
    BusConnection(int fd, THello hello) : fFd(fd), fHello(std::move(hello)) {}
    ~BusConnection() override = default;

    int PollFd() const override { return fFd.Get(); }
    uint16_t InputReportByteLength() const override { return fHello.InputReportByteLength; }
    uint16_t OutputReportByteLength() const override { return fHello.OutputReportByteLength; }
    std::string ManufacturerString() const override { return fHello.Manufacturer; }
    std::string ProductString() const override { return fHello.Product; }
    std::string SerialNumberString() const override { return fHello.SerialNumber; }

    // Takes at most one report per call; length is nonzero only together with Ok.
    HidIoResult ReadReport(std::span<uint8_t> buffer, size_t& length) override {
        length = 0;
        ssize_t r;
        do {
            // MSG_TRUNC: the datagram's real size, so that a longer report is cut, not misread.
            r = ::recv(fFd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        } while (r < 0 && errno == EINTR);
        if (r > 0) {
            // r can exceed the buffer: a 64-byte report read into 32 bytes gives r = 64 and length
            // = 32, and the rest of that datagram is discarded.
            length = std::min(static_cast<size_t>(r), buffer.size());
            return HidIoResult::Ok;
        }
        if (r == 0) {
            // End-of-file and an empty datagram both read as 0: the hang-up flag tells them apart.
            pollfd p{fFd.Get(), POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
                return HidIoResult::Gone;
            }
            return HidIoResult::Error; // an empty datagram is no report
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return HidIoResult::WouldBlock;
        }
        if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN) {
            return HidIoResult::Gone;
        }
        return HidIoResult::Error;
    }

    HidIoResult WriteReport(std::span<const uint8_t> report) override {
        ssize_t r;
        do {
            // Without MSG_NOSIGNAL, sending to a device that has closed its end would raise
            // SIGPIPE, which ends the process by default, instead of returning EPIPE.
            r = ::send(fFd.Get(), report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (r < 0 && errno == EINTR);
        if (r == static_cast<ssize_t>(report.size())) {
            return HidIoResult::Ok;
        }
        // A datagram is sent whole or not at all, so after WouldBlock the same report can be
        // offered again.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return HidIoResult::WouldBlock;
        }
        if (r < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) {
            return HidIoResult::Gone;
        }
        return HidIoResult::Error;
    }

private:
    Fd fFd;
    THello fHello;
};

// Turns inotify events into arrivals and removals. fKnown holds the devices believed present;
// single events update it directly, and whenever events cannot tell the full story Drain lists the
// directory again and reports the difference.
class BusMonitor final : public IHidMonitor {
public:
    BusMonitor(std::string directory) : fDirectory(std::move(directory)) {
        // Non-blocking, because Drain reads until nothing is left and would otherwise hang on the
        // last read.
        fInotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (fInotify.Get() < 0) {
            return;
        }
        std::string parent, leaf;
        SplitPath(fDirectory, parent, leaf);
        fLeaf = leaf;
        if (!parent.empty()) {
            // Watching the parent catches the bus directory being created (or replaced) later.
            fParentWatch =
                ::inotify_add_watch(fInotify.Get(), parent.c_str(),
                                    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
        }
        // The watch comes before the scan: a socket created in between is then listed or leaves an
        // event. In the opposite order it could be missed.
        WatchDirectory();
        fKnown = Scan();
    }

    // One watch is enough: with only the parent watched, the bus directory may still be missing
    // and is picked up when it appears.
    bool Valid() const { return fInotify.Get() >= 0 && (fParentWatch >= 0 || fDirWatch >= 0); }

    int PollFd() const override { return fInotify.Get(); }

    std::vector<HidChange> Drain() override {
        std::vector<HidChange> changes;
        alignas(inotify_event) char buffer[8192];
        bool rescan = false;
        for (;;) {
            ssize_t r = ::read(fInotify.Get(), buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                break;
            }
            size_t pos = 0;
            // One read returns several records of varying size, each a header followed by ev.len
            // bytes of name. With a 16-byte header and len 32, the next record starts 48 bytes
            // further on.
            while (pos + sizeof(inotify_event) <= static_cast<size_t>(r)) {
                inotify_event ev;
                std::memcpy(&ev, buffer + pos, sizeof ev);
                size_t total = sizeof(inotify_event) + ev.len;
                if (pos + total > static_cast<size_t>(r)) {
                    break;
                }
                std::string name;
                if (ev.len > 0) {
                    const char* p = buffer + pos + sizeof(inotify_event);
                    // The name is padded with NULs up to ev.len, so its real length has to be
                    // measured.
                    name.assign(p, strnlen(p, ev.len));
                }
                pos += total;
                // The kernel dropped events, so only a new listing can bring fKnown up to date.
                // This is tested first because such an event belongs to no watch and carries -1 as
                // its descriptor.
                if (ev.mask & IN_Q_OVERFLOW) {
                    rescan = true;
                } else if (ev.wd == fDirWatch && fDirWatch >= 0) {
                    // The watch belongs to the directory itself, not to its path. Once that
                    // directory is deleted or moved away, the watch is forgotten so that the
                    // rescan can set one on whatever bears the path then.
                    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        fDirWatch = -1;
                        rescan = true;
                    } else if (name.empty()) {
                        rescan = true; // the directory's own mode or owner changed: the rule may differ now
                    } else {
                        uint16_t v, p;
                        if (!ParseSocketName(name, v, p)) {
                            continue;
                        }
                        // Scan returns nothing for a directory that breaks the rule, so the rescan
                        // reports each known device as removed.
                        if (!DirectoryUsable(fDirectory)) {
                            rescan = true;
                            continue;
                        }
                        std::string path = fDirectory + "/" + name;
                        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
                            struct stat st {};
                            // The event may be older than the file's present state, so the path is
                            // checked now: a file already gone again, or one that is no socket, is
                            // not announced.
                            if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                                if (fKnown.count(path)) {
                                    // Replaced in place: the old device went, a new one came.
                                    changes.push_back({HidChange::Kind::Removal, path});
                                }
                                fKnown.insert(path);
                                changes.push_back({HidChange::Kind::Arrival, path});
                            }
                        } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
                            // Only a known path gives a removal; deleting an ordinary file that
                            // merely has a matching name reports nothing.
                            if (fKnown.erase(path)) {
                                changes.push_back({HidChange::Kind::Removal, path});
                            }
                        }
                    }
                } else if (ev.wd == fParentWatch && name == fLeaf) {
                    // The bus directory appeared under its name. Sockets may have been created in
                    // it before the watch was set, hence the rescan as well.
                    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
                        WatchDirectory();
                    }
                    rescan = true;
                }
            }
        }
        // Done once, after the queue is empty, however many events asked for it. The events
        // handled above have already updated fKnown, so the comparison does not report them a
        // second time.
        if (rescan) {
            if (fDirWatch < 0) {
                WatchDirectory();
            }
            std::set<std::string> now = Scan();
            for (HidChange& change : PresenceChanges(fKnown, now)) {
                changes.push_back(std::move(change));
            }
            fKnown = std::move(now);
        }
        return changes;
    }

private:
    // Does nothing while a watch is set. When the directory is missing, fDirWatch stays -1 and a
    // later call tries again. IN_ATTRIB reports changes of mode or owner, on which DirectoryUsable
    // depends; IN_DONT_FOLLOW with IN_ONLYDIR refuses a symlink.
    void WatchDirectory() {
        if (fDirWatch >= 0 || fInotify.Get() < 0) {
            return;
        }
        fDirWatch = ::inotify_add_watch(fInotify.Get(), fDirectory.c_str(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF |
                                            IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW);
    }

    // The valid sockets present now (none when the directory breaks the rule).
    std::set<std::string> Scan() const;

    std::string fDirectory;
    std::string fLeaf;
    Fd fInotify;
    int fParentWatch = -1;
    int fDirWatch = -1;
    // Full paths, formed as in ScanDirectory (directory, slash, name), so that events and listings
    // compare equal.
    std::set<std::string> fKnown;
};

} // namespace

// "/run/x/a.sock" gives "/run/x/.a.sock.lock", and a bare "a.sock" gives "./.a.sock.lock". The
// leading dot also keeps lock files from parsing as socket names, so listings pass over them.
std::string LockPath(const std::string& socketPath) {
    const size_t slash = socketPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : socketPath.substr(0, slash);
    const std::string file = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
    return folder + "/." + file + ".lock";
}

bool SocketHolderAlive(const std::string& socketPath) {
    const int fd = ::open(LockPath(socketPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return true; // no lock file (or none that can be read): nothing tells that it is gone
    }
    // A shared lock is granted only while no device holds its exclusive one.
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd); // also releases the shared lock at once
    return !free;
}

namespace {

// A directory that breaks the rule or cannot be opened gives an empty list, the same as a bus
// without devices.
std::vector<HidDeviceInfo> ScanDirectory(const std::string& directory) {
    std::vector<HidDeviceInfo> out;
    if (!DirectoryUsable(directory)) {
        return out;
    }
    DIR* d = ::opendir(directory.c_str());
    if (!d) {
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        HidDeviceInfo info;
        std::string name = e->d_name;
        // Also drops ".", ".." and the lock files.
        if (!ParseSocketName(name, info.VendorID, info.ProductID)) {
            continue;
        }
        info.Path = directory + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symlink to a socket is not listed.
        if (::lstat(info.Path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        // A killed device's socket file is no device: listed, it would be a ghost station that makes
        // the choice of station ambiguous.
        if (!SocketHolderAlive(info.Path)) {
            continue;
        }
        out.push_back(std::move(info));
    }
    ::closedir(d);
    // readdir's order is the file system's: sort for a stable member index.
    std::sort(out.begin(), out.end(),
              [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return a.Path < b.Path; });
    return out;
}

std::set<std::string> BusMonitor::Scan() const {
    std::set<std::string> s;
    for (auto& info : ScanDirectory(fDirectory)) {
        s.insert(info.Path);
    }
    return s;
}

// Keeps only the directory and the time-out; each listing reads the directory afresh, and
// connections and monitors belong to whoever asked for them.
class BusBackend final : public IHidBackend {
public:
    explicit BusBackend(const TBusOptions& options)
        : fDirectory(StripTrailingSlashes(options.Directory.empty() ? DefaultVirtualBusDirectory()
                                                                    : options.Directory)),
          fHelloTimeoutMs(options.HelloTimeoutMs) {}

    std::vector<HidDeviceInfo> Enumerate() override { return ScanDirectory(fDirectory); }

    // Judges the text alone, without touching the file system, so the path of a device that has
    // gone is still owned.
    bool OwnsPath(const std::string& path) const override {
        std::string dir, file;
        SplitPath(path, dir, file);
        uint16_t v, p;
        return dir == fDirectory && ParseSocketName(file, v, p);
    }

    // Returns null on failure, with the reason in failure. The reason is set ahead of each stage:
    // NotFound for the checks on the path, then Refused while waiting for the hello; the exits
    // that differ overwrite it.
    std::unique_ptr<IHidConnection> Open(const std::string& path, HidOpenFailure& failure) override {
        failure = {HidOpenError::NotFound, 0};
        if (!OwnsPath(path) || !DirectoryUsable(fDirectory)) {
            return nullptr;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            return nullptr;
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path must fit with its terminating NUL; on Linux the field has 108 bytes, so 107
        // characters are the limit.
        if (path.size() >= sizeof addr.sun_path) {
            return nullptr;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // SOCK_NONBLOCK makes connect return EAGAIN on a full backlog instead of waiting for a
        // place in it.
        Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.Get() < 0) {
            failure = {HidOpenError::Failed, errno};
            return nullptr;
        }
        int r;
        do {
            r = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            // Refused: a stale socket whose device has gone; a full backlog: the device is busy.
            const int e = errno;
            failure = {e == ECONNREFUSED ? HidOpenError::NotFound
                       : e == EAGAIN     ? HidOpenError::Busy
                                         : HidOpenErrorFromErrno(e),
                       e};
            return nullptr;
        }
        // The hello: one datagram, within the time-out.
        failure = {HidOpenError::Refused, 0};
        std::vector<uint8_t> buffer(MAX_HELLO_SIZE + 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fHelloTimeoutMs);
        for (;;) {
            // The time left is worked out anew on each pass, so interruptions do not extend the
            // total wait. Rounding up turns 0.4 ms into 1 rather than 0, which would give up
            // before the deadline.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                return nullptr;
            }
            pollfd p{fd.Get(), POLLIN, 0};
            int pr = ::poll(&p, 1, static_cast<int>(left));
            if (pr < 0 && errno == EINTR) {
                continue;
            }
            // A time-out, or a poll that fails, leaves the reason at Refused.
            if (pr <= 0) {
                return nullptr;
            }
            ssize_t n = ::recv(fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            // Nothing to read after all: wait again for whatever time remains.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                failure = {HidOpenError::Busy, 0};
                return nullptr; // closed at once: the device serves someone else
            }
            auto hello = DecodeHello(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            // An invalid hello also ends as Refused; fd closes the socket on return.
            if (!hello) {
                return nullptr;
            }
            failure = {};
            // Release hands the socket to the connection; otherwise the local fd would close it on
            // return.
            return std::make_unique<BusConnection>(fd.Release(), std::move(*hello));
        }
    }

    // Null when neither the bus directory nor its parent can be watched.
    std::unique_ptr<IHidMonitor> CreateMonitor() override {
        auto m = std::make_unique<BusMonitor>(fDirectory);
        if (!m->Valid()) {
            return nullptr;
        }
        return m;
    }

private:
    std::string fDirectory;
    int fHelloTimeoutMs;
};

} // namespace

// lstat looks at the link itself, so a symlink to a suitable directory fails. Mode 0700 passes;
// 0750 fails on its group bits.
bool DirectoryUsable(const std::string& directory) {
    struct stat st {};
    if (directory.empty() || ::lstat(directory.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string CreatePrivateBus() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "tandrel-bus-XXXXXX").string();
    // ec is tested first, so nothing is created when no temporary folder was found. mkdtemp
    // replaces the X characters in place, which is why it gets the string's own buffer.
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern; // mkdtemp makes it with mode 0700: the bus rule holds
}

// An empty name, as CreatePrivateBus returns on failure, is ignored. Errors during removal are not
// reported, so files may remain.
void RemovePrivateBus(const std::string& bus) {
    if (!bus.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(bus, ec);
    }
}

std::unique_ptr<IHidBackend> CreateBackend(const TBusOptions& options) {
    return std::make_unique<BusBackend>(options);
}

} // namespace vhid
} // namespace tandrel::usb
