/*
 * Turns SIGINT, SIGTERM and a notice from another thread into events that one waiting thread picks
 * up with poll. Install blocks the two signals, opens a signalfd for them and an eventfd for the
 * notice, and hands both descriptors to the object, which closes them. Wait sleeps on the two
 * together, so neither source needs a signal handler. New threads inherit the signal mask, which
 * is why Install has to run before the first one starts.
 */
#include "sim/StopRequest.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tandrel::sim {

namespace {

class TPosixStopRequest final : public TStopRequest {
public:
    TPosixStopRequest(int signalFd, int vanishFd) : fSignalFd(signalFd), fVanishFd(vanishFd) {}
    ~TPosixStopRequest() override {
        ::close(fSignalFd);
        ::close(fVanishFd);
    }

    void NotifyVanished() override {
        // An eventfd takes eight bytes and adds them to its counter, so a notice given before Wait
        // runs is kept, and several before one read become a single event.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fVanishFd, &one, sizeof(one));
    }

    TEvent Wait() override {
        for (;;) {
            pollfd fds[2] = {{fSignalFd, POLLIN, 0}, {fVanishFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return TEvent::Failed;
            }
            // A stop request wins over a vanished station reported at the same moment.
            if ((fds[0].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                [[maybe_unused]] ssize_t r = ::read(fSignalFd, &info, sizeof(info));
                fStopName = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
                return TEvent::Stop;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                uint64_t n = 0;
                // Reading sets the counter back to zero; otherwise the next Wait would report
                // Vanished again at once.
                [[maybe_unused]] ssize_t r = ::read(fVanishFd, &n, sizeof(n));
                return TEvent::Vanished;
            }
        }
    }

    std::string StopName() const override { return fStopName; }

private:
    int fSignalFd;
    int fVanishFd;
    std::string fStopName;
};

} // namespace

std::unique_ptr<TStopRequest> TStopRequest::Install(std::string& errorText) {
    // The signals are taken through a signalfd: block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        errorText = "cannot block signals";
        return nullptr;
    }
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int vanishFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Either call can fail alone, so whichever descriptor was opened is closed again.
    if (signalFd < 0 || vanishFd < 0) {
        errorText = std::strerror(errno);
        if (signalFd >= 0) {
            ::close(signalFd);
        }
        if (vanishFd >= 0) {
            ::close(vanishFd);
        }
        return nullptr;
    }
    return std::make_unique<TPosixStopRequest>(signalFd, vanishFd);
}

} // namespace tandrel::sim
