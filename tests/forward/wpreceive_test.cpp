// Reading a received update message: every record kind with its limits,
// what passes on to the other partners, the stop at an unknown version,
// malformed lines skipped without harm, the plain format, and the messages
// that are no update message at all.
#include "forward/wpreceive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "forward/fwdtask.h"
#include "post/wpqueue.h"
#include "forward/wpsend.h"
#include "forward/wprecord.h"
#include "forwardtest.h"
#include "store/bid.h"
#include "util/textscan.h"
#include "connection/user.h"

namespace tarn {
namespace {

using test::TEST_NOW;

// N0AAA sends the update message; N0BBB gets what is passed on.
const char FWD[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       $WP $EM\n"
    "N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA n0bbb\n"
    "       $WP $EM\n";

// The six lines of a message file before its text.
const char HEADER[] =
    "N0AAA  > W        1782990000 01234567 W        WPROT Update\n"
    "........\n"
    "Read:\n"
    "WPROT Update\n"
    "R:260702/1346z @:N0AAA.#NCA.CA.USA.NOAM\n"
    "\n";

std::string wire(int64_t ago) { return std::to_string(TEST_NOW - ago - WP_TIMESHIFT); }

class WpReceive : public test::ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        home.write("fwd.trn", FWD);
        for (const char* d : {"trace", "temp", "fwd", "fwd/wlog"}) ::mkdir((home.path() + "/" + d).c_str(), 0755);
        biddb_reset();
        settings_hooks.propagate = &wp_mline;
    }
    void TearDown() override {
        settings_hooks = settings_hooks_t{};
        biddb_reset();
        ForwardTest::TearDown();
    }
    std::string file(const char* name) { return home.exists(name) ? home.read(name) : ""; }

    // Saves text as the message just stored and runs the scan in a task of
    // login with the given forward mode and routing-protocol feature.
    int scan(const std::string& text, const char* dest, const char* login, int fwdmode, bool w,
             const std::function<void(taskstate_t&)>& before = nullptr) {
        home.write("msg.txt", HEADER + text);
        int result = -1;
        in_task([&](taskstate_t& ts) {
            initfwdlist();
            bidinit();
            std::strcpy(ts.dest, dest);
            std::strcpy(ts.storedest, dest);
            std::strcpy(ts.sender, login);
            if (fwdmode == 1) std::strcpy(ts.rxfrom, login);
            std::strcpy(ts.uplink, fwdmode == 1 ? "TCP" : "Console");
            std::strcpy(ts.mailpath, "msg.txt");
            if (w) ts.opts |= feature('W');
            if (before) before(ts);
            result = scan_wp();
        }, login, fwdmode);
        return result;
    }

    static void known_mailboxes(std::initializer_list<const char*> addresses) {
        hadr_t rec;
        for (const char* a : addresses) ASSERT_NE(hadr_lookup(a, rec, 1), 0u) << a;
    }

    user_t user(const char* call) {
        user_t u{};
        in_task([&](taskstate_t&) { loaduser(call, u, 0); });
        return u;
    }
};

TEST_F(WpReceive, RoutingMessageAppliesGoodRecordsAndPassesThemOn) {
    const std::string t = wire(3600);
    const std::string text =
        "D7 V 10\n"
        "00 R N0XYZ.#SCA.CA.USA.NOAM 10 " + t + " 3 1000\n"   // passed on with 4 hops and 1200
        "00 R N0QA 10 " + t + " 51 1000\n"                    // too many hops
        "00 R N0QB 10 " + t + " 3 32768\n"                    // quality too high
        "00 R N0QC 10 " + t + " 3 1000 more\n"                // text after the quality
        "00 R N0QD 10 " + t + " 1 0\n"                        // quality 0 reads as 100
        "00 M N0CALL N0ABC.#NCA.CA.USA.NOAM 12345N0ABC " + t + " N0ABC 1 \"Peter\" 95110 \"San Jose\"\n"
        "00 M N0OLD N0ABC.#NCA.CA.USA.NOAM 12355N0ABC " + wire(30 * 86400) + " N0ABC 1 \"Old\" 1 \"X\"\n"
        "xx\n"
        "00 Q an unknown kind of record line\n"
        "00 M N0CALL\n"
        "00 R N0QE 10 " + std::string(300, '9') + " 3 1000\n"  // overlong
        "00 E EU N0BBS 0NOTICE 2222N0BBS N0CALL 2 \"#E\"\n"
        "00 V 11\n"
        "00 R N0QF 10 " + t + " 3 1000\n";                    // after the unknown version
    known_mailboxes({"N0XYZ.#SCA.CA.USA.NOAM", "N0QA", "N0QB", "N0QC", "N0QD", "N0QE", "N0QF", "N0ABC.#NCA.CA.USA.NOAM"});
    EXPECT_EQ(scan(text, "W", "N0AAA", 1, true), 1);

    std::string w = file("fwd/w_n0bbb.trn");
    EXPECT_NE(w.find(" R N0XYZ.#SCA.CA.USA.NOAM 10 " + t + " 4 1200\n"), std::string::npos) << w;
    EXPECT_NE(w.find(" R N0QD 10 " + t + " 2 100\n"), std::string::npos) << w;
    for (const char* dropped : {"N0QA", "N0QB", "N0QC", "N0QE", "N0QF"}) {
        EXPECT_EQ(w.find(dropped), std::string::npos) << dropped;
        std::string log = std::string("fwd/wlog/r_") + dropped + ".trn";
        for (char& c : log) c = ascii_tolower(c);
        EXPECT_FALSE(home.exists(log)) << dropped;
    }
    // The routing log of an accepted record: what came, then the database's line.
    std::string log = file("fwd/wlog/r_n0xyz.trn");
    EXPECT_EQ(log.substr(0, 2), "G ") << log;
    EXPECT_NE(log.find("\nR N0XYZ. N0AAA "), std::string::npos) << log;
    EXPECT_NE(log.find(" UPDATE HADR\n"), std::string::npos) << log;

    // The fresh home mailbox is taken and passed on; the old one is not.
    user_t u = user("N0CALL");
    EXPECT_STREQ(u.mybbs, "N0ABC.#NCA.CA.USA.NOAM");
    EXPECT_EQ(int32_t(u.mybbstime), TEST_NOW - 3600);
    EXPECT_STREQ(u.name, "Peter");
    EXPECT_NE(w.find(" M N0CALL N0ABC.#NCA.CA.USA.NOAM 12345N0ABC "), std::string::npos) << w;
    EXPECT_EQ(user("N0OLD").mybbs[0], 0);
    EXPECT_EQ(w.find("N0OLD"), std::string::npos);

    // The erase notice is registered and passed on both ways.
    EXPECT_NE(w.find(" E EU N0BBS 0NOTICE 2222N0BBS N0CALL 3 \"#E\"\n"), std::string::npos) << w;
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "M @ THEBOX < N0CALL $12345N0ABC N0ABC.#NCA.CA.USA.NOAM " + t +
                                           "\nE @ EU < N0BBS $0NOTICE 2222N0BBS\n");
    in_task([&](taskstate_t&) {
        bidinit();
        const char* f = bid_known("0NOTICE");
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f, "E/M");
    });
    // Nothing goes back to the partner it came from.
    EXPECT_EQ(file("fwd/w_n0aaa.trn"), "");
}

TEST_F(WpReceive, RoutingRecordSwitchesThePartnerToFullRouting) {
    known_mailboxes({"N0XYZ.#SCA.CA.USA.NOAM"});
    const std::string text = "00 R N0XYZ.#SCA.CA.USA.NOAM 10 " + wire(60) + " 2 500\n";
    struct Case {
        int soft;
        uint16_t wprouting;
    } cases[] = {{SOFT_TARNMAIL, 1}, {SOFT_DP, 0}};
    for (const Case& c : cases) {
        scan(text, "W", "N0AAA", 1, true, [&](taskstate_t&) { fwdtask().softtype = c.soft; });
        EXPECT_EQ(fwdtab.partners[fwd_index("N0AAA")].wprouting, c.wprouting) << c.soft;
    }
}

TEST_F(WpReceive, PlainMessageSetsHomeMailboxADayOlder) {
    const std::string text =
        "On 260702 N0PLN/U @ N0ABC.#NCA.CA.USA.NOAM zip 95110 Anna-Lena San-Jose\n"
        "On 260702 N0NOP/U N0ABC\n"
        "a line that is no record at all\n";
    EXPECT_EQ(scan(text, "WP", "N0USR", 1, false), 1);   // a partner without W
    user_t u = user("N0PLN");
    EXPECT_STREQ(u.mybbs, "N0ABC.#NCA.CA.USA.NOAM");
    EXPECT_EQ(int32_t(u.mybbstime), parseyymmdd("260702") - 86400);
    EXPECT_STREQ(u.name, "Anna-Lena");
    EXPECT_STREQ(u.qth, "San-Jose");
    EXPECT_EQ(user("N0NOP").mybbs[0], 0);
    // Passed on with a BID of this mailbox, origin "WP".
    std::string w = file("fwd/w_n0bbb.trn");
    EXPECT_NE(w.find(" M N0PLN N0ABC.#NCA.CA.USA.NOAM "), std::string::npos) << w;
    EXPECT_NE(w.find(" WP 3 \"Anna-Lena\" 95110 \"San-Jose\"\n"), std::string::npos) << w;
}

TEST_F(WpReceive, OtherMessagesAreLeftAlone) {
    const std::string text = "On 260702 N0PLN/U @ N0ABC.#NCA.CA.USA.NOAM zip 95110 A B\n"
                             "00 M N0PLN N0ABC.#NCA.CA.USA.NOAM 12345N0ABC " + wire(60) + " N0ABC 1 \"A\" 1 \"B\"\n";
    struct Case {
        const char* dest;
        const char* login;
        int fwdmode;
        bool w;
        const char* atbbs;
    } cases[] = {
        {"W", "N0AAA", 1, false, ""},           // routing protocol from a partner without 'W'
        {"W", "N0USR", 0, true, ""},            // a user whose options hold a W
        {"WP", "N0AAA", 1, true, ""},           // plain from a partner that speaks the protocol
        {"WP", "N0USR", 0, false, "N0XYZ"},     // on its way elsewhere
        {"ALL", "N0USR", 0, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(text, c.dest, c.login, c.fwdmode, c.w,
                       [&](taskstate_t& ts) { std::strcpy(ts.atbbs, c.atbbs); }),
                  0)
            << c.dest << " " << c.login;
        EXPECT_EQ(user("N0PLN").mybbs[0], 0) << c.dest << " " << c.login;
    }
    EXPECT_EQ(file("fwd/w_n0bbb.trn"), "");
}

TEST_F(WpReceive, EraseNoticeThisTaskIsReceivingIsStillPassedOn) {
    // A system message "E" is handed over while its BID is in the task's
    // own incoming slot.
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        bidinit();
        std::strcpy(ts.incomingbid[0], "0NOTICE");
        ASSERT_EQ(bid_intmp("0NOTICE"), 1);
        EXPECT_EQ(remerase("THEBOX", "0NOTICE", "N0BBS", "2222N0BBS", "N0AAA", "?", 0, ""), 0);
        EXPECT_NE(bid_known("0NOTICE"), nullptr);
        ts.incomingbid[0][0] = 0;
    }, "N0AAA", 1);
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "E @ THEBOX < N0BBS $0NOTICE 2222N0BBS\n");
    EXPECT_EQ(file("fwd/w_n0bbb.trn").substr(2), " E THEBOX N0BBS 0NOTICE 2222N0BBS ? 1 \"\"\n");
}

}  // namespace
}  // namespace tarn
