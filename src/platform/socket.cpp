#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/poller.h"

namespace tarn::platform {

namespace {

// A peer that falls silent is given up after about 60 + 6 * 10 = 120 seconds, the same span as the
// limit for unacknowledged output.
constexpr int KEEPIDLE_S = 60;       // quiet time before the first probe
constexpr int KEEPINTVL_S = 10;      // between probes
constexpr int KEEPCNT = 6;           // unanswered probes that end the connection
constexpr int USER_TIMEOUT_MS = 120000;  // unacknowledged output that ends it
constexpr size_t READ_CHUNK = 4096;
// With READ_CHUNK this limits one event to 16 * 4096 = 65536 bytes.
constexpr int READS_PER_EVENT = 16;

// A resolution in flight: the request and everything it points to.
struct Lookup {
    // Has to stay the first member, because the request pointer is cast back to its Lookup.
    gaicb cb{};
    addrinfo hints{};
    std::string name, service;
};

// Lookups whose owner went away before the resolver finished; freed once done.
std::vector<Lookup*> abandoned;

void reap_abandoned() {
    // The index advances only past lookups still running; erasing one moves its successor into the
    // same place.
    for (size_t i = 0; i < abandoned.size();) {
        if (gai_error(&abandoned[i]->cb) == EAI_INPROGRESS) {
            i++;
            continue;
        }
        if (abandoned[i]->cb.ar_result) freeaddrinfo(abandoned[i]->cb.ar_result);
        delete abandoned[i];
        abandoned.erase(abandoned.begin() + long(i));
    }
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void numeric_host(const sockaddr* sa, char* out, size_t size) {
    out[0] = 0;
    if (getnameinfo(sa, sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), out, socklen_t(size),
                    nullptr, 0, NI_NUMERICHOST) != 0)
        out[0] = 0;
    // An IPv4 peer on a dual-stack socket reads as the plain IPv4 address.
    if (strncmp(out, "::ffff:", 7) == 0 && strchr(out + 7, '.')) memmove(out, out + 7, strlen(out + 7) + 1);
}

}  // namespace

// Splits at the last colon, so "gate:8080" gives "gate" and 8080; a host that contains colons
// itself belongs in brackets. On failure host may already be overwritten, while port is set only
// on success. Port 0 is accepted here, though connect refuses it.
bool split_hostport(const char* text, std::string& host, int& port) {
    if (!text) return false;
    std::string t(text);
    size_t colon;
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos || close + 1 >= t.size() || t[close + 1] != ':') return false;
        host = t.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = t.rfind(':');
        if (colon == std::string::npos) return false;
        host = t.substr(0, colon);
    }
    if (host.empty()) return false;
    const char* p = t.c_str() + colon + 1;
    if (!*p) return false;
    long n = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        // Checking after each digit keeps n from overflowing on long input: 65536 fails at its
        // last digit, as 6553 * 10 + 6.
        if (n > 65535) return false;
    }
    port = int(n);
    return true;
}

// A null host listens on the wildcard address, and port 0 lets the system choose one, which
// local_port then tells. The first address that can be bound wins; there is one listening socket,
// not one for each address.
int tcp_listen(const char* host, int port, int backlog) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &res) != 0 || !res) {
        // getaddrinfo reports through its own codes, so errno is set here for the caller.
        errno = EADDRNOTAVAIL;
        return -1;
    }
    int fd = -1, err = 0;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        // Lets a restarted program bind its port while old connections still linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, backlog) == 0) break;
        // Saved before the close, which may change errno.
        err = errno;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) errno = err;
    return fd;
}

int tcp_accept(int listen_fd, char* peer, size_t size) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (peer && size) numeric_host(reinterpret_cast<sockaddr*>(&ss), peer, size);
    set_keepalive(fd);
    return fd;
}

int unix_listen(const char* path, int backlog) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(sa.sun_path, path);
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        unlink(path);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The socket file is made with the umask: 0600 from the start, so that
    // nobody but the owner can connect, not even for a moment.
    mode_t old = umask(0177);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    umask(old);
    if (bound != 0 || listen(fd, backlog) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int unix_accept(int listen_fd, uid_t& uid) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(fd);
        return -1;
    }
    uid = cred.uid;
    return fd;
}

int local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return -1;
}

// Results are not checked: an option the system refuses keeps its default, and the connection
// works on without it.
void set_keepalive(int fd) {
    int one = 1, idle = KEEPIDLE_S, intvl = KEEPINTVL_S, cnt = KEEPCNT;
    unsigned timeout = USER_TIMEOUT_MS;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    // Small writes go out at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Socket::~Socket() { close(); }

// Takes over the descriptor and drops any earlier connection. When the poller refuses it, watch
// has already closed it, so the caller must not use it after false either.
bool Socket::adopt(int fd) {
    close();
    fd_ = fd;
    set_nonblocking(fd_);
    state_ = Open;
    error_ = 0;
    watch();
    if (fd_ < 0) return false;
    return true;
}

// Output is asked for only while a connect or unsent data needs it, since a writable socket would
// otherwise end every wait at once. Input is dropped after the end of the stream for the same
// reason: that condition stays ready for good.
uint32_t Socket::mask() const {
    uint32_t ev = paused_ || eof_ ? 0 : EPOLLIN | EPOLLRDHUP;
    if (state_ == Connecting || pending()) ev |= EPOLLOUT;
    return ev;
}

void Socket::watch() {
    watched_ = true;
    watched_mask_ = mask();
    if (!poller().add(fd_, watched_mask_, [this](int, uint32_t events) { on_events(events); })) {
        watched_ = false;
        ::close(fd_);
        fd_ = -1;
        state_ = Closed;
    }
}

// True means only that the attempt has started; a later result arrives through on_connect or
// on_close. A failure found at once is given by false and errno, without a callback.
bool Socket::connect(const std::string& host, int port) {
    close();
    if (port < 1) {
        errno = EINVAL;
        return false;
    }
    reap_abandoned();
    host_ = host;
    port_ = port;
    error_ = 0;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    std::string service = std::to_string(port);
    // With AI_NUMERICHOST this asks no name server: a literal address is converted on the spot and
    // a name fails immediately.
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc == 0 && res) {
        keep_addresses(res);
        freeaddrinfo(res);
        return try_next_address();
    }
    // A name: ask the resolver without waiting for it.
    auto* lk = new Lookup;
    // The resolver reads these strings after connect has returned, so the request needs its own
    // copies.
    lk->name = host;
    lk->service = service;
    lk->hints.ai_family = AF_UNSPEC;
    lk->hints.ai_socktype = SOCK_STREAM;
    lk->hints.ai_flags = AI_NUMERICSERV;
    lk->cb.ar_name = lk->name.c_str();
    lk->cb.ar_service = lk->service.c_str();
    lk->cb.ar_request = &lk->hints;
    gaicb* list[1] = {&lk->cb};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lk;
        errno = EHOSTUNREACH;
        return false;
    }
    request_ = &lk->cb;
    state_ = Resolving;
    return true;
}

// Copies the addresses, so the caller can free the resolver's list right away.
void Socket::keep_addresses(const addrinfo* ai) {
    addresses_.clear();
    for (; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a{ai->ai_family, ai->ai_socktype, ai->ai_protocol, {}, ai->ai_addrlen};
        memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        addresses_.push_back(a);
    }
}

// Starts a connect to the next address that takes one; false when none is left.
bool Socket::try_next_address() {
    // Without an earlier error, an empty list counts as a refused connection.
    int err = error_ ? error_ : ECONNREFUSED;
    while (!addresses_.empty()) {
        Address a = addresses_.front();
        // Taken off the list before the attempt, so that the call from finish_connect goes on with
        // the next address.
        addresses_.erase(addresses_.begin());
        int fd = socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        set_keepalive(fd);
        // An immediate success also passes through Connecting, so on_connect runs from the poller
        // and not inside connect.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), a.len) == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            state_ = Connecting;
            watch();
            // A negative descriptor means that watch could not register it and closed it.
            if (fd_ >= 0) return true;
            err = ENOMEM;
            continue;
        }
        err = errno;
        ::close(fd);
    }
    state_ = Closed;
    error_ = err;
    errno = err;
    return false;
}

void Socket::poll() {
    reap_abandoned();
    if (state_ != Resolving || !request_) return;
    int rc = gai_error(request_);
    if (rc == EAI_INPROGRESS) return;
    Lookup* lk = reinterpret_cast<Lookup*>(request_);  // cb is the first member
    request_ = nullptr;
    addrinfo* res = lk->cb.ar_result;
    if (rc == 0 && res) keep_addresses(res);
    if (res) freeaddrinfo(res);
    delete lk;
    // The address list is empty after a failed lookup, so try_next_address hands back this error
    // and fail reports it.
    if (rc != 0) error_ = EHOSTUNREACH;
    if (!try_next_address()) fail(error_);
}

void Socket::cancel_resolve() {
    if (!request_) return;
    Lookup* lk = reinterpret_cast<Lookup*>(request_);
    request_ = nullptr;
    int rc = gai_cancel(&lk->cb);
    // The resolver is still using the request, so freeing it now would take the memory from under
    // it; reap_abandoned does it later.
    if (rc == EAI_NOTCANCELED) {
        abandoned.push_back(lk);
        return;
    }
    if (gai_error(&lk->cb) == 0 && lk->cb.ar_result) freeaddrinfo(lk->cb.ar_result);
    delete lk;
}

void Socket::update_mask() {
    const uint32_t m = mask();
    if (m == watched_mask_) return;
    poller().modify(fd_, m);
    watched_mask_ = m;
}

void Socket::finish_connect() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err) {
        // This address refused: the next one, else the connect has failed.
        poller().remove(fd_);
        watched_ = false;
        ::close(fd_);
        fd_ = -1;
        error_ = err;
        if (!try_next_address()) fail(err);
        return;
    }
    state_ = Open;
    update_mask();
    if (on_connect) on_connect();
}

void Socket::on_events(uint32_t events) {
    if (state_ == Connecting) {
        // Writability, an error or a hangup can each end the attempt, and finish_connect sorts out
        // which it was.
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) finish_connect();
        return;
    }
    if (state_ != Open) return;
    if (events & EPOLLERR) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        fail(err ? err : EPIPE);
        return;
    }
    if (events & EPOLLOUT) try_send();
    // Sending may have failed, or have finished a closing connection, and either one closes the
    // socket.
    if (state_ != Open) return;
    // A hangup is also read first, so data that arrived before it is still delivered.
    if (!paused_ && !eof_ && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
        readable();
        return;
    }
    if (events & EPOLLHUP) {
        if (eof_) {
            fail(0);  // both directions are shut: nothing more can go out
        } else {
            // Reported whatever the mask says: stop watching until the reader
            // catches up and resumes, which then reads the rest and the end.
            poller().remove(fd_);
            watched_ = false;
        }
    }
}

void Socket::readable() {
    uint8_t buf[READ_CHUNK];
    // A bounded number of reads per event keeps a flooding peer from
    // starving the others; epoll reports the rest at the next poll.
    for (int i = 0; i < READS_PER_EVENT && state_ == Open && !paused_ && !eof_; i++) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            if (on_data) on_data(buf, size_t(n));
            continue;
        }
        if (n == 0) {
            eof_ = true;
            update_mask();
            if (on_eof) on_eof();
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail(errno);
        return;
    }
}

void Socket::try_send() {
    while (pending()) {
        ssize_t n = send(fd_, out_.data() + out_pos_, pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_pos_ += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        fail(n < 0 ? errno : EPIPE);
        return;
    }
    if (!pending()) {
        out_.clear();
        out_pos_ = 0;
        if (closing_) {
            close();
            return;
        }
    } else if (out_pos_ > 65536) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    if (watched_) update_mask();
}

// Sends what the system takes at once and leaves the rest for EPOLLOUT. Data written before the
// socket is open is dropped. A send error closes the socket and runs on_close inside this call.
void Socket::write(const void* data, size_t n) {
    if (state_ != Open || n == 0) return;
    out_.append(static_cast<const char*>(data), n);
    try_send();
}

void Socket::pause_input(bool paused) {
    if (paused_ == paused) return;
    paused_ = paused;
    if (fd_ < 0 || state_ != Open) return;
    if (watched_) update_mask();
    else watch();
}

void Socket::fail(int error) {
    error_ = error;
    // Read before close clears the flag: after finish, the owner gets no report of a failure.
    bool quiet = closing_;
    close();
    if (!quiet && on_close) on_close(error);
}

// Lets pending output drain, then closes without calling on_close. Input is paused meanwhile, so
// nothing more is delivered.
void Socket::finish() {
    if (state_ != Open || !pending()) {
        close();
        return;
    }
    closing_ = true;
    pause_input(true);
}

// Calls no handler and may be repeated. Unsent output is lost, a lookup is cancelled, and the
// flags are reset for a new connection; error_ keeps its value.
void Socket::close() {
    cancel_resolve();
    addresses_.clear();
    if (fd_ >= 0) {
        // Must come before the close: the system may give the same number to a new descriptor,
        // which would then meet the old handler.
        if (watched_) poller().remove(fd_);
        watched_ = false;
        ::close(fd_);
        fd_ = -1;
    }
    state_ = Closed;
    eof_ = closing_ = paused_ = false;
    out_.clear();
    out_pos_ = 0;
}

}  // namespace tarn::platform
