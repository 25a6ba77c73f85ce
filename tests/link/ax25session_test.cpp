// The AX.25 connection state machine on a manual clock.
//
// Two tables. The first moves data between two sessions over a simulated
// channel that loses, doubles or reorders frames, or carries them over
// digipeaters; whatever the channel does, the data must arrive once, in
// order, and both links must end cleanly. The second plays the peer frame
// by frame against one session: refusals, silence, a full window, a REJ
// storm, busy peers, sequence errors, XID and SREJ, frame rejects.
#include "link/ax25/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ax25test.h"
#include "link/ax25/xid.h"
#include "platform/clock.h"

namespace tarn::ax25 {
namespace {

using test::ax25_frame;
using test::ax25_path;

std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += char('A' + i % 23 + (i / 23) % 3);
    return s;
}

std::string take_all(Session& s) {
    std::string out;
    for (const std::string& b : s.received()) out += b;
    s.received().clear();
    s.consumed();
    return out;
}

struct ClockFixture : ::testing::Test {
    platform::ManualClock clock;
    ClockFixture() { platform::use_clock(&clock); }
    ~ClockFixture() override { platform::use_clock(nullptr); }
};

// ---- two sessions over a faulty channel ----

// What the channel does with the n-th frame (counted per direction from 1).
enum class Fate { Pass, Drop, Double, Late };
using Policy = std::function<Fate(int n)>;

// Digipeaters D1..Dn stand between A and B (D1 next to A). A frame must
// name them in the order it passes them, none marked repeated yet; both
// stations hear it on every hop, with the H bits of the digipeaters that
// have repeated it so far, and the last copy only has passed them all.
constexpr const char* DIGIS[] = {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"};

struct Air {
    struct InFlight {
        int to;                // 0 = station A, 1 = station B
        int64_t at;
        std::string bytes;
    };
    std::deque<InFlight> flight;
    Policy policy[2];          // frames towards A, towards B
    int count[2] = {0, 0};
    int digis = 0;
    bool last_digi_down = false;   // the last digipeater repeats nothing
    int misrouted = 0;             // frames with a wrong digipeater path
    static constexpr int64_t DELAY_MS = 150;

    void send(int to, const std::string& bytes, int64_t now) {
        Fate f = policy[to] ? policy[to](++count[to]) : Fate::Pass;
        if (f == Fate::Drop) return;
        const int64_t delay = f == Fate::Late ? 4 * DELAY_MS : DELAY_MS;
        if (digis == 0) {
            flight.push_back({to, now + delay, bytes});
        } else if (routed(to, bytes)) {
            for (int hop = 0; hop <= digis - (last_digi_down ? 1 : 0); hop++)
                flight.push_back({to, now + delay * (hop + 1) / (digis + 1), repeated_by(bytes, hop)});
        }
        if (f == Fate::Double) flight.push_back({to, now + 2 * DELAY_MS, repeated_by(bytes, digis)});
    }
    bool routed(int to, const std::string& bytes) {
        Frame fr;
        bool ok = decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, fr) &&
                  fr.path.ndigi == digis && fr.repeated == 0;
        for (int i = 0; ok && i < digis; i++)
            ok = l2addr_equal(fr.path.digi[i], test::call(DIGIS[to == 1 ? i : digis - 1 - i]));
        if (!ok) misrouted++;
        return ok;
    }
    // The frame with the H bits of the first `hop` digipeaters set.
    static std::string repeated_by(std::string bytes, int hop) {
        for (int i = 0; i < hop; i++) bytes[size_t(14 + 7 * i + 6)] = char(uint8_t(bytes[size_t(14 + 7 * i + 6)]) | 0x80);
        return bytes;
    }
};

struct Link : ClockFixture {
    Params params;
    Air air;
    std::unique_ptr<Session> a, b;

    void make() {
        Path ab = ax25_path("N0BBS", "N0USR");
        for (int i = 0; i < air.digis; i++) ab.digi[ab.ndigi++] = test::call(DIGIS[i]);
        a = std::make_unique<Session>(params, ab, [this](const std::string& f) { air.send(1, f, now()); });
        b = listener(ax25_path("N0USR", "N0BBS"));
    }
    std::unique_ptr<Session> listener(const Path& p) {
        return std::make_unique<Session>(params, p, [this](const std::string& f) { air.send(0, f, now()); });
    }
    int64_t now() { return platform::monotonic_ns() / 1000000; }
    // B plays the station that listens as the KISS driver does: the first
    // SABM(E) that has arrived opens its session on the reverse path.
    void deliver(const Air::InFlight& f) {
        Session& to = f.to == 0 ? *a : *b;
        Frame fr;
        if (!decode(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size(), to.mod128(), fr)) return;
        if (&to == b.get() && b->state() == State::Disconnected && !b->ended() &&
            (fr.kind == Kind::SABM || fr.kind == Kind::SABME)) {
            if (!arrived(fr)) return;
            b = listener(reply_path(fr));
            b->accept(fr);
            return;
        }
        to.receive(fr);
    }
    // Runs the channel for up to ms milliseconds, until done() holds.
    void run(int64_t ms, const std::function<bool()>& done) {
        for (int64_t t = 0; t < ms && !done(); t += 10) {
            clock.advance_ms(10);
            for (size_t i = 0; i < air.flight.size();) {
                if (air.flight[i].at <= now()) {
                    Air::InFlight f = air.flight[i];
                    air.flight.erase(air.flight.begin() + long(i));
                    deliver(f);
                } else {
                    i++;
                }
            }
            a->service();
            b->service();
        }
    }
};

struct Transfer {
    const char* what;
    Policy to_a, to_b;         // frames towards A (acks), towards B (data)
    bool extended;
    int window;
    bool harmless = false;     // the faults need no recovery (doubled frames)
    int digis = 0;
    bool last_digi_down = false;   // B is never reached
};

Fate every(int n, int k, Fate f) { return n % k == 0 ? f : Fate::Pass; }

TEST_F(Link, DataArrivesOnceAndInOrderWhateverTheChannelDoes) {
    const Transfer cases[] = {
        {"clean channel", nullptr, nullptr, false, 4},
        {"every 5th frame lost both ways", [](int n) { return every(n, 5, Fate::Drop); },
         [](int n) { return every(n, 5, Fate::Drop); }, false, 4},
        {"every 3rd data frame lost", nullptr, [](int n) { return every(n, 3, Fate::Drop); }, false, 7},
        {"every 2nd acknowledgement lost", [](int n) { return every(n, 2, Fate::Drop); }, nullptr, false, 4},
        {"every 4th frame doubled", [](int n) { return every(n, 4, Fate::Double); },
         [](int n) { return every(n, 4, Fate::Double); }, false, 4, true},
        {"every 5th data frame overtaken", nullptr, [](int n) { return every(n, 5, Fate::Late); }, false, 4},
        {"modulo 128, window 32, every 7th lost", [](int n) { return every(n, 7, Fate::Drop); },
         [](int n) { return every(n, 7, Fate::Drop); }, true, 32},
        {"over 8 digipeaters, heard on every hop", nullptr, nullptr, true, 7, false, 8},
        {"over 2 digipeaters, every 5th frame lost", [](int n) { return every(n, 5, Fate::Drop); },
         [](int n) { return every(n, 5, Fate::Drop); }, false, 4, false, 2},
        {"the last of 3 digipeaters is down", nullptr, nullptr, false, 4, false, 3, true},
    };
    for (const Transfer& c : cases) {
        SCOPED_TRACE(c.what);
        params = Params{};
        params.extended = c.extended;
        params.window = c.window;
        params.paclen = 64;
        params.bitrate = 9600;
        params.t1_ms = 1000;
        air = Air{};
        air.policy[0] = c.to_a;
        air.policy[1] = c.to_b;
        air.digis = c.digis;
        air.last_digi_down = c.last_digi_down;
        make();
        a->connect();
        if (c.last_digi_down) {   // copies on their way must not open a link
            run(600000, [&] { return a->ended(); });
            EXPECT_STREQ(a->reason(), "no answer");
            EXPECT_EQ(b->state(), State::Disconnected);
            EXPECT_FALSE(b->ended());
            continue;
        }
        run(60000, [&] { return a->up() && b->up(); });
        ASSERT_TRUE(a->up() && b->up());
        EXPECT_EQ(a->mod128(), c.extended);
        EXPECT_EQ(b->mod128(), c.extended);

        const std::string data = pattern(5000);
        a->send(data.data(), data.size());
        a->push();
        std::string got;
        run(600000, [&] {
            got += take_all(*b);
            return got.size() >= data.size() && a->outstanding() == 0 && a->queued() == 0;
        });
        EXPECT_EQ(got, data);
        EXPECT_TRUE(a->up() && b->up());
        // A channel that lost or reordered data made A send again or ask.
        if (c.to_a || c.to_b) {
            EXPECT_EQ(a->stats().retransmits + a->stats().polls > 0, !c.harmless);
        } else {   // a clean channel: nothing heard twice (copies on their way are no frames)
            EXPECT_EQ(a->stats().duplicates + b->stats().duplicates, 0u);
            EXPECT_EQ(a->stats().retransmits, 0u);
        }
        // On modulo 128 the two sessions agreed on SREJ by XID.
        if (c.extended && c.to_b) {
            EXPECT_GT(b->stats().srejects, 0u);
            EXPECT_EQ(b->stats().rejects, 0u);
        }
        EXPECT_EQ(air.misrouted, 0);

        a->disconnect();
        run(120000, [&] { return a->ended() && b->ended(); });
        EXPECT_TRUE(a->ended());
        EXPECT_TRUE(b->ended());
        EXPECT_STREQ(a->reason(), "disconnected");
        EXPECT_STREQ(b->reason(), "disconnected by peer");
    }
}

// ---- one session against a scripted peer ----

struct Peer : ClockFixture {
    Params params;
    std::unique_ptr<Session> s;
    std::vector<Frame> sent;        // what the session sent, decoded

    Peer() {
        params.t1_ms = 2000;
        params.bitrate = 9600;
        params.n2 = 3;
        remake();
    }
    void remake() {   // after a change of params
        s = std::make_unique<Session>(params, ax25_path("N0USR", "N0BBS"), [this](const std::string& b) {
            Frame f;
            ASSERT_TRUE(decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), s->mod128(), f));
            sent.push_back(f);
        });
    }
    Frame frame(Kind k, bool command, bool pf, int nr = 0, int ns = 0, const std::string& info = "") {
        return ax25_frame(ax25_path("N0BBS", "N0USR"), k, command, pf, nr, ns, info);
    }
    // The peer connects with SABM; the session is up.
    void up() {
        s->accept(frame(Kind::SABM, true, true));
        sent.clear();
    }
    void peer(Kind k, bool command, bool pf, int nr = 0, int ns = 0, const std::string& info = "") {
        s->receive(frame(k, command, pf, nr, ns, info));
    }
    void wait(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 10) {
            clock.advance_ms(10);
            s->service();
        }
    }
    void queue(size_t n) {
        const std::string d = pattern(n);
        s->send(d.data(), d.size());
        s->push();
    }
    int count(Kind k) const {
        int n = 0;
        for (const Frame& f : sent) n += f.kind == k;
        return n;
    }
    std::vector<int> ns_sent() const {
        std::vector<int> v;
        for (const Frame& f : sent)
            if (f.kind == Kind::I) v.push_back(f.ns);
        return v;
    }
};

struct Script {
    const char* what;
    std::function<void(Peer&)> run;
};

const Script scripts[] = {
    {"a peer that answers DM to SABME and SABM refuses the link",
     [](Peer& p) {
         p.s->connect();
         ASSERT_EQ(p.sent.back().kind, Kind::SABME);
         p.peer(Kind::DM, false, true);
         ASSERT_EQ(p.sent.back().kind, Kind::SABM);   // modulo 8 is asked for next
         EXPECT_EQ(p.s->state(), State::Connecting);
         p.peer(Kind::DM, false, true);
         EXPECT_TRUE(p.s->ended());
         EXPECT_STREQ(p.s->reason(), "busy");
     }},
    {"a v2.0 peer that answers SABM only gets a modulo-8 link",
     [](Peer& p) {
         p.s->connect();
         while (p.sent.back().kind == Kind::SABME && !p.s->ended()) p.wait(100);
         ASSERT_EQ(p.count(Kind::SABME), 2);   // unanswered twice, then SABM
         ASSERT_EQ(p.sent.back().kind, Kind::SABM);
         p.peer(Kind::UA, false, true);
         EXPECT_TRUE(p.s->up());
         EXPECT_FALSE(p.s->mod128());
     }},
    {"a silent peer: the connect gives up after n2 retries",
     [](Peer& p) {
         p.s->connect();
         p.wait(600000);
         EXPECT_EQ(p.count(Kind::SABME) + p.count(Kind::SABM), 1 + p.params.n2);
         EXPECT_TRUE(p.s->ended());
         EXPECT_STREQ(p.s->reason(), "no answer");
     }},
    {"a peer that vanishes mid-link is polled n2 times, then the link ends",
     [](Peer& p) {
         p.up();
         p.queue(100);
         p.wait(600000);
         EXPECT_EQ(p.count(Kind::RR), p.params.n2);   // polls with P=1
         for (const Frame& f : p.sent)
             if (f.kind == Kind::RR) {
                 EXPECT_TRUE(f.command && f.pf);
             }
         EXPECT_EQ(p.sent.back().kind, Kind::DM);
         EXPECT_TRUE(p.s->ended());
         EXPECT_STREQ(p.s->reason(), "retry count");
     }},
    {"a full window waits for acknowledgements",
     [](Peer& p) {
         p.up();
         p.queue(size_t(p.params.paclen) * 10);
         EXPECT_EQ(p.ns_sent(), (std::vector<int>{0, 1, 2, 3}));
         p.peer(Kind::RR, false, false, 2);
         EXPECT_EQ(p.ns_sent(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
         EXPECT_EQ(p.s->outstanding(), 4);
     }},
    {"frames sent while T1 runs move it on: no poll before the last of them can be acknowledged",
     [](Peer& p) {
         p.up();
         p.queue(10);
         p.wait(p.s->t1_value() - 100);
         p.queue(size_t(p.params.paclen) * 3);   // three full frames join the first
         EXPECT_EQ(p.count(Kind::I), 4);
         p.wait(200);                             // past the first frame's T1
         EXPECT_EQ(p.count(Kind::RR), 0);
         p.wait(p.s->t1_value());
         EXPECT_EQ(p.count(Kind::RR), 1);         // then the poll
     }},
    {"a REJ storm goes back once",
     [](Peer& p) {
         p.up();
         p.queue(size_t(p.params.paclen) * 4);
         p.sent.clear();
         for (int i = 0; i < 5; i++) p.peer(Kind::REJ, false, false, 1);
         EXPECT_EQ(p.ns_sent(), (std::vector<int>{1, 2, 3}));
         p.peer(Kind::RR, false, false, 4);
         EXPECT_EQ(p.s->outstanding(), 0);
     }},
    {"the poll answer after a timeout sends the unacknowledged frames again",
     [](Peer& p) {
         p.up();
         p.queue(size_t(p.params.paclen) * 3);
         p.sent.clear();
         p.wait(p.s->t1_value() + 10);
         ASSERT_EQ(p.sent.back().kind, Kind::RR);
         EXPECT_EQ(p.s->state(), State::Recovery);
         p.peer(Kind::RR, false, true, 1);   // frame 0 arrived, 1 and 2 were lost
         EXPECT_EQ(p.s->state(), State::Connected);
         EXPECT_EQ(p.ns_sent(), (std::vector<int>{1, 2}));
     }},
    {"SREJ sends the one frame asked for",
     [](Peer& p) {
         p.up();
         p.queue(size_t(p.params.paclen) * 4);
         p.sent.clear();
         p.peer(Kind::SREJ, false, false, 2);
         EXPECT_EQ(p.ns_sent(), (std::vector<int>{2}));
         EXPECT_EQ(p.s->outstanding(), 4);   // SREJ acknowledges nothing
     }},
    {"a busy peer gets no I frames until it says RR",
     [](Peer& p) {
         p.up();
         p.peer(Kind::RNR, false, false, 0);
         p.queue(100);
         EXPECT_EQ(p.count(Kind::I), 0);
         p.wait(p.s->t1_value() + 10);
         EXPECT_EQ(p.count(Kind::RR), 1);     // asks whether it is still busy
         p.peer(Kind::RR, false, true, 0);
         EXPECT_EQ(p.count(Kind::I), 1);
     }},
    {"frames out of order: one REJ per gap, then in-order delivery",
     [](Peer& p) {
         p.up();
         p.peer(Kind::I, true, false, 0, 1, "two");
         p.peer(Kind::I, true, false, 0, 2, "three");
         EXPECT_EQ(p.count(Kind::REJ), 1);
         EXPECT_EQ(p.sent.back().nr, 0);
         p.peer(Kind::I, true, false, 0, 0, "one");
         p.peer(Kind::I, true, false, 0, 1, "two");
         p.peer(Kind::I, true, false, 0, 2, "three");
         EXPECT_EQ(take_all(*p.s), "onetwothree");
     }},
    {"a doubled I frame is delivered once and acknowledged again",
     [](Peer& p) {
         p.up();
         p.peer(Kind::I, true, false, 0, 0, "once");
         p.peer(Kind::I, true, true, 0, 0, "once");
         EXPECT_EQ(take_all(*p.s), "once");
         ASSERT_EQ(p.sent.back().kind, Kind::RR);
         EXPECT_TRUE(p.sent.back().pf);
         EXPECT_EQ(p.sent.back().nr, 1);
         EXPECT_EQ(p.count(Kind::REJ), 0);
     }},
    {"acknowledgements of a burst wait and go out once",
     [](Peer& p) {
         p.up();
         for (int i = 0; i < 3; i++) p.peer(Kind::I, true, false, 0, i, "x");
         EXPECT_EQ(p.count(Kind::RR), 0);
         p.wait(3000);
         EXPECT_EQ(p.count(Kind::RR), 1);
         EXPECT_EQ(p.sent.back().nr, 3);
     }},
    {"too much unread input makes us busy until it is read",
     [](Peer& p) {
         p.up();
         const std::string big(p.params.paclen, 'b');
         int ns = 0;
         while (!p.s->own_busy()) p.peer(Kind::I, true, false, 0, ns++ % 8, big);
         p.peer(Kind::I, true, true, 0, ns % 8, big);   // dropped while busy
         EXPECT_EQ(p.sent.back().kind, Kind::RNR);
         take_all(*p.s);
         EXPECT_EQ(p.sent.back().kind, Kind::RR);
         EXPECT_FALSE(p.s->own_busy());
     }},
    {"an acknowledgement beyond what was sent starts the link anew",
     [](Peer& p) {
         p.up();
         p.queue(10);
         p.peer(Kind::RR, false, false, 5);
         EXPECT_EQ(p.sent.back().kind, Kind::SABM);
         EXPECT_EQ(p.s->state(), State::Connecting);
     }},
    {"a repeated SABM before any data is answered late, and not at all when the peer is up",
     [](Peer& p) {
         p.up();
         p.peer(Kind::SABM, true, true);
         EXPECT_EQ(p.count(Kind::UA), 0);
         p.peer(Kind::RR, true, true, 0);   // the peer is up after all
         p.wait(5000);
         EXPECT_EQ(p.count(Kind::UA), 0);
         p.peer(Kind::SABM, true, true);
         p.wait(5000);
         EXPECT_EQ(p.count(Kind::UA), 1);   // it really is asking again
         EXPECT_TRUE(p.s->up());
     }},
    {"the peer disconnects",
     [](Peer& p) {
         p.up();
         p.peer(Kind::DISC, true, true);
         ASSERT_EQ(p.sent.back().kind, Kind::UA);
         EXPECT_TRUE(p.sent.back().pf);
         EXPECT_TRUE(p.s->ended());
     }},
    {"our disconnect waits until the data is acknowledged",
     [](Peer& p) {
         p.up();
         p.queue(50);
         p.s->disconnect();
         EXPECT_EQ(p.count(Kind::DISC), 0);
         p.peer(Kind::RR, false, false, 1);
         ASSERT_EQ(p.sent.back().kind, Kind::DISC);
         p.peer(Kind::UA, false, true);
         EXPECT_TRUE(p.s->ended());
     }},
    {"XID is answered with our limits, and the peer's limits bound our frames",
     [](Peer& p) {
         p.s->accept(p.frame(Kind::SABME, true, true));
         std::string xid = xid_build(true, false, false, 64, 2, 3000, 3);
         p.peer(Kind::XID, true, true, 0, 0, xid);
         ASSERT_EQ(p.sent.back().kind, Kind::XID);
         EXPECT_FALSE(p.sent.back().command);
         EXPECT_GT(xid_parse(p.sent.back().info).n1_bytes, 0);
         EXPECT_FALSE(xid_parse(p.sent.back().info).srej);   // not offered, not taken
         p.sent.clear();
         p.queue(500);
         ASSERT_EQ(p.count(Kind::I), 2);             // the peer's window
         EXPECT_EQ(p.sent[0].info.size(), 64u);     // the peer's I field length
     }},
    {"a peer that offers SREJ gets one SREJ per missing frame; the frames after a gap wait for it",
     [](Peer& p) {
         p.s->accept(p.frame(Kind::SABME, true, true));
         p.peer(Kind::XID, true, true, 0, 0, xid_build(true, true, false, 256, 32, 3000, 3));
         ASSERT_EQ(p.sent.back().kind, Kind::XID);
         EXPECT_TRUE(xid_parse(p.sent.back().info).srej);
         p.sent.clear();
         p.peer(Kind::I, true, false, 0, 0, "a");
         p.peer(Kind::I, true, true, 0, 2, "c");    // a poll: the first SREJ answers it
         p.peer(Kind::I, true, false, 0, 4, "e");
         p.peer(Kind::I, true, false, 0, 3, "d");
         ASSERT_EQ(p.count(Kind::SREJ), 2);
         EXPECT_EQ(p.sent[0].nr, 1);
         EXPECT_TRUE(p.sent[0].pf);
         EXPECT_EQ(p.sent[1].nr, 3);
         EXPECT_FALSE(p.sent[1].pf);
         EXPECT_EQ(take_all(*p.s), "a");
         p.peer(Kind::I, true, false, 0, 1, "b");
         EXPECT_EQ(take_all(*p.s), "bcde");
         p.wait(3000);
         ASSERT_EQ(p.sent.back().kind, Kind::RR);
         EXPECT_EQ(p.sent.back().nr, 5);
         EXPECT_EQ(p.count(Kind::REJ), 0);
     }},
    {"our modulo-128 link asks XID, takes SREJ from the answer, and stays up when XID is rejected",
     [](Peer& p) {
         p.s->connect();
         p.peer(Kind::UA, false, true);
         ASSERT_EQ(p.sent.back().kind, Kind::XID);
         EXPECT_TRUE(p.sent.back().command && p.sent.back().pf);
         EXPECT_TRUE(xid_parse(p.sent.back().info).srej);
         p.peer(Kind::XID, false, true, 0, 0, xid_build(true, true, false, 256, 32, 3000, 3));
         p.peer(Kind::I, true, false, 0, 1, "b");
         EXPECT_EQ(p.sent.back().kind, Kind::SREJ);
         // Another peer that does not know XID answers it with FRMR.
         p.sent.clear();
         p.remake();
         p.s->connect();
         p.peer(Kind::UA, false, true);
         p.peer(Kind::FRMR, false, true, 0, 0, std::string("\xBF\x00\x01", 3));
         EXPECT_TRUE(p.s->up());
         EXPECT_EQ(p.count(Kind::SABM) + p.count(Kind::SABME), 1);
         p.peer(Kind::I, true, false, 0, 1, "b");
         EXPECT_EQ(p.sent.back().kind, Kind::REJ);   // no SREJ agreed
     }},
    {"a control field we do not know gets FRMR; the link then waits for a new SABM",
     [](Peer& p) {
         p.up();
         Frame odd = p.frame(Kind::Unknown, true, true);
         odd.control0 = 0x37;   // a U frame with P, of no kind we know
         p.s->receive(odd);
         ASSERT_EQ(p.sent.back().kind, Kind::FRMR);
         EXPECT_FALSE(p.sent.back().command);
         EXPECT_TRUE(p.sent.back().pf);
         ASSERT_EQ(p.sent.back().info.size(), 3u);
         EXPECT_EQ(uint8_t(p.sent.back().info[0]), 0x37);
         EXPECT_EQ(uint8_t(p.sent.back().info[2]), 0x01);   // W: control field invalid
         p.queue(10);
         p.peer(Kind::RR, true, true, 0);
         EXPECT_EQ(p.sent.back().kind, Kind::FRMR);       // a poll hears the FRMR again
         EXPECT_EQ(p.count(Kind::I), 0);
         p.peer(Kind::SABM, true, true);
         EXPECT_EQ(p.sent[p.sent.size() - 2].kind, Kind::UA);   // at once, and the data follows
         EXPECT_EQ(p.sent.back().kind, Kind::I);
         EXPECT_TRUE(p.s->up());
     }},
    {"an RR with an information field gets FRMR; unanswered, it is repeated n2 times, then the link starts anew",
     [](Peer& p) {
         p.up();
         p.peer(Kind::RR, false, false, 0, 0, "junk");
         ASSERT_EQ(p.sent.back().kind, Kind::FRMR);
         EXPECT_EQ(uint8_t(p.sent.back().info[2]), 0x03);   // W and X: no information field allowed
         p.wait(600000);
         EXPECT_EQ(p.count(Kind::FRMR), 1 + p.params.n2);
         EXPECT_GE(p.count(Kind::SABM), 1);
         EXPECT_FALSE(p.s->up());
     }},
    {"segments of a long information field are put together",
     [](Peer& p) {
         p.up();
         Frame f = p.frame(Kind::I, true, false, 0, 0, std::string("\x82\xF0" "abc", 5));
         f.pid = PID_SEGMENT;
         p.s->receive(f);
         f.ns = 1;
         f.info = std::string("\x01" "def", 4);
         p.s->receive(f);
         EXPECT_TRUE(p.s->received().empty());
         f.ns = 2;
         f.info = std::string("\x00" "ghi", 4);
         p.s->receive(f);
         EXPECT_EQ(take_all(*p.s), "abcdefghi");
     }},
};

TEST_F(Peer, StateTable) {
    for (const Script& c : scripts) {
        SCOPED_TRACE(c.what);
        sent.clear();
        remake();
        c.run(*this);
    }
}

}  // namespace
}  // namespace tarn::ax25
