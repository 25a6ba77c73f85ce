#include "link/agwpe.h"

#include <cerrno>
#include <cstring>

#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "link/l2addr.h"
#include "link/monitor.h"

namespace tarn {

namespace {

uint32_t seconds(int s) { return uint32_t(s * TICKS_PER_SECOND); }

// Assembles the value byte by byte, so neither the alignment of p nor the byte order of the host
// matters: 00 01 00 00 gives 256.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A call field of a header: up to 10 bytes, zero-terminated or padded.
bool getcall(const uint8_t* field, l2addr_t& a) {
    // The width is tested before the byte is read, so a field that uses all 10 bytes without a
    // terminator is not overrun.
    size_t n = 0;
    while (n < size_t(AGW_CALL) && field[n] && field[n] != ' ') n++;
    return l2addr_parse(reinterpret_cast<const char*>(field), n, a);
}

void putcall(char* field, const l2addr_t* a) {
    // The field is zeroed first and at most 9 characters are copied, so the last byte stays zero.
    // A null address leaves the whole field zero, as the frames without a call need.
    memset(field, 0, AGW_CALL);
    if (!a) return;
    char text[L2_CALLTEXT];
    calltext(*a, text);
    std::memcpy(field, text, strnlen(text, AGW_CALL - 1));
}

// The caller puts this in front of any text: two digipeaters give 1 + 2 * 10 = 21 bytes.
std::string digifield(int n, const l2addr_t* digis) {
    std::string d(1, char(n));
    for (int i = 0; i < n; i++) {
        char field[AGW_CALL];
        putcall(field, &digis[i]);
        d.append(field, AGW_CALL);
    }
    return d;
}

// Only the first word decides, after leading blanks and commas; what follows it is not looked at.
// An empty destination gives n = 0 and is refused.
bool is_call_destination(const char* destination) {
    while (*destination == ' ' || *destination == ',') destination++;
    size_t n = strcspn(destination, " ,");
    l2addr_t a;
    return n && l2addr_parse(destination, n, a);
}

}  // namespace

// One connection, owned by conns_ under its handle. A disconnect passes through draining (frames
// still out) to wantdisc ('d' sent) to a down state; a released one stays in the map until it is
// down, so that late server frames still find their pair.
struct AgwpeLink::Conn {
    int handle = 0;
    uint8_t port = 0;
    l2addr_t own{}, remote{};
    uint8_t ndigi = 0;
    l2addr_t digi[L2_MAXDIGI]{};
    int state = LS_SETUP;
    bool incoming = false;
    bool waiting = false;        // incoming, not yet taken
    bool released = false;       // forgotten by the mailbox, waiting for the server's 'd'
    bool wantdisc = false;       // 'd' sent
    bool draining = false;       // 'd' waits until the server has sent everything
    // Start of the drain while draining, then restarted by the first 'd'; the two time limits
    // therefore run one after the other.
    uint32_t disc_tick = 0;
    bool ypending = false;
    uint32_t ytick = 0;
    // Our own estimate: each 'D' adds one, and a 'Y' answer replaces it with the server's count.
    uint32_t outstanding = 0;
    std::deque<std::string> rx;
    size_t rxbytes = 0;
    std::string tx;
};

AgwpeLink::AgwpeLink(const char* server, int radioport, int window)
    : server_(server ? server : ""), radioport_(radioport), window_(window < 1 ? 1 : window) {
    // The handlers must be in place before connect_server below, which may already report a
    // result.
    sock_.on_connect = [this] { on_connected(); };
    sock_.on_data = [this](const uint8_t* d, size_t n) { on_bytes(d, n); };
    sock_.on_eof = [this] { sock_.close(); on_lost(0, false); };
    sock_.on_close = [this](int err) { on_lost(err, false); };
    if (!platform::split_hostport(server_.c_str(), host_, port_)) {
        trace(T_SERIOUS, "agwpe", "bad server address %.40s", server_.c_str());
        return;
    }
    connect_server();
}

AgwpeLink::~AgwpeLink() { shutdown(); }

void AgwpeLink::connect_server() {
    // Set before the attempt, so that service does not start another one at once; a failure sets
    // it again in on_lost.
    retry_tick_ = ticks() + seconds(RETRY_S);
    inbuf_.clear();
    if (!sock_.connect(host_, port_)) on_lost(errno, false);
}

void AgwpeLink::on_connected() {
    trace(T_REPORT, "agwpe", "%s connected", server_.c_str());
    failure_logged_ = false;
    was_online_ = true;
    // A new session knows no listen calls and sends no raw frames. Both records must be reset
    // before the sync calls, which send only differences.
    registered_.clear();
    raw_on_ = false;
    send(0, 'R', 0, nullptr, nullptr, "");
    send(0, 'G', 0, nullptr, nullptr, "");
    sync_listen();
    sync_monitor();
}

void AgwpeLink::on_lost(int error, bool protocol) {
    const char* why = protocol ? "protocol error" : error ? strerror(error) : "closed";
    // The loss of a working session is logged each time, while a failed attempt is logged only
    // until failure_logged_ is set; on_connected clears it.
    if (was_online_) trace(T_LOG, "agwpe", "%s lost: %s, retrying every %d s", server_.c_str(), why, RETRY_S);
    else if (!failure_logged_) trace(T_LOG, "agwpe", "%s: %s, retrying every %d s", server_.c_str(), why, RETRY_S);
    failure_logged_ = true;
    was_online_ = false;
    inbuf_.clear();
    registered_.clear();
    raw_on_ = false;
    // Connections the mailbox still holds stay in the map as LS_GONE, so their tasks can see the
    // end through state and release the handle. Released ones have no holder left and go now.
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn* c = it->second.get();
        c->state = LS_GONE;
        c->rx.clear();
        c->rxbytes = 0;
        if (c->released) it = conns_.erase(it);
        else ++it;
    }
    retry_tick_ = ticks() + seconds(RETRY_S);
}

void AgwpeLink::service() {
    sock_.poll();
    // The signed difference keeps the comparison right when the tick counter wraps. A zero port_,
    // as shutdown leaves it, stops the retries.
    if (sock_.state() == platform::Socket::Closed && port_ && int32_t(ticks() - retry_tick_) >= 0) connect_server();
    // Read after the poll, so that a stamp set by a handler during it is not later than now; the
    // unsigned differences below would then be huge and end the waits at once.
    uint32_t now = ticks();
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn* c = it->second.get();
        if (c->wantdisc && !ls_down(c->state) && now - c->disc_tick > seconds(DISC_TIMEOUT_S)) c->state = LS_GONE;
        // An unanswered 'Y' is given up after two seconds, otherwise cansend and the drain would
        // never ask again.
        if (c->ypending && now - c->ytick > seconds(2)) c->ypending = false;
        if (c->draining && !ls_down(c->state)) {
            // Past the limit the 'd' goes out even with frames outstanding. send_disc restarts
            // disc_tick, so the server then has DISC_TIMEOUT_S to confirm it.
            if (now - c->disc_tick > seconds(DRAIN_S)) send_disc(c);
            else if (!c->ypending && now - c->ytick >= seconds(1)) ask_outstanding(c);
        }
        if (c->released && ls_down(c->state)) it = conns_.erase(it);
        else ++it;
    }
}

int AgwpeLink::service_due_ms() const {
    if (!conns_.empty() || sock_.state() == platform::Socket::Resolving) return L2_SERVICE_PACE_MS;
    if (sock_.state() == platform::Socket::Closed && port_) return ms_until_tick(retry_tick_);
    return -1;   // connecting or connected: the socket's events bring the news
}

// ---- frames from the server ----

void AgwpeLink::on_bytes(const uint8_t* data, size_t n) {
    // TCP keeps no frame borders, so a partial frame waits here for more bytes: a header
    // announcing 5 bytes of data is handled once 41 are present.
    inbuf_.append(reinterpret_cast<const char*>(data), n);
    size_t pos = 0;
    while (inbuf_.size() - pos >= size_t(AGW_HEADER)) {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(inbuf_.data()) + pos;
        uint32_t len = get32(h + AGW_LEN);
        if (len > AGW_MAXFRAME) {
            trace(T_SERIOUS, "agwpe", "%s: frame of %lu bytes", server_.c_str(), static_cast<unsigned long>(len));
            sock_.close();
            on_lost(0, true);
            return;
        }
        if (inbuf_.size() - pos < AGW_HEADER + size_t(len)) break;
        std::string frame = inbuf_.substr(pos, AGW_HEADER + len);  // handlers may change inbuf_
        pos += AGW_HEADER + len;
        const uint8_t* f = reinterpret_cast<const uint8_t*>(frame.data());
        handle_frame(f, f + AGW_HEADER, len);
        // Leaves without the erase below: on_lost empties inbuf_, and erasing at a pos beyond its
        // end would throw.
        if (sock_.state() != platform::Socket::Open) return;
    }
    inbuf_.erase(0, pos);
}

void AgwpeLink::handle_frame(const uint8_t* h, const uint8_t* data, size_t n) {
    const char kind = char(h[AGW_KIND]);
    l2addr_t from{}, to{};
    // Both call fields must parse before a connection frame is used; 'R', 'G', 'X' and 'K' do
    // without them.
    const bool calls = getcall(h + AGW_FROM, from) && getcall(h + AGW_TO, to);
    switch (kind) {
    case 'R':
        if (n >= 8) trace(T_REPORT, "agwpe", "%s version %u.%u", server_.c_str(), unsigned(data[0] | data[1] << 8),
                          unsigned(data[4] | data[5] << 8));
        break;
    case 'G':
        trace(T_REPORT, "agwpe", "ports %.*s", int(n > 60 ? 60 : n), reinterpret_cast<const char*>(data));
        break;
    case 'X':
        if (n >= 1 && data[0] != 1) {
            char text[L2_CALLTEXT] = "";
            if (getcall(h + AGW_FROM, from)) calltext(from, text);
            trace(T_SERIOUS, "agwpe", "listen call %s not registered", text);
        }
        break;
    case 'C':
        if (calls) frame_connected(h[AGW_PORT], from, to);
        break;
    case 'D':
        if (calls) frame_data(from, to, data, n);
        break;
    case 'd':
        if (calls) frame_disconnected(from, to);
        break;
    case 'Y':
        if (calls) frame_outstanding(from, to, data, n);
        break;
    case 'K':
        if (raw_on_) monitor_kframe(h[AGW_PORT], data, n);
        break;
    default:
        break;  // other kinds carry nothing the mailbox uses
    }
}

void AgwpeLink::frame_connected(uint8_t port, const l2addr_t& from, const l2addr_t& to) {
    // Released connections are included, so the late 'C' of a connect already given up gets its
    // 'd' here and is not taken for a new caller.
    Conn* c = match(from, to, true);
    if (c && !ls_down(c->state)) {
        c->state = LS_UP;
        // A 'd' does not stop a connect in progress: say it again now.
        if (c->wantdisc) send(c->port, 'd', 0, &c->own, &c->remote, "");
        return;
    }
    // A new incoming connection (a gone one of the same pair may still
    // wait for its channel to be freed).
    c = add_conn();
    if (!c) return;
    // The server may name the calls in either order. Ours is taken from CallTo unless only
    // CallFrom is a listen call.
    const bool to_is_own = registered(to) || !registered(from);
    c->own = to_is_own ? to : from;
    c->remote = to_is_own ? from : to;
    c->port = port;
    c->incoming = c->waiting = true;
    c->state = LS_UP;
}

void AgwpeLink::frame_data(const l2addr_t& from, const l2addr_t& to, const uint8_t* data, size_t n) {
    Conn* c = match(from, to, false);
    if (!c || !ls_up(c->state) || n == 0) return;
    // Bounds the memory a task that does not read can tie up; the frame that would pass the limit
    // is dropped and the link disconnected.
    if (c->rxbytes + n > RX_LIMIT) {
        char text[L2_CALLTEXT];
        calltext(c->remote, text);
        trace(T_SERIOUS, "agwpe", "%s: input overflow, disconnected", text);
        disconnect(c->handle);
        return;
    }
    c->rx.emplace_back(reinterpret_cast<const char*>(data), n);
    c->rxbytes += n;
    link_activity();
}

void AgwpeLink::frame_disconnected(const l2addr_t& from, const l2addr_t& to) {
    Conn* c = match(from, to, true);
    if (!c) return;
    // Input already queued is kept, so the holder can still read it before releasing the handle;
    // on_lost, in contrast, discards it.
    c->state = LS_GONE;
    if (c->released) erase(c->handle);
}

void AgwpeLink::frame_outstanding(const l2addr_t& from, const l2addr_t& to, const uint8_t* data, size_t n) {
    Conn* c = match(from, to, false);
    if (!c || n < 4) return;
    c->outstanding = get32(data);
    c->ypending = false;
    // The last frame is through, so the 'd' held back by disconnect can go out now.
    if (c->draining && c->outstanding == 0) send_disc(c);
}

// ---- frames to the server ----

void AgwpeLink::send(uint8_t port, char kind, uint8_t pid, const l2addr_t* from, const l2addr_t* to,
                     const std::string& data) {
    // Without a server the frame is dropped silently; callers that must know check online first.
    if (!online()) return;
    char h[AGW_HEADER] = {};
    h[AGW_PORT] = char(port);
    h[AGW_KIND] = kind;
    h[AGW_PID] = char(pid);
    putcall(h + AGW_FROM, from);
    putcall(h + AGW_TO, to);
    uint32_t len = uint32_t(data.size());
    // Lowest byte first: 300 bytes of data give 2C 01 00 00.
    for (int i = 0; i < 4; i++) h[AGW_LEN + i] = char(len >> (8 * i));
    sock_.write(h, sizeof h);
    sock_.write(data.data(), data.size());
}

void AgwpeLink::send_data(Conn* c) {
    if (c->tx.empty()) return;
    send(c->port, 'D', 0xF0, &c->own, &c->remote, c->tx);
    c->tx.clear();
    c->outstanding++;
}

// Looks in wanted_, the calls listen asked for, not in registered_; it therefore also answers for
// calls not yet sent to the server.
bool AgwpeLink::registered(const l2addr_t& call) const {
    for (const l2addr_t& a : wanted_)
        if (l2addr_equal(a, call)) return true;
    return false;
}

void AgwpeLink::sync_listen() {
    if (!online()) return;
    // Calls no longer wanted are unregistered first, then missing ones are added. Each added call
    // is recorded at once, so a duplicate in wanted_ is sent only once.
    for (auto it = registered_.begin(); it != registered_.end();) {
        if (registered(*it)) {
            ++it;
            continue;
        }
        send(0, 'x', 0, &*it, nullptr, "");
        it = registered_.erase(it);
    }
    for (const l2addr_t& a : wanted_) {
        bool have = false;
        for (const l2addr_t& r : registered_) have = have || l2addr_equal(a, r);
        if (have) continue;
        send(0, 'X', 0, &a, nullptr, "");
        registered_.push_back(a);
    }
}

void AgwpeLink::sync_monitor() {
    // Since 'k' toggles, one sent without a difference would switch the frames the wrong way.
    if (!online() || raw_on_ == mon_on_) return;
    send(0, 'k', 0, nullptr, nullptr, "");  // toggles the raw frames
    raw_on_ = mon_on_;
}

// ---- connections ----

AgwpeLink::Conn* AgwpeLink::known(int handle) {
    auto it = conns_.find(handle);
    return it == conns_.end() ? nullptr : it->second.get();
}

// For calls made by the holder of a handle: a released connection counts as unknown here, while
// known still finds it.
AgwpeLink::Conn* AgwpeLink::live(int handle) {
    Conn* c = known(handle);
    return c && !c->released ? c : nullptr;
}

AgwpeLink::Conn* AgwpeLink::add_conn() {
    for (int tries = 0; tries < 4095; tries++) {
        // Handles run from 1 to 4095 and then start at 1 again. 0 is never given out, because
        // accept, find and connect return it for "none".
        next_ = next_ % 4095 + 1;
        if (conns_.count(next_)) continue;
        auto c = std::make_unique<Conn>();
        c->handle = next_;
        Conn* raw = c.get();
        conns_[next_] = std::move(c);
        return raw;
    }
    return nullptr;
}

void AgwpeLink::erase(int handle) { conns_.erase(handle); }

// The connection between a and b (either being the own call); a live one
// that is not down is preferred.
AgwpeLink::Conn* AgwpeLink::match(const l2addr_t& a, const l2addr_t& b, bool include_released) {
    Conn* best = nullptr;
    for (auto& [h, c] : conns_) {
        if (c->released && !include_released) continue;
        bool pair = (l2addr_equal(c->own, b) && l2addr_equal(c->remote, a)) ||
                    (l2addr_equal(c->own, a) && l2addr_equal(c->remote, b));
        if (!pair) continue;
        // Only a connection that is neither down nor released ends the search; others are kept as
        // a fallback in best.
        if (!ls_down(c->state) && !c->released) return c.get();
        if (!best || (best->released && !c->released) || (ls_down(best->state) && !ls_down(c->state))) best = c.get();
    }
    return best;
}

void AgwpeLink::listen(const l2addr_t* calls, int count) {
    // Replaces the whole list. While offline it is just remembered, and on_connected registers it.
    wanted_.assign(calls, calls + count);
    sync_listen();
}

// Does not claim the connection: the same handle comes back until take or release clears waiting.
int AgwpeLink::accept(const l2addr_t* call) {
    if (!call) return 0;
    for (auto& [h, c] : conns_)
        if (c->waiting && !c->released && l2addr_equal(c->own, *call)) return h;
    return 0;
}

void AgwpeLink::take(int handle) {
    if (Conn* c = live(handle)) c->waiting = false;
}

void AgwpeLink::refuse(int handle) { release(handle); }

int AgwpeLink::state(int handle) {
    Conn* c = known(handle);
    return c ? c->state : LS_NONE;
}

bool AgwpeLink::info(int handle, l2frame_t& frame, l2peer_t& peer) {
    Conn* c = live(handle);
    if (!c) return false;
    memset(&frame, 0, sizeof frame);
    memset(&peer, 0, sizeof peer);
    // Seen from our side, as in connect and find: source is the own call and dest the remote one,
    // also for incoming connections.
    frame.dest = c->remote;
    frame.source = c->own;
    frame.port = c->port;
    frame.ndigi = c->ndigi;
    memcpy(frame.digi, c->digi, sizeof frame.digi);
    return true;
}

int AgwpeLink::find(const l2frame_t& frame) {
    for (auto& [h, c] : conns_)
        if (l2addr_equal(c->own, frame.source) && l2addr_equal(c->remote, frame.dest)) return h;
    return 0;
}

bool AgwpeLink::reaches(const char* destination) const { return destination && is_call_destination(destination); }

int AgwpeLink::connect(const l2frame_t& frame, const char* destination) {
    if (!online() || !reaches(destination) || l2addr_empty(frame.dest)) return 0;
    Conn* c = add_conn();
    if (!c) return 0;
    c->own = frame.source;
    c->remote = frame.dest;
    c->ndigi = frame.ndigi > L2_MAXDIGI ? L2_MAXDIGI : frame.ndigi;
    memcpy(c->digi, frame.digi, sizeof(l2addr_t) * c->ndigi);
    c->port = uint8_t(radioport_);
    // The handle is returned before the server has answered; its 'C' later moves the state to
    // LS_UP.
    c->state = LS_SETUP;
    if (c->ndigi) send(c->port, 'v', 0xF0, &c->own, &c->remote, digifield(c->ndigi, c->digi));
    else send(c->port, 'C', 0xF0, &c->own, &c->remote, "");
    return c->handle;
}

// The result points into the first queued frame and holds until rxrelease. Frames arriving
// meanwhile are added at the back of the deque and do not move it.
l2rxbuf_t AgwpeLink::rxbuf(int handle) {
    Conn* c = live(handle);
    if (!c || c->rx.empty()) return {};
    const std::string& f = c->rx.front();
    return {reinterpret_cast<const uint8_t*>(f.data()), uint16_t(f.size())};
}

void AgwpeLink::rxrelease(int handle) {
    Conn* c = live(handle);
    if (!c || c->rx.empty()) return;
    c->rxbytes -= c->rx.front().size();
    c->rx.pop_front();
}

bool AgwpeLink::cansend(int handle, int n) {
    Conn* c = live(handle);
    if (!c || !ls_up(c->state) || !online()) return false;
    // Room for n characters means the frames they fill fit the window.
    uint32_t frames = uint32_t((c->tx.size() + size_t(n) + AGW_MAXDATA - 1) / AGW_MAXDATA);
    if (c->outstanding + frames <= uint32_t(window_)) return true;
    if (!c->ypending) ask_outstanding(c);
    return false;
}

void AgwpeLink::putc(int handle, uint8_t ch) {
    Conn* c = live(handle);
    if (!c || !ls_up(c->state)) return;
    c->tx += char(ch);
    // A full frame goes out without a look at the window, so callers ask cansend beforehand; a
    // shorter rest waits for flush or disconnect.
    if (c->tx.size() >= size_t(AGW_MAXDATA)) send_data(c);
}

void AgwpeLink::flush(int handle) {
    Conn* c = live(handle);
    if (c && ls_up(c->state)) send_data(c);
}

void AgwpeLink::disconnect(int handle) {
    Conn* c = known(handle);
    if (!c || ls_down(c->state) || c->draining) return;
    if (!online()) {
        c->state = LS_GONE;
        return;
    }
    // Sent before the test below, so that the last partial frame counts as outstanding and is
    // waited for.
    if (ls_up(c->state)) send_data(c);
    // The server drops what it has not sent when it is told to disconnect:
    // a link that still has frames out is disconnected when they are through.
    if (ls_up(c->state) && c->outstanding > 0) {
        c->draining = true;
        c->disc_tick = ticks();
        ask_outstanding(c);
        return;
    }
    send_disc(c);
}

void AgwpeLink::send_disc(Conn* c) {
    c->draining = false;
    send(c->port, 'd', 0, &c->own, &c->remote, "");
    // Only the first 'd' starts the clock; repeating it does not lengthen the wait.
    if (!c->wantdisc) c->disc_tick = ticks();
    c->wantdisc = true;
}

void AgwpeLink::ask_outstanding(Conn* c) {
    send(c->port, 'Y', 0, &c->own, &c->remote, "");
    c->ypending = true;
    c->ytick = ticks();
}

void AgwpeLink::release(int handle) {
    Conn* c = known(handle);
    if (!c) return;
    if (ls_down(c->state)) {
        erase(handle);
        return;
    }
    // Must come before the clearing below, because disconnect still sends what is in tx. The entry
    // itself is removed later, by service, frame_disconnected or on_lost.
    if (!c->wantdisc && !c->draining) disconnect(handle);
    c->released = true;
    c->waiting = false;
    c->rx.clear();
    c->rxbytes = 0;
    c->tx.clear();
}

void AgwpeLink::sendui(const l2frame_t& frame) {
    if (!online()) return;
    size_t n = frame.info ? (frame.length > AGW_MAXDATA ? AGW_MAXDATA : frame.length) : 0;
    std::string text(reinterpret_cast<const char*>(frame.info), n);
    const uint8_t port = uint8_t(radioport_);
    if (frame.ndigi) send(port, 'V', frame.pid, &frame.source, &frame.dest, digifield(frame.ndigi, frame.digi) + text);
    else send(port, 'M', frame.pid, &frame.source, &frame.dest, text);
}

bool AgwpeLink::monitor(bool on) {
    // The wish is kept while offline and applied at the next connect, so the result is true either
    // way.
    mon_on_ = on;
    sync_monitor();
    return true;
}

void AgwpeLink::shutdown() {
    // Cleared before the close, so that closing does not run on_lost and log a retry.
    sock_.on_close = nullptr;
    sock_.on_eof = nullptr;
    sock_.close();
    conns_.clear();
    port_ = 0;  // no more retries
}

std::string AgwpeLink::report() const {
    char line[160];
    std::snprintf(line, sizeof line, "AGWPE  server %s, radio port %d, window %d, %s\n", server_.c_str(), radioport_,
                  window_, online() ? "connected" : "not connected");
    return line;
}

}  // namespace tarn
