// Passing white-pages and routing records on, and the update message of a
// partner: the queued lines byte for byte with their checksums, the growth
// of a routing record's quality, the two formats of the update message and
// when it may go out.
#include "forward/wpsend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "forward/fwdquality.h"
#include "post/queue.h"
#include "post/wpqueue.h"
#include "forward/fwdtask.h"
#include "forwardtest.h"
#include "kernel/sharedfile.h"

namespace tarn {
namespace {

using test::TEST_NOW;

// N0AAA speaks the routing protocol, N0BBB takes the plain format, N0CCC
// only takes the system messages.
const char FWD[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       $WP $EM\n"
    "N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA n0bbb\n"
    "       $WP $EM\n"
    "N0CCC  AAAAAAAAAAAAAAAAAAAAAAAA n0ccc\n"
    "       $EM\n";

std::string imported;      // the import file handed to the import task
int imports = 0;

class WpSend : public test::ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        home.write("fwd.trn", FWD);
        for (const char* d : {"trace", "temp", "fwd", "fwd/wlog"}) ::mkdir((home.path() + "/" + d).c_str(), 0755);
        std::strcpy(boxparams.mycall[1], "N0BOX-1");
        boxparams.mycalls = 2;
        wpsend_reset();
        imported.clear();
        imports = 0;
        wpsend_hooks.startimport = [](const char* path) {
            imported.clear();
            if (FILE* f = s_fopen(path, "srt")) {
                for (int c; (c = std::fgetc(f)) != EOF;) imported += char(c);
                s_fclose(f);
            }
            imports++;
            return 1;
        };
    }
    void TearDown() override {
        wpsend_hooks = wpsend_hooks_t{};
        ForwardTest::TearDown();
    }
    std::string file(const char* name) { return home.exists(name) ? home.read(name) : ""; }
    void rm(const char* name) { ::unlink((home.path() + "/" + name).c_str()); }

    // Runs body as the forward task of partner; with w the partner
    // announced the routing protocol.
    void as_partner(const char* partner, bool w, const std::function<void(taskstate_t&)>& body) {
        in_task([&](taskstate_t& ts) {
            initfwdlist();
            if (w) ts.opts |= feature('W');
            body(ts);
        }, partner, 1);
    }
};

// An M line as the queue holds it (address, wire time a minute ago).
std::string mline(const char* call, const char* address) {
    char line[WP_LINEMAX + 1];
    wp_format(line, sizeof line, "   M %s %s 1234N0BOX %ld N0BOX 2 \"Peter\" 95110 \"San Jose\"", call, address,
              long(TEST_NOW - 60 - WP_TIMESHIFT));
    return line;
}

TEST_F(WpSend, HomeMailboxGoesOutAsSystemMessageAndMLine) {
    as_partner("N0AAA", true, [&](taskstate_t&) {
        wpmybbs_t r{};
        std::strcpy(r.call, "N0CALL");
        std::strcpy(r.bid, "1234N0BOX");
        std::strcpy(r.address, "N0BBS.#NCA.CA.USA.NOAM");
        std::strcpy(r.origin, "N0CALL");
        std::strcpy(r.name, "Peter");
        std::strcpy(r.zip, "95110");
        std::strcpy(r.qth, "San Jose");
        r.hops = 1;
        r.time = int32_t(TEST_NOW);
        wp_mline(r);
    });
    const std::string m = "M @ THEBOX < N0CALL $1234N0BOX N0BBS.#NCA.CA.USA.NOAM 1782982000\n";
    const std::string w = "FE M N0CALL N0BBS.#NCA.CA.USA.NOAM 1234N0BOX 1782982000 N0CALL 2 \"Peter\" 95110 \"San Jose\"\n";
    // The partner it came from (the login call) gets neither.
    EXPECT_EQ(file("fwd/m_n0aaa.trn"), "");
    EXPECT_EQ(file("fwd/w_n0aaa.trn"), "");
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), m);
    EXPECT_EQ(file("fwd/w_n0bbb.trn"), w);
    EXPECT_EQ(file("fwd/m_n0ccc.trn"), m);
    EXPECT_EQ(file("fwd/w_n0ccc.trn"), "");
}

TEST_F(WpSend, RoutingRecordGrowsItsQualityWithEveryHop) {
    struct Case {
        int hops;
        int32_t quality;
        const char* queued;   // what N0BBB gets
    } cases[] = {
        {3, 1000, "21 R N0XYZ.#SCA.CA.USA.NOAM 10 1782981000 4 1200"},
        // One hop: the partner's own measurement, passed on unchanged.
        {1, 1000, "1D R N0XYZ.#SCA.CA.USA.NOAM 10 1782981000 2 1000"},
    };
    for (const Case& c : cases) {
        rm("fwd/w_n0bbb.trn");
        rm("hadr4.trn");
        rm("hadrhash.trn");
        hadr_reset();
        as_partner("N0AAA", true, [&](taskstate_t&) {
            hadr_t rec;
            ASSERT_NE(hadr_lookup("N0XYZ.#SCA.CA.USA.NOAM", rec, 1), 0u);
            EXPECT_STREQ(wp_rline_fields("N0XYZ.#SCA.CA.USA.NOAM", 10, int32_t(TEST_NOW - 1000), c.hops, c.quality),
                         c.queued);
            // The address database took the route from the partner.
            ASSERT_NE(hadr_lookup("N0XYZ", rec, 0), 0u);
            EXPECT_STREQ(rec.wprotcall, "N0AAA");
            EXPECT_EQ(rec.wprothops, c.hops);
        });
        EXPECT_EQ(file("fwd/w_n0bbb.trn"), std::string(c.queued) + "\n") << c.hops;
        EXPECT_EQ(file("fwd/w_n0aaa.trn"), "");
    }
    // A record the address database refuses (an older one, an unknown
    // mailbox) goes nowhere.
    rm("fwd/w_n0bbb.trn");
    as_partner("N0AAA", true, [&](taskstate_t&) {
        EXPECT_STREQ(wp_rline_fields("N0XYZ", 10, int32_t(TEST_NOW - 5000), 3, 1000), "");
        EXPECT_STREQ(wp_rline_fields("N0QQQ", 10, int32_t(TEST_NOW - 10), 3, 1000), "");
    });
    EXPECT_EQ(file("fwd/w_n0bbb.trn"), "");
}

TEST_F(WpSend, QualityMeasurementLogsItsRoutingRecordOnTheCLine) {
    // The record goes to the address database, which logs it on the line
    // that "C " begins: after the measurement's M, A and N lines, one C
    // line with the record, whether the database takes it (N0XYZ) or not
    // (N0QQQ, unknown to it).
    fwdquality_hooks.rline = &wp_rline_fields;
    struct Case {
        const char* partner;
        const char* after_record;
    };
    const Case cases[] = {{"N0QQQ", "\n"}, {"N0XYZ", " UPDATE HADR\n"}};
    for (const Case& c : cases) {
        int32_t measured = 0;
        as_partner("N0AAA", true, [&](taskstate_t&) {
            hadr_t rec;
            if (std::strcmp(c.partner, "N0XYZ") == 0) {
                ASSERT_NE(hadr_lookup("N0XYZ.#SCA.CA.USA.NOAM", rec, 1), 0u);
            }
            fwdpartner_t p{};
            std::strcpy(p.call, c.partner);
            p.quality = QUALITY_NONE;
            fwd_quality(p, 2000, 10);
            EXPECT_EQ(p.qualsent, p.qualtime);
            measured = p.qualtime;
        });
        std::string call = c.partner;
        for (char& ch : call) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const std::string log = file(("fwd/wlog/r_" + call + ".trn").c_str());
        std::vector<char> kinds;
        for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) kinds.push_back(log[at]);
        EXPECT_EQ(kinds, (std::vector<char>{'M', 'A', 'N', 'C'})) << log;
        char record[120];
        std::snprintf(record, sizeof record, "C %-6.6s N0AAA  %s (%ld) 10 1   500  %s", c.partner,
                      timestr(measured, 12), long(measured), c.after_record);
        EXPECT_EQ(log.substr(log.rfind("\nC ") + 1), record) << log;
    }
    fwdquality_hooks = fwdquality_hooks_t{};
}

TEST_F(WpSend, PlainPartnerGetsOnlyHomeMailboxesWithACompleteAddress) {
    as_partner("N0BBB", false, [&](taskstate_t&) {
        hadr_t rec;
        ASSERT_NE(hadr_lookup("N0ABC.#NCA.CA.USA.NOAM", rec, 1), 0u);
        home.write("fwd/w_n0bbb.trn",
                   mline("N0CALL", "N0ABC") + "\n" +          // completed from the address database
                   mline("N0DEF", "N0XYZ") + "\n" +           // unknown: no '.' after completion
                   mline("N0GHI", "N0QRS.#SCA.CA") + "\n" +   // has its '.'
                   "21 R N0XYZ.#SCA.CA.USA.NOAM 10 1782981000 4 1200\n"
                   "D7 V 10\n"
                   "00 E EU N0BBS 0NOTICE 2222N0BBS N0CALL 2 \"#E\"\n"
                   "00 M N0JKL N0QRS.#SCA.CA 12 1782982000 N0BOX 2 \"Short bid\" 1 \"X\"\n");
        home.write("fwd/m_n0bbb.trn", "M @ THEBOX < N0CALL $1234N0BOX N0ABC 1782982000\n");
        EXPECT_TRUE(gen_wpmail("N0BBB"));
        EXPECT_EQ(fwdtab.partners[fwd_index("N0BBB")].lastwpmail, TEST_NOW);
    });
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(imported,
              "SP WP@N0BBB\nWP Update\n"
              "On 260702 N0CALL/U @ N0ABC.#NCA.CA.USA.NOAM zip 95110 Peter San-Jose\n"
              "On 260702 N0GHI/U @ N0QRS.#SCA.CA zip 95110 Peter San-Jose\n"
              "\nnnnn\nimpdel\n");
    // Both queues are gone; the partner's own queue never got the own R record.
    EXPECT_FALSE(home.exists("fwd/w_n0bbb.trn"));
    EXPECT_FALSE(home.exists("fwd/m_n0bbb.trn"));
}

TEST_F(WpSend, RoutingPartnerGetsVersionOwnRecordAndTheQueuedLines) {
    const std::string own_r = "R N0BOX 10 1782982000 3 900\n";   // names this mailbox
    const std::string other_r = "R N0XYZ.#SCA.CA.USA.NOAM 10 1782981000 4 1200\n";
    struct Case {
        int wprouting;
        bool other_copied;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        imported.clear();
        wpsend_reset();
        rm("fwd/w_n0bbb.trn");
        as_partner("N0AAA", true, [&](taskstate_t&) {
            fwdtab.partners[fwd_index("N0AAA")].wprouting = uint16_t(c.wprouting);
            home.write("fwd/w_n0aaa.trn", "12 " + own_r + "34 " + other_r + mline("N0CALL", "N0ABC") + "\nshort line\n");
            EXPECT_TRUE(gen_wpmail("N0AAA"));
        });
        std::string expect = "SP W@N0AAA #4\nWPROT Update\nD7 V 10\n"
                             "97 B N0BOX.#NCA.CA.USA.NOAM 10 0 N0OP AX25 N0BOX-1 1782982000 1\n12 " + own_r;
        if (c.other_copied) expect += "34 " + other_r;
        expect += mline("N0CALL", "N0ABC") + "\n\nnnnn\nimpdel\n";
        EXPECT_EQ(imported, expect) << c.wprouting;
        // The own R record went to the other routing partner.
        EXPECT_EQ(file("fwd/w_n0bbb.trn"), "20 R N0BOX 10 1782982000 1 0\n");
    }
}

TEST_F(WpSend, UpdateMessageWaitsForMoreLinesUnlessFiftyOneAreQueued) {
    auto queue = [&](int n) {
        std::string text;
        for (int i = 0; i < n; i++) text += mline("N0CALL", "N0QRS.#SCA.CA") + "\n";
        home.write("fwd/w_n0bbb.trn", text);
    };
    struct Step {
        int wprouting;
        int64_t after;    // seconds since the last update message
        int lines;
        bool sent;
    } steps[] = {
        {0, 0, 10, true},   // the first one: no update message so far
        {0, 299, 10, false}, {0, 1, 10, true},
        {0, 10, 51, true},  {0, 10, 50, false},
        {1, 1780, 10, false}, {1, 10, 10, true},
    };
    as_partner("N0BBB", false, [&](taskstate_t&) {
        fwdpartner_t& p = fwdtab.partners[fwd_index("N0BBB")];
        for (const Step& s : steps) {
            p.wprouting = uint16_t(s.wprouting);
            advance(s.after);
            queue(s.lines);
            imports = 0;
            EXPECT_EQ(gen_wpmail("N0BBB"), s.sent) << s.after << " " << s.lines;
            EXPECT_EQ(imports, s.sent ? 1 : 0);
            // What waits stays queued.
            EXPECT_EQ(home.exists("fwd/w_n0bbb.trn"), !s.sent);
        }
        // Nothing while the purge or reorganisation holds its lock.
        advance(2000);
        queue(60);
        ASSERT_TRUE(lock_set("purgereorg"));
        EXPECT_FALSE(gen_wpmail("N0BBB"));
        lock_clr("purgereorg");
        EXPECT_TRUE(gen_wpmail("N0BBB"));
        // An oversized queue is thrown away.
        advance(2000);
        std::string big;
        while (big.size() <= size_t(WP_QUEUE_MAXSIZE)) big += mline("N0CALL", "N0QRS.#SCA.CA") + "\n";
        home.write("fwd/w_n0bbb.trn", big);
        EXPECT_FALSE(gen_wpmail("N0BBB"));
        EXPECT_FALSE(home.exists("fwd/w_n0bbb.trn"));
    });
}

}  // namespace
}  // namespace tarn
