// Erase notices received from other mailboxes on the small store of the
// reading tests: a new notice is registered and passed on, a known one only
// erases; the erased bulletin is found through the BID database.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "post/fwdconfig.h"
#include "forward/wpreceive.h"
#include "kernel/boxparams.h"
#include "store/bid.h"
#include "store/checklist.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/readfixture.h"

namespace tarn {
namespace {

using namespace test;

const char* const INDEX = "info/all/test/list.trn";

// N0AAA delivers the notices; N0BBB gets what is passed on.
const char FWD[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       $WP $EM\n"
    "N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA n0bbb\n"
    "       $WP $EM\n";

class WpErase : public ReadStore {
protected:
    void SetUp() override {
        ReadStore::SetUp();
        fixture_store();
        for (const char* d : {"trace", "fwd/wlog"}) mkdir(d, 0755);
        if (FILE* f = preparedir("TEST", false)) s_fclose(f);
        makecheck();
        boxparams.remerase = 1;
        home_.write("fwd.trn", FWD);
        initfwdlist();
        biddb_reset();
        bidinit();
        // Bulletin 2 (N0CALL, 2222DB0BOX) as the store registered it.
        bidrein("2222DB0BOX", ("TEST/" + upper_name(T2)).c_str());
        std::strcpy(ts().logincall, "N0AAA");
    }
    void TearDown() override {
        fwdconfig_reset();
        biddb_reset();
        ReadStore::TearDown();
    }
    std::string file(const char* name) { return exists(name) ? home_.read(name) : ""; }
    void clear_queues() {
        for (const char* f : {"fwd/m_n0aaa.trn", "fwd/w_n0aaa.trn", "fwd/m_n0bbb.trn", "fwd/w_n0bbb.trn"}) ::unlink(f);
    }
    char mark() { return home_.read(INDEX)[IREC_LEN + IREC_MARK]; }
    int notice(const char* noticebid, const char* erasedbid) {
        return remerase("EU", noticebid, "N0BBS", erasedbid, "N0AAA", "N0CALL", 2, "#E");
    }
};

TEST_F(WpErase, NewNoticeIsRegisteredPassedOnAndErases) {
    std::strcpy(ts().sender, "N0AAA");
    std::strcpy(ts().bid, "9999N0AAA");
    EXPECT_EQ(notice("0NOTICE", "2222db0box"), 1);
    EXPECT_EQ(mark(), 'X');   // the BID lacks the sender's call: a foreign remote erase
    // The task's own message fields are kept.
    EXPECT_STREQ(ts().sender, "N0AAA");
    EXPECT_STREQ(ts().bid, "9999N0AAA");
    const char* f = bid_known("0NOTICE");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f, "E/M");
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "E @ EU < N0BBS $0NOTICE 2222db0box\n");
    EXPECT_EQ(file("fwd/w_n0bbb.trn").substr(2), " E EU N0BBS 0NOTICE 2222db0box N0CALL 3 \"#E\"\n");
    // Nothing back to the mailbox it came from.
    EXPECT_EQ(file("fwd/m_n0aaa.trn"), "");
    EXPECT_EQ(file("fwd/w_n0aaa.trn"), "");
}

TEST_F(WpErase, KnownNoticeIsNotPassedOnButStillErases) {
    bidrein("0NOTICE", BID_REMERASE);
    EXPECT_EQ(notice("0NOTICE", "2222DB0BOX"), 1);
    EXPECT_EQ(mark(), 'X');
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "");
    EXPECT_EQ(file("fwd/w_n0bbb.trn"), "");
    // The same notice once more: nothing is queued, the bulletin is erased already.
    EXPECT_EQ(notice("0NOTICE", "2222DB0BOX"), 0);
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "");
}

TEST_F(WpErase, UnknownOrUnstoredBulletinIsOnlyPassedOn) {
    const std::string index = home_.read(INDEX);
    bidrein("3333N0BBS", BID_REMERASE);
    bidrein("4444N0BBS", "TEST/NOSLASHES");
    struct Case {
        const char* notice;
        const char* erased;
        bool passed_on;
    } cases[] = {
        {"0NOTICE1", "NOSUCHBID", true},
        {"0NOTICE2", "3333N0BBS", true},    // an erase notice itself names no message
        {"0NOTICE3", "4444N0BBS", true},    // a place that is no board/name
        {"0NOTICE4", "", false},            // nothing to erase: nothing at all
    };
    for (const Case& c : cases) {
        clear_queues();
        EXPECT_EQ(notice(c.notice, c.erased), 0) << c.notice;
        EXPECT_EQ(bid_known(c.notice) != nullptr, c.passed_on) << c.notice;
        EXPECT_EQ(!file("fwd/m_n0bbb.trn").empty(), c.passed_on) << c.notice;
    }
    EXPECT_EQ(home_.read(INDEX), index);
}

TEST_F(WpErase, RemeraseParameterStillDecides) {
    boxparams.remerase = 0;
    EXPECT_EQ(notice("0NOTICE", "2222DB0BOX"), 0);
    EXPECT_EQ(mark(), '>');
    // The notice went on all the same: other mailboxes decide for themselves.
    EXPECT_EQ(file("fwd/m_n0bbb.trn"), "E @ EU < N0BBS $0NOTICE 2222DB0BOX\n");
}

}  // namespace
}  // namespace tarn
