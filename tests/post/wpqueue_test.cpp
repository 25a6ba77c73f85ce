// Lines for the white-pages partners: the checksum of routing-protocol
// lines, the partners add_emfile picks by the routing of a pseudo-address
// (configured, not excluded, not already named in the line), and the E
// record of wp_eline.
#include "post/wpqueue.h"

#include <sys/stat.h>

#include "post/queue.h"
#include "forward/forwardtest.h"

namespace tarn {
namespace {

// N0AAA takes both kinds, N0BBB only the system messages, N0CCC only the
// routing-protocol lines, N0DDD neither; DUMMY is a placeholder, no partner.
const char FWD[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       $WP THEBOX EU\n"
    "N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA n0bbb\n"
    "       THEBOX\n"
    "N0CCC  AAAAAAAAAAAAAAAAAAAAAAAA n0ccc\n"
    "       $WP\n"
    "N0DDD  AAAAAAAAAAAAAAAAAAAAAAAA n0ddd\n"
    "       EU\n"
    "DUMMY  -                        file\n"
    "       $WP THEBOX\n";

class WpQueue : public test::ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        home.write("fwd.trn", FWD);
        ::mkdir((home.path() + "/trace").c_str(), 0755);
    }
    std::string file(const char* name) { return home.exists(name) ? home.read(name) : ""; }
};

TEST(WpChecksum, WrittenOverTheFirstTwoBlanks) {
    struct Case {
        const char* line;
        const char* expect;   // null: refused, the line stays
    } cases[] = {
        {"   V 10", "D7 V 10"},
        {"   E EU N0BOX 0NOTICE 2222DB0BOX N0CALL 2 \"#E\"", "F7 E EU N0BOX 0NOTICE 2222DB0BOX N0CALL 2 \"#E\""},
        // The line end is not summed.
        {"   V 10\n", "D7 V 10\n"},
        {"  V 10", nullptr},
        {"   10", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char line[80];
        std::snprintf(line, sizeof line, "%s", c.line);
        EXPECT_EQ(wp_checksum(line), c.expect != nullptr) << c.line;
        EXPECT_STREQ(line, c.expect ? c.expect : c.line);
    }
    char buffer[16];
    EXPECT_EQ(wp_format(buffer, sizeof buffer, "   V %d", 10), 7);
    EXPECT_STREQ(buffer, "D7 V 10");
    EXPECT_EQ(wp_format(buffer, sizeof buffer, "   R %s", "TOO.LONG.FOR.THE.BUFFER"), -1);
    EXPECT_STREQ(buffer, "");
}

TEST_F(WpQueue, LineGoesToThePartnersOfItsPseudoAddress) {
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        std::strcpy(ts.atbbs, "DL.EU");
        std::strcpy(ts.fwdlist, "N0DDD ");
        EXPECT_EQ(add_emfile("E @ THEBOX < N0BOX $0NOTICE 2222DB0BOX", "", 'm', 'E', "THEBOX"), 2);
        // The excluded call, and a partner the line already names, are passed over.
        EXPECT_EQ(add_emfile("E @ THEBOX < N0BOX $0SECOND 3333DB0BOX", "N0BBB", 'm', 'E', "THEBOX"), 1);
        EXPECT_EQ(add_emfile("R N0AAA 10 1783000000 2 100", "", 'w', 'R', "$WP"), 1);
        // The message's own fields are kept.
        EXPECT_STREQ(ts.atbbs, "DL.EU");
        EXPECT_STREQ(ts.fwdlist, "N0DDD ");
    }, "N0CALL");
    EXPECT_EQ(file("fwd/m_n0aaa.trn"),
              "E @ THEBOX < N0BOX $0NOTICE 2222DB0BOX\nE @ THEBOX < N0BOX $0SECOND 3333DB0BOX\n");
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "E @ THEBOX < N0BOX $0NOTICE 2222DB0BOX\n");
    EXPECT_EQ(file("fwd/w_n0ccc.trn"), "R N0AAA 10 1783000000 2 100\n");
    EXPECT_EQ(file("fwd/w_n0aaa.trn"), "");
    EXPECT_FALSE(home.exists("fwd/m_n0ccc.trn"));
    EXPECT_FALSE(home.exists("fwd/m_n0ddd.trn"));
    EXPECT_FALSE(home.exists("fwd/m_dummy.trn"));
    EXPECT_FALSE(home.exists("fwd/w_dummy.trn"));
}

TEST_F(WpQueue, EraseRecordWithOneHopMoreAndItsChecksum) {
    in_task([&](taskstate_t&) {
        initfwdlist();
        wp_eline("EU", "N0BOX", "0NOTICE", "2222DB0BOX", "N0CALL", 1, "#E");
    }, "N0CCC");
    // N0CCC delivered it: only N0AAA gets it.
    EXPECT_EQ(file("fwd/w_n0aaa.trn"), "F7 E EU N0BOX 0NOTICE 2222DB0BOX N0CALL 2 \"#E\"\n");
    EXPECT_FALSE(home.exists("fwd/w_n0ccc.trn"));
    EXPECT_FALSE(home.exists("fwd/m_n0aaa.trn"));
}

}  // namespace
}  // namespace tarn
