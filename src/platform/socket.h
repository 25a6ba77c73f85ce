// TCP sockets for the link drivers: non-blocking descriptors watched by the
// platform poller, never a blocking call in the mailbox's thread.
//
// A Socket is one TCP connection with an output buffer. It reports what
// happens through callbacks, all run from the poller (the scheduler's
// context, never inside a task wait): the connect completed, data arrived,
// the peer ended its sending side (the socket stays open for output: a
// half-closed peer may still read), the connection failed (it is closed).
// A callback may call close() on its own socket but must not destroy it; the
// owner destroys it later, outside the callback.
//
// Outgoing connections to a numeric address start at once; a host name is
// resolved by the C library's asynchronous resolver (getaddrinfo_a, whose
// helper thread only fills in the answer), and poll() carries the connect on
// when the answer is there. Owners call poll() regularly while a socket is
// in the Resolving state.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::platform {

// Splits "host:port" (or "[v6]:port") into its parts. False for a text
// without a port, with an empty host, or a port outside 0..65535 (0: any
// free port, for a listener).
bool split_hostport(const char* text, std::string& host, int& port);

// A listening TCP socket bound to host:port (numeric host or name), non-
// blocking, with SO_REUSEADDR. The descriptor, or -1 with errno set.
int tcp_listen(const char* host, int port, int backlog = 16);
// Accepts one waiting connection as a non-blocking descriptor with TCP
// keepalive; the peer's numeric address goes into peer (without the port).
// -1 when none waits (errno EAGAIN) or on an error.
int tcp_accept(int listen_fd, char* peer, size_t size);
// A listening Unix socket at path, non-blocking, that only its owner may
// connect to (mode 0600). A socket left at path by an earlier run is
// replaced; any other file there is not (errno EEXIST). -1 with errno set.
int unix_listen(const char* path, int backlog = 4);
// Accepts one waiting connection on a Unix listener as a non-blocking
// descriptor; uid gets the connecting process's user id. -1 when none
// waits (EAGAIN) or on an error.
int unix_accept(int listen_fd, uid_t& uid);
// The local port a socket is bound to, or -1.
int local_port(int fd);
// Turns on TCP keepalive and a send timeout, so that a peer that vanished
// without closing (a half-open connection) ends with an error after about
// two minutes instead of holding the connection for ever.
void set_keepalive(int fd);

class Socket {
public:
    enum State { Closed, Resolving, Connecting, Open };

    std::function<void()> on_connect;                          // Connecting -> Open
    std::function<void(const uint8_t* data, size_t n)> on_data;
    std::function<void()> on_eof;                              // no more input will come
    std::function<void(int error)> on_close;                   // failed; now Closed

    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Adopts a connected descriptor (from tcp_accept). False when the poller refuses it.
    bool adopt(int fd);
    // Starts a connection to host:port. False when it failed at once (errno
    // set, nothing reported); otherwise on_connect or on_close follows.
    bool connect(const std::string& host, int port);
    // Moves a pending name resolution or connect on; cheap when nothing is pending.
    void poll();
    // Queues bytes and sends what the kernel takes now. Ignored unless Open.
    void write(const void* data, size_t n);
    // Bytes queued but not yet taken by the kernel.
    size_t pending() const { return out_.size() - out_pos_; }
    // Stops or resumes reading (flow control: the reader is behind).
    void pause_input(bool paused);
    // Closes at once (unsent output is dropped); no callback follows.
    void close();
    // Closes once the queued output has gone out (at once when none is
    // queued); no callback follows. Owners drop a socket that has not
    // finished after a while.
    void finish();
    bool eof() const { return eof_; }
    State state() const { return state_; }
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    uint32_t mask() const;
    void watch();
    // Gives the poller the events of mask() when they differ from the last ones.
    void update_mask();
    void on_events(uint32_t events);
    void try_send();
    void readable();
    void fail(int error);
    void keep_addresses(const struct addrinfo* ai);
    bool try_next_address();
    void finish_connect();
    void cancel_resolve();

    int fd_ = -1;
    State state_ = Closed;
    int error_ = 0;
    bool paused_ = false;
    bool watched_ = false;       // registered with the poller
    uint32_t watched_mask_ = 0;  // the events the poller was last given
    bool eof_ = false;           // the peer ended its sending side
    bool closing_ = false;       // finish(): close when the output is out
    int port_ = 0;
    std::string host_;
    struct gaicb* request_ = nullptr;   // pending name resolution
    struct Address {
        int family, socktype, protocol;
        sockaddr_storage addr;
        socklen_t len;
    };
    std::vector<Address> addresses_;    // still to try, in the resolver's order
    std::string out_;
    size_t out_pos_ = 0;
};

}  // namespace tarn::platform
