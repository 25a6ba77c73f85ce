// The KISS driver through the link listener, against a TNC played by the
// test on a pseudo-terminal (the serial line of a hardware TNC): the
// parameters at start and at run time, an incoming connection over digipeaters with data
// both ways and a disconnect, an outgoing connect, and frames that must get
// no answer or a DM.
#include "link/kisslink.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "link/ax25/frame.h"
#include "link/kiss.h"
#include "link/l2link.h"
#include "link/logind.h"
#include "ax25test.h"
#include "linktest.h"

namespace tarn {
namespace {

using ax25::Frame;
using ax25::Kind;

// The TNC: the master side of a pty, speaking KISS.
class FakeTnc {
public:
    FakeTnc() {
        char name[128];
        int slave = -1;
        openpty(&master_, &slave, name, nullptr, nullptr);
        path = name;
        close(slave);   // the driver opens it by name
    }
    ~FakeTnc() {
        if (master_ >= 0) close(master_);
    }
    std::string path;

    // Sends an AX.25 frame on TNC port 0.
    void send(const Frame& f) { raw(kiss_encode(0, KISS_DATA, ax25::encode(f, false))); }
    void raw(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

    // The next KISS frame of that command from the driver (data frames
    // decoded into frames); false when none came in time.
    bool next_param(uint8_t command, int& value) {
        for (int i = 0; i < 200; i++) {
            pump();
            for (auto it = params_.begin(); it != params_.end(); ++it) {
                if (it->first != command) continue;
                value = it->second;
                params_.erase(it);
                return true;
            }
            wdelay(20);
        }
        return false;
    }
    bool next(Kind kind, Frame& out) {
        for (int i = 0; i < 300; i++) {
            pump();
            for (auto it = frames.begin(); it != frames.end(); ++it) {
                if (it->kind != kind) continue;
                out = *it;
                frames.erase(it);
                return true;
            }
            wdelay(20);
        }
        return false;
    }
    // Frames the driver sent in the next ms milliseconds.
    std::vector<Frame> during(int ms) {
        for (int t = 0; t < ms; t += 20) {
            pump();
            wdelay(20);
        }
        pump();
        std::vector<Frame> got(frames.begin(), frames.end());
        frames.clear();
        return got;
    }
    std::deque<Frame> frames;

private:
    void pump() {
        pollfd p{master_, POLLIN, 0};
        // A little real time: the pty carries the driver's bytes in real time.
        for (int wait = 2; poll(&p, 1, wait) > 0 && (p.revents & POLLIN); wait = 0) {
            uint8_t buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            decoder_.feed(buf, size_t(n));
        }
    }
    int master_ = -1;
    std::deque<std::pair<uint8_t, int>> params_;
    KissDecoder decoder_{[this](int, uint8_t cmd, const std::string& data) {
        if (cmd != KISS_DATA) {
            params_.push_back({cmd, data.empty() ? -1 : uint8_t(data[0])});
            return;
        }
        Frame f;
        if (ax25::decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), mod128, f)) frames.push_back(f);
    }};

public:
    bool mod128 = false;
};

using test::ax25_frame;
using test::ax25_path;
using test::call_text;

// The station's paths to us: direct, and over two digipeaters.
const ax25::Path direct = ax25_path("N0BBS", "N0USR");
const ax25::Path via2 = ax25_path("N0BBS", "N0USR", {"D1", "D2"});

class KissTest : public test::LinkTest {
protected:
    FakeTnc tnc;
    KissTest() {
        home.write("link.trn", "telnet off\nconsole off\nagw off\ntxdelay 25\nkiss " + tnc.path +
                                   " 9600 0 VHF\nt2 100\nbitrate 9600\n");
    }
    void start() {
        test::start_poller_pump();
        newtask(0, 0, &logind, "logind");
        wdelay(200);
        kiss = dynamic_cast<KissLink*>(l2drivers_find("KISS"));
        ASSERT_NE(kiss, nullptr);
    }
    KissLink* kiss = nullptr;
};

TEST_F(KissTest, TheTncGetsItsParametersWhenTheLineOpensAndWhenTheyChange) {
    env.run([&] {
        test::EndRun end;
        start();
        int v = 0;
        ASSERT_TRUE(tnc.next_param(KISS_TXDELAY, v));
        EXPECT_EQ(v, 25);
        ASSERT_TRUE(tnc.next_param(KISS_PERSIST, v));
        EXPECT_EQ(v, 63);
        ASSERT_TRUE(tnc.next_param(KISS_SLOTTIME, v));
        ASSERT_TRUE(tnc.next_param(KISS_TXTAIL, v));
        ASSERT_TRUE(tnc.next_param(KISS_FULLDUPLEX, v));
        EXPECT_EQ(v, 0);
        // At run time (the sysop's TNC command): the TNC hears of it at once.
        EXPECT_TRUE(l2d_set_param(0, "txdelay", 40));
        ASSERT_TRUE(tnc.next_param(KISS_TXDELAY, v));
        EXPECT_EQ(v, 40);
        EXPECT_TRUE(l2d_set_param(0, "paclen", 128));
        ASSERT_TRUE(l2d_get_param(0, "paclen", v));
        EXPECT_EQ(v, 128);
        EXPECT_FALSE(l2d_set_param(0, "window", 200));   // out of range
        EXPECT_FALSE(l2d_set_param(0, "frobnicate", 1));
        EXPECT_FALSE(l2d_set_param(1, "txdelay", 40));   // no such port
        ASSERT_TRUE(l2d_get_param(0, "window", v));
        EXPECT_EQ(v, 4);
    });
    EXPECT_NE(log().find("VHF: " + tnc.path + " open"), std::string::npos);
}

TEST_F(KissTest, AnIncomingLinkOverDigipeatersCarriesALoginBothWaysAndEnds) {
    std::string connect_text, line;
    test::usertask_body = [&](const std::string& t) {
        connect_text = t;
        char buf[81];
        l2getline(buf, 80, 1);
        line = buf;
        for (int i = 0; i < 600; i++) l2putc('a' + i % 26);
        l2flush();
        l2disconnect(1);
    };
    std::string received;
    env.run([&] {
        test::EndRun end;
        link_hooks.usertask = &test::usertask_entry;
        start();
        tnc.send(ax25_frame(via2, Kind::SABM, true, true));
        Frame f;
        ASSERT_TRUE(tnc.next(Kind::UA, f));
        EXPECT_TRUE(f.pf);
        EXPECT_FALSE(f.command);
        EXPECT_EQ(call_text(f.path.dest), "N0USR");
        ASSERT_EQ(f.path.ndigi, 2);   // back the way it came
        EXPECT_EQ(call_text(f.path.digi[0]), "D2");
        EXPECT_EQ(call_text(f.path.digi[1]), "D1");
        tnc.send(ax25_frame(via2, Kind::I, true, false, 0, 0, "hello\r"));
        // 600 characters: three frames of up to 256, in the window of 4.
        int expected_ns = 0;
        while (received.size() < 600) {
            ASSERT_TRUE(tnc.next(Kind::I, f));
            EXPECT_EQ(f.ns, expected_ns++);
            EXPECT_EQ(f.nr, 1);
            EXPECT_LE(f.info.size(), 256u);
            received += f.info;
        }
        // Acknowledged, the disconnect follows; our UA ends it.
        tnc.send(ax25_frame(via2, Kind::RR, false, false, expected_ns));
        ASSERT_TRUE(tnc.next(Kind::DISC, f));
        tnc.send(ax25_frame(via2, Kind::UA, false, true));
        // The pty carries it in real time; the manual clock would run ahead.
        for (int i = 0; i < 500 && (kiss->connections() || l2chan[1].linkstate != CH_FREE); i++) {
            usleep(1000);
            wdelay(20);
        }
        EXPECT_EQ(kiss->connections(), 0u);
        EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
    });
    EXPECT_EQ(connect_text, "N0USR D2 D1");
    EXPECT_EQ(line, "hello");
    std::string want;
    for (int i = 0; i < 600; i++) want += char('a' + i % 26);
    EXPECT_EQ(received, want);
    EXPECT_NE(log().find("VHF: N0USR connected to N0BBS"), std::string::npos);
}

TEST_F(KissTest, AnOutgoingConnectGoesOutWithItsDigipeaters) {
    int result = -1;
    env.run([&] {
        test::EndRun end;
        start();
        test::spawn([&] {
            char own[16] = "n0bbs", dest[64] = "n0usr d1";
            result = makeconn(own, dest);
        }, "fwd");
        Frame f;
        ASSERT_TRUE(tnc.next(Kind::SABME, f));
        EXPECT_TRUE(f.command && f.pf);
        EXPECT_EQ(call_text(f.path.dest), "N0USR");
        EXPECT_EQ(call_text(f.path.source), "N0BBS");
        ASSERT_EQ(f.path.ndigi, 1);
        EXPECT_EQ(call_text(f.path.digi[0]), "D1");
        tnc.send(ax25_frame(ax25_path("N0BBS", "N0USR", {"D1"}), Kind::UA, false, true));
        for (int i = 0; i < 500 && result < 0; i++) {
            usleep(1000);
            wdelay(20);
        }
    });
    EXPECT_EQ(result, 1);
}

TEST_F(KissTest, FramesNotForUsGetNoAnswerAndAStrayDiscGetsDm) {
    std::vector<Frame> quiet, after_disc;
    env.run([&] {
        test::EndRun end;
        start();
        tnc.during(300);
        Frame not_yet = ax25_frame(ax25_path("N0BBS", "N0USR", {"D1"}), Kind::SABM, true, true);
        not_yet.repeated = 0;   // the digipeater has not sent it on yet
        tnc.send(not_yet);
        tnc.send(ax25_frame(ax25_path("N0OTHER", "N0USR"), Kind::SABM, true, true));
        tnc.send(ax25_frame(direct, Kind::UI, true, false, 0, 0, "beacon"));
        static const char garbage[] = "\xC0\x00\x01\x02\xC0\xC0\x00garbage that is no frame at all\xC0\xDB\xC0";
        tnc.raw(std::string(garbage, sizeof garbage - 1));
        quiet = tnc.during(2000);
        tnc.send(ax25_frame(direct, Kind::DISC, true, true));
        after_disc = tnc.during(1000);
    });
    EXPECT_TRUE(quiet.empty());
    ASSERT_EQ(after_disc.size(), 1u);
    EXPECT_EQ(after_disc[0].kind, Kind::DM);
    EXPECT_TRUE(after_disc[0].pf);
}

}  // namespace
}  // namespace tarn
