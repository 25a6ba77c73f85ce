// The BID database: file layout, lookup and registration, hash chains and
// their damage, generation of new BIDs, the incoming slots of the tasks, the
// rebuild and the BIDLIST output.
#include "store/bid.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "connection/cmdoptions.h"
#include "util/encodings.h"
#include "testutil/testenv.h"
#include "users/langtext.h"

namespace tarn::test {
namespace {

int reorg_starts = 0;
int repair_calls = 0;

// 12:00 UTC of a calendar day.
int64_t noon(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return tm_to_secs(&t);
}

class BidTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::use_clock(&clock_);
        clock_reset();
        ticks_reset();
        std::strcpy(boxparams.boxcall, "N0CALL");
        std::strcpy(boxparams.userpath, "user");
        std::strcpy(boxparams.infopath, "info");
        boxparams.maxbids = 131072;
        boxparams.pcisutc = 1;
        boxparams.tracelevel = 0;
        std::filesystem::create_directory(home_.path() + "/trace");
        biddb_reset();
        bid_hooks = bid_hooks_t{};
        reorg_starts = repair_calls = 0;
        bid_hooks.start_reorg = [] { reorg_starts++; };
        bid_hooks.repair = [] { repair_calls++; };
    }

    void TearDown() override {
        bid_hooks = bid_hooks_t{};
        biddb_reset();
        msg_reset();
    }

    std::string file(const char* name) const { return home_.read(name); }
    bool exists(const char* name) const { return home_.exists(name); }

    void patch(const char* name, size_t offset, const void* bytes, size_t n) const {
        std::fstream f(home_.path() + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f.write(static_cast<const char*>(bytes), std::streamsize(n));
    }
    void put_next(uint32_t rec, uint32_t next) const {
        uint8_t b[4] = {uint8_t(next), uint8_t(next >> 8), uint8_t(next >> 16), uint8_t(next >> 24)};
        patch(BIDS_FILE, size_t(rec) * BID_RECSIZE + BIDREC_NEXT, b, 4);
    }
    void put_slot(uint16_t h, uint32_t value) const {
        uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        patch(BIDHASH_FILE, size_t(h) * 4, b, 4);
    }
    void put_counter(uint16_t counter) const {
        uint8_t b[2] = {uint8_t(counter), uint8_t(counter >> 8)};
        patch(BIDS_FILE, BIDHDR_LASTBID, b, 2);
    }
    uint16_t counter() const {
        std::string s = file(BIDS_FILE);
        return s.size() < 30 ? 0 : uint16_t(uint8_t(s[28]) | uint8_t(s[29]) << 8);
    }

    bidrec_t record(uint32_t n) const {
        bidrec_t r{};
        std::string s = file(BIDS_FILE);
        if (s.size() >= (n + 1) * size_t(BID_RECSIZE)) std::memcpy(&r, s.data() + size_t(n) * BID_RECSIZE, sizeof r);
        return r;
    }
    uint32_t slot(uint16_t h) const {
        std::string s = file(BIDHASH_FILE);
        uint32_t v = 0;
        if (s.size() >= size_t(h) * 4 + 4)
            for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(s[size_t(h) * 4 + i])) << (8 * i);
        return v;
    }

    // The lines the trace wrote to the log file (trace level 0 logs everything).
    bool traced(const std::string& line) const { return file("trace/syslog_r.trn").find(line) != std::string::npos; }

    // Whole text a BIDLIST writes.
    std::string bidlist_text(const char* arg, uint32_t options) {
        std::string text;
        bidlist(arg, options, listsink_t{[&](const char* t) { text += t; }, nullptr});
        return text;
    }

    void use_languages() {
        msg_install();
        msg_search();
    }

    void set_date(int64_t seconds) {
        clock_.set_wall(seconds);
        clock_reset();
    }

    TestHome home_;
    platform::ManualClock clock_{noon(2006, 3, 7)};
    KernelEnv env_;
};

// BIDs that share the hash of anchor. Two bytes appended to a text shift the
// whole 16-bit CRC register out, so the result depends only on the register
// XOR those bytes: find once the two bytes w0 that give the anchor's hash
// from a zero register, then end each prefix with (its hash XOR w0). Only
// bytes that the rebuild accepts and that upper-casing leaves alone are used.
std::vector<std::string> colliding(const std::string& anchor, size_t count) {
    const uint16_t target = strcrc(anchor.c_str());
    uint32_t w0 = 0;
    for (uint32_t w = 0x0101; w <= 0xFFFF && !w0; w++) {
        const char two[3] = {char(w >> 8), char(w & 0xFF), 0};
        if ((w & 0xFF) && strcrc(two) == target) w0 = w;
    }
    auto usable = [](unsigned c) { return c >= 33 && c <= 128 && !(c >= 'a' && c <= 'z'); };
    std::vector<std::string> bids;
    for (int i = 0; bids.size() < count && i < 1000000; i++) {
        std::string prefix = "C" + std::to_string(i);
        uint32_t v = strcrc(prefix.c_str()) ^ w0;
        if (!usable(v >> 8) || !usable(v & 0xFF)) continue;
        bids.push_back(prefix + char(v >> 8) + char(v & 0xFF));
    }
    return bids;
}

// ---------------------------------------------------------------------------
// Layout

TEST_F(BidTest, FilesAreLaidOutByteForByte) {
    bidinit();
    EXPECT_EQ(file(BIDS_FILE), std::string(BID_RECSIZE, '\0'));
    EXPECT_EQ(file(BIDHASH_FILE), std::string(BID_HASHSIZE, '\0'));

    std::vector<std::string> bids = colliding("DB0ABC$1X", 1);
    ASSERT_EQ(bidrein("db0abc$1x", "INFO/1A2B3C4"), 1);
    ASSERT_EQ(bidrein(bids[0].c_str(), "N0CALL/ABCDEFG"), 1);

    auto image = [](const std::string& bid, const std::string& fname, uint32_t next) {
        std::string r(BID_RECSIZE, '\0');
        r.replace(0, bid.size(), bid);
        r.replace(13, fname.size(), fname);
        for (int i = 0; i < 4; i++) r[size_t(30 + i)] = char(next >> (8 * i));
        return r;
    };
    std::string expect = std::string(BID_RECSIZE, '\0') + image("DB0ABC$1X", "INFO/1A2B3C4", 0) +
                         image(bids[0], "N0CALL/ABCDEFG", 1);
    EXPECT_EQ(file(BIDS_FILE), expect);
    std::string hash = file(BIDHASH_FILE);
    ASSERT_EQ(hash.size(), size_t(BID_HASHSIZE));
    const size_t h = strcrc("DB0ABC$1X");
    EXPECT_EQ(hash.substr(h * 4, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(std::count(hash.begin(), hash.end(), '\0'), BID_HASHSIZE - 1);

    // The header is zero but for the counter at offset 28.
    put_counter(0x0304);
    bid_new();
    std::string header = file(BIDS_FILE).substr(0, BID_RECSIZE);
    std::string want(BID_RECSIZE, '\0');
    want[28] = 0x05;
    want[29] = 0x03;
    EXPECT_EQ(header, want);
}

// ---------------------------------------------------------------------------
// Lookup and registration

TEST_F(BidTest, LookupFindsRegisteredBidsInAnyCase) {
    bidinit();
    bidrein("73GN0CALL005", "ALL/7A01B2C");
    bidrein("msg-4711", "N0ABC");
    struct Case { const char* bid; const char* file; };
    const Case cases[] = {
        {"73GN0CALL005", "ALL/7A01B2C"}, {"73gn0call005", "ALL/7A01B2C"}, {"MSG-4711", "N0ABC"},
        {"msg-4711", "N0ABC"}, {"73GN0CALL00", nullptr}, {"MSG-47111", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = bid_known(c.bid);
        if (c.file) {
            ASSERT_NE(got, nullptr) << c.bid;
            EXPECT_STREQ(got, c.file) << c.bid;
        } else {
            EXPECT_EQ(got, nullptr) << c.bid;
        }
    }
    EXPECT_EQ(bid_known(nullptr), nullptr);
    EXPECT_EQ(bidrein("", "ALL/X"), 0);
    EXPECT_EQ(bid_count(), 3u);
    EXPECT_EQ(reorg_starts, 0);
}

TEST_F(BidTest, OverlongTextsAreCutAndTraced) {
    bidinit();
    EXPECT_EQ(bidrein("ABCDEFGHIJKLM", "ALL/1234567"), 1);
    EXPECT_TRUE(traced("#S bidrein: BID ABCDEFGHIJKLM too long"));
    EXPECT_EQ(bid_known("ABCDEFGHIJKLM"), nullptr);  // compared whole
    ASSERT_NE(bid_known("ABCDEFGHIJKL"), nullptr);

    EXPECT_EQ(bidrein("LONGFILE", "VERYLONGBOARD/1234567"), 1);
    EXPECT_TRUE(traced("#S bidrein: filename VERYLONGBOARD/1234567 too long"));
    EXPECT_STREQ(bid_known("LONGFILE"), "VERYLONGBOARD/12");
}

TEST_F(BidTest, UpdateRewritesOnlyTheFileText) {
    bidinit();
    std::vector<std::string> bids = colliding("FIRST", 1);
    bidrein("FIRST", "ALL/1111111");
    bidrein(bids[0].c_str(), "ALL/2222222");
    std::string before = file(BIDS_FILE);

    EXPECT_STREQ(bidnewfilename(bids[0].c_str(), "TEST/3333333"), "TEST/3333333");
    std::string after = file(BIDS_FILE);
    ASSERT_EQ(after.size(), before.size());
    bidrec_t r = record(2);
    EXPECT_STREQ(r.file, "TEST/3333333");
    EXPECT_EQ(bidrec_next(r), 1u);
    EXPECT_EQ(after.substr(0, 2 * BID_RECSIZE), before.substr(0, 2 * BID_RECSIZE));

    EXPECT_STREQ(bidnewfilename("FIRST", "ABCDEFGHIJKLMNOPQ"), "ABCDEFGHIJKLMNOP");
    EXPECT_TRUE(traced("#S bidnewfilename: file ABCDEFGHIJKLMNOPQ"));
    EXPECT_STREQ(bid_known("FIRST"), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(bidnewfilename("UNKNOWN", "ALL/4444444"), nullptr);
    EXPECT_EQ(file(BIDS_FILE).size(), before.size());
}

TEST_F(BidTest, CollidingBidsShareOneChainNewestFirst) {
    bidinit();
    std::vector<std::string> bids = colliding("ANCHOR", 3);
    ASSERT_EQ(bids.size(), 3u);
    const uint16_t h = bidhash(bids[0].c_str());
    for (size_t i = 0; i < bids.size(); i++) {
        EXPECT_EQ(bidhash(bids[i].c_str()), bidhash("ANCHOR")) << bids[i];
        bidrein(bids[i].c_str(), ("ALL/000000" + std::to_string(i)).c_str());
    }
    for (size_t i = 0; i < bids.size(); i++) EXPECT_STREQ(bid_known(bids[i].c_str()), ("ALL/000000" + std::to_string(i)).c_str());
    EXPECT_EQ(bid_known("ANCHOR"), nullptr);
    EXPECT_EQ(slot(h), 3u);
    EXPECT_EQ(bidrec_next(record(3)), 2u);
    EXPECT_EQ(bidrec_next(record(2)), 1u);
    EXPECT_EQ(bidrec_next(record(1)), 0u);
}

TEST_F(BidTest, AChainLongerThan101CountsAsKnown) {
    bidinit();
    std::vector<std::string> bids = colliding("LONGCHAIN", 103);
    ASSERT_EQ(bids.size(), 103u);
    for (int i = 0; i < 101; i++) bidrein(bids[size_t(i)].c_str(), "ALL/1234567");
    EXPECT_STREQ(bid_known(bids[0].c_str()), "ALL/1234567");  // the 101st record of its chain
    EXPECT_EQ(bid_known(bids[102].c_str()), nullptr);
    EXPECT_EQ(reorg_starts, 0);

    bidrein(bids[101].c_str(), "ALL/1234567");
    const char* oldest = bid_known(bids[0].c_str());
    ASSERT_NE(oldest, nullptr);
    EXPECT_STREQ(oldest, "");
    EXPECT_TRUE(traced("#S bidnewfilename: loop"));
    EXPECT_STREQ(bid_known(bids[102].c_str()), "");  // unknown, but the chain cannot tell
    EXPECT_EQ(reorg_starts, 2);
    EXPECT_STREQ(bid_known(bids[101].c_str()), "ALL/1234567");
}

// ---------------------------------------------------------------------------
// Damaged files

struct damage_t {
    const char* name;
    void (*apply)(BidTest& t, uint16_t h);
    bool known;   // the BID counts as known ("") rather than unknown (null)
};

class BidDamageTest : public BidTest, public ::testing::WithParamInterface<damage_t> {
public:
    using BidTest::file;
    using BidTest::patch;
    using BidTest::put_next;
    using BidTest::put_slot;
    std::string path(const char* name) const { return home_.path() + "/" + name; }
};

// Records 1 (FIRST) and 2 (a BID of the same hash) form one chain 2 -> 1;
// the lookups ask for a third BID of that hash that is not there.
TEST_P(BidDamageTest, IsDetectedAndRepaired) {
    bidinit();
    std::vector<std::string> bids = colliding("FIRST", 2);
    bidrein("FIRST", "ALL/1111111");
    bidrein(bids[0].c_str(), "ALL/2222222");
    const uint16_t h = bidhash("FIRST");
    GetParam().apply(*this, h);

    const char* got = bid_known(bids[1].c_str());
    if (GetParam().known) {
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "");
    } else {
        EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(reorg_starts, 1);
    EXPECT_EQ(repair_calls, 0);

    // While a purge or reorganisation runs, the damage goes to the repair counter.
    ASSERT_TRUE(lock_set("purgereorg"));
    bid_known(bids[1].c_str());
    lock_clr("purgereorg");
    EXPECT_EQ(reorg_starts, 1);
    EXPECT_EQ(repair_calls, 1);
    EXPECT_EQ(biddb.repairs, 1u);

    // The rebuild makes the good records findable again.
    reorgbid();
    EXPECT_EQ(bid_known(bids[1].c_str()), nullptr);
    EXPECT_STREQ(bid_known("FIRST"), "ALL/1111111");
    EXPECT_EQ(reorg_starts, 1);
}

const damage_t damages[] = {
    {"SlotPastTheEnd", [](BidTest& t, uint16_t h) { static_cast<BidDamageTest&>(t).put_slot(h, 50); }, true},
    {"LinkToItself", [](BidTest& t, uint16_t) { static_cast<BidDamageTest&>(t).put_next(2, 2); }, true},
    {"LinkForward", [](BidTest& t, uint16_t) { static_cast<BidDamageTest&>(t).put_next(1, 2); }, true},
    {"RecordOfAnotherChain",
     [](BidTest& t, uint16_t) { static_cast<BidDamageTest&>(t).patch(BIDS_FILE, 2 * BID_RECSIZE, "OTHER", 6); },
     true},
    {"TruncatedRecords",
     [](BidTest& t, uint16_t) {
         ASSERT_EQ(truncate(static_cast<BidDamageTest&>(t).path(BIDS_FILE).c_str(), 2 * BID_RECSIZE + 10), 0);
     },
     true},
    {"TruncatedHash",
     [](BidTest& t, uint16_t) { ASSERT_EQ(truncate(static_cast<BidDamageTest&>(t).path(BIDHASH_FILE).c_str(), 400), 0); },
     false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BidDamageTest, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<damage_t>& info) { return info.param.name; });

TEST_F(BidTest, InsertionDoesNotLinkToADamagedChain) {
    bidinit();
    bidrein("FIRST", "ALL/1111111");
    const uint16_t h = bidhash("NEWONE");
    put_slot(h, 40);
    EXPECT_EQ(bidrein("NEWONE", "ALL/2222222"), 1);
    EXPECT_EQ(bidrec_next(record(2)), 0u);
    EXPECT_EQ(slot(h), 2u);
    EXPECT_STREQ(bid_known("NEWONE"), "ALL/2222222");
    EXPECT_EQ(reorg_starts, 1);
}

TEST_F(BidTest, InsertionOverwritesAPartialRecordAtTheEnd) {
    bidinit();
    bidrein("FIRST", "ALL/1111111");
    std::ofstream(home_.path() + "/" + BIDS_FILE, std::ios::app | std::ios::binary) << "torn";
    bidrein("SECOND", "ALL/2222222");
    EXPECT_EQ(file(BIDS_FILE).size(), size_t(3 * BID_RECSIZE));
    EXPECT_STREQ(bid_known("SECOND"), "ALL/2222222");
    EXPECT_STREQ(bid_known("FIRST"), "ALL/1111111");
}

TEST_F(BidTest, MissingFilesAtRunTimeAreReportedNotRecreated) {
    bidinit();
    bidrein("FIRST", "ALL/1111111");
    std::filesystem::remove(home_.path() + "/" + BIDS_FILE);
    EXPECT_EQ(bid_known("FIRST"), nullptr);
    EXPECT_EQ(bidrein("SECOND", "ALL/2222222"), 0);
    EXPECT_FALSE(exists(BIDS_FILE));
    EXPECT_GE(env_.aborts(), 2);
    EXPECT_TRUE(traced("#A BID-file: fopen errno=2"));
}

TEST_F(BidTest, StartUpRebuildsAMissingOrShortHash) {
    bidinit();
    bidrein("FIRST", "ALL/1111111");
    bidrein("SECOND", "ALL/2222222");
    for (bool missing : {true, false}) {
        if (missing) std::filesystem::remove(home_.path() + "/" + BIDHASH_FILE);
        else ASSERT_EQ(truncate((home_.path() + "/" + BIDHASH_FILE).c_str(), 1000), 0);
        bidinit();
        EXPECT_EQ(file(BIDHASH_FILE).size(), size_t(BID_HASHSIZE));
        EXPECT_STREQ(bid_known("FIRST"), "ALL/1111111") << missing;
        EXPECT_STREQ(bid_known("SECOND"), "ALL/2222222") << missing;
    }
    // A fresh records file makes a fresh hash (its old chains would point nowhere).
    std::filesystem::remove(home_.path() + "/" + BIDS_FILE);
    bidinit();
    EXPECT_EQ(file(BIDS_FILE), std::string(BID_RECSIZE, '\0'));
    EXPECT_EQ(file(BIDHASH_FILE), std::string(BID_HASHSIZE, '\0'));
}

// ---------------------------------------------------------------------------
// Generation

TEST_F(BidTest, GeneratedBidsFollowTheRules) {
    struct Case {
        const char* name;
        int64_t when;
        int remembered;      // day of the month remembered from the last generation, 0 = none
        uint16_t counter;    // in the header
        const char* call;
        uint16_t bidoffset;
        const char* expect;
        uint16_t stored;
    };
    const Case cases[] = {
        {"example", noon(2006, 3, 7), 0, 4, "N0CALL", 0, "73GN0CALL005", 5},
        {"same day", noon(2006, 3, 7), 7, 4, "N0CALL", 2, "73GN0CALL005", 5},
        {"last number", noon(2006, 3, 7), 7, 46654, "N0CALL", 0, "73GN0CALLZZZ", 46655},
        {"after the last", noon(2006, 3, 7), 7, 46655, "N0CALL", 0, "73GN0CALL001", 1},
        {"short call padded", noon(2006, 3, 7), 0, 0, "N0AB", 0, "73GN0AB__001", 1},
        {"new day", noon(2006, 3, 7), 6, 400, "N0CALL", 0, "73GN0CALL001", 1},
        {"new day, offset 2", noon(2006, 3, 7), 6, 400, "N0CALL", 2, "73GN0CALLG01", 20737},
        {"first after start keeps counter", noon(2006, 3, 8), 0, 400, "N0CALL", 2, "83GN0CALL0B5", 401},
        {"december 31", noon(2025, 12, 31), 0, 35, "N0CALL", 0, "VCZN0CALL010", 36},
        {"year after 2025", noon(2026, 10, 1), 0, 0, "N0CALL", 0, "1A[N0CALL001", 1},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(home_.path() + "/" + BIDS_FILE);
        std::filesystem::remove(home_.path() + "/" + BIDHASH_FILE);
        bidinit();
        put_counter(c.counter);
        set_date(c.when);
        biddb_reset();
        biddb.day = c.remembered;
        std::strcpy(boxparams.boxcall, c.call);
        boxparams.bidoffset = c.bidoffset;
        EXPECT_STREQ(bid_new(), c.expect) << c.name;
        EXPECT_EQ(counter(), c.stored) << c.name;
        EXPECT_EQ(biddb.lastbid, c.stored) << c.name;
    }
}

TEST_F(BidTest, GeneratedBidsAreNeverKnown) {
    bidinit();
    bidrein("73GN0CALL001", "ALL/1111111");
    bidrein("73GN0CALL002", "ALL/1111111");
    EXPECT_STREQ(bid_new(), "73GN0CALL003");
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        std::string bid = bid_new();
        EXPECT_EQ(bid_known(bid.c_str()), nullptr) << bid;
        EXPECT_TRUE(seen.insert(bid).second) << bid;
        if (i % 2) bidrein(bid.c_str(), "ALL/2222222");
    }
    // The counter survives a restart in the header.
    biddb_reset();
    EXPECT_STREQ(bid_new(), "73GN0CALL01I");
}

// ---------------------------------------------------------------------------
// Incoming slots

TEST_F(BidTest, IncomingSlotsAreSharedBetweenTasks) {
    env_.run([&] {
        int stage = 0;
        auto wait_for = [&](int s) { while (stage < s) wdelay(10); };
        spawn([&] {  // receiver A
            bid_tmpset("73GN0CALL005", 0);
            bid_tmpset("SECOND", 4);
            stage = 1;
            wait_for(2);
            bid_tmpclear(0);
            stage = 3;
            wait_for(4);
            bid_tmpset("LEFTOVER", 2);
            stage = 5;
            wait_for(6);
        }, "a", TF_MAILBOX);
        wait_for(1);
        spawn([&] {  // receiver B: what A is receiving is busy here
            EXPECT_EQ(bid_intmp("73GN0CALL005"), 1);
            EXPECT_EQ(bid_intmp("SECOND"), 1);
            EXPECT_EQ(bid_intmp("73gn0call005"), 0);   // exact comparison
            EXPECT_EQ(bid_intmp("73GN0CALL00"), 0);
            EXPECT_EQ(bid_intmp(""), 0);               // empty slots hold no BID
            bid_tmpset("73GN0CALL005", 1);
            stage = 2;
            wait_for(3);
            EXPECT_EQ(bid_intmp("73GN0CALL005"), 1);   // B still has it
            bid_tmpclear(1);
            EXPECT_EQ(bid_intmp("73GN0CALL005"), 0);
            bid_tmpset("X", 5);
            bid_tmpclear(-1);
            EXPECT_TRUE(traced("#S bid_tmpset: slot 5"));
            EXPECT_TRUE(traced("#S bid_tmpclear: slot -1"));
            stage = 4;
        }, "b", TF_MAILBOX);
        wait_for(5);
        EXPECT_EQ(bid_intmp("LEFTOVER"), 1);
        stage = 6;
        wdelay(100);  // A has ended: its slots are gone with its state
        EXPECT_EQ(bid_intmp("LEFTOVER"), 0);
        EXPECT_EQ(bid_intmp("SECOND"), 0);
    });
}

TEST_F(BidTest, ABulletinOfferedTwiceIsDeliveredOnce) {
    bidinit();
    // What a forward receiver does with a proposal: refuse what is known or
    // being received elsewhere, else take it into a slot.
    auto offer = [](const char* bid, int slot) {
        if (bid_known(bid) || bid_intmp(bid)) return false;
        bid_tmpset(bid, slot);
        return true;
    };
    int accepted = 0;
    env_.run([&] {
        bool stored = false;
        spawn([&] {
            if (offer("73GN0CALL005", 0)) accepted++;
            wdelay(200);
            bidrein("73GN0CALL005", "ALL/7A01B2C");
            bid_tmpclear(0);
            stored = true;
        }, "a", TF_MAILBOX);
        spawn([&] {
            if (offer("73GN0CALL005", 0)) accepted++;  // while A receives it
            while (!stored) wdelay(50);
            if (offer("73GN0CALL005", 0)) accepted++;  // after A stored it
        }, "b", TF_MAILBOX);
        wdelay(1000);
    });
    EXPECT_EQ(accepted, 1);
}

// ---------------------------------------------------------------------------
// Rebuild

TEST_F(BidTest, RebuildDropsDamagedRecordsAndRelinksTheRest) {
    bidinit();
    put_counter(777);
    const char* good[] = {"GOOD1", "GOOD2", "GOOD3"};
    bidrein(good[0], "ALL/1111111");
    bidrein("BAD12", "ALL/1111111");        // 2: byte 12 set below
    bidrein("A B", "ALL/1111111");          // 3: blank in the BID
    bidrein(good[1], "ALL/2222222");
    bidrein("SHORTFILE", "AB");             // 5: file text of 2 characters
    bidrein("HIGHFILE", "ALL/1111111");     // 6: byte 0x80 in the file text
    bidrein("NOFILEEND", "ALL/1111111");    // 7: byte 29 set below
    bidrein(good[2], "ALL/3333333");
    patch(BIDS_FILE, 2 * BID_RECSIZE + 12, "X", 1);
    patch(BIDS_FILE, 6 * BID_RECSIZE + 13 + 3, "\x80", 1);
    patch(BIDS_FILE, 7 * BID_RECSIZE + 29, "Y", 1);
    put_slot(bidhash("GOOD2"), 4000);     // a broken hash is simply rebuilt
    std::string old = file(BIDS_FILE), oldhash = file(BIDHASH_FILE);

    reorgbid();
    EXPECT_TRUE(traced("#L reorgbid: bidlist"));
    EXPECT_TRUE(traced("#L reorgbid: 4 bids, 2/3 errors"));
    EXPECT_TRUE(traced("#R reorgbid: er:A B:ALL/1111111"));
    EXPECT_TRUE(traced("#R reorgbid: er:SHORTFILE:AB"));
    EXPECT_EQ(bid_count(), 4u);
    EXPECT_EQ(counter(), 777);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_STREQ(record(i + 1).bid, good[i]);
        EXPECT_EQ(bidrec_next(record(i + 1)), 0u);
        EXPECT_EQ(slot(bidhash(good[i])), i + 1);
    }
    EXPECT_STREQ(bid_known("GOOD2"), "ALL/2222222");
    EXPECT_EQ(bid_known("SHORTFILE"), nullptr);
    EXPECT_EQ(file(BIDS_BAK), old);
    EXPECT_EQ(file(BIDHASH_BAK), oldhash);
    EXPECT_FALSE(exists(BIDS_SCRATCH));
    EXPECT_FALSE(exists(BIDHASH_SCRATCH));
    EXPECT_EQ(reorg_starts, 0);
}

TEST_F(BidTest, RebuildReportsMailsWhoseIndexRecordOrFileIsMissing) {
    bidinit();
    // Board ALL: a mail with file and record, one with a file only, one
    // with a record only; a purged one has neither, a refusal no mail.
    std::filesystem::create_directories(home_.path() + "/info/all");
    for (const char* f : {"1111111", "2222222"}) home_.write(std::string("info/all/") + f, "mail\n");
    std::string index;
    for (const char* f : {"1111111", "3333333"}) index += std::string(f) + "<" + std::string(118, ' ') + "\r\n";   // 128 bytes
    home_.write("info/all/list.trn", index);
    bidrein("WHOLE", "ALL/1111111");
    bidrein("NORECORD", "ALL/2222222");
    bidrein("NOFILE", "ALL/3333333");
    bidrein("PURGED", "ALL/4444444");
    bidrein("REFUSED", "TEST");
    reorgbid();
    EXPECT_TRUE(traced("#L reorgbid: $NORECORD ALL/2222222: no index record"));
    EXPECT_TRUE(traced("#L reorgbid: $NOFILE ALL/3333333: listed, file missing"));
    EXPECT_TRUE(traced("#L reorgbid: 1 mails without index record, 1 index records without file"));
    EXPECT_FALSE(traced("#L reorgbid: $WHOLE"));
    EXPECT_FALSE(traced("#L reorgbid: $PURGED"));
}

TEST_F(BidTest, RebuildKeepsTheNewestMaxbidsRecords) {
    bidinit();
    boxparams.maxbids = 5;
    for (int i = 1; i <= 12; i++) bidrein(("BID" + std::to_string(i)).c_str(), "ALL/1234567");
    reorgbid();
    EXPECT_EQ(bid_count(), 6u);
    for (int i = 1; i <= 12; i++) {
        std::string bid = "BID" + std::to_string(i);
        EXPECT_EQ(bid_known(bid.c_str()) != nullptr, i >= 8) << bid;
    }
}

TEST_F(BidTest, AFullFileStartsARebuild) {
    bidinit();
    boxparams.maxbids = 5;
    // A file of maxbids + 10000 records; the next one is one too many.
    ASSERT_EQ(truncate((home_.path() + "/" + BIDS_FILE).c_str(), (5 + 10000) * BID_RECSIZE), 0);
    ASSERT_TRUE(lock_set("purgereorg"));
    bidrein("ONEMORE", "ALL/1234567");
    EXPECT_TRUE(traced("#L bidrein: maxbids"));
    EXPECT_EQ(reorg_starts, 0);
    lock_clr("purgereorg");
    bidrein("TWOMORE", "ALL/1234567");
    EXPECT_EQ(reorg_starts, 1);
}

TEST_F(BidTest, RebuildDoesNothingWhileSendlockIsTaken) {
    bidinit();
    bidrein("GOOD1", "AB");
    std::string before = file(BIDS_FILE);
    ASSERT_TRUE(lock_set("sendlock"));
    reorgbid();
    lock_clr("sendlock");
    EXPECT_EQ(file(BIDS_FILE), before);
    EXPECT_FALSE(exists(BIDS_BAK));
}

TEST_F(BidTest, OtherTasksKeepWorkingDuringARebuild) {
    bidinit();
    for (int i = 1; i <= 200; i++) bidrein(("OLD" + std::to_string(i)).c_str(), "ALL/1234567");
    bool done = false, always_there = true, always_found = true;
    env_.run([&] {
        spawn([&] {
            reorgbid();
            done = true;
        }, "reorg", TF_BACKGROUND);
        for (int round = 0; !done; round++) {
            always_there = always_there && exists(BIDS_FILE) && exists(BIDHASH_FILE);
            always_found = always_found && bid_known("OLD17") != nullptr;
            if (round == 50) bidrein("NEWDURING", "ALL/7654321");
            waitfor(WF_YIELD);
        }
    });
    EXPECT_TRUE(always_there);
    EXPECT_TRUE(always_found);
    EXPECT_STREQ(bid_known("NEWDURING"), "ALL/7654321");  // appended while it ran, not lost
    EXPECT_STREQ(bid_known("OLD200"), "ALL/1234567");
    EXPECT_EQ(bid_count(), 202u);
}

TEST_F(BidTest, ADamagedChainIsRepairedByItsOwnTask) {
    bid_hooks.start_reorg = nullptr;  // the default: a task of its own
    bidinit();
    bidrein("FIRST", "ALL/1111111");
    bidrein("SECOND", "ALL/2222222");
    put_next(2, 2);
    put_slot(bidhash("FIRST"), 2);
    env_.run([&] {
        EXPECT_STREQ(bid_known("FIRST"), "");
        while (lock_test("purgereorg") || lock_test("sendlock")) wdelay(100);
        EXPECT_STREQ(bid_known("FIRST"), "ALL/1111111");
        EXPECT_STREQ(bid_known("SECOND"), "ALL/2222222");
    });
    EXPECT_TRUE(exists(BIDS_BAK));
}

// ---------------------------------------------------------------------------
// BIDLIST

TEST_F(BidTest, ListingShowsRecordsLinksAndTheCount) {
    use_languages();
    bidinit();
    put_counter(42);
    std::vector<std::string> bids = colliding("ALPHA1", 1);
    bidrein("ALPHA1", "ALL/1111111");
    bidrein("BETA2", "N0ABC/2222222");
    bidrein(bids[0].c_str(), "ALL/3333333");
    // "%-6lu%17s:%-12s": number, file text right-aligned in 17, BID in 12.
    const std::string bid3 = bids[0] + std::string(12 - bids[0].size(), ' ');
    const std::string linked = "3" + std::string(11, ' ') + "ALL/3333333:" + bid3 + " --> 1 (ALPHA1) 0\n";
    const std::string all = "Filesize=4 lastbid=42\n"
                            "1" + std::string(11, ' ') + "ALL/1111111:ALPHA1      \n"
                            "2" + std::string(9, ' ') + "N0ABC/2222222:BETA2       \n" +
                            linked + "3 entries found.\n";
    EXPECT_EQ(bidlist_text("", 0), all);
    EXPECT_EQ(bidlist_text("", optbit('K')), "Filesize=4 lastbid=42\n" + std::string(linked) + "1 entries found.\n");
    EXPECT_EQ(bidlist_text("", optbit('C')), "Filesize=4 lastbid=42\n3 entries found.\n");
    EXPECT_EQ(bidlist_text("n0abc", optbit('C')), "Filesize=4 lastbid=42\n1 entries found.\n");
    EXPECT_EQ(bidlist_text("pha", optbit('C')), "Filesize=4 lastbid=42\n1 entries found.\n");

    int lines = 0;
    std::string text;
    bidlist("", 0, listsink_t{[&](const char* t) { text += t; lines += std::strchr(t, '\n') != nullptr; },
                              [&] { return lines >= 2; }});
    EXPECT_EQ(text, "Filesize=4 lastbid=42\n1" + std::string(11, ' ') + "ALL/1111111:ALPHA1      \n1 entries found.\n");
}

TEST_F(BidTest, ListingOfTheHashChain) {
    bidinit();
    std::vector<std::string> bids = colliding("ALPHA1", 1);
    bidrein("ALPHA1", "ALL/1111111");
    bidrein(bids[0].c_str(), "ALL/3333333");
    auto hashline = [](const char* bid) {
        char h[20];
        std::snprintf(h, sizeof h, "Hashcode=%04X\n", bidhash(bid));
        return std::string(h);
    };
    const std::string bid2 = bids[0] + std::string(12 - bids[0].size(), ' ');
    EXPECT_EQ(bidlist_text("alpha1", optbit('H')), hashline("ALPHA1") +
                                                      "2" + std::string(11, ' ') + "ALL/3333333:" + bid2 + " --> 1\n"
                                                      "1" + std::string(11, ' ') + "ALL/1111111:ALPHA1       --> 0\n");
    EXPECT_EQ(bidlist_text("NOTTHERE", optbit('H')), hashline("NOTTHERE"));
}

TEST_F(BidTest, FindShowsWhereTheMessageLies) {
    use_languages();
    bidinit();
    bidrein("USERMAIL", "N0ABC/7A01B2C");
    bidrein("BULLETIN", "ALL/7A01B2D");
    bidrein("REFUSED", "E/M");
    EXPECT_EQ(bidlist_text("usermail", optbit('F')), "USERMAIL -> N0ABC/7A01B2C -> user/n0abc/7a01b2c\n");
    bid_hooks.header = [](const char* path, bidmsg_t& m) {
        if (std::strcmp(path, "info/all/7a01b2d") != 0) return 0;
        m.type = 'B';
        std::strcpy(m.sender, "N0ABC");
        std::strcpy(m.dest, "ALL");
        std::strcpy(m.atbbs, "WW");
        return 1;
    };
    EXPECT_EQ(bidlist_text("BULLETIN", optbit('F')),
              "BULLETIN -> ALL/7A01B2D -> info/all/7a01b2d\nFound: B N0ABC  > ALL      @ WW\n");
    bid_hooks.locate = [](const char* file, char* path, size_t size) {
        std::snprintf(path, size, "info/deep/%s", std::strchr(file, '/') + 1);
        return 1;
    };
    EXPECT_EQ(bidlist_text("REFUSED", optbit('F')), "REFUSED -> E/M -> info/deep/M\n");
    EXPECT_EQ(bidlist_text("NOTTHERE", optbit('F')), "Nothing found.\n");
}

TEST_F(BidTest, IncomingListShowsEveryReceivingTask) {
    env_.run([&] {
        bool release = false;
        spawn([&] {
            taskstate_t* s = curstate();
            std::strcpy(s->logincall, "N0FWD");
            s->mailflags[0] = 'B';
            std::strcpy(s->sender, "DL1ABC");
            std::strcpy(s->dest, "ALL");
            std::strcpy(s->atbbs, "EU");
            bid_tmpset("111AAA", 0);
            bid_tmpset("222BBB", 3);
            while (!release) wdelay(50);
        }, "a", TF_MAILBOX);
        spawn([&] {
            std::strcpy(curstate()->logincall, "N1FWD");
            bid_tmpset("333AAA", 2);
            while (!release) wdelay(50);
        }, "b", TF_MAILBOX);
        // "$%-12s", then " (%c %-6s > %-8s @ %.22s)" after a task's first BID.
        const std::string a1 = "\nN0FWD : $111AAA      " " (B DL1ABC > ALL      @ EU)\n";
        const std::string a2 = "        $222BBB      \n";
        const std::string b1 = "\nN1FWD : $333AAA      " " (" + std::string(9, ' ') + "> " + std::string(9, ' ') + "@ )\n";
        EXPECT_EQ(bidlist_text("", optbit('I')), "Incoming BIDs:\n" + a1 + a2 + b1);
        EXPECT_EQ(bidlist_text("aaa", optbit('I')), "Incoming BIDs:\n" + a1 + b1);
        EXPECT_EQ(bidlist_text("222", optbit('I') | optbit('H')).substr(0, 15), "Incoming BIDs:\n");
        release = true;
        wdelay(200);
    });
}

TEST_F(BidTest, EnteringABidIsForTheSysop) {
    use_languages();
    bidinit();
    env_.run([&] {
        spawn([&] {
            EXPECT_EQ(bidlist_text("manual1", optbit('S')), "Filesize=1 lastbid=0\n0 entries found.\n");
            EXPECT_EQ(bid_known("MANUAL1"), nullptr);
            curstate()->sysop = 1;
            EXPECT_EQ(bidlist_text("manual1", optbit('S')), "");
            EXPECT_STREQ(bid_known("MANUAL1"), "DUMMY");
            bidlist_text("manual1", optbit('S'));
            EXPECT_EQ(bid_count(), 2u);
        }, "sysop", TF_MAILBOX);
    });
}

}  // namespace
}  // namespace tarn::test
