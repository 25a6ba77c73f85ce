// Start-up after a crash: the saves listed in the journal of new mail are
// mended (a moved file without its index record, an index cut short, a
// forward queue entry that was never written) and the repairs logged; the
// journal is then settled to its floor line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "post/fwdconfig.h"
#include "post/mailrecover.h"
#include "store/mailcommit.h"
#include "store/storefixture.h"

namespace tarn {
namespace {

using test::Msg;
using Names = std::vector<std::string>;

const char* const INDEX = "info/all/test/list.trn";

std::map<std::string, std::string>& bids() {
    static std::map<std::string, std::string> db;
    return db;
}

class MailRecover : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        commit_reset();
        bids().clear();
        boards("all\n test 30 5\n");
        home_.write("fwd.trn", "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n       WW\n");
        ::mkdir((home_.path() + "/fwd").c_str(), 0755);
        initfwdlist();
        indexbuild_hooks.bidnewfilename = [](const char* bid, const char*) -> const char* {
            auto it = bids().find(bid);
            return it == bids().end() ? nullptr : it->second.c_str();
        };
        indexbuild_hooks.bidrein = [](const char* bid, const char* file) {
            bids()[bid] = file;
            return 1;
        };
        // Mail A was saved whole; B was moved into the directory when the
        // crash came, before its index record and its queue entry.
        Msg a;
        a.bid = "AAA1DB0BOX";
        put_message("info/all/test", "7bt3k0a", a);
        point_at("TEST");
        createdirlist(REBUILD_CHECKED);
        Msg b;
        b.bid = "BBB1DB0BOX";
        b.title = "Cut short";
        b.fwd = "N0AAA ";
        put_message("info/all/test", "7bt3k0b", b);
        test::trace_lines();
    }
    void TearDown() override {
        commit_reset();
        StoreTest::TearDown();
    }
};

TEST_F(MailRecover, AMovedMailGetsItsRecordBidAndQueueEntry) {
    home_.write(COMMIT_JOURNAL, "7BT3K0A -\n7BT3K0B info/all/test/7bt3k0b\n7BT3K0C info/all/test/7bt3k0c\n");
    commit_recover();
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B"}));
    EXPECT_EQ(bids()["BBB1DB0BOX"], "TEST/7BT3K0B");
    EXPECT_EQ(home_.read("fwd/i_n0aaa.trn"), "TEST/7BT3K0B 900\n");
    const auto lines = test::trace_lines();
    EXPECT_TRUE(test::traced(lines, "L recover: info/all/test/7bt3k0b listed as TEST 2"));
    EXPECT_TRUE(test::traced(lines, "L recover: info/all/test/7bt3k0b queued again for 1 partners"));
    EXPECT_EQ(home_.read(COMMIT_JOURNAL), "7BT3K0C -\n") << "settled; the newest name stays the floor";

    // A second start finds nothing to do.
    commit_reset();
    home_.write(COMMIT_JOURNAL, "7BT3K0B info/all/test/7bt3k0b\n");
    test::trace_lines();
    commit_recover();
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B"}));
    EXPECT_EQ(home_.read("fwd/i_n0aaa.trn"), "TEST/7BT3K0B 900\n");
    EXPECT_TRUE(test::trace_lines().empty());
}

TEST_F(MailRecover, AnIndexCutShortIsRebuilt) {
    home_.write(INDEX, home_.read(INDEX) + std::string(50, 'x'));
    home_.write(COMMIT_JOURNAL, "7BT3K0B info/all/test/7bt3k0b\n");
    commit_recover();
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B"}));
    EXPECT_EQ(home_.read(INDEX).size(), size_t(2 * IREC_LEN));
    const auto lines = test::trace_lines();
    bool rebuilt = false;
    for (const std::string& l : lines) rebuilt = rebuilt || l.find("index info/all/test/list.trn cut short: rebuilt") != std::string::npos;
    EXPECT_TRUE(rebuilt) << ::testing::PrintToString(lines);
}

TEST_F(MailRecover, UnfinishedScratchFilesAreDroppedAndCounted) {
    ::mkdir((home_.path() + "/temp").c_str(), 0755);
    home_.write("temp/new1.sav", "half a mail");
    home_.write("temp/new2.sav", "");
    home_.write("temp/other.txt", "kept for emptytempdir");
    commit_drop_scratch();
    EXPECT_FALSE(exists("temp/new1.sav"));
    EXPECT_FALSE(exists("temp/new2.sav"));
    EXPECT_TRUE(exists("temp/other.txt"));
    EXPECT_TRUE(test::traced(test::trace_lines(), "L recover: 2 unfinished saves dropped (never reported saved)"));
}

}  // namespace
}  // namespace tarn
