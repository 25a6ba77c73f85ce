// The routing cascade against small fwd.trn tables: exact call beats area,
// forced board entries and option -R, the default route and prefix
// patterns, the own call with SSID, the home mailbox and the conversion of
// the @ address.
#include "post/route.h"

#include "forward/forwardtest.h"
#include "store/mailheader.h"

namespace tarn {
namespace {

class Route : public test::ForwardTest {
protected:
    // Routes addressee @ at with fwd.trn text; the result and the list.
    std::pair<int, std::string> route(const std::string& fwd, const char* addressee, const char* at, int fwdmode = 0) {
        home.write("fwd.trn", fwd);
        std::pair<int, std::string> r;
        in_task([&](taskstate_t& ts) {
            initfwdlist();
            std::snprintf(ts.atbbs, sizeof ts.atbbs, "%s", at);
            r.first = weiterleiten(0, addressee);
            r.second = ts.fwdlist;
        }, "N0CALL", fwdmode);
        return r;
    }
};

const char TWO[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       EU *TEST N0BBB .DEU\n"
    "N0CCC  AAAAAAAAAAAAAAAAAAAAAAAA n0ccc\n"
    "       EU .DEU N0B*\n"
    "N0DDD  AAAAAAAAAAAAAAAAAAAAAAAA n0ddd\n"
    "       **\n";

TEST_F(Route, DestinationTable) {
    struct Case {
        const char* addressee;
        const char* at;
        int result;
        const char* list;
    };
    const Case cases[] = {
        // A bulletin to EU goes to both partners of EU, except to the one
        // that has it forced (*TEST) without -R.
        {"TEST", "EU", ROUTE_PARTNERS, "N0CCC "},
        {"OTHER", "EU", ROUTE_PARTNERS, "N0AAA N0CCC "},
        // Exact mailbox call beats the area; an area of the hierarchy matches.
        {"N0XYZ", "N0BBB", ROUTE_PARTNERS, "N0AAA "},
        {"N0XYZ", "DB0ABC.#BAY.DEU", ROUTE_PARTNERS, "N0AAA N0CCC "},
        // No match: prefix pattern before the default route.
        {"N0XYZ", "N0BQQ", ROUTE_PARTNERS, "N0CCC "},
        {"N0XYZ", "W1AW", ROUTE_PARTNERS, "N0DDD "},
        // This mailbox, also with an SSID: local.
        {"N0XYZ", "N0BOX", ROUTE_LOCAL, ""},
        {"N0XYZ", "N0BOX-8", ROUTE_LOCAL, ""},
        // A bulletin without address stays here; a personal mail to a
        // region is no route.
        {"TEST", "", ROUTE_LOCAL, ""},
        {"N0XYZ", "EU", ROUTE_UNKNOWN, ""},
    };
    for (const Case& c : cases) {
        auto r = route(TWO, c.addressee, c.at);
        EXPECT_EQ(r.first, c.result) << c.addressee << " @ " << c.at;
        EXPECT_EQ(r.second, c.list) << c.addressee << " @ " << c.at;
    }
}

TEST_F(Route, OptionRTakesForcedBulletinsOnly) {
    const char fwd[] =
        "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
        "       EU *TEST -R\n"
        "N0CCC  AAAAAAAAAAAAAAAAAAAAAAAA n0ccc\n"
        "       EU\n";
    EXPECT_EQ(route(fwd, "TEST", "EU").second, "N0AAA N0CCC ");
    EXPECT_EQ(route(fwd, "OTHER", "EU").second, "N0CCC ");
    // Personal mail ignores -R.
    EXPECT_EQ(route(fwd, "N0XYZ", "N0AAA").second, "N0AAA ");
}

TEST_F(Route, HomeMailboxAndConversionAreTriedAfterTheAddress) {
    // The addressee's home mailbox routes a personal mail without address.
    home.write("fwd.trn", TWO);
    int r = 0;
    std::string list, at;
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        user_t u;
        ASSERT_EQ(loaduser("N0XYZ", u, 1), 1);
        std::strcpy(u.mybbs, "N0BBB");
        saveuser(u);
        ts.atbbs[0] = 0;
        r = weiterleiten(0, "N0XYZ");
        list = ts.fwdlist;
        at = ts.atbbs;
    });
    EXPECT_EQ(r, ROUTE_PARTNERS);
    EXPECT_EQ(list, "N0AAA ");
    EXPECT_EQ(at, "N0BBB");

    // convat.trn turns an unknown region into a known one (a table without
    // a default route, which would take it at the first attempt).
    home.write("convat.trn", "XX EU\n");
    std::string nodefault = TWO;
    nodefault.resize(nodefault.find("N0DDD"));
    auto c = route(nodefault, "OTHER", "XX");
    EXPECT_EQ(c.first, ROUTE_PARTNERS);
    EXPECT_EQ(c.second, "N0AAA N0CCC ");
}

TEST_F(Route, HookServesPathAndFind) {
    home.write("fwd.trn", TWO);
    route_install();
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        std::strcpy(ts.atbbs, "N0BBB");
        char partners[168];
        EXPECT_EQ(hadr_hooks.route("N0XYZ", partners, sizeof partners), ROUTE_PARTNERS);
        EXPECT_STREQ(partners, "N0AAA ");
    });
}

}  // namespace
}  // namespace tarn
