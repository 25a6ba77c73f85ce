// One AX.25 connection: the data-link state machine of connected mode
// (version 2.0, with modulo 128 and SREJ of version 2.2 where the peer asks
// for them).
//
// The session knows neither sockets nor KISS: it reads time through the
// platform clock, takes the frames received for its address pair
// (receive), sends by handing encoded frames to its Transmit function, and
// moves its timers on in service(). So a test drives it with a manual clock
// and a queue of frames.
//
// States: Disconnected (never up, or ended: reason() says why), Connecting
// (SABM or SABME sent), Connected, Recovery (T1 ran out: polling the peer
// with P=1 until it answers with F=1), Releasing (DISC sent).
//
// Sending: characters queue (send) until push() cuts them into I frames of
// at most paclen bytes, as many as the window allows. A frame is kept
// until the peer acknowledges it; REJ and a poll answer go back to the
// first unacknowledged frame (go-back-N), SREJ sends that one frame again.
// A REJ repeating one already acted on is taken as a plain acknowledgement
// (no second retransmission of the same window).
// Receiving: I frames in sequence are appended to the receive queue; one
// out of sequence is dropped and asked for with one REJ until the gap is
// filled; a duplicate is acknowledged again. With a peer whose XID offers
// SREJ, frames after a gap are kept instead and each missing one is asked
// for once with SREJ; the frame that fills the gap releases those kept
// behind it. Frames heard before they passed all their digipeaters are
// ignored (frame.h, arrived()). Acknowledgements wait T2 (the
// air time of another frame like the last one, plus t2_ms) so that a burst
// of frames is acknowledged once; a poll is answered at once. While more
// than RX_BUSY bytes wait unread the session is busy (RNR), and says RR
// when they have been read.
//
// Timers: T1 runs while frames are unacknowledged (or a poll is out); its
// value is twice the smoothed round trip (t1_ms before one was measured,
// round trips of retransmitted frames never count) plus the air time of
// what is outstanding, longer with each retry. T3 checks an idle link.
// After n2 tries the session gives up (DM sent, reason "retry count").
// An XID command is answered (xid.h); its limits bound our frames. On a
// modulo-128 link we set up we send an XID of our own, offering SREJ.
// Frame reject: a frame of the link we cannot take (a control field we do
// not know, an information field in a frame that has none) is answered
// with FRMR; the link then takes only SABM(E), DISC or DM, repeats the
// FRMR on a poll and on T1, and after n2 tries sets the link up anew.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "link/ax25/frame.h"
#include "link/ax25/params.h"

namespace tarn::ax25 {

enum class State { Disconnected, Connecting, Connected, Recovery, Releasing };

class Session {
public:
    using Transmit = std::function<void(const std::string& bytes)>;
    static constexpr size_t RX_BUSY = 32768;   // unread bytes at which we say RNR
    static constexpr int DRAIN_S = 120;        // a disconnect waits this long for unacknowledged data

    // path: the addresses of our frames (dest = the peer, source = us).
    Session(const Params& params, const Path& path, Transmit transmit);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts an outgoing connection: SABME (falling back to SABM when the
    // peer refuses it or stays silent), or SABM.
    void connect();
    // Answers an incoming SABM or SABME with UA; the link is up.
    void accept(const Frame& sabm);
    // A frame from the peer. Decode its control field with mod128().
    void receive(const Frame& frame);
    // Timers; call often (the driver calls it about 15 times a second).
    void service();

    // Queues characters; push() sends them.
    void send(const char* data, size_t n);
    // Sends what the window and the peer's state allow.
    void push();
    // Ends the link once everything queued is acknowledged (at most DRAIN_S).
    void disconnect();
    // Ends the link at once without a frame (the driver gave it up).
    void abort(const char* why);

    // The receive queue: the information fields in order. consumed() after
    // taking bytes from it lets the session leave the busy state.
    std::deque<std::string>& received() { return rx_; }
    void consumed();

    State state() const { return state_; }
    bool up() const { return state_ == State::Connected || state_ == State::Recovery; }
    bool ended() const { return state_ == State::Disconnected && started_; }
    const char* reason() const { return reason_; }
    bool mod128() const { return mod128_; }
    const Path& path() const { return path_; }
    // Characters queued but not yet sent, and frames sent but unacknowledged.
    size_t queued() const { return txq_.size(); }
    int outstanding() const;
    bool peer_busy() const { return peer_busy_; }
    bool own_busy() const { return own_busy_; }

    struct Stats {
        unsigned iframes = 0;       // I frames sent, retransmissions included
        unsigned retransmits = 0;
        unsigned polls = 0;         // T1 or T3 ran out
        unsigned rejects = 0;       // REJ sent
        unsigned srejects = 0;      // SREJ sent
        unsigned duplicates = 0;    // I frames received that we had already
        unsigned frame_rejects = 0; // FRMR sent for a frame
    };
    const Stats& stats() const { return stats_; }
    // The current T1 value in milliseconds (for the trace and tests).
    int t1_value() const;

private:
    struct Sent {
        std::string info;
        int64_t at = 0;             // first sent, ms
        bool again = false;         // sent more than once: no round trip sample
    };
    struct Held {                  // an I frame received after a gap (SREJ)
        bool has = false;
        bool asked = false;         // the gap at this number: SREJ sent
        uint8_t pid = 0;
        std::string info;
    };
    struct Timer {
        int64_t at = -1;
        bool running() const { return at >= 0; }
        void stop() { at = -1; }
    };

    int modulus() const { return mod128_ ? 128 : 8; }
    int window() const;
    size_t paclen() const;
    int diff(int a, int b) const { return (a - b + modulus()) % modulus(); }
    bool valid_nr(int nr) const { return diff(nr, va_) <= diff(vtop_, va_); }
    void start(Timer& t, int64_t ms);
    void reset_link(bool mod128);
    void end(const char* why);

    void send_frame(Kind kind, bool command, bool pf, const std::string& info = "", int nr = -1);
    void send_i(int seq);
    void send_ack(bool command, bool pf);
    void send_xid(bool command, bool pf);
    void reject_frame(const Frame& f, uint8_t why);
    void poll();
    void connect_frame();
    void try_release();
    void reestablish(const char* why);

    void on_connecting(const Frame& f);
    void on_releasing(const Frame& f);
    void on_link(const Frame& f);
    void on_rejecting(const Frame& f);
    void on_disc(const Frame& f);
    void on_i(const Frame& f);
    void take_in_sequence(const Frame& f);
    void hold(const Frame& f);
    void on_s(const Frame& f);
    void on_xid(const Frame& f);
    void deliver(uint8_t pid, const std::string& field);
    void acknowledge(int nr);
    void on_t1();
    void schedule_ack(size_t length);

    Params params_;
    Path path_;
    Transmit transmit_;
    State state_ = State::Disconnected;
    bool started_ = false;
    const char* reason_ = "";
    bool mod128_ = false;
    bool asking_extended_ = false;   // the SABME of our connect is still being tried

    int vs_ = 0, va_ = 0, vr_ = 0;
    int vtop_ = 0;                   // next new sequence number (vs_ < vtop_ while going back)
    Sent sent_[128];
    std::string txq_;
    std::deque<std::string> rx_;
    Held held_[128];
    bool srej_ = false;              // the peer takes SREJ (its XID said so)
    std::string frmr_;               // the FRMR we sent: the link waits to be set up anew
    std::string segments_;           // a segmented information field being put together
    size_t rxbytes_ = 0;

    bool own_busy_ = false, peer_busy_ = false;
    bool rej_sent_ = false;          // a REJ is out for the current gap
    bool ack_pending_ = false;
    bool heard_i_ = false;           // an I frame of the peer came since the link was set up
    int rej_guard_ = -1;             // N(R) of the REJ acted on, until va_ passes it
    int peer_n1_ = -1, peer_window_ = -1;   // the peer's receive limits (XID)
    int rc_ = 0;
    int64_t srt_ = -1;               // smoothed round trip, ms (-1: none yet)
    int64_t connect_at_ = 0;
    bool disc_wanted_ = false;
    int64_t disc_at_ = 0;
    Timer t1_, t2_, t3_;
    Timer tua_;                      // the answer to a repeated SABM waits
    bool ua_pf_ = false;
    Stats stats_;
};

}  // namespace tarn::ax25
