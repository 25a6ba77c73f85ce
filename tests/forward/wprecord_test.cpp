// The receiver's limits on the records of the white-pages exchange: a table
// of good and bad lines of every kind, what a good line gives, and the
// plain "On" line both ways.
#include "forward/wprecord.h"

#include <string>

#include "forwardtest.h"

namespace tarn {
namespace {

using test::TEST_NOW;

class WpRecord : public test::ForwardTest {};

// Wire time of a time that lies seconds before the test's now.
std::string ago(int64_t seconds) { return std::to_string(TEST_NOW - seconds - WP_TIMESHIFT); }

TEST_F(WpRecord, EachLimitOfTheReceiverRefusesTheWholeLine) {
    const int32_t now = int32_t(TEST_NOW);
    const std::string t = ago(3600);
    struct Case {
        std::string line;
        bool good;
    } cases[] = {
        // M: call, address, bid, time, origin, hops, "name", zip, "qth"
        {"00 M N0CALL N0BBS.#NCA.CA " "1234N0BBS " + t + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", true},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS " + ago(30 * 86400) + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS " + ago(2529000) + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", true},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS " + ago(2529001) + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M NOCALL N0BBS.#NCA.CA 1234N0BBS " + t + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL #NCA.CA 1234N0BBS " + t + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234 " + t + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS " + t + " N0BBS 0 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS 0 N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS x" + t + " N0BBS 1 \"Peter\" 94000 \"San Jose\"", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS " + t, false},
        // B: box, version, vtext, sysop, hwtype, hwaddr, time, hops
        {"00 B N0BBS.#NCA.CA 10 1.06 N0OP AX25 N0BBS-8 " + t + " 3", true},
        {"00 B N0BBS.#NCA.CA 0 1.06 N0OP AX25 N0BBS-8 " + t + " 3", false},
        {"00 B #NCA.CA 10 1.06 N0OP AX25 N0BBS-8 " + t + " 3", false},
        {"00 B N0BBS.#NCA.CA 10 1.06 N0OP AX25 N0BBS-8 0 3", false},
        {"00 B N0BBS.#NCA.CA 10 1.06 N0OP AX25 N0BBS-8 " + t + " 0", false},
        {"00 B N0BBS.#NCA.CA 10 1.06 N0OP AX25", false},
        // E: distribution, box, notice bid, erased bid, user, hops, "reason"
        {"00 E EU N0BBS 0NOTICE 2222N0BBS N0CALL 2 \"#E\"", true},
        {"00 E EU N0BBS 0NOT 2222N0BBS N0CALL 2 \"#E\"", false},
        {"00 E EU N0BBS 0NOTICE 2222 N0CALL 2 \"#E\"", false},
        {"00 E EU N0BBS 0NOTICE 2222N0BBS N0CALL 0 \"#E\"", false},
        // R: address, version, time, hops, quality
        {"00 R N0BBS.#NCA.CA 10 " + t + " 3 1000", true},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 50 1000", true},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 51 1000", false},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 0 1000", false},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 3 32767", true},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 3 32768", false},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 3 -1", false},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 3 1000 extra", false},
        {"00 R N0BBS.#NCA.CA 10 " + ago(-60) + " 3 1000", false},
        {"00 R N0BBS.#NCA.CA 0 " + t + " 3 1000", false},
        {"00 R N0BBS.#NCA.CA 10 0 3 1000", false},
        {"00 R #NCA.CA 10 " + t + " 3 1000", false},
        // Malformed in other ways: an '@' in a word, a missing field, no fields.
        {"00 R N0BBS@X 10 " + t + " 3 1000", false},
        {"00 M N0CALL N0BBS.#NCA.CA 1234N0BBS " + t + " N0BBS 1 \"Peter\" 94000 \"San @ Jose\"", false},
        {"00 R N0BBS.#NCA.CA 10 " + t + " 3", false},
        {"00 R", false},
        {"00R N0BBS.#NCA.CA 10 " + t + " 3 1000", false},
    };
    for (const Case& c : cases) {
        wprec_t r;
        wperase_t e;
        bool got = false;
        switch (c.line[3]) {
        case 'M': got = wp_parse_m(c.line.c_str(), now, r); break;
        case 'B': got = wp_parse_b(c.line.c_str(), r); break;
        case 'E': got = wp_parse_e(c.line.c_str(), e); break;
        case 'R': got = wp_parse_r(c.line.c_str(), now, r); break;
        default: got = wp_parse_r(c.line.c_str(), now, r) || wp_parse_m(c.line.c_str(), now, r); break;
        }
        EXPECT_EQ(got, c.good) << c.line;
    }
}

TEST_F(WpRecord, GoodLinesGiveTheirFields) {
    const int32_t now = int32_t(TEST_NOW);
    wprec_t r;
    ASSERT_TRUE(wp_parse_r(("12 R n0bbs.#nca.ca 10 " + ago(60) + " 3 0").c_str(), now, r));
    EXPECT_STREQ(r.address, "N0BBS.#NCA.CA");
    EXPECT_EQ(r.time, TEST_NOW - 60);
    EXPECT_EQ(r.hops, 3);
    EXPECT_EQ(r.quality, 100);   // quality 0 reads as 100
    EXPECT_EQ(r.version, 10);

    // Words are cut to their fields; a name that is empty counts as missing.
    ASSERT_TRUE(wp_parse_m(("00 M n0call N0BBS.#NCA.CA 1234N0BBS " + ago(60) +
                            " N0BBS 2 \"\" 12345678901 \"A QTH that is longer than thirty characters\"")
                               .c_str(),
                           now, r));
    EXPECT_STREQ(r.call, "N0CALL");
    EXPECT_STREQ(r.bid, "1234N0BBS");
    EXPECT_STREQ(r.name, "?");
    EXPECT_STREQ(r.zip, "12345678");
    EXPECT_STREQ(r.qth, "A QTH that is longer than thir");
    EXPECT_EQ(r.hops, 2);

    wperase_t e;
    ASSERT_TRUE(wp_parse_e("00 E EU N0BBS 0NOTICE 2222N0BBS N0CALL 2 \"#E by the author\"", e));
    EXPECT_STREQ(e.distribution, "EU");
    EXPECT_STREQ(e.noticebid, "0NOTICE");
    EXPECT_STREQ(e.erasedbid, "2222N0BBS");
    EXPECT_STREQ(e.reason, "#E by the author");

    EXPECT_EQ(wp_parse_v("D7 V 10"), 10);
    EXPECT_EQ(wp_parse_v("00 V ten"), -1);
    EXPECT_EQ(wp_parse_v("00 V"), -1);
}

TEST_F(WpRecord, PlainLineBothWays) {
    const int32_t now = int32_t(TEST_NOW);
    wprec_t r;
    wprec_clear(r);
    std::strcpy(r.call, "N0CALL");
    std::strcpy(r.address, "N0BBS.#NCA.CA.USA.NOAM");
    std::strcpy(r.name, "Anna Lena");
    std::strcpy(r.qth, "San Jose");
    std::strcpy(r.zip, "95110");
    r.time = int32_t(TEST_NOW);   // 2026-07-02 UTC
    char line[200];
    ASSERT_GT(wp_format_on(line, sizeof line, r), 0);
    EXPECT_STREQ(line, "On 260702 N0CALL/U @ N0BBS.#NCA.CA.USA.NOAM zip 95110 Anna-Lena San-Jose\n");

    wprec_t back;
    ASSERT_TRUE(wp_parse_on("On 260702 N0CALL/U @ N0BBS.#NCA.CA.USA.NOAM zip 95110 Anna-Lena San-Jose", now, back));
    EXPECT_STREQ(back.call, "N0CALL");
    EXPECT_STREQ(back.address, "N0BBS.#NCA.CA.USA.NOAM");
    EXPECT_STREQ(back.zip, "95110");
    EXPECT_STREQ(back.name, "Anna-Lena");
    EXPECT_STREQ(back.qth, "San-Jose");
    EXPECT_EQ(back.time, parseyymmdd("260702"));

    // Without "zip" the three texts are missing.
    ASSERT_TRUE(wp_parse_on("On 260702 N0CALL/U @ N0BBS", now, back));
    EXPECT_STREQ(back.zip, "?");
    EXPECT_STREQ(back.name, "?");
    EXPECT_STREQ(back.qth, "?");

    for (const char* bad : {
             "On 250101 N0CALL/U @ N0BBS zip 1 A B",     // older than the limit
             "On 2607021 N0CALL/U @ N0BBS zip 1 A B",    // date of seven characters
             "On 261399 N0CALL/U @ N0BBS zip 1 A B",     // no date
             "On 260702 N0CALL @ N0BBS zip 1 A B",       // no "/U"
             "On 260702 NOCALL/U @ N0BBS zip 1 A B",     // no call
             "On 260702 N0CALL/U N0BBS zip 1 A B",       // no "@ "
             "On 260702 N0CALL/U @ #NCA zip 1 A B",      // no mailbox address
             "Of 260702 N0CALL/U @ N0BBS zip 1 A B",
             "On",
         })
        EXPECT_FALSE(wp_parse_on(bad, now, back)) << bad;
}

}  // namespace
}  // namespace tarn
