// The outgoing forward on the loopback link: the connect along a path with
// a node step, the SSIDs of consecutive connections, a node that reports a
// failure, and the "no link" record after the fourth failed attempt. The
// remote station plays the node and the partner mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "forward/fwdconnect.h"
#include "forward/fwdtask.h"
#include "link/linktest.h"
#include "users/langtext.h"

namespace tarn {
namespace {

struct Station {
    test::Remote& remote;
    std::string node_answer;       // the node's report to "C N0FWD-8"
    std::vector<std::string> heard;
    std::string own;               // the call the mailbox connected from
    bool done = false;

    // Answers one connect to N0DIGI-1, then plays node and partner.
    void run() {
        int h = 0;
        for (int t = 0; t < 200 && !h; t++) {
            h = remote.answer("N0DIGI-1");
            if (!h) wdelay(50);
        }
        if (!h) return;
        l2frame_t f{};
        l2peer_t p;
        remote.d.info(h, f, p);
        own = std::string(f.dest.call, 6);
        while (!own.empty() && own.back() == ' ') own.pop_back();
        if (f.dest.ssid & 0x0F) own += "-" + std::to_string(f.dest.ssid & 0x0F);
        std::string pending;
        for (int idle = 0; idle < 400 && remote.up(h); idle++) {
            pending += remote.read(h);
            size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                std::string line = pending.substr(0, cr);
                pending.erase(0, cr + 1);
                heard.push_back(line);
                idle = 0;
                react(h, line);
            }
            wdelay(100);
        }
        remote.d.disconnect(h);
        wdelay(500);
        remote.d.release(h);
        done = true;
    }

    void react(int h, const std::string& line) {
        if (line == "C N0FWD-8") {
            remote.send(h, node_answer + "\r");
            if (node_answer.find("CONNECTED TO") != std::string::npos) remote.send(h, "[TST-1.00-AHM$]\r>\r");
        } else if (line.rfind("[Tarnmail-", 0) == 0) {
            remote.send(h, ">\r");
        } else if (line == "F>") {
            remote.send(h, "***done\r");
        }
    }
};

class FwdConnect : public test::LinkTest {
protected:
    FwdConnect() {
        home.write("fwd.trn", "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0digi-1 / n0fwd-8\n       N0FWD\n");
        mkdir("fwd", 0755);
        mkdir("fwd/wlog", 0755);
        std::strcpy(boxparams.boxcall, "N0BBS");
        boxparams.fwdssid = 8;
        boxparams.fwdtimeout = 5;
        boxparams.disable = 0;
        fwdconfig_reset();
    }
    ~FwdConnect() override { fwdconfig_reset(); }

    // One forward to N0FWD against a station whose node answers so.
    Station forward(const std::string& node_answer) {
        Station s{remote, node_answer, {}, {}, false};
        env.run([&] {
            if (!l2present) start_link();
            if (!fwdtab.partners) initfwdlist();
            test::spawn([&] { s.run(); }, "station");
            test::spawn([&] {
                char call[] = "N0FWD";
                fwdsend(call);
            }, "fwd", TF_MAILBOX);
        });
        return s;
    }
};

TEST_F(FwdConnect, PathStepAndAlternatingSsids) {
    std::vector<std::string> owns;
    for (int i = 0; i < 3; i++) {
        Station s = forward("*** CONNECTED TO N0FWD-8");
        owns.push_back(s.own);
        if (i == 0) {
            ASSERT_GE(s.heard.size(), 3u) << log();
            EXPECT_EQ(s.heard[0], "C N0FWD-8");
            EXPECT_EQ(s.heard[1], "[Tarnmail-1.06b58-AHM$]");
            EXPECT_EQ(s.heard.back(), "F>");
        }
    }
    EXPECT_EQ(owns, (std::vector<std::string>{"N0BBS-8", "N0BBS-9", "N0BBS-8"}));
    EXPECT_EQ(fwdtab.partners[0].connfail, 0);
    EXPECT_EQ(fwdtab.partners[0].outcount, 3);
    EXPECT_EQ(count("fwdsend: N0FWD (N0BBS-8 > N0DIGI-1)"), 2) << log();
}

TEST_F(FwdConnect, NodeFailureEndsTheForwardAndTheFourthMakesANoLinkRecord) {
    for (int i = 1; i <= 5; i++) {
        Station s = forward("*** BUSY from N0FWD-8");
        ASSERT_FALSE(s.heard.empty());
        EXPECT_EQ(s.heard.size(), 1u) << s.heard.back();   // only the node command: no identifier
        EXPECT_EQ(fwdtab.partners[0].connfail, i);
        EXPECT_EQ(fwdtab.partners[0].linkok, 0);
    }
    EXPECT_EQ(count("'BUSY' detected"), 5);
    std::string r = home.read("fwd/wlog/r_n0fwd.trn");
    size_t first = r.find("NO LINK");
    ASSERT_NE(first, std::string::npos) << r;
    EXPECT_EQ(r.find("NO LINK", first + 1), std::string::npos) << r;
    // The partner and this mailbox by its call (the connect call has an SSID).
    EXPECT_EQ(r.substr(0, 16), "M N0FWD  N0BBS  ") << r;
}

}  // namespace
}  // namespace tarn
