// PATH, FIND, FWDCHECK, the address listing and the sysop edit, with a
// routing stand-in that answers from a table.
#include "post/hadrcmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "forward/forwardtest.h"
#include "connection/cmdoptions.h"

namespace tarn {
namespace {

using test::TEST_NOW;

struct Route { int result; const char* partners; };
std::map<std::string, Route> routes;
std::string last_addressee;

// Routes by the task's at address, as the forward routing does.
int table_route(const char* addressee, char* partners, int size) {
    last_addressee = addressee;
    auto it = routes.find(curstate()->atbbs);
    if (it == routes.end()) return ROUTE_UNKNOWN;
    std::snprintf(partners, size_t(size), "%s", it->second.partners);
    return it->second.result;
}

uint32_t opts(const char* letters) {
    uint32_t m = 0;
    for (const char* p = letters; *p; p++) m |= optbit(*p);
    return m;
}

class HadrCmd : public test::ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        routes = {
            {"DB0ABC", {ROUTE_PARTNERS, "N0PRT "}},
            {"DB0ABC.#BAY.DEU.EU", {ROUTE_PARTNERS, "N0PRT "}},
            {"DB0XYZ", {ROUTE_ACTIVE, "N0TWO "}},
            {"DB0XYZ.#SAR.DEU.EU", {ROUTE_ACTIVE, "N0TWO "}},
            {"EU", {ROUTE_PARTNERS, "N0AAAA N0BBBB N0CCCC N0DDDD N0EEEE N0FFFF "}},
            {"N0BOX", {ROUTE_LOCAL, ""}},
        };
        hadr_hooks.route = &table_route;
        home.write("fwd.trn", "N0PRT - n0prt\nN0TWO - n0two\n");
    }
    void TearDown() override {
        routes.clear();
        ForwardTest::TearDown();
    }
    // Learns DB0ABC through N0PRT (two hops, an hour ago), N0TWO (one hop,
    // now) and N0OTH, which is no partner.
    void learn(taskstate_t& ts) {
        initfwdlist();
        const std::string a = "DB0ABC.#BAY.DEU.EU";
        std::strcpy(ts.logincall, "N0PRT");
        update_hadr(rline_at(TEST_NOW - 3600, a, "[Muenchen JN58] OpenBCM1.08").c_str(), 2, 0);
        std::strcpy(ts.logincall, "N0OTH");
        update_hadr(rline_at(TEST_NOW - 3000, a).c_str(), 0, 0);
        std::strcpy(ts.logincall, "N0TWO");
        std::strcpy(ts.mailflags, "B");
        std::strcpy(ts.dest, "ALL");
        std::strcpy(ts.bid, "4711_DB0ABC");
        update_hadr(rline_at(TEST_NOW - 600, a, "[Muenchen JN58] OpenBCM1.08").c_str(), 1, 1);
        std::strcpy(ts.logincall, "N0USR");
        std::strcpy(ts.mailflags, "");
    }
    void run(const std::function<void(taskstate_t&)>& body, bool sysop = false) {
        in_task([&](taskstate_t& ts) {
            ts.sysop = sysop ? 1 : 0;
            initfwdlist();
            body(ts);
        }, "N0USR");
    }
    std::string path(const char* args, int mode, const char* options = "") {
        output.clear();
        char buf[100];
        std::snprintf(buf, sizeof buf, "%s", args);
        showpath(buf, mode, opts(options), sink());
        return output;
    }
};

TEST_F(HadrCmd, PathReportsTheRouteInEachCase) {
    struct Case { const char* args; int mode; const char* out; };
    const Case cases[] = {
        {" @ db0abc", 1, "Route to DB0ABC: via N0PRT \n"},
        {"DB0XYZ extra words", 1, "Route to DB0XYZ: via N0TWO  (Active Routing)\n"},
        {"eu", 1, "Route to EU: via :\nN0AAAA N0BBBB N0CCCC N0DDDD N0EEEE N0FFFF \n"},
        {"N0BOX", 1, "Route to N0BOX: here, in this mailbox.\n"},
        {"N0UNK", 1, "Route to N0UNK: unknown.\n"},
        {"  @  ", 1, "Syntax: PATH <mailbox>\n"},
        {"DB0ABC", 0, ""},
        {"N0BOX", 0, ""},
        {"N0UNK", 0, "Route to N0UNK: unknown.\n"},
    };
    run([&](taskstate_t& ts) {
        for (const auto& c : cases) EXPECT_EQ(path(c.args, c.mode), c.out) << c.args << " mode " << c.mode;
        EXPECT_STREQ(ts.atbbs, "N0UNK");   // the address became the task's at address
        EXPECT_EQ(last_addressee, "N0UNK");   // and served as the addressee
    });
}

TEST_F(HadrCmd, FindShowsTheRecordWithItsPartnerNeighbours) {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("DL1ABC", u, 1), 1);
    std::strcpy(u.name, "Fred");
    saveuser(u);
    run([&](taskstate_t& ts) {
        learn(ts);
        hadr_wpinfo_t wp{};
        std::strcpy(wp.adr, "DB0ABC.#BAY.DEU.EU");
        wp.time = int32_t(TEST_NOW - 100);
        std::strcpy(wp.sysop, "DL1ABC");
        std::strcpy(wp.hwtype, "AX25");
        std::strcpy(wp.hwaddr, "DB0ABC-1");
        std::strcpy(wp.bvstring, "1.08");
        wp.bversion = 108;
        wpupdate_hadr(wp);
        std::strcpy(ts.logincall, "N0TWO");
        hadr_wprotupdate("DB0ABC", int32_t(TEST_NOW - 50), 250, 2, 108);
        std::strcpy(ts.logincall, "N0USR");
        int32_t t = int32_t(TEST_NOW - 600 - (TEST_NOW - 600) % 60);
        std::string expected = std::string("Route to DB0ABC: via N0PRT \n") +
                               "\nH-Addr:      DB0ABC.#BAY.DEU.EU\n"
                               "R-Header:    [Muenchen JN58] OpenBCM1.08\n"
                               "Last BID:    4711_DB0ABC\n"
                               "Last Board:  ALL\n"
                               "Header Date: " + std::string(timestr(t, 12)) + "\n"
                               "Sysop:       DL1ABC Fred\n"
                               "HW-Address:  AX25: DB0ABC-1\n"
                               "BVersion:    108 1.08 (" + std::string(timestr(int32_t(TEST_NOW - 100), 12)) + ")\n"
                               "Bulletins:   1\n"
                               "Neighbour Count Update +Delay Hops\n"
                               "N0PRT         1     0s    50m    2\n"
                               "N0TWO         1     0s     0s    1\n";
        EXPECT_EQ(path("DB0ABC", 2), expected);
        EXPECT_EQ(path("DB0ABC", 1, "A"), expected);
        std::string wprot = std::string("WPROT Routing Info:\nN0TWO  hops: 2, quality: 250 (") + timestr(int32_t(TEST_NOW - 50), 12) + ")\n";
        EXPECT_EQ(path("DB0ABC", 2, "R"), expected + wprot);
        EXPECT_EQ(path("N0UNK", 2), "Route to N0UNK: unknown.\n");
    });
}

TEST_F(HadrCmd, FwdCheckComparesTheRouteWithTheNearestNeighbours) {
    run([&](taskstate_t& ts) {
        learn(ts);
        auto check = [&](const char* args, const char* options) {
            output.clear();
            char buf[60];
            std::snprintf(buf, sizeof buf, "%s", args);
            fwdcheck(buf, opts(options), sink());
            return output;
        };
        EXPECT_EQ(check("@DB0ABC", ""),
                  "Fwd-Check:        DB0ABC (DB0ABC.#BAY.DEU.EU)\n\n"
                  "Current Routing:        N0PRT\n"
                  "Possible best Routing:  N0TWO\n"
                  "\nChange fwd.trn or switch on autorouter!\n");
        EXPECT_EQ(check("DB0ABC", "A"),
                  "Fwd-Check:        DB0ABC (DB0ABC.#BAY.DEU.EU)\n\n"
                  "Neighbour Count Update +Delay Hops\n"
                  "N0PRT         1     0s    50m    2\n"
                  "N0TWO         1     0s     0s    1\n"
                  "\n"
                  "Current Routing:        N0PRT\n"
                  "Possible best Routing:  N0TWO\n"
                  "\nChange fwd.trn or switch on autorouter!\n");
        // The same distance through both partners, and the route names both.
        std::strcpy(ts.logincall, "N0PRT");
        update_hadr(rline_at(TEST_NOW - 60, "DB0ABC.#BAY.DEU.EU").c_str(), 1, 0);
        routes["DB0ABC"] = {ROUTE_PARTNERS, "N0PRT N0TWO "};
        EXPECT_EQ(check("DB0ABC", ""),
                  "Fwd-Check:        DB0ABC (DB0ABC.#BAY.DEU.EU)\n\n"
                  "Current Routing:        N0PRT N0TWO\n"
                  "Possible best Routing:  N0PRT N0TWO\n");
        EXPECT_EQ(check("N0UNK", ""), "N0UNK unknown.\n");
        EXPECT_EQ(check("N0BOX", ""), "N0BOX here, in this mailbox.\n");
        EXPECT_EQ(check("", ""), "");
    });
}

TEST_F(HadrCmd, ListingSearchesHeadersAndAddressesAndCounts) {
    run([&](taskstate_t& ts) {
        learn(ts);
        std::strcpy(ts.logincall, "N0PRT");
        update_hadr(rline_at(TEST_NOW - 60, "DB0XYZ.#SAR.DEU.EU", "[Saarbruecken] TNOS2.40").c_str(), 0, 0);
        update_hadr(rline_at(TEST_NOW - 60, "N0UNK.#NCA.CA.USA.NOAM", "[Somewhere] bpq6").c_str(), 0, 0);
        auto list = [&](const char* text, const char* options) {
            output.clear();
            browse_hadr(text, opts(options), sink());
            return output;
        };
        EXPECT_EQ(list(" muench", ""),
                  "Mails Since Address/Header\n"
                  "    1   0s: DB0ABC.#BAY.DEU.EU                     \n"
                  "            [Muenchen JN58] OpenBCM1.08\n"
                  "\n3 searched, 1 found.\n");
        EXPECT_EQ(list("", "H"),
                  "Mails Since Address                Header\n"
                  "    1   0s: DB0ABC.#BAY.DEU.EU     [Muenchen JN58] OpenBCM1.08\n"
                  "    0   0s: DB0XYZ.#SAR.DEU.EU     [Saarbruecken] TNOS2.40\n"
                  "    0   0s: N0UNK.#NCA.CA.USA.NOAM [Somewhere] bpq6\n"
                  "\n3 searched, 3 found.\n");
        EXPECT_EQ(list("deu", "H"), "\n3 searched, 0 found.\n");   // -H searches the headers only
        EXPECT_EQ(list("", "F"),
                  "Mails Since Address                                Forward\n"
                  "    1   0s: DB0ABC.#BAY.DEU.EU                     N0PRT \n"
                  "    0   0s: DB0XYZ.#SAR.DEU.EU                     N0TWO  (Active Routing)\n"
                  "    0   0s: N0UNK.#NCA.CA.USA.NOAM                 -unknown-\n"
                  "1 active-routing, 1 fwd, 1 unknown, 0 nofwd, \n3 searched, 3 found.\n");
        EXPECT_EQ(last_addressee, "3DA");
        EXPECT_EQ(list("", "FN"),
                  "Mails Since Address                                Forward\n"
                  "    0   0s: N0UNK.#NCA.CA.USA.NOAM                 -unknown-\n"
                  "1 active-routing, 1 fwd, 1 unknown, 0 nofwd, \n3 searched, 3 found.\n");
        EXPECT_EQ(list("", "SFC"), "1 active-routing, 1 fwd, 1 unknown, 0 nofwd, \n3 searched, 3 found.\n");
        EXPECT_EQ(list("nothing", "F"), "\n3 searched, 0 found.\n");
        // PATH -S is the listing.
        EXPECT_EQ(path("saar", 1, "S"), "Mails Since Address/Header\n"
                                        "    0   0s: DB0XYZ.#SAR.DEU.EU                     \n"
                                        "            [Saarbruecken] TNOS2.40\n"
                                        "\n3 searched, 1 found.\n");
    });
}

TEST_F(HadrCmd, ListingOfActiveRoutesFiltersByPartner) {
    run([&](taskstate_t& ts) {
        learn(ts);
        std::strcpy(ts.logincall, "N0TWO");
        update_hadr(rline_at(TEST_NOW - 60, "DB0XYZ.#SAR.DEU.EU").c_str(), 0, 0);
        hadr_wprotupdate("DB0XYZ", int32_t(TEST_NOW - 120), 300, 3, 10);
        auto list = [&](const char* text) {
            output.clear();
            browse_hadr(text, opts("R"), sink());
            return output;
        };
        const std::string row = "   120s: DB0XYZ.#SAR.DEU.EU                      N0TWO     300   3\n";
        EXPECT_EQ(list(""), "   Time  Address                                 Forward  Qlty Hops\n" + row +
                                "\n2 searched, 1 found.\n");
        EXPECT_EQ(list("N0TWO"), "   Time  Address                                 Forward  Qlty Hops\n" + row +
                                     "\n2 searched, 1 found.\n");
        EXPECT_EQ(list("N0PRT"), "\n2 searched, 0 found.\n");
    });
}

TEST_F(HadrCmd, ListingStopsWhenTheUserInterrupts) {
    run([&](taskstate_t& ts) {
        learn(ts);
        std::strcpy(ts.logincall, "N0PRT");
        update_hadr(rline_at(TEST_NOW - 60, "DB0XYZ.#SAR.DEU.EU").c_str(), 0, 0);
        output.clear();
        int asked = 0;
        listsink_t out{[&](const char* t) { output += t; }, [&] { return ++asked >= 1; }};
        browse_hadr("", 0, out);
        EXPECT_EQ(output.find("DB0XYZ"), std::string::npos);
        EXPECT_NE(output.find("\n1 searched, 1 found.\n"), std::string::npos) << output;
    });
}

TEST_F(HadrCmd, SysopEditChangesDeletesAndCreates) {
    run([&](taskstate_t& ts) {
        learn(ts);
        hadr_t rec;
        // Not a sysop: -E is no edit, the address is looked at as usual.
        ts.sysop = 0;
        EXPECT_EQ(path("DB0ABC -d", 1, "ED").find("Route to DB0ABC"), 0u);
        EXPECT_NE(hadr_lookup("DB0ABC", rec, 0), 0u);
        ts.sysop = 1;
        path("db0abc New header text", 1, "EH");
        ASSERT_NE(hadr_lookup("DB0ABC", rec, 0), 0u);
        EXPECT_STREQ(rec.rheader, "New header text");
        EXPECT_EQ(rec.lastheader, int32_t(TEST_NOW));
        EXPECT_NE(output.find("R-Header:    New header text\n"), std::string::npos);
        path("DB0ABC 24.12.25", 1, "ET");
        hadr_lookup("DB0ABC", rec, 0);
        EXPECT_EQ(rec.lastheader, 1766534400);   // 24.12.2025 00:00 UTC
        path("DB0ABC 99.99.99", 1, "ET");
        hadr_lookup("DB0ABC", rec, 0);
        EXPECT_EQ(rec.lastheader, 1766534400);   // an unreadable date changes nothing
        std::strcpy(ts.logincall, "N0TWO");
        hadr_wprotupdate("DB0ABC", int32_t(TEST_NOW - 50), 250, 2, 108);
        path("DB0ABC", 1, "EW");
        hadr_lookup("DB0ABC", rec, 0);
        EXPECT_EQ(rec.wprottime, 0);
        EXPECT_STREQ(rec.wprotcall, "DB0ABC");
        EXPECT_EQ(rec.wprotquality, 0u);
        EXPECT_EQ(rec.wprothops, 1);
        EXPECT_EQ(rec.bversion, 10);
        path("DB0ABC", 1, "ED");
        EXPECT_EQ(hadr_lookup("DB0ABC", rec, 0), 0u);
        EXPECT_EQ(path("N0NEW.#NCA", 1, "EH"), "edit_hadr: N0NEW.#NCA not found.\n");
        path("\"N0NEW.#NCA.CA\"", 1, "EA");
        ASSERT_NE(hadr_lookup("N0NEW", rec, 0), 0u);
        EXPECT_STREQ(rec.adr, "N0NEW.#NCA.CA");
        EXPECT_EQ(rec.lastheader, int32_t(TEST_NOW));
        EXPECT_NE(output.find("H-Addr:      N0NEW.#NCA.CA\n"), std::string::npos);
    }, true);
}

}  // namespace
}  // namespace tarn
