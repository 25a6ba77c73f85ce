#include "link/tcplink.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "link/l2addr.h"
#include "link/loginlimit.h"
#include "link/telnet.h"
#include "platform/poller.h"
#include "platform/socket.h"

namespace tarn {

namespace {

constexpr const char* TCP_PORTNAME = "TCP/IP";
constexpr const char* CONSOLE_PORTNAME = "Console";

uint32_t seconds(int s) { return uint32_t(s * TICKS_PER_SECOND); }

// Takes a listening socket out of the poller and closes it; fd becomes -1.
void unwatch_listener(int& fd) {
    if (fd < 0) return;
    platform::poller().remove(fd);
    ::close(fd);
    fd = -1;
}

// A refusal line as it goes out on a telnet connection.
std::string telnet_line(const char* text) {
    std::string out;
    for (; *text; text++) telnet_encode(uint8_t(*text == '\n' ? '\r' : *text), true, out);
    return out;
}

// Appends characters as they go out: in text mode a carriage return as
// CR LF, and on telnet (not a plain connection) IAC doubled, as
// telnet_encode does each character. Runs in between are copied whole.
void queue_encoded(const uint8_t* data, size_t n, bool textmode, bool telnet, std::string& out) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i < n; i++) {
        const bool iac = telnet && data[i] == TN_IAC;
        if (!iac && !(textmode && data[i] == '\r')) continue;
        out.append(text + start, i + 1 - start);
        out += iac ? char(TN_IAC) : '\n';
        start = i + 1;
    }
    out.append(text + start, n - start);
}

// A refusal line on a plain connection: CR LF line ends.
std::string plain_line(const char* text) {
    std::string out;
    for (; *text; text++) out += *text == '\n' ? std::string("\r\n") : std::string(1, *text);
    return out;
}

// The log's name of a listener: "telnet", or the door's port name.
const char* listener_name(const std::string& port, bool telnet) { return telnet ? "telnet" : port.c_str(); }

// The first word of a destination text.
std::string firstword(const char* text) {
    while (*text == ' ' || *text == ',') text++;
    size_t n = strcspn(text, " ,");
    return std::string(text, n);
}

}  // namespace

struct TcpLink::Conn {
    int handle = 0;
    platform::Socket sock;
    int state = LS_SETUP;
    bool incoming = false;
    bool waiting = false;       // incoming, not yet taken by the listener
    bool released = false;      // the mailbox forgot it; only its output drains
    bool textmode = false;
    bool console = false;       // from the console socket
    bool plain = false;         // plain bytes, no telnet (console, doors)
    std::string port;           // port name for the login
    uint32_t released_tick = 0;
    TelnetDecoder decoder;
    std::deque<std::string> rx;
    size_t rxbytes = 0;
    std::string tx;             // queued by putc, not yet flushed
    l2addr_t own{};
    char netaddr[L2_NETADDR] = {};
};

TcpLink::TcpLink(const char* listen, const char* console, const std::vector<tcpdoor_t>& doors)
    : console_path_(console ? console : "") {
    if (listen && *listen) listeners_.push_back(Listener{listen, TCP_PORTNAME, true});
    for (const tcpdoor_t& d : doors)
        if (!d.address.empty()) listeners_.push_back(Listener{d.address, d.port, false});
    for (Listener& l : listeners_) open_listener(l);
    if (!console_path_.empty()) open_console();
}

TcpLink::~TcpLink() { shutdown(); }

int TcpLink::listen_port() const {
    for (const Listener& l : listeners_)
        if (l.telnet) return l.fd >= 0 ? platform::local_port(l.fd) : -1;
    return -1;
}

int TcpLink::door_port(const char* portname) const {
    for (const Listener& l : listeners_)
        if (!l.telnet && l.port == portname) return l.fd >= 0 ? platform::local_port(l.fd) : -1;
    return -1;
}

void TcpLink::open_listener(Listener& l) {
    std::string host;
    int port;
    l.retry_tick = ticks() + seconds(RETRY_S);
    if (!platform::split_hostport(l.text.c_str(), host, port)) return;
    int fd = platform::tcp_listen(host.c_str(), port);
    const char* name = listener_name(l.port, l.telnet);
    if (fd < 0) {
        if (!l.failure_logged)
            trace(T_SERIOUS, "tcplink", "%s %s: %s, retrying every %d s", name, l.text.c_str(), strerror(errno), RETRY_S);
        l.failure_logged = true;
        return;
    }
    if (!platform::poller().add(fd, EPOLLIN, [this, &l](int, uint32_t) { on_listener(l); })) {
        ::close(fd);
        return;
    }
    l.fd = fd;
    l.failure_logged = false;
    trace(T_REPORT, "tcplink", "%s listening on %s", name, l.text.c_str());
}

void TcpLink::open_console() {
    int fd = platform::unix_listen(console_path_.c_str());
    if (fd < 0) {
        trace(T_SERIOUS, "tcplink", "console %s: %s", console_path_.c_str(), strerror(errno));
        return;
    }
    if (!platform::poller().add(fd, EPOLLIN, [this](int, uint32_t) { on_console(); })) {
        ::close(fd);
        return;
    }
    console_fd_ = fd;
    trace(T_REPORT, "tcplink", "console socket %s", console_path_.c_str());
}

void TcpLink::close_console() {
    if (console_fd_ < 0) return;
    unwatch_listener(console_fd_);
    unlink(console_path_.c_str());
}

// A console connection is the sysop's: only the mailbox's own user (or
// root) may have it, whatever the socket file's mode has become.
void TcpLink::on_console() {
    for (;;) {
        uid_t uid;
        int fd = platform::unix_accept(console_fd_, uid);
        if (fd < 0) return;
        Conn* c = uid == geteuid() || uid == 0 ? add_conn() : nullptr;
        if (!c) {
            static const char refusal[] = "console: not for this user\r\n";
            ssize_t n = ::write(fd, refusal, sizeof refusal - 1);
            (void)n;
            trace(T_SERIOUS, "tcplink", "console refused to uid %u", unsigned(uid));
            ::close(fd);
            continue;
        }
        c->incoming = c->waiting = c->textmode = c->console = c->plain = true;
        c->port = CONSOLE_PORTNAME;
        snprintf(c->netaddr, sizeof c->netaddr, "console");
        watch(c);
        if (!c->sock.adopt(fd)) {
            conns_.erase(c->handle);
            continue;
        }
        c->state = LS_UP;
        trace(T_REPORT, "tcplink", "console connect (uid %u)", unsigned(uid));
    }
}

TcpLink::Conn* TcpLink::find_conn(int handle) {
    auto it = conns_.find(handle);
    // A released Conn is hidden here, so calls that look up its old handle find nothing while its
    // output still drains.
    return it == conns_.end() || it->second->released ? nullptr : it->second.get();
}

TcpLink::Conn* TcpLink::add_conn() {
    for (int tries = 0; tries < 4095; tries++) {
        // Handles run from 1 to 4095 and then start over at 1 (4095 % 4095 + 1), so 0 stays free
        // to mean no connection. Numbers still in the map are skipped, and nullptr means that all
        // are taken.
        next_ = next_ % 4095 + 1;
        if (!conns_.count(next_)) {
            auto c = std::make_unique<Conn>();
            c->handle = next_;
            memset(c->own.call, ' ', sizeof c->own.call);
            Conn* raw = c.get();
            conns_[next_] = std::move(c);
            return raw;
        }
    }
    return nullptr;
}

void TcpLink::watch(Conn* c) {
    c->sock.on_connect = [c] { c->state = LS_UP; };
    c->sock.on_data = [this, c](const uint8_t* data, size_t n) {
        std::string text, reply;
        if (c->plain) text.assign(reinterpret_cast<const char*>(data), n);
        else c->decoder.decode(data, n, text, reply);
        if (!reply.empty()) c->sock.write(reply.data(), reply.size());
        if (c->released || text.empty()) return;
        c->rxbytes += text.size();
        // Chunks stay below the 16-bit count of a receive buffer.
        c->rx.push_back(std::move(text));
        if (c->rxbytes > RX_LIMIT) c->sock.pause_input(true);
        link_activity();
    };
    c->sock.on_eof = [] { link_activity(); };
    c->sock.on_close = [c](int) {
        c->state = LS_GONE;
        link_activity();
    };
}

void TcpLink::on_listener(Listener& l) {
    const char* name = listener_name(l.port, l.telnet);
    for (;;) {
        char peer[L2_NETADDR];
        int fd = platform::tcp_accept(l.fd, peer, sizeof peer);
        if (fd < 0) return;
        int waiting = 0;
        for (auto& [h, c] : conns_) waiting += c->waiting;
        Conn* c = waiting < MAX_WAITING ? add_conn() : nullptr;
        if (!c) {
            trace(T_SERIOUS, "tcplink", "%s %s refused: too many waiting", name, peer);
            const std::string line =
                l.telnet ? telnet_line(LOGIN_BUSY_TEXT) : plain_line(login_refusal(l.port.c_str(), LOGIN_BUSY_TEXT).c_str());
            (void)!::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        c->incoming = c->waiting = c->textmode = true;
        c->plain = !l.telnet;
        c->port = l.port;
        snprintf(c->netaddr, sizeof c->netaddr, "%s", peer);
        watch(c);
        if (!c->sock.adopt(fd)) {
            conns_.erase(c->handle);
            continue;
        }
        c->state = LS_UP;
        trace(T_REPORT, "tcplink", "%s connect from %s", name, peer);
    }
}

void TcpLink::service() {
    for (Listener& l : listeners_)
        if (l.fd < 0 && int32_t(ticks() - l.retry_tick) >= 0) open_listener(l);
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn* c = it->second.get();
        c->sock.poll();
        bool drained = c->released && c->sock.state() == platform::Socket::Closed;
        bool overdue = c->released && ticks() - c->released_tick > seconds(DRAIN_S);
        bool vanished = c->waiting && ls_down(c->state);  // gone before the listener took it
        if (drained || overdue || vanished) it = conns_.erase(it);
        else ++it;
    }
}

int TcpLink::service_due_ms() const {
    if (!conns_.empty()) return L2_SERVICE_PACE_MS;   // draining, vanished or waiting connections
    int due = -1;
    for (const Listener& l : listeners_)
        if (l.fd < 0) due = earlier_due(due, ms_until_tick(l.retry_tick));
    return due;
}

int TcpLink::accept(const l2addr_t* call) {
    if (call) return 0;
    // A caller stays on offer until take() or refuse() is called for it. The map yields the lowest
    // handle, which after the numbers wrap need not be the oldest caller.
    for (auto& [h, c] : conns_)
        if (c->waiting && !c->released) return h;
    return 0;
}

void TcpLink::take(int handle) {
    if (Conn* c = find_conn(handle)) c->waiting = false;
}

void TcpLink::refuse(int handle) {
    Conn* c = find_conn(handle);
    if (!c) return;
    if (c->incoming)
        c->tx += c->plain ? plain_line(login_refusal(c->port.c_str(), LOGIN_BUSY_TEXT).c_str()) : telnet_line(LOGIN_BUSY_TEXT);
    release(handle);   // the line goes out before the connection closes
}

int TcpLink::state(int handle) {
    Conn* c = find_conn(handle);
    if (!c) return LS_NONE;
    c->sock.poll();
    return c->state;
}

bool TcpLink::info(int handle, l2frame_t& frame, l2peer_t& peer) {
    Conn* c = find_conn(handle);
    if (!c) return false;
    memset(&frame, 0, sizeof frame);
    memset(frame.dest.call, ' ', sizeof frame.dest.call);
    frame.source = c->own;
    memset(&peer, 0, sizeof peer);
    snprintf(peer.port, sizeof peer.port, "%s", c->port.empty() ? TCP_PORTNAME : c->port.c_str());
    snprintf(peer.netaddr, sizeof peer.netaddr, "%s", c->netaddr);
    return true;
}

int TcpLink::find(const l2frame_t&) { return 0; }

bool TcpLink::reaches(const char* destination) const {
    std::string host;
    int port;
    return destination && platform::split_hostport(firstword(destination).c_str(), host, port);
}

int TcpLink::connect(const l2frame_t& frame, const char* destination) {
    std::string target = firstword(destination), host;
    int port;
    if (!platform::split_hostport(target.c_str(), host, port)) return 0;
    for (char& ch : host) ch = char(tolower(static_cast<unsigned char>(ch)));
    Conn* c = add_conn();
    if (!c) return 0;
    c->own = frame.source;
    snprintf(c->netaddr, sizeof c->netaddr, "%s", target.c_str());
    watch(c);
    c->state = LS_SETUP;
    // A connect that fails at once still returns its handle, so the failure shows in state() and
    // the handle has to be released like any other.
    if (!c->sock.connect(host, port)) c->state = LS_GONE;
    return c->handle;
}

l2rxbuf_t TcpLink::rxbuf(int handle) {
    Conn* c = find_conn(handle);
    if (!c || c->rx.empty()) return {};
    const std::string& front = c->rx.front();
    // The pointer leads into the front chunk and holds until rxrelease() pops it or the connection
    // is released; chunks that arrive meanwhile go behind it and do not move it.
    return {reinterpret_cast<const uint8_t*>(front.data()), uint16_t(front.size())};
}

void TcpLink::rxrelease(int handle) {
    Conn* c = find_conn(handle);
    if (!c || c->rx.empty()) return;
    c->rxbytes -= c->rx.front().size();
    c->rx.pop_front();
    // Input is paused above 65536 waiting bytes and resumes only under 32768, so the socket is not
    // switched with every chunk.
    if (c->rxbytes < RX_LIMIT / 2) c->sock.pause_input(false);
}

bool TcpLink::ended(int handle) {
    Conn* c = find_conn(handle);
    return c && c->sock.eof() && c->rx.empty();
}

bool TcpLink::cansend(int handle, int n) {
    Conn* c = find_conn(handle);
    // Unflushed characters count as well as those in the socket. With 16000 bytes pending and 600
    // in tx, n may be at most 40, since the bound is 16384 + 256 = 16640.
    return c && ls_up(c->state) && c->sock.pending() + c->tx.size() + size_t(n) <= TX_LIMIT + 256;
}

void TcpLink::putc(int handle, uint8_t ch) { write(handle, &ch, 1); }

void TcpLink::write(int handle, const uint8_t* data, size_t n) {
    Conn* c = find_conn(handle);
    if (!c || !ls_up(c->state)) return;
    queue_encoded(data, n, c->textmode, !c->plain, c->tx);
    if (c->tx.size() >= TX_BLOCK) flush(handle);
}

void TcpLink::flush(int handle) {
    Conn* c = find_conn(handle);
    if (!c || c->tx.empty()) return;
    c->sock.write(c->tx.data(), c->tx.size());
    c->tx.clear();
}

void TcpLink::disconnect(int handle) {
    Conn* c = find_conn(handle);
    if (!c) return;
    // The last characters must reach the socket before finish(). The Conn stays until release(),
    // but putc() ignores it once the state is LS_GONE.
    flush(handle);
    c->sock.finish();
    c->state = LS_GONE;
}

void TcpLink::release(int handle) {
    auto it = conns_.find(handle);
    if (it == conns_.end()) return;
    Conn* c = it->second.get();
    if (c->sock.state() == platform::Socket::Open || c->sock.state() == platform::Socket::Connecting) {
        // This has to come before released is set, because flush() uses find_conn(), which no
        // longer finds a released connection.
        flush(handle);
        c->sock.finish();
    }
    if (c->sock.state() == platform::Socket::Closed) {
        conns_.erase(it);
        return;
    }
    c->released = true;
    c->released_tick = ticks();
    c->rx.clear();
    c->rxbytes = 0;
}

void TcpLink::textmode(int handle, bool on) {
    if (Conn* c = find_conn(handle)) c->textmode = on;
}

void TcpLink::hide_input(int handle, bool on) {
    Conn* c = find_conn(handle);
    if (!c || !ls_up(c->state) || c->plain) return;
    c->decoder.offer_echo(on, c->tx);
}

void TcpLink::shutdown() {
    for (Listener& l : listeners_) unwatch_listener(l.fd);
    close_console();
    for (auto& [h, c] : conns_) c->sock.close();
    conns_.clear();
}

}  // namespace tarn
