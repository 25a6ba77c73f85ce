#include "link/kisslink.h"

#include <algorithm>
#include <cstring>

#include "kernel/trace.h"
#include "link/l2addr.h"
#include "link/monitor.h"

namespace tarn {

namespace {

using ax25::Kind;

bool is_call_destination(const char* destination) {
    while (*destination == ' ' || *destination == ',') destination++;
    size_t n = strcspn(destination, " ,");
    l2addr_t a;
    return n && l2addr_parse(destination, n, a);
}

std::string text(const l2addr_t& a) {
    char t[L2_CALLTEXT];
    calltext(a, t);
    return t;
}

}  // namespace

KissLink::KissLink(const std::vector<kissport_conf_t>& ports) {
    for (size_t i = 0; i < ports.size() && i < size_t(KISS_PORTS); i++) {
        ports_.push_back(std::make_unique<KissPort>(ports[i]));
        ports_.back()->on_frame = [this, i](const std::string& bytes) { on_frame(int(i), bytes); };
    }
}

KissLink::~KissLink() { shutdown(); }

// ---- frames ----

void KissLink::transmit(int port, const std::string& bytes) {
    monitor_frame(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    ports_[size_t(port)]->send(bytes);
}

bool KissLink::ours(const l2addr_t& call) const {
    for (const l2addr_t& a : listen_)
        if (l2addr_equal(a, call)) return true;
    for (const auto& [h, c] : conns_)
        if (l2addr_equal(c->session->path().source, call)) return true;
    return false;
}

KissLink::Conn* KissLink::match(int port, const ax25::Frame& f) {
    Conn* best = nullptr;
    for (auto& [h, c] : conns_) {
        const ax25::Path& p = c->session->path();
        if (c->port != port || !l2addr_equal(p.dest, f.path.source) || !l2addr_equal(p.source, f.path.dest)) continue;
        if (!c->session->ended()) return c.get();
        best = c.get();
    }
    return best;
}

void KissLink::on_frame(int port, const std::string& bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    monitor_frame(port, b, bytes.size(), false);
    ax25::Frame f;
    if (!ax25::decode(b, bytes.size(), false, f)) return;
    if (!ax25::arrived(f) || f.kind == Kind::UI) return;  // still on its way, or unproto
    Conn* c = match(port, f);
    if (c && !c->session->ended()) {
        const bool seq = f.kind == Kind::I || f.kind == Kind::RR || f.kind == Kind::RNR || f.kind == Kind::REJ ||
                         f.kind == Kind::SREJ;
        if (seq && c->session->mod128() && !ax25::decode(b, bytes.size(), true, f)) return;
        const size_t before = c->session->received().size();
        const ax25::State was = c->session->state();
        c->session->receive(f);
        if (c->session->received().size() != before || c->session->state() != was) link_activity();
        return;
    }
    if (!ours(f.path.dest)) return;
    if ((f.kind == Kind::SABM || f.kind == Kind::SABME) && std::any_of(listen_.begin(), listen_.end(), [&](const l2addr_t& a) {
            return l2addr_equal(a, f.path.dest);
        })) {
        Conn* n = add_conn(port, ax25::reply_path(f));
        if (!n) return;
        n->waiting = n->incoming = true;
        n->session->accept(f);
        trace(T_REPORT, "kiss", "%s: %s connected to %s", ports_[size_t(port)]->name().c_str(),
              text(f.path.source).c_str(), text(f.path.dest).c_str());
        link_activity();
        return;
    }
    // No link with us: say so, so that the peer stops trying.
    if (f.kind == Kind::DISC || (f.command && f.pf)) {
        ax25::Frame dm;
        dm.path = ax25::reply_path(f);
        dm.kind = Kind::DM;
        dm.command = false;
        dm.pf = f.pf;
        transmit(port, ax25::encode(dm, false));
    }
}

// ---- connections ----

KissLink::Conn* KissLink::known(int handle) {
    auto it = conns_.find(handle);
    return it == conns_.end() ? nullptr : it->second.get();
}

KissLink::Conn* KissLink::live(int handle) {
    Conn* c = known(handle);
    return c && !c->released ? c : nullptr;
}

const ax25::Session* KissLink::session(int handle) const {
    auto it = conns_.find(handle);
    return it == conns_.end() ? nullptr : it->second->session.get();
}

KissLink::Conn* KissLink::add_conn(int port, const ax25::Path& path) {
    for (int tries = 0; tries < 4095; tries++) {
        next_ = next_ % 4095 + 1;
        if (conns_.count(next_)) continue;
        auto c = std::make_unique<Conn>();
        c->handle = next_;
        c->port = port;
        c->session = std::make_unique<ax25::Session>(ports_[size_t(port)]->conf().params, path,
                                                     [this, port](const std::string& b) { transmit(port, b); });
        Conn* raw = c.get();
        conns_[next_] = std::move(c);
        return raw;
    }
    return nullptr;
}

void KissLink::report_end(Conn* c) {
    if (c->reported || !c->session->ended()) return;
    c->reported = true;
    const ax25::Path& p = c->session->path();
    trace(T_REPORT, "kiss", "%s: %s-%s ended: %s", ports_[size_t(c->port)]->name().c_str(), text(p.source).c_str(),
          text(p.dest).c_str(), c->session->reason());
    link_activity();
}

void KissLink::service() {
    for (auto& p : ports_) p->service();
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn* c = it->second.get();
        const ax25::State was = c->session->state();
        c->session->service();
        if (c->session->state() != was) link_activity();
        report_end(c);
        if (c->released && c->session->ended()) it = conns_.erase(it);
        else ++it;
    }
}

int KissLink::service_due_ms() const {
    if (!conns_.empty()) return L2_SERVICE_PACE_MS;   // the sessions' timers
    int best = -1;
    for (const auto& p : ports_) best = earlier_due(best, p->service_due_ms());
    return best;
}

void KissLink::listen(const l2addr_t* calls, int count) { listen_.assign(calls, calls + count); }

int KissLink::accept(const l2addr_t* call) {
    if (!call) return 0;
    for (auto& [h, c] : conns_)
        if (c->waiting && !c->released && l2addr_equal(c->session->path().source, *call)) return h;
    return 0;
}

void KissLink::take(int handle) {
    if (Conn* c = live(handle)) c->waiting = false;
}

void KissLink::refuse(int handle) { release(handle); }

int KissLink::state(int handle) {
    Conn* c = known(handle);
    if (!c) return LS_NONE;
    switch (c->session->state()) {
    case ax25::State::Connecting: return LS_SETUP;
    case ax25::State::Connected:
    case ax25::State::Recovery: return LS_UP;
    case ax25::State::Releasing: return LS_UP + 1;
    case ax25::State::Disconnected: break;
    }
    return LS_GONE;
}

bool KissLink::info(int handle, l2frame_t& frame, l2peer_t& peer) {
    Conn* c = live(handle);
    if (!c) return false;
    memset(&frame, 0, sizeof frame);
    memset(&peer, 0, sizeof peer);
    const ax25::Path& p = c->session->path();
    frame.dest = p.dest;
    frame.source = p.source;
    frame.port = uint8_t(c->port);
    // Digipeaters in path order from the calling station: ours run from
    // us to the peer, which for an incoming connection is the other way.
    frame.ndigi = p.ndigi;
    for (int i = 0; i < p.ndigi; i++) frame.digi[i] = p.digi[c->incoming ? p.ndigi - 1 - i : i];
    return true;
}

int KissLink::find(const l2frame_t& frame) {
    for (auto& [h, c] : conns_) {
        const ax25::Path& p = c->session->path();
        if (l2addr_equal(p.source, frame.source) && l2addr_equal(p.dest, frame.dest)) return h;
    }
    return 0;
}

bool KissLink::reaches(const char* destination) const {
    return !ports_.empty() && destination && is_call_destination(destination);
}

int KissLink::connect(const l2frame_t& frame, const char* destination) {
    if (!reaches(destination) || l2addr_empty(frame.dest)) return 0;
    ax25::Path path;
    path.dest = frame.dest;
    path.source = frame.source;
    path.ndigi = std::min<uint8_t>(frame.ndigi, L2_MAXDIGI);
    for (int i = 0; i < path.ndigi; i++) path.digi[i] = frame.digi[i];
    Conn* c = add_conn(0, path);
    if (!c) return 0;
    c->session->connect();
    return c->handle;
}

l2rxbuf_t KissLink::rxbuf(int handle) {
    Conn* c = live(handle);
    if (!c || c->session->received().empty()) return {};
    const std::string& f = c->session->received().front();
    return {reinterpret_cast<const uint8_t*>(f.data()), uint16_t(f.size())};
}

void KissLink::rxrelease(int handle) {
    Conn* c = live(handle);
    if (!c || c->session->received().empty()) return;
    c->session->received().pop_front();
    c->session->consumed();
}

bool KissLink::cansend(int handle, int n) {
    Conn* c = live(handle);
    if (!c || !c->session->up()) return false;
    const ax25::Params& p = ports_[size_t(c->port)]->conf().params;
    return c->session->queued() + size_t(n) <= size_t(std::max(p.window, 1)) * size_t(std::max(p.paclen, 1));
}

void KissLink::putc(int handle, uint8_t ch) {
    Conn* c = live(handle);
    if (!c || !c->session->up()) return;
    const char b = char(ch);
    c->session->send(&b, 1);
    if (c->session->queued() >= size_t(ports_[size_t(c->port)]->conf().params.paclen)) c->session->push();
}

void KissLink::flush(int handle) {
    if (Conn* c = live(handle)) c->session->push();
}

void KissLink::disconnect(int handle) {
    if (Conn* c = known(handle)) c->session->disconnect();
}

void KissLink::release(int handle) {
    Conn* c = known(handle);
    if (!c) return;
    if (c->session->ended() || c->session->state() == ax25::State::Disconnected) {
        conns_.erase(handle);
        return;
    }
    c->session->disconnect();
    c->released = true;
    c->waiting = false;
    c->session->received().clear();
}

void KissLink::sendui(const l2frame_t& frame) {
    ax25::Frame f;
    f.path.dest = frame.dest;
    f.path.source = frame.source;
    f.path.ndigi = std::min<uint8_t>(frame.ndigi, L2_MAXDIGI);
    for (int i = 0; i < f.path.ndigi; i++) f.path.digi[i] = frame.digi[i];
    f.kind = Kind::UI;
    f.command = true;
    f.pid = frame.pid;
    if (frame.info) f.info.assign(reinterpret_cast<const char*>(frame.info), frame.length);
    for (size_t i = 0; i < ports_.size(); i++) transmit(int(i), ax25::encode(f, false));
}

bool KissLink::monitor(bool on) {
    mon_on_ = on;
    return true;
}

bool KissLink::monitoring() const {
    if (!mon_on_) return false;
    for (const auto& p : ports_)
        if (p->online()) return true;
    return false;
}

bool KissLink::set_param(int port, const char* name, int value) {
    if (port < 0 || port >= int(ports_.size())) return false;
    KissPort& p = *ports_[size_t(port)];
    ax25::Params params = p.conf().params;
    if (!ax25::param_set(params, name, value)) return false;
    p.set_params(params);
    if (ax25::param_is_tnc(name)) p.send_params();
    trace(T_REPORT, "kiss", "%s: %s %d", p.name().c_str(), name, value);
    return true;
}

bool KissLink::get_param(int port, const char* name, int& value) {
    if (port < 0 || port >= int(ports_.size())) return false;
    return ax25::param_get(ports_[size_t(port)]->conf().params, name, value);
}

void KissLink::shutdown() {
    for (auto& p : ports_) p->shutdown();
    conns_.clear();
}

}  // namespace tarn
