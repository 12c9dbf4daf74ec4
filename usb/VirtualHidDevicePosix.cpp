#include "usb/VirtualHidDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "usb/HidBackend.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a device is listening on the socket at path.
bool SocketLive(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    bool live = r == 0 || errno == EAGAIN;
    ::close(fd);
    return live;
}

std::atomic<unsigned> gTempCounter{0};

} // namespace

TVirtualHidDevice::TVirtualHidDevice(TVirtualHidDeviceConfig Config, TOutputHandler OnOutput,
                                     TConnectionHandler OnConnection)
    : fConfig(std::move(Config)), fOnOutput(std::move(OnOutput)), fOnConnection(std::move(OnConnection)) {}

bool TVirtualHidDevice::Start() {
    if (fConfig.Directory.empty()) {
        fConfig.Directory = DefaultVirtualBusDirectory();
    }
    while (fConfig.Directory.size() > 1 && fConfig.Directory.back() == '/') {
        fConfig.Directory.pop_back();
    }
    const std::string name = vhid::SocketName(fConfig.VendorID, fConfig.ProductID, fConfig.Name);
    if (name.empty() || fConfig.InputReportByteLength > vhid::MAX_REPORT_LENGTH ||
        fConfig.OutputReportByteLength > vhid::MAX_REPORT_LENGTH) {
        return false;
    }
    if (::mkdir(fConfig.Directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    if (!vhid::DirectoryUsable(fConfig.Directory)) {
        return false;
    }
    fPath = fConfig.Directory + "/" + name;
    sockaddr_un finalAddr;
    if (!FillAddress(fPath, finalAddr)) {
        return false;
    }
    struct stat st {};
    if (::lstat(fPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || SocketLive(fPath)) {
            return false; // not ours to replace
        }
    }
    // Held before the socket is visible and until the process ends: a listing tells a socket left by
    // a killed device from a live one by this lock (vhid::SocketHolderAlive).
    fLockFd = ::open(vhid::LockPath(fPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fLockFd < 0 || ::flock(fLockFd, LOCK_EX | LOCK_NB) != 0) {
        if (fLockFd >= 0) {
            ::close(fLockFd);
            fLockFd = -1;
        }
        return false; // another device of this name is starting or running
    }
    char tmpName[64];
    std::snprintf(tmpName, sizeof tmpName, "/.vhid-%ld-%u.tmp", static_cast<long>(::getpid()),
                  gTempCounter.fetch_add(1));
    const std::string tmpPath = fConfig.Directory + tmpName;
    sockaddr_un tmpAddr;
    if (!FillAddress(tmpPath, tmpAddr)) {
        return false;
    }
    fListenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fListenFd < 0) {
        ::close(fLockFd);
        fLockFd = -1;
        return false;
    }
    ::unlink(tmpPath.c_str());
    if (::bind(fListenFd, reinterpret_cast<sockaddr*>(&tmpAddr), sizeof tmpAddr) != 0 ||
        ::listen(fListenFd, 8) != 0 || ::rename(tmpPath.c_str(), fPath.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        ::close(fListenFd);
        fListenFd = -1;
        ::close(fLockFd);
        fLockFd = -1;
        return false;
    }
    if (::lstat(fPath.c_str(), &st) == 0) {
        fSocketInode = st.st_ino;
        fSocketDevice = st.st_dev;
    }
    fThread = std::thread([this] { Run(); });
    return true;
}

TVirtualHidDevice::~TVirtualHidDevice() {
    Unplug();
    if (fThread.joinable()) {
        fThread.join();
    }
    if (fListenFd >= 0) {
        ::close(fListenFd);
    }
    // The socket file is gone by now (the device thread removed it): the lock may go too.
    if (fLockFd >= 0) {
        ::close(fLockFd);
    }
}

void TVirtualHidDevice::CloseHost() {
    bool was;
    {
        std::lock_guard lock(fHostLock);
        was = fHostFd >= 0;
        if (was) {
            ::close(fHostFd);
            fHostFd = -1;
        }
        fHostConnected = false;
    }
    if (was && fOnConnection) {
        fOnConnection(*this, false);
    }
}

void TVirtualHidDevice::Run() {
    std::vector<uint8_t> buffer(vhid::MAX_REPORT_LENGTH + 1);
    for (;;) {
        int hostFd;
        {
            std::lock_guard lock(fHostLock);
            hostFd = fHostFd;
        }
        pollfd fds[4] = {{fStop.Fd(), POLLIN, 0},
                         {fDisconnectRequest.Fd(), POLLIN, 0},
                         {fListenFd, POLLIN, 0},
                         {hostFd, POLLIN, 0}};
        int r = ::poll(fds, hostFd >= 0 ? 4 : 3, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents) {
            break;
        }
        if (fds[1].revents && fDisconnectRequest.IsSet()) {
            CloseHost();
            continue;
        }
        // The host's datagrams (and its end-of-file) before any new connection: a host that closed and
        // connects again at once must not find its old connection still counted.
        if (hostFd >= 0 && fds[3].revents) {
            ssize_t n = ::recv(hostFd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n < 0 || (n == 0 && (fds[3].revents & (POLLHUP | POLLERR)))) {
                CloseHost(); // the host closed: wait for the next one
                continue;
            }
            if (n == 0) {
                continue; // an empty datagram carries no report
            }
            std::span<const uint8_t> report(buffer.data(), std::min(static_cast<size_t>(n), buffer.size()));
            if (fOnOutput) {
                fOnOutput(*this, report);
            } else {
                {
                    std::lock_guard lock(fQueueLock);
                    fQueue.emplace_back(report.begin(), report.end());
                }
                fQueueChanged.notify_all();
            }
            if (fStop.IsSet()) {
                break;
            }
            continue;
        }
        if (fds[2].revents & POLLIN) {
            int fd = ::accept4(fListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (hostFd >= 0) {
                    ++fRefusedCount; // counted before the host can see the refusal
                    ::close(fd);     // one connection at a time
                } else {
                    const std::vector<uint8_t> hello = Hello();
                    // Connected before the hello goes out (and under the lock, so that no input report
                    // can overtake it): a host that has its hello may send and expect answers at once.
                    bool sent;
                    {
                        std::lock_guard lock(fHostLock);
                        fHostFd = fd;
                        fHostConnected = true;
                        ++fConnectionCount;
                        sent = ::send(fd, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(hello.size());
                        if (!sent) {
                            fHostFd = -1;
                            fHostConnected = false;
                            --fConnectionCount;
                        }
                    }
                    if (!sent) {
                        ::close(fd);
                    } else if (fOnConnection) {
                        fOnConnection(*this, true);
                    }
                }
            }
            continue;
        }
    }
    // Removal: the socket file goes first, so that nobody finds a device that no longer answers; then
    // the host sees end-of-file.
    // Only our own socket file: a successor may already have taken the name.
    struct stat now {};
    if (::lstat(fPath.c_str(), &now) == 0 && now.st_ino == fSocketInode && now.st_dev == fSocketDevice) {
        ::unlink(fPath.c_str());
        ::unlink(vhid::LockPath(fPath).c_str()); // still locked by us: nobody else uses it yet
    }
    {
        std::lock_guard lock(fHostLock);
        if (fHostFd >= 0) {
            ::close(fHostFd);
            fHostFd = -1;
        }
        fHostConnected = false;
    }
    ::shutdown(fListenFd, SHUT_RDWR);
}

bool TVirtualHidDevice::SendLocked(std::span<const uint8_t> Datagram) {
    // Caller holds fHostLock.
    if (fHostFd < 0) {
        return false;
    }
    for (;;) {
        ssize_t r = ::send(fHostFd, Datagram.data(), Datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r == static_cast<ssize_t>(Datagram.size())) {
            return true;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The host's receive queue is full: give it up to a second, but stop at once on Unplug.
            if (WaitFdOrSignal(fHostFd, POLLOUT, {&fStop}, 1000) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
}

} // namespace tandrel::usb
