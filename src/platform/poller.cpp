/*
 * Keeps an epoll set and a map of handlers in step: add fills both, remove clears both, and wait
 * looks up each ready descriptor in the map before running its handler. Epoll carries only the
 * descriptor number, so the map decides whether an event still has a receiver.
 */
#include "platform/poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

namespace tarn::platform {

struct Poller::Impl {
    int epfd = -1;
    // shared_ptr so that a handler may remove its own descriptor while it runs.
    std::map<int, std::shared_ptr<Handler>> handlers;
};

Poller::Poller() : impl_(new Impl) { impl_->epfd = epoll_create1(EPOLL_CLOEXEC); }

Poller::~Poller() {
    if (impl_->epfd >= 0) close(impl_->epfd);
    delete impl_;
}

bool Poller::add(int fd, uint32_t events, Handler handler) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        // A descriptor already in the set takes the new mask, and its handler is replaced below.
        if (errno != EEXIST || epoll_ctl(impl_->epfd, EPOLL_CTL_MOD, fd, &ev) != 0) return false;
    }
    impl_->handlers[fd] = std::make_shared<Handler>(std::move(handler));
    return true;
}

bool Poller::modify(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(impl_->epfd, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Poller::remove(int fd) {
    // Asking the map first means a second remove makes no epoll call.
    if (impl_->handlers.erase(fd)) epoll_ctl(impl_->epfd, EPOLL_CTL_DEL, fd, nullptr);
}

int Poller::wait(int timeout_ms) {
    epoll_event events[32];
    int n = epoll_wait(impl_->epfd, events, 32, timeout_ms);
    if (n <= 0) return 0;
    for (int i = 0; i < n; i++) {
        auto it = impl_->handlers.find(events[i].data.fd);
        // An earlier handler of the same batch may have removed this descriptor.
        if (it == impl_->handlers.end()) continue;
        std::shared_ptr<Handler> h = it->second;
        (*h)(events[i].data.fd, events[i].events);
    }
    return n;
}

size_t Poller::watched() const { return impl_->handlers.size(); }

Poller& poller() {
    static Poller instance;
    return instance;
}

}  // namespace tarn::platform
