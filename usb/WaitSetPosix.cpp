/*
 * Gathers the handles in one epoll descriptor, itself readable while a member is, so no wait has
 * to poll members singly.
 */
#include "usb/WaitSet.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace tandrel::usb {

TWaitSet::TWaitSet() {
    fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
}

TWaitSet::~TWaitSet() {
    if (fEpoll >= 0) {
        ::close(fEpoll);
    }
}

void TWaitSet::Add(TWaitHandle handle) {
    if (fEpoll >= 0 && handle >= 0) {
        epoll_event ev{};
        // Level-triggered: a member stays ready across waits until its owner drains it.
        ev.events = EPOLLIN;
        ev.data.fd = handle;
        ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, handle, &ev);
    }
}

bool TWaitSet::Wait(int timeoutMs) const {
    pollfd p{fEpoll, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool TWaitSet::Wait(int timeoutMs, const TSignal& extra) const {
    pollfd p[2] = {{fEpoll, POLLIN, 0}, {extra.Handle(), POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // With only extra set, r is 1 but p[0].revents is 0, so the result is false.
    return r > 0 && (p[0].revents & POLLIN) != 0;
}

} // namespace tandrel::usb
