#include "link/ax25/session.h"

#include <algorithm>

#include "link/ax25/xid.h"
#include "platform/clock.h"

namespace tarn::ax25 {

namespace {

constexpr int FRAME_OVERHEAD = 20;        // flags, addresses, control, PID, FCS of a direct frame
constexpr int64_t MIN_T1_MS = 1000;
constexpr int64_t MAX_T1_MS = 60000;
constexpr uint8_t FRMR_W = 0x01, FRMR_X = 0x02;   // FRMR: control field unknown, information field not allowed

bool is_s(Kind k) { return k == Kind::RR || k == Kind::RNR || k == Kind::REJ || k == Kind::SREJ; }

// Why a frame of the link cannot be taken (FRMR bits), or 0. SREJ may
// carry further frame numbers (multi-SREJ), so its field is let pass.
uint8_t unacceptable(const Frame& f) {
    switch (f.kind) {
    case Kind::Unknown: return FRMR_W;
    case Kind::RR:
    case Kind::RNR:
    case Kind::REJ:
    case Kind::SABM:
    case Kind::SABME:
    case Kind::DISC:
    case Kind::DM:
    case Kind::UA: return f.info.empty() ? 0 : FRMR_W | FRMR_X;
    default: return 0;
    }
}

int64_t now_ms() { return platform::monotonic_ns() / 1000000; }

}  // namespace

Session::Session(const Params& params, const Path& path, Transmit transmit)
    : params_(params), path_(path), transmit_(std::move(transmit)) {}

// ---- timers ----

void Session::start(Timer& t, int64_t ms) { t.at = now_ms() + ms; }

// The air time of n information bytes in frames of paclen, with the keyup delay.
static int64_t airtime_ms(const Params& p, size_t bytes, int frames) {
    const int64_t bits = (int64_t(bytes) + int64_t(frames) * FRAME_OVERHEAD) * 8 * 105 / 100;  // bit stuffing
    return bits * 1000 / std::max(p.bitrate, 1) + p.txdelay * 10;
}

int Session::t1_value() const {
    int64_t base = srt_ >= 0 ? std::max<int64_t>(2 * srt_, MIN_T1_MS) : params_.t1_ms;
    size_t bytes = 0;
    int frames = 0;
    for (int s = va_; s != vtop_; s = (s + 1) % modulus()) {
        bytes += sent_[s].info.size();
        frames++;
    }
    base += airtime_ms(params_, bytes, frames);
    base += base * std::min(rc_, 4) / 2;   // back off with every retry
    return int(std::min(base, MAX_T1_MS));
}

void Session::schedule_ack(size_t length) {
    ack_pending_ = true;
    // Another frame like this one may follow in the same transmission.
    start(t2_, airtime_ms(params_, length, 1) - params_.txdelay * 10 + params_.t2_ms);
}

void Session::service() {
    const int64_t now = now_ms();
    if (t2_.running() && now >= t2_.at) {
        t2_.stop();
        if (ack_pending_ && up() && frmr_.empty()) send_ack(false, false);
    }
    if (t1_.running() && now >= t1_.at) {
        t1_.stop();
        on_t1();
    }
    if (tua_.running() && now >= tua_.at) {
        tua_.stop();
        if (up()) send_frame(Kind::UA, false, ua_pf_);
    }
    if (t3_.running() && now >= t3_.at) {
        t3_.stop();
        if (state_ == State::Connected) {
            rc_ = 0;
            poll();
        }
    }
    if (disc_wanted_) {
        if (up() && now - disc_at_ >= int64_t(DRAIN_S) * 1000) {
            txq_.clear();
            va_ = vs_ = vtop_;
        }
        try_release();
    }
}

void Session::on_t1() {
    if (up() && !frmr_.empty()) {   // the peer has not set the link up anew
        if (rc_ >= params_.n2) return reestablish("frame reject");
        rc_++;
        send_frame(Kind::FRMR, false, false, frmr_);
        start(t1_, t1_value());
        return;
    }
    switch (state_) {
    case State::Connecting:
        if (rc_ >= params_.n2) return end("no answer");
        rc_++;
        if (asking_extended_ && rc_ >= 2) asking_extended_ = false;  // a v2.0 station may ignore SABME
        connect_frame();
        break;
    case State::Releasing:
        if (rc_ >= params_.n2) return end("disconnected");
        rc_++;
        send_frame(Kind::DISC, true, true);
        start(t1_, t1_value());
        break;
    case State::Connected:
        rc_ = 0;
        poll();
        break;
    case State::Recovery:
        if (rc_ >= params_.n2) {
            send_frame(Kind::DM, false, false);
            return end("retry count");
        }
        poll();
        break;
    case State::Disconnected:
        break;
    }
}

// ---- sending ----

void Session::send_frame(Kind kind, bool command, bool pf, const std::string& info, int nr) {
    Frame f;
    f.path = path_;
    f.kind = kind;
    f.command = command;
    f.pf = pf;
    f.nr = uint8_t(nr >= 0 ? nr : vr_);
    f.info = info;
    if (kind == Kind::RR || kind == Kind::RNR || kind == Kind::REJ) {
        ack_pending_ = false;
        t2_.stop();
    }
    transmit_(encode(f, mod128_));
}

void Session::send_i(int seq) {
    Frame f;
    f.path = path_;
    f.kind = Kind::I;
    f.command = true;
    f.ns = uint8_t(seq);
    f.nr = uint8_t(vr_);
    f.info = sent_[seq].info;
    ack_pending_ = false;
    t2_.stop();
    stats_.iframes++;
    transmit_(encode(f, mod128_));
}

void Session::send_ack(bool command, bool pf) { send_frame(own_busy_ ? Kind::RNR : Kind::RR, command, pf); }

void Session::send_xid(bool command, bool pf) {
    // The window we take is the one we send with: a long burst costs much
    // to send again when one of its frames is lost. A command offers SREJ,
    // an answer takes it if the peer offered it.
    const int takes = std::clamp(params_.window, 1, modulus() - 1);
    send_frame(Kind::XID, command, pf,
               xid_build(mod128_, command || srej_, params_.fullduplex, std::max(params_.paclen, 256), takes,
                         params_.t1_ms, params_.n2));
}

void Session::reject_frame(const Frame& f, uint8_t why) {
    // The information field of FRMR: the control field of the frame,
    // our V(S) and V(R), whether the frame was a response, and why.
    std::string info(1, char(f.control0));
    const uint8_t response = f.command ? 0 : 1;
    if (mod128_) {
        info += char((f.kind == Kind::I || is_s(f.kind)) ? uint8_t(f.nr << 1 | (f.pf ? 1 : 0)) : 0);
        info += char(uint8_t(vs_ << 1));
        info += char(uint8_t(vr_ << 1 | response));
    } else {
        info += char(uint8_t(vr_ << 5 | response << 4 | vs_ << 1));
    }
    info += char(why);
    frmr_ = info;
    stats_.frame_rejects++;
    rc_ = 0;
    t2_.stop();
    t3_.stop();
    send_frame(Kind::FRMR, false, f.pf, frmr_);
    start(t1_, t1_value());
}

void Session::poll() {
    state_ = State::Recovery;
    rc_++;
    stats_.polls++;
    t3_.stop();
    send_ack(true, true);
    start(t1_, t1_value());
}

void Session::send(const char* data, size_t n) {
    if (up() || state_ == State::Connecting) txq_.append(data, n);
}

int Session::window() const {
    int k = std::clamp(params_.window, 1, modulus() - 1);
    return peer_window_ > 0 ? std::min(k, peer_window_) : k;
}

size_t Session::paclen() const {
    int n = std::max(params_.paclen, 1);
    return size_t(peer_n1_ > 0 ? std::min(n, peer_n1_) : n);
}

int Session::outstanding() const { return diff(vtop_, va_); }

void Session::push() {
    if (state_ != State::Connected || peer_busy_ || !frmr_.empty()) return;
    bool sent = false;
    while (diff(vs_, va_) < window()) {
        if (vs_ == vtop_) {
            if (txq_.empty()) break;
            const size_t n = std::min(txq_.size(), paclen());
            Sent& s = sent_[vtop_];
            s.info.assign(txq_, 0, n);
            s.at = now_ms();
            s.again = false;
            txq_.erase(0, n);
            vtop_ = (vtop_ + 1) % modulus();
        } else {
            sent_[vs_].again = true;
            stats_.retransmits++;
        }
        send_i(vs_);
        vs_ = (vs_ + 1) % modulus();
        sent = true;
    }
    if (sent) {
        // The acknowledgement cannot come before the last frame sent is on
        // the air: frames added to those outstanding move T1 on.
        t3_.stop();
        const int64_t at = now_ms() + t1_value();
        if (!t1_.running() || t1_.at < at) t1_.at = at;
    }
    if (disc_wanted_) try_release();
}

// ---- connection set-up and release ----

void Session::reset_link(bool mod128) {
    // Frames not yet acknowledged go out again, in front of what is queued.
    std::string pending;
    for (int s = va_; s != vtop_; s = (s + 1) % modulus()) pending += sent_[s].info;
    txq_.insert(0, pending);
    for (Sent& s : sent_) s = Sent{};
    for (Held& h : held_) h = Held{};
    srej_ = false;
    frmr_.clear();
    mod128_ = mod128;
    vs_ = va_ = vr_ = vtop_ = 0;
    own_busy_ = peer_busy_ = rej_sent_ = ack_pending_ = false;
    rej_guard_ = -1;
    peer_n1_ = peer_window_ = -1;
    heard_i_ = false;
    rc_ = 0;
    t1_.stop();
    t2_.stop();
    t3_.stop();
    tua_.stop();
}

void Session::connect_frame() {
    send_frame(asking_extended_ ? Kind::SABME : Kind::SABM, true, true);
    start(t1_, t1_value());
}

void Session::connect() {
    started_ = true;
    reset_link(false);
    state_ = State::Connecting;
    asking_extended_ = params_.extended;
    connect_at_ = now_ms();
    connect_frame();
}

void Session::accept(const Frame& sabm) {
    started_ = true;
    reset_link(sabm.kind == Kind::SABME);
    state_ = State::Connected;
    send_frame(Kind::UA, false, sabm.pf);
    start(t3_, int64_t(params_.t3_s) * 1000);
}

void Session::disconnect() {
    if (state_ == State::Disconnected || state_ == State::Releasing || disc_wanted_) return;
    if (state_ == State::Connecting) {
        txq_.clear();
        rc_ = 0;
        state_ = State::Releasing;
        send_frame(Kind::DISC, true, true);
        start(t1_, t1_value());
        return;
    }
    disc_wanted_ = true;
    disc_at_ = now_ms();
    push();
    try_release();
}

void Session::try_release() {
    if (state_ != State::Connected || !txq_.empty() || va_ != vtop_) return;
    disc_wanted_ = false;
    state_ = State::Releasing;
    rc_ = 0;
    t3_.stop();
    send_frame(Kind::DISC, true, true);
    start(t1_, t1_value());
}

void Session::reestablish(const char* why) {
    (void)why;
    reset_link(false);
    state_ = State::Connecting;
    asking_extended_ = false;
    connect_at_ = now_ms();
    connect_frame();
}

void Session::end(const char* why) {
    state_ = State::Disconnected;
    reason_ = why;
    disc_wanted_ = false;
    t1_.stop();
    t2_.stop();
    t3_.stop();
    tua_.stop();
}

void Session::abort(const char* why) { end(why); }

// ---- receiving ----

void Session::consumed() {
    rxbytes_ = 0;
    for (const std::string& s : rx_) rxbytes_ += s.size();
    if (own_busy_ && rxbytes_ < RX_BUSY / 2) {
        own_busy_ = false;
        if (up()) send_ack(false, false);   // tell the peer we take frames again
    }
}

void Session::receive(const Frame& f) {
    if (!arrived(f)) return;
    switch (state_) {
    case State::Disconnected:
        if (f.kind == Kind::DISC || (f.command && f.pf && f.kind != Kind::UI)) send_frame(Kind::DM, false, f.pf);
        break;
    case State::Connecting: on_connecting(f); break;
    case State::Releasing: on_releasing(f); break;
    case State::Connected:
    case State::Recovery: on_link(f); break;
    }
}

void Session::on_connecting(const Frame& f) {
    switch (f.kind) {
    case Kind::UA: {
        const bool extended = asking_extended_;
        const int64_t rtt = now_ms() - connect_at_;
        reset_link(extended);
        if (rc_ == 0) srt_ = rtt;
        state_ = State::Connected;
        start(t3_, int64_t(params_.t3_s) * 1000);
        if (extended) send_xid(true, true);   // a version 2.2 station: what does it take?
        push();
        break;
    }
    case Kind::DM:
    case Kind::FRMR:
        if (asking_extended_) {    // no modulo 128 there: ask again for modulo 8
            asking_extended_ = false;
            rc_ = 0;
            connect_frame();
        } else {
            end("busy");
        }
        break;
    case Kind::SABM:
    case Kind::SABME:              // both sides called at once
        accept(f);
        break;
    case Kind::DISC:
        send_frame(Kind::DM, false, f.pf);
        end("busy");
        break;
    default:
        break;
    }
}

void Session::on_releasing(const Frame& f) {
    switch (f.kind) {
    case Kind::UA:
    case Kind::DM: end("disconnected"); break;
    case Kind::DISC:
        send_frame(Kind::UA, false, f.pf);
        end("disconnected");
        break;
    default:
        if (f.command && f.pf) send_frame(Kind::DM, false, true);
        break;
    }
}

void Session::on_link(const Frame& f) {
    tua_.stop();   // anything else from the peer: it is up
    if (!frmr_.empty()) return on_rejecting(f);
    if (const uint8_t why = unacceptable(f)) return reject_frame(f, why);
    switch (f.kind) {
    case Kind::SABM:
    case Kind::SABME:
        // Before the peer's first I frame this may be a retry of its SABM
        // that was sent before our UA arrived; a peer that is up takes a
        // second UA as an error and starts the link anew. So the answer
        // waits for the air time of a frame: any other frame of the peer
        // in that time shows that it is up, and the retry is dropped.
        // Later the peer has started the link anew.
        if (heard_i_) {
            accept(f);
            push();
        } else {
            ua_pf_ = f.pf;
            start(tua_, airtime_ms(params_, paclen(), 1) + params_.t2_ms);
        }
        return;
    case Kind::DISC: on_disc(f); break;
    case Kind::DM: end("disconnected by peer"); break;
    case Kind::FRMR:
        // A station that does not know XID may reject ours: no reason to
        // set the link up anew.
        if (f.info.empty() || (uint8_t(f.info[0]) & 0xEF) != 0xAF) reestablish("frame reject");
        break;
    case Kind::I: on_i(f); break;
    case Kind::RR:
    case Kind::RNR:
    case Kind::REJ:
    case Kind::SREJ: on_s(f); break;
    case Kind::TEST:
        if (f.command) send_frame(Kind::TEST, false, f.pf, f.info);
        break;
    case Kind::XID: on_xid(f); break;
    default:
        break;                     // UI is the driver's; others are not used
    }
}

void Session::on_xid(const Frame& f) {
    const Xid x = xid_parse(f.info);
    if (x.n1_bytes > 0) peer_n1_ = x.n1_bytes;
    if (x.window > 0) peer_window_ = x.window;
    srej_ = x.srej;
    if (f.command) send_xid(false, f.pf);
}

void Session::on_disc(const Frame& f) {
    send_frame(Kind::UA, false, f.pf);
    end("disconnected by peer");
}

// While our FRMR stands, the peer is to set the link up anew or end it.
void Session::on_rejecting(const Frame& f) {
    switch (f.kind) {
    case Kind::SABM:
    case Kind::SABME:
        accept(f);
        push();
        break;
    case Kind::DISC: on_disc(f); break;
    case Kind::DM: end("disconnected by peer"); break;
    case Kind::FRMR: reestablish("frame reject"); break;
    default:
        if (f.command && f.pf) send_frame(Kind::FRMR, false, true, frmr_);
        break;
    }
}

void Session::acknowledge(int nr) {
    if (nr == va_) return;
    const int passed = diff(nr, va_);
    const bool vs_behind = diff(vs_, va_) < passed;
    int newest = -1;
    while (va_ != nr) {
        if (!sent_[va_].again) newest = va_;
        sent_[va_].info.clear();
        va_ = (va_ + 1) % modulus();
    }
    if (vs_behind) vs_ = va_;
    if (newest >= 0) {   // round trip of a frame sent once only
        const int64_t rtt = now_ms() - sent_[newest].at;
        srt_ = srt_ < 0 ? rtt : (7 * srt_ + rtt) / 8;
    }
    if (rej_guard_ >= 0) rej_guard_ = -1;
    if (state_ != State::Connected) return;
    rc_ = 0;
    if (va_ == vtop_) {
        t1_.stop();
        start(t3_, int64_t(params_.t3_s) * 1000);
    } else {
        start(t1_, t1_value());
    }
}

void Session::on_i(const Frame& f) {
    if (!valid_nr(f.nr)) return reestablish("N(R) error");
    acknowledge(f.nr);
    heard_i_ = true;
    if (own_busy_) {
        if (f.pf) send_ack(false, true);
        else ack_pending_ = true;
        return;
    }
    if (f.ns == vr_) {
        rej_sent_ = false;
        take_in_sequence(f);
        if (f.pf) send_ack(false, true);
        else schedule_ack(f.info.size());
    } else if (diff(vr_, f.ns) < modulus() / 2) {
        // Just behind what we expect: already received (our acknowledgement
        // was lost), so acknowledge again. Ahead of it: frames are missing.
        stats_.duplicates++;
        if (f.pf) send_ack(false, true);
        else schedule_ack(f.info.size());
    } else if (srej_) {
        hold(f);
    } else if (!rej_sent_) {
        rej_sent_ = true;
        stats_.rejects++;
        send_frame(Kind::REJ, false, f.pf);
    } else if (f.pf) {
        send_ack(false, true);
    }
    push();
}

// The frame numbered V(R), and the frames kept after it up to the next gap.
void Session::take_in_sequence(const Frame& f) {
    held_[vr_] = Held{};
    deliver(f.pid, f.info);
    vr_ = (vr_ + 1) % modulus();
    while (held_[vr_].has) {
        Held h = std::move(held_[vr_]);
        held_[vr_] = Held{};
        deliver(h.pid, h.info);
        vr_ = (vr_ + 1) % modulus();
    }
}

// An I frame after a gap, from a peer that takes SREJ: kept, and every
// frame missing before it asked for once. A poll is answered by the first
// SREJ (F=1 with N(R) = V(R) acknowledges all before the gap).
void Session::hold(const Frame& f) {
    Held& h = held_[f.ns];
    if (h.has) {
        stats_.duplicates++;
        if (f.pf) send_ack(false, true);
        return;
    }
    h.has = true;
    h.pid = f.pid;
    h.info = f.info;
    bool answered = !f.pf;
    for (int s = vr_; s != f.ns; s = (s + 1) % modulus()) {
        if (held_[s].has || held_[s].asked) continue;
        held_[s].asked = true;
        stats_.srejects++;
        send_frame(Kind::SREJ, false, !answered, "", s);
        answered = true;
    }
    if (!answered) send_ack(false, true);
}

void Session::deliver(uint8_t pid, const std::string& field) {
    std::string info;
    if (pid == PID_SEGMENT) {
        // A segment of a longer information field: header byte (bit 7 on
        // the first, then the segments still to come), the first one also
        // carries the original PID.
        if (field.empty()) return;
        const uint8_t head = uint8_t(field[0]);
        if (head & 0x80) segments_.assign(field, field.size() > 1 ? 2 : 1, std::string::npos);
        else if (!segments_.empty()) segments_.append(field, 1, std::string::npos);
        if ((head & 0x7F) != 0 || segments_.empty()) return;
        info.swap(segments_);
    } else {
        info = field;
    }
    if (info.empty()) return;
    rxbytes_ += info.size();
    rx_.push_back(std::move(info));
    if (rxbytes_ >= RX_BUSY) own_busy_ = true;
}

void Session::on_s(const Frame& f) {
    peer_busy_ = f.kind == Kind::RNR;
    if (!valid_nr(f.nr)) return reestablish("N(R) error");
    if (f.command && f.pf) send_ack(false, true);
    const bool repeated_rej = f.kind == Kind::REJ && rej_guard_ == f.nr;
    if (state_ == State::Recovery) {
        acknowledge(f.nr);
        if (f.command || !f.pf) return;
        // The answer to our poll: go back to the first frame not acknowledged.
        state_ = State::Connected;
        rc_ = 0;
        t1_.stop();
        vs_ = va_;
        if (va_ == vtop_) start(t3_, int64_t(params_.t3_s) * 1000);
    } else if (f.kind == Kind::SREJ) {
        // N(R) names the one frame wanted again; it acknowledges nothing.
        if (diff(f.nr, va_) < diff(vtop_, va_)) {
            sent_[f.nr].again = true;
            stats_.retransmits++;
            send_i(f.nr);
        }
    } else {
        acknowledge(f.nr);
        if (f.kind == Kind::REJ && !repeated_rej && va_ != vtop_) {
            vs_ = va_;
            rej_guard_ = f.nr;
            t1_.stop();
        }
    }
    if (peer_busy_) {
        if (!t1_.running()) start(t1_, t1_value());   // ask again later
        return;
    }
    push();
    if (va_ != vtop_ && !t1_.running()) start(t1_, t1_value());
}

}  // namespace tarn::ax25
