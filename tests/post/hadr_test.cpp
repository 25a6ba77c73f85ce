// The hierarchical-address database: file layout, learning from routing
// lines, neighbour statistics, completion, white pages, routing-protocol
// data, rebuild, conversion and damaged files.
#include "post/hadr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "connection/params.h"
#include "forward/forwardtest.h"
#include "post/routedata.h"
#include "kernel/sharedfile.h"
#include "store/mailpolicy.h"

namespace tarn {
namespace {

using test::TEST_NOW;

class Hadr : public test::ForwardTest {
protected:
    // Record n as it lies in hadr4.trn.
    hadr_t record(uint32_t n) const {
        hadr_t rec{};
        std::string data = home.read(HADR_FILE);
        if (data.size() >= size_t(n + 1) * HADR_RECSIZE) std::memcpy(&rec, data.data() + size_t(n) * HADR_RECSIZE, HADR_RECSIZE);
        return rec;
    }
    uint32_t records() const { return uint32_t(home.read(HADR_FILE).size() / HADR_RECSIZE); }
    uint16_t slot(uint16_t h) const {
        std::string data = home.read(HADR_HASHFILE);
        return uint16_t(uint8_t(data[2 * h]) | uint8_t(data[2 * h + 1]) << 8);
    }
    // Overwrites bytes of a file in place.
    void patch(const char* name, long offset, const void* bytes, size_t n) const {
        int fd = ::open((home.path() + "/" + name).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes, n, offset), ssize_t(n));
        ::close(fd);
    }
    hadr_t lookup(const char* address) {
        hadr_t rec{};
        found = hadr_lookup(address, rec, 0);
        return rec;
    }
    uint32_t found = 0;
};

TEST_F(Hadr, HashIsTheStringCrcAndPointsAtTheChainHead) {
    EXPECT_EQ(hadr_hash("N0CALL"), 0x3351);
    in_task([&](taskstate_t&) {
        hadr_t rec;
        EXPECT_EQ(hadr_lookup("N0CALL.#NCA.CA.USA.NOAM", rec, 1), 1u);
        EXPECT_EQ(hadr_lookup("n0call", rec, 0), 1u);   // the key is the call part, any case
        EXPECT_STREQ(rec.adr, "N0CALL.#NCA.CA.USA.NOAM");
    });
    EXPECT_EQ(home.read(HADR_HASHFILE).size(), size_t(HADR_HASHSIZE));
    EXPECT_EQ(slot(0x3351), 1);
    EXPECT_EQ(records(), 2u);
    EXPECT_EQ(std::string(HADR_RECSIZE, '\0'), home.read(HADR_FILE).substr(0, HADR_RECSIZE));
}

TEST_F(Hadr, LookupRejectsAddressesWhoseCallPartIsNoCall) {
    in_task([&](taskstate_t&) {
        hadr_t rec;
        for (const char* a : {"", "EU", ".DEU.EU", "123456", "N0CALLXX.DEU", "N0-CAL", "N0CALL-8.DEU"})
            EXPECT_EQ(hadr_lookup(a, rec, 1), 0u) << a;
    });
    EXPECT_EQ(records(), 1u);
}

// Routing lines as mailbox programs write them: the address and comment
// each one teaches.
struct LearnCase {
    const char* line;   // "%s" stands for the date and time yymmdd/hhmm
    const char* key;
    const char* adr;
    const char* rheader;
};

const LearnCase learn_cases[] = {
    {"R:%sz @:DB0ABC.#BAY.DEU.EU [Muenchen JN58SD] OpenBCM1.08-5 LT:030", "DB0ABC", "DB0ABC.#BAY.DEU.EU",
     "[Muenchen JN58SD] OpenBCM1.08-5"},
    {"R:%sZ @:F6ABC.FRPA.FRA.EU #:12345 [Paris 75] FBB7.00i $:12345_F6ABC", "F6ABC", "F6ABC.FRPA.FRA.EU",
     "#:12345 [Paris 75] FBB7.00i"},
    {"R:%sZ 52341@VK2XYZ.#SYD.NSW.AUS.OC BBS Sydney", "VK2XYZ", "VK2XYZ.#SYD.NSW.AUS.OC", ""},
    {"R:%s @:KA1ABC.#WMA.MA.USA.NOAM [Boston, MA] JNOS2.0m Z:02134", "KA1ABC", "KA1ABC.#WMA.MA.USA.NOAM",
     "[Boston, MA] JNOS2.0m Z:02134"},
    {"R:%sz @:ve3xyz.#son.on.can.noam [Toronto] bpq6.0.23", "VE3XYZ", "VE3XYZ.#SON.ON.CAN.NOAM",
     "[Toronto] bpq6.0.23"},
    {"R:%sz  @:DB0XYZ.#SAR.DEU.EU    [Saarbruecken]   TNOS2.40   ", "DB0XYZ", "DB0XYZ.#SAR.DEU.EU",
     "[Saarbruecken]   TNOS2.40"},
    {"R:%sz @PA0ABC.#ZH.NLD.EU [Den Haag] LinBPQ6.0", "PA0ABC", "PA0ABC.#ZH.NLD.EU", "[Den Haag] LinBPQ6.0"},
    {"R:%sz &:OE1XYZ.#W.AUT.EU [Wien Nord] DP6.00", "OE1XYZ", "OE1XYZ.#W.AUT.EU", "[Wien Nord] DP6.00"},
    {"R:%sz @:N0OLD", "N0OLD", "N0OLD", ""},
    {"R:%sz @:G4ABC.#32.GBR.EURO [Lincoln] MSYS1.18 LT:010", "G4ABC", "G4ABC.#32.GBR.EURO", "[Lincoln] MSYS1.18"},
};

TEST_F(Hadr, RoutingLinesOfRealMailboxesAreLearned) {
    const int64_t when = TEST_NOW - 3600;
    std::vector<std::string> lines;
    for (const auto& c : learn_cases) {
        char line[200];
        std::snprintf(line, sizeof line, c.line, timestr(int32_t(when), 5));
        lines.push_back(line);
    }
    in_task([&](taskstate_t&) {
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_EQ(update_hadr(lines[i].c_str(), 0, 0), 1) << lines[i];
            hadr_t rec = lookup(learn_cases[i].key);
            ASSERT_NE(found, 0u) << lines[i];
            EXPECT_STREQ(rec.adr, learn_cases[i].adr);
            EXPECT_STREQ(rec.rheader, learn_cases[i].rheader) << lines[i];
            EXPECT_EQ(rec.lastheader, int32_t(when - when % 60)) << lines[i];
            EXPECT_STREQ(rec.call[0], "N0PRT");
            EXPECT_EQ(rec.count[0], 1);
            EXPECT_EQ(rec.hops[0], 0);
            EXPECT_EQ(rec.delay[0], int32_t(TEST_NOW - (when - when % 60) + 7200));
        }
    }, "N0PRT", 1);
    EXPECT_EQ(records(), 1u + sizeof learn_cases / sizeof learn_cases[0]);
}

TEST_F(Hadr, MalformedRoutingLinesAreSkippedWithoutARecord) {
    std::string d = timestr(int32_t(TEST_NOW - 600), 5);
    const std::vector<std::string> lines = {
        "",
        "R:",
        "R:" + d + "z",
        "R:" + d + "z @:",
        "R:" + d + "z @:   ",
        "X:" + d + "z @:DB0ABC.#BAY.DEU.EU",
        "R:2607021346z @:DB0ABC.#BAY.DEU.EU",           // no '/'
        "R:261302/1346z @:DB0ABC.#BAY.DEU.EU",          // month 13
        "R:260702/2561z @:DB0ABC.#BAY.DEU.EU",          // 25:61
        "R:" + d + "z @:123456.DEU.EU",
        "R:" + d + "z @:TOOLONGCALL.#BAY.DEU.EU",
        "R:" + d + "z @:.#BAY.DEU.EU",
        "R:" + d + "z @:\x01\x02\xff\xfe",
        "R:" + d + "z @:\"" + std::string(300, 'A'),
        "R:" + d + "z " + std::string(400, '@'),
    };
    in_task([&](taskstate_t&) {
        for (const auto& l : lines) EXPECT_EQ(update_hadr(l.c_str(), 0, 1), 0) << l;
        EXPECT_EQ(update_hadr(nullptr, 0, 0), 0);
    }, "N0PRT", 1);
    EXPECT_EQ(records(), 1u);
}

TEST_F(Hadr, OriginLineCountsTheMailAndItsLastBoardUserAndBid) {
    std::string line = rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU", "[Muenchen] OpenBCM1.08");
    in_task([&](taskstate_t& ts) {
        std::strcpy(ts.mailflags, "B");
        std::strcpy(ts.dest, "ALL");
        std::strcpy(ts.bid, "4711_DB0ABC");
        EXPECT_EQ(update_hadr(line.c_str(), 2, 1), 1);
        std::strcpy(ts.mailflags, "P");
        std::strcpy(ts.dest, "N0USR");
        std::strcpy(ts.bid, "OTHERBID");
        EXPECT_EQ(update_hadr(line.c_str(), 2, 1), 1);
        EXPECT_EQ(update_hadr(line.c_str(), 2, 0), 1);   // not the origin: not counted
        hadr_t rec = lookup("DB0ABC");
        EXPECT_EQ(rec.bulletins, 1);
        EXPECT_EQ(rec.usermails, 1);
        EXPECT_STREQ(rec.lastboard, "ALL");
        EXPECT_STREQ(rec.lastuser, "N0USR");
        EXPECT_STREQ(rec.lastbid, "4711_DB0ABC");
        EXPECT_EQ(rec.count[0], 3);
        EXPECT_EQ(rec.hops[0], 2);
    }, "N0PRT", 1);
}

TEST_F(Hadr, OlderLineCountsButLeavesSlotsAndHeader) {
    in_task([&](taskstate_t& ts) {
        std::strcpy(ts.mailflags, "B");
        update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU", "[Muenchen] OpenBCM1.08").c_str(), 1, 1);
        hadr_t before = lookup("DB0ABC");
        EXPECT_EQ(update_hadr(rline_at(TEST_NOW - 7200, "DB0ABC.#BAY", "[Somewhere else] XYZ1.0").c_str(), 0, 1), 1);
        hadr_t after = lookup("DB0ABC");
        EXPECT_EQ(after.bulletins, 2);
        EXPECT_STREQ(after.adr, before.adr);
        EXPECT_STREQ(after.rheader, "[Muenchen] OpenBCM1.08");
        EXPECT_EQ(after.count[0], 1);
        EXPECT_EQ(after.hops[0], 1);
        EXPECT_EQ(after.lastheader, before.lastheader);
    }, "N0PRT", 1);
}

TEST_F(Hadr, FutureLineIsStoredAsNowWithItsOwnDelay) {
    const int64_t future = TEST_NOW + 3 * 3600;
    in_task([&](taskstate_t&) {
        EXPECT_EQ(update_hadr(rline_at(future, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0), 1);
        hadr_t rec = lookup("DB0ABC");
        EXPECT_EQ(rec.lastheader, int32_t(TEST_NOW));
        EXPECT_EQ(rec.delay[0], int32_t(TEST_NOW - (future - future % 60) + 7200));
        EXPECT_LT(rec.delay[0], 0);
    }, "N0PRT", 1);
}

TEST_F(Hadr, CommentNeedsMoreThanTenCharactersAndKeepsOwnSoftwaresHeader) {
    const std::string a = "DB0ABC.#BAY.DEU.EU";
    in_task([&](taskstate_t&) {
        update_hadr(rline_at(TEST_NOW - 600, a, "[Muenchen] OpenBCM1.08").c_str(), 0, 0);
        // Exactly ten characters once the ID and lifetime items are gone.
        update_hadr(rline_at(TEST_NOW - 500, a, "0123456789 $:4711_DB0ABC LT:007").c_str(), 0, 0);
        EXPECT_STREQ(lookup("DB0ABC").rheader, "[Muenchen] OpenBCM1.08");
        update_hadr(rline_at(TEST_NOW - 400, a, "01234567890 $:4711_DB0ABC").c_str(), 0, 0);
        EXPECT_STREQ(lookup("DB0ABC").rheader, "01234567890");
        update_hadr(rline_at(TEST_NOW - 300, a, "[Muenchen] TRNM1.06b58").c_str(), 0, 0);
        // Only the origin line may replace a header of our own software.
        update_hadr(rline_at(TEST_NOW - 200, a, "[Passed on] Other1.0").c_str(), 0, 0);
        EXPECT_STREQ(lookup("DB0ABC").rheader, "[Muenchen] TRNM1.06b58");
        update_hadr(rline_at(TEST_NOW - 100, a, "[Origin here] Other1.0").c_str(), 1, 1);
        EXPECT_STREQ(lookup("DB0ABC").rheader, "[Origin here] Other1.0");
        // At most 60 characters.
        update_hadr(rline_at(TEST_NOW - 50, a, std::string(80, 'x')).c_str(), 1, 1);
        EXPECT_EQ(std::string(lookup("DB0ABC").rheader), std::string(60, 'x'));
    }, "N0PRT", 1);
}

TEST_F(Hadr, BareCallNeverReplacesALearntHierarchicalAddress) {
    in_task([&](taskstate_t&) {
        update_hadr(rline_at(TEST_NOW - 600, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0);
        update_hadr(rline_at(TEST_NOW - 300, "DB0ABC").c_str(), 0, 0);
        EXPECT_STREQ(lookup("DB0ABC").adr, "DB0ABC.#BAY.DEU.EU");
        update_hadr(rline_at(TEST_NOW - 100, "DB0ABC.#OBB.BAY.DEU.EU").c_str(), 0, 0);
        EXPECT_STREQ(lookup("DB0ABC").adr, "DB0ABC.#OBB.BAY.DEU.EU");
    }, "N0PRT", 1);
}

TEST_F(Hadr, FiftyFirstMailThroughANeighbourHalvesEveryCounter) {
    in_task([&](taskstate_t& ts) {
        std::string line = rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU");
        std::strcpy(ts.logincall, "N0TWO");
        for (int i = 0; i < 7; i++) update_hadr(line.c_str(), 1, 0);
        std::strcpy(ts.logincall, "N0PRT");
        for (int i = 0; i < 50; i++) update_hadr(line.c_str(), 0, 0);
        hadr_t rec = lookup("DB0ABC");
        EXPECT_EQ(rec.count[1], 50);
        EXPECT_EQ(rec.count[0], 7);
        update_hadr(line.c_str(), 0, 0);
        rec = lookup("DB0ABC");
        EXPECT_EQ(rec.count[1], 25);
        EXPECT_EQ(rec.count[0], 3);
    }, "N0PRT", 1);
}

TEST_F(Hadr, FullSlotsTakeANewNeighbourOnlyInPlaceOfAStaleOrWorseOne) {
    const std::string line = rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU");
    in_task([&](taskstate_t&) { update_hadr(line.c_str(), 0, 0); }, "N0PRT", 1);
    // Twenty neighbours heard within the last 1000 s, slot 0 the oldest,
    // all faster and nearer than the mail to come.
    hadr_t full = record(1);
    for (int i = 0; i < HADR_NEIGHBOURS; i++) {
        std::snprintf(full.call[i], sizeof full.call[i], "N0N%cA", 'A' + i);
        full.lastupdate[i] = int32_t(TEST_NOW - 1000 + i);
        full.delay[i] = 100;
        full.hops[i] = 0;
        full.count[i] = 4;
    }
    full.lastheader = int32_t(TEST_NOW - 3600);
    struct Case { const char* what; int slow, far, stale, expected; };
    const Case cases[] = {
        {"none worse", -1, -1, -1, -1},
        {"oldest of the worse ones", 12, 7, -1, 7},
        {"a month unheard", -1, -1, 15, 15},
    };
    for (const Case& c : cases) {
        hadr_t rec = full;
        if (c.slow >= 0) rec.delay[c.slow] = 9000;
        if (c.far >= 0) rec.hops[c.far] = 3;
        if (c.stale >= 0) rec.lastupdate[c.stale] = int32_t(TEST_NOW - 2529000 - 10);
        patch(HADR_FILE, HADR_RECSIZE, &rec, sizeof rec);
        std::string before = home.read(HADR_FILE);
        int result = -1;
        in_task([&](taskstate_t&) { result = update_hadr(line.c_str(), 0, 1); }, "N0NEW", 1);
        hadr_t after = record(1);
        if (c.expected < 0) {
            EXPECT_EQ(result, 0) << c.what;
            EXPECT_EQ(home.read(HADR_FILE), before) << c.what;
            continue;
        }
        EXPECT_EQ(result, 1) << c.what;
        for (int i = 0; i < HADR_NEIGHBOURS; i++) {
            if (i == c.expected) {
                EXPECT_STREQ(after.call[i], "N0NEW") << c.what;
                EXPECT_EQ(after.count[i], 1) << c.what;
                EXPECT_EQ(after.lastupdate[i], int32_t(TEST_NOW)) << c.what;
            } else {
                EXPECT_STREQ(after.call[i], full.call[i]) << c.what << " slot " << i;
                EXPECT_EQ(after.count[i], 4) << c.what << " slot " << i;
            }
        }
    }
}

TEST_F(Hadr, LineWithoutPartnerTeachesNoSlotAndNegativeHopOnlyCreates) {
    const int64_t t = TEST_NOW - 100;   // a whole minute
    in_task([&](taskstate_t&) {
        EXPECT_EQ(update_hadr(rline_at(t, "DB0ABC.#BAY.DEU.EU", "[Muenchen] OpenBCM1.08").c_str(), 0, 0), 1);
        EXPECT_EQ(update_hadr(rline_at(t, "DB0XYZ.#SAR.DEU.EU", "[Saarbruecken] X1.0").c_str(), -1, 0), 1);
    });
    hadr_t a = record(1), b = record(2);
    EXPECT_STREQ(a.adr, "DB0ABC.#BAY.DEU.EU");
    EXPECT_STREQ(a.rheader, "[Muenchen] OpenBCM1.08");
    EXPECT_EQ(a.lastheader, int32_t(t));
    EXPECT_EQ(a.call[0][0], 0);
    EXPECT_STREQ(b.adr, "DB0XYZ.#SAR.DEU.EU");
    EXPECT_EQ(b.rheader[0], 0);
    EXPECT_EQ(b.lastheader, 0);
    EXPECT_EQ(b.call[0][0], 0);
}

TEST_F(Hadr, OwnEntryDescribesThisMailboxAndFollowsTheParameters) {
    routedata_install();
    ASSERT_NE(params_hooks.ownhadr, nullptr);
    ASSERT_NE(mailpolicy_hooks.hadr_lasttime, nullptr);
    ASSERT_NE(convert_hooks.pattern_test, nullptr);
    EXPECT_EQ(convert_hooks.pattern_test("^conte[s]t", "CONTEST results\n"), 1);
    EXPECT_EQ(convert_hooks.pattern_test("^results", "CONTEST results\n"), 0);
    in_task([&](taskstate_t&) {
        params_hooks.ownhadr();
        hadr_t rec = lookup("N0BOX");
        ASSERT_NE(found, 0u);
        EXPECT_STREQ(rec.adr, "N0BOX.#NCA.CA.USA.NOAM");
        EXPECT_STREQ(rec.rheader, "[Tarnmail Testbox] TRNM1.06b58");
        EXPECT_STREQ(rec.sysop, "N0OP");
        EXPECT_STREQ(rec.hwtype, "AX25");
        EXPECT_STREQ(rec.hwaddr, "N0BOX");
        EXPECT_EQ(rec.bversion, 10);
        EXPECT_STREQ(rec.bvstring, "0");
        EXPECT_EQ(rec.lastwp, rec.lastheader);
        EXPECT_EQ(rec.lastheader, int32_t(TEST_NOW - TEST_NOW % 60));
        EXPECT_EQ(rec.call[0][0], 0);
        EXPECT_EQ(mailpolicy_hooks.hadr_lasttime("N0BOX"), rec.lastwp);
        std::strcpy(boxparams.boxheader, "New header");
        params_hooks.ownhadr();
        EXPECT_STREQ(lookup("N0BOX").rheader, "[New header] TRNM1.06b58");
    });
    params_hooks = params_hooks_t{};
    mailpolicy_hooks = mailpolicy_hooks_t{};
}

TEST_F(Hadr, ExpandCompletesByLevel) {
    struct Case { const char* in; int level; const char* out; };
    const Case cases[] = {
        {"db0abc", 2, "DB0ABC.#BAY.DEU.EU"},
        {"DB0ABC.DEU", 2, "DB0ABC.DEU"},
        {"DB0ABC.DEU", 3, "DB0ABC.#BAY.DEU.EU"},
        {"DB0ABC", 1, "DB0ABC"},
        {"N0OLD", 3, "N0OLD"},              // stored address is no hierarchical one
        {"N0UNK", 3, "N0UNK"},
        {"N0BOX", 1, "N0BOX.#NCA.CA.USA.NOAM"},
        {"N0BOX-3", 3, "N0BOX-3"},           // another SSID of this mailbox stays
        {"G4ABC", 2, "G4ABC.#32.GBR.EU"},
        {"W1AW.#NE.USA.EURO", 1, "W1AW.#NE.USA.EU"},
        {"W1AW.#NE.EUROPE", 1, "W1AW.#NE.EUROPE"},
    };
    in_task([&](taskstate_t&) {
        update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0);
        update_hadr(rline_at(TEST_NOW - 60, "N0OLD").c_str(), 0, 0);
        update_hadr(rline_at(TEST_NOW - 60, "G4ABC.#32.GBR.EURO").c_str(), 0, 0);
        for (const auto& c : cases) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%s", c.in);
            expand_hadr(buf, c.level);
            EXPECT_STREQ(buf, c.out) << c.in << " level " << c.level;
        }
    }, "N0PRT", 1);
}

TEST_F(Hadr, OwnCallWithTheListenSsidIsTheOwnAddress) {
    std::strcpy(boxparams.mycall[0], "N0BOX-8");
    in_task([&](taskstate_t&) {
        char buf[40] = "N0BOX-8";
        expand_hadr(buf, 3);
        EXPECT_STREQ(buf, "N0BOX.#NCA.CA.USA.NOAM");
    });
}

TEST_F(Hadr, WhitePagesUpdateCountsChangesAndRefreshes) {
    in_task([&](taskstate_t&) {
        hadr_wpinfo_t wp{};
        std::strcpy(wp.adr, "DB0ABC.#BAY.DEU.EU");
        wp.time = int32_t(TEST_NOW - 1000);
        std::strcpy(wp.sysop, "dl1abc");
        std::strcpy(wp.hwtype, "AX25");
        std::strcpy(wp.hwaddr, "DB0ABC-1");
        std::strcpy(wp.bvstring, "OpenBCM1.08");
        wp.bversion = 108;
        EXPECT_EQ(wpupdate_hadr(wp), 0);   // unknown mailbox
        update_hadr(rline_at(TEST_NOW - 60, "DB0ABC").c_str(), 0, 0);
        // Sysop and hardware new, and the first refresh.
        EXPECT_EQ(wpupdate_hadr(wp), 3);
        hadr_t rec = lookup("DB0ABC");
        EXPECT_STREQ(rec.sysop, "DL1ABC");
        EXPECT_STREQ(rec.adr, "DB0ABC.#BAY.DEU.EU");
        EXPECT_EQ(rec.lastwp, wp.time);
        EXPECT_EQ(rec.wpchange, int32_t(TEST_NOW));
        EXPECT_EQ(rec.bversion, 108);
        EXPECT_EQ(wpupdate_hadr(wp), 0);   // not newer
        wp.time += 10;
        std::strcpy(wp.hwaddr, "db0abc-1");   // the same, ignoring case
        EXPECT_EQ(wpupdate_hadr(wp), 0);
        wp.time += 10;
        std::strcpy(wp.hwaddr, "DB0ABC-2");
        EXPECT_EQ(wpupdate_hadr(wp), 2);
        wp.time += 10;
        wp.hops = 51;
        std::strcpy(wp.sysop, "DL2ABC");
        EXPECT_EQ(wpupdate_hadr(wp), 0);   // too far away, but stored
        EXPECT_STREQ(lookup("DB0ABC").sysop, "DL2ABC");
        EXPECT_EQ(hadr_lasttime("DB0ABC"), wp.time);
        EXPECT_EQ(hadr_lasttime("N0UNK"), 0);
    }, "N0PRT", 1);
}

TEST_F(Hadr, RoutingProtocolDataTakesTheBetterOrFresherRouteAndIsLogged) {
    home.write("fwd.trn", "N0PRT - n0prt\nN0TWO - n0two\n");
    home.write("fwd/wlog/keep", "");
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0);
        const int32_t c = int32_t(TEST_NOW - 100);
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", c, 300, 3, 10), 1);
        hadr_t rec = lookup("DB0ABC");
        EXPECT_STREQ(rec.wprotcall, "N0PRT");
        EXPECT_EQ(rec.wprotquality, 300u);
        EXPECT_EQ(rec.wprothops, 3);
        EXPECT_EQ(rec.wprottime, c);
        // Another partner with a worse quality may not replace the fresh route.
        std::strcpy(ts.logincall, "N0TWO");
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", c + 10, 500, 2, 10), 0);
        // A better one may.
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", c + 10, 200, 2, 10), 1);
        EXPECT_STREQ(lookup("DB0ABC").wprotcall, "N0TWO");
        // Out of range, from the future, older: refused.
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", c + 20, 0, 2, 10), 0);
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", c + 20, 32768, 2, 10), 0);
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", int32_t(TEST_NOW + 100), 100, 2, 10), 0);
        EXPECT_EQ(hadr_wprotupdate("DB0ABC", c, 100, 2, 10), 0);
        // Unknown mailboxes and names that are no call change nothing.
        EXPECT_EQ(hadr_wprotupdate("N0UNK", c + 30, 100, 2, 10), 0);
        EXPECT_EQ(hadr_wprotupdate("../../etc", c + 30, 100, 2, 10), 0);
    }, "N0PRT", 1);
    std::string log = home.read("fwd/wlog/r_db0abc.trn");
    std::string date = timestr(int32_t(TEST_NOW - 100), 12);
    EXPECT_EQ(log.substr(0, log.find('\n') + 1),
              "DB0ABC N0PRT  " + date + " (" + std::to_string(TEST_NOW - 100) + ") 10 3   300   UPDATE HADR\n");
    EXPECT_NE(log.find("DB0ABC N0TWO  "), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7);
    EXPECT_EQ(home.read("fwd/wlog/r_n0unk.trn").find("UPDATE"), std::string::npos);
    EXPECT_FALSE(home.exists("etc"));
}

TEST_F(Hadr, RoutingProtocolDataAboutAPartnerWaitsForTheLinkMeasurement) {
    home.write("fwd.trn", "N0PRT - n0prt\nN0TWO - n0two\n");
    in_task([&](taskstate_t&) {
        initfwdlist();
        update_hadr(rline_at(TEST_NOW - 60, "N0TWO.#NCA.CA.USA.NOAM").c_str(), 0, 0);
        fwdpartner_t& p = fwdtab.partners[fwd_index("N0PRT")];
        p.qualtime = int32_t(TEST_NOW - 1000);
        p.qualsent = 0;
        // Within five hours of the last measurement and not yet answered: refused.
        EXPECT_EQ(hadr_wprotupdate("N0TWO", int32_t(TEST_NOW - 900), 100, 1, 10), 0);
        p.qualsent = p.qualtime;
        EXPECT_EQ(hadr_wprotupdate("N0TWO", int32_t(TEST_NOW - 900), 100, 1, 10), 1);
        EXPECT_EQ(p.quality, 100);
        EXPECT_EQ(p.qualcount, 1);
        EXPECT_EQ(p.qualtime, int32_t(TEST_NOW - 900));
    }, "N0PRT", 1);
}

TEST_F(Hadr, RebuildDropsStaleDamagedAndDoubleRecordsAndRechains) {
    in_task([&](taskstate_t&) {
        for (const char* a : {"DB0ABC.#BAY.DEU.EU", "DB0OLD.#BAY.DEU.EU", "DB0WPS.#BAY.DEU.EU", "DB0XYZ.#SAR.DEU.EU"})
            update_hadr(rline_at(TEST_NOW - 60, a).c_str(), 0, 0);
    }, "N0PRT", 1);
    // DB0OLD last heard 200 days ago; DB0WPS too, but named by white pages lately.
    hadr_t old = record(2), wps = record(3), xyz = record(4);
    std::strcpy(xyz.rheader, "[short]");
    patch(HADR_FILE, 4 * HADR_RECSIZE, &xyz, sizeof xyz);
    old.lastheader = wps.lastheader = int32_t(TEST_NOW - 200 * 86400);
    wps.lastwp = int32_t(TEST_NOW - 30 * 86400);
    patch(HADR_FILE, 2 * HADR_RECSIZE, &old, sizeof old);
    patch(HADR_FILE, 3 * HADR_RECSIZE, &wps, sizeof wps);
    // A second record of DB0ABC, one without a terminated address, one with no call.
    hadr_t dup = record(1), broken = record(1), nocall = record(1);
    std::memset(broken.adr, 'A', sizeof broken.adr);
    std::strcpy(nocall.adr, "EU");
    std::string data = home.read(HADR_FILE);
    data.append(reinterpret_cast<char*>(&dup), HADR_RECSIZE);
    data.append(reinterpret_cast<char*>(&broken), HADR_RECSIZE);
    data.append(reinterpret_cast<char*>(&nocall), HADR_RECSIZE);
    home.write(HADR_FILE, data);
    in_task([&](taskstate_t&) { reorghadr(); });
    EXPECT_NE(std::string(trace_lastline()).find("reorghadr: 3 hadrs, 3 errors"), std::string::npos) << trace_lastline();
    EXPECT_EQ(records(), 4u);
    EXPECT_TRUE(home.exists(HADR_BAK));
    EXPECT_TRUE(home.exists(HADR_HASH_BAK));
    in_task([&](taskstate_t&) {
        EXPECT_NE((lookup("DB0ABC"), found), 0u);
        EXPECT_EQ((lookup("DB0OLD"), found), 0u);
        EXPECT_NE((lookup("DB0WPS"), found), 0u);
        EXPECT_NE((lookup("DB0XYZ"), found), 0u);
        EXPECT_STREQ(lookup("DB0XYZ").rheader, "");   // shorter than 10: cleared
    });
}

TEST_F(Hadr, BrokenChainsEndAsNotFoundAndTheRebuildRepairsThem) {
    in_task([&](taskstate_t&) { update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0); }, "N0PRT", 1);
    // The record points at itself: every other call of its chain would loop.
    hadr_t rec = record(1);
    rec.next = 1;
    patch(HADR_FILE, HADR_RECSIZE, &rec, sizeof rec);
    // A slot pointing past the end of the file.
    uint8_t far[2] = {0x34, 0x12};
    char key[] = "N0FAR";
    patch(HADR_HASHFILE, 2L * hadr_hash(key), far, 2);
    in_task([&](taskstate_t&) {
        char buf[40] = "N0FAR";
        expand_hadr(buf, 3);
        EXPECT_STREQ(buf, "N0FAR");
        EXPECT_GE(hadrdb.repairs, 1u);
        EXPECT_NE((lookup("DB0ABC"), found), 0u);   // the head of the loop is still found
    });
    // A call in the looping chain: the walk ends, a creating lookup appends a double.
    std::string twin;
    for (int i = 0; twin.empty() && i < 26 * 10 * 26 * 26 * 26; i++) {
        int v = i;
        std::string c(5, ' ');
        for (int k = 4; k >= 2; k--, v /= 26) c[k] = char('A' + v % 26);
        c[1] = char('0' + v % 10);
        c[0] = char('A' + v / 10 % 26);
        if (hadr_hash(c.c_str()) == hadr_hash("DB0ABC")) twin = c;
    }
    ASSERT_FALSE(twin.empty());
    in_task([&](taskstate_t&) {
        hadr_t r;
        uint32_t before = hadrdb.repairs;
        EXPECT_GT(before, 0u);
        EXPECT_EQ(hadr_lookup(twin.c_str(), r, 0), 0u);
        EXPECT_GT(hadrdb.repairs, before);
        EXPECT_EQ(update_hadr(rline_at(TEST_NOW - 60, twin).c_str(), 0, 0), 1);
        EXPECT_EQ(hadr_lookup(twin.c_str(), r, 0), 2u);   // now the head of the chain
        reorghadr();
        EXPECT_EQ(hadrdb.repairs, 0u);
        EXPECT_NE(hadr_lookup("DB0ABC", r, 0), 0u);
        EXPECT_NE(hadr_lookup(twin.c_str(), r, 0), 0u);
        EXPECT_EQ(hadr_lookup("N0FAR", r, 0), 0u);
    });
    EXPECT_EQ(records(), 3u);
    EXPECT_EQ(home.read(HADR_HASHFILE).size(), size_t(HADR_HASHSIZE));
}

TEST_F(Hadr, LostOrShortHashFileIsRebuiltAtStart) {
    in_task([&](taskstate_t&) {
        update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0);
        update_hadr(rline_at(TEST_NOW - 60, "DB0XYZ.#SAR.DEU.EU").c_str(), 0, 0);
    }, "N0PRT", 1);
    for (bool remove : {true, false}) {
        if (remove) std::remove((home.path() + "/" + HADR_HASHFILE).c_str());
        else home.write(HADR_HASHFILE, home.read(HADR_HASHFILE).substr(0, 1000));
        hadr_reset();   // a new start of the mailbox
        in_task([&](taskstate_t&) {
            hadr_convert();
            EXPECT_NE((lookup("DB0ABC"), found), 0u) << remove;
            EXPECT_NE((lookup("DB0XYZ"), found), 0u) << remove;
        });
        EXPECT_EQ(home.read(HADR_HASHFILE).size(), size_t(HADR_HASHSIZE));
        EXPECT_EQ(records(), 3u);
    }
}

TEST_F(Hadr, NewRecordsStopAtTheSixteenBitLimit) {
    in_task([&](taskstate_t&) { update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0); });
    ASSERT_EQ(truncate((home.path() + "/" + HADR_FILE).c_str(), off_t(HADR_MAXRECORDS + 1) * HADR_RECSIZE), 0);
    std::string hash = home.read(HADR_HASHFILE);
    in_task([&](taskstate_t&) {
        hadr_t r;
        EXPECT_EQ(hadr_lookup("DB0XYZ", r, 1), 0u);
        EXPECT_NE(hadr_lookup("DB0ABC", r, 0), 0u);
    });
    EXPECT_EQ(home.read(HADR_HASHFILE), hash);
}

TEST_F(Hadr, TornLastRecordIsOverwrittenByTheNextOne) {
    in_task([&](taskstate_t&) { update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 0, 0); });
    // A crash in the middle of an append left part of a record behind.
    home.write(HADR_FILE, home.read(HADR_FILE) + std::string(300, 'x'));
    in_task([&](taskstate_t&) {
        EXPECT_EQ(update_hadr(rline_at(TEST_NOW - 60, "DB0XYZ.#SAR.DEU.EU").c_str(), 0, 0), 1);
        hadr_t r;
        EXPECT_EQ(hadr_lookup("DB0XYZ", r, 0), 2u);
        EXPECT_EQ(hadr_lookup("DB0ABC", r, 0), 1u);
    });
    EXPECT_EQ(home.read(HADR_FILE).size(), size_t(3 * HADR_RECSIZE));
}

TEST_F(Hadr, OldFormatIsConvertedFieldByField) {
    uint8_t old[2][HADR_OLD_RECSIZE] = {};
    uint8_t* r = old[1];
    std::strcpy(reinterpret_cast<char*>(r), "DB0ABC.#BAY.DEU.EU");
    std::strcpy(reinterpret_cast<char*>(r + 40), "N0PRT");
    std::strcpy(reinterpret_cast<char*>(r + 40 + 4 * 7), "N0FIV");
    int16_t count = 7, hops = 2, count5 = 9;
    int32_t delay = 3600, upd = int32_t(TEST_NOW - 50), b = 11, u = 12, lh = int32_t(TEST_NOW - 99);
    std::memcpy(r + 75, &count, 2);
    std::memcpy(r + 75 + 8, &count5, 2);
    std::memcpy(r + 85, &delay, 4);
    std::memcpy(r + 105, &upd, 4);
    std::memcpy(r + 125, &hops, 2);
    std::memcpy(r + 135, &b, 4);
    std::memcpy(r + 139, &u, 4);
    std::memcpy(r + 143, &lh, 4);
    std::strcpy(reinterpret_cast<char*>(r + 147), "[Muenchen] OpenBCM1.08");
    std::strcpy(reinterpret_cast<char*>(r + 208), "4711_DB0ABC");
    std::strcpy(reinterpret_cast<char*>(r + 221), "ALL");
    std::strcpy(reinterpret_cast<char*>(r + 230), "N0USR");
    std::memset(r + 237, 0x55, 17);   // not carried over
    uint16_t next = 0;
    std::memcpy(r + 254, &next, 2);
    home.write(HADR_OLDFILE, std::string(reinterpret_cast<char*>(old), sizeof old));
    std::string hash(HADR_HASHSIZE, '\0');
    uint16_t h = hadr_hash("DB0ABC");
    hash[2 * h] = 1;
    home.write(HADR_HASHFILE, hash);
    in_task([&](taskstate_t&) {
        hadr_convert();
        hadr_t rec = lookup("DB0ABC");
        ASSERT_EQ(found, 1u);
        EXPECT_STREQ(rec.adr, "DB0ABC.#BAY.DEU.EU");
        EXPECT_STREQ(rec.call[0], "N0PRT");
        EXPECT_STREQ(rec.call[4], "N0FIV");
        EXPECT_EQ(rec.count[0], 7);
        EXPECT_EQ(rec.count[4], 9);
        EXPECT_EQ(rec.delay[0], 3600);
        EXPECT_EQ(rec.lastupdate[0], upd);
        EXPECT_EQ(rec.hops[0], 2);
        EXPECT_EQ(rec.bulletins, 11);
        EXPECT_EQ(rec.usermails, 12);
        EXPECT_EQ(rec.lastheader, lh);
        EXPECT_STREQ(rec.rheader, "[Muenchen] OpenBCM1.08");
        EXPECT_STREQ(rec.lastbid, "4711_DB0ABC");
        EXPECT_STREQ(rec.lastboard, "ALL");
        EXPECT_STREQ(rec.lastuser, "N0USR");
        EXPECT_EQ(rec.sysop[0], 0);
    });
    hadr_t conv = record(1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&conv);
    for (int off = 784; off < HADR_RECSIZE; off++) ASSERT_EQ(bytes[off], 0) << off;
    EXPECT_EQ(records(), 2u);
    EXPECT_TRUE(home.exists(HADR_OLDFILE));
    // Converted once: a second start leaves the new file alone.
    std::string converted = home.read(HADR_FILE);
    hadr_reset();
    in_task([&](taskstate_t&) { hadr_convert(); });
    EXPECT_EQ(home.read(HADR_FILE), converted);
}

}  // namespace
}  // namespace tarn
