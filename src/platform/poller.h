// The one place where the mailbox sleeps: an epoll set over every descriptor
// the program watches (terminal, sockets, signals, child processes).
//
// Handlers run in the context that called wait(), which is the scheduler's
// idle step or its keyboard poll; they must not wait themselves.
#pragma once

#include <cstdint>
#include <functional>

namespace tarn::platform {

class Poller {
public:
    using Handler = std::function<void(int fd, uint32_t events)>;

    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Watches fd for the epoll event mask; false when epoll refuses it.
    bool add(int fd, uint32_t events, Handler handler);
    // Changes the event mask of a watched descriptor.
    bool modify(int fd, uint32_t events);
    // Stops watching fd (call before closing it). Unknown descriptors are ignored.
    void remove(int fd);
    // Sleeps up to timeout_ms (-1: until an event) and runs the handlers of
    // the ready descriptors. Returns how many were ready, 0 on timeout.
    int wait(int timeout_ms);
    size_t watched() const;

private:
    struct Impl;
    Impl* impl_;
};

// The program's poller.
Poller& poller();

}  // namespace tarn::platform
