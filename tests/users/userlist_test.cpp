// The USERS search listing and the list of known calls.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "users/userdb_fixture.h"
#include "users/userlist.h"

namespace tarn::test {
namespace {

// Turns option letters into a bit mask with 'A' as bit 0, so "LF" gives bits 11 and 5, 0x820. Only
// capitals A to Z are valid: a lower-case letter would shift by 32 or more, which is undefined for
// a 32-bit value. An empty string gives 0, meaning no options.
uint32_t letters(const char* s) {
    uint32_t m = 0;
    for (; *s; s++) m |= uint32_t(1) << (*s - 'A');
    return m;
}

// Sets up three live users and one deleted record. The expected lists depend on these field values
// and on the order of the change() calls, so a new user or an altered field can affect several
// tests.
class UserListTest : public UserDbTest {
public:
    void SetUp() override {
        UserDbTest::SetUp();
        userinit();
        clock_.advance_ms(1000);   // past the second of the installation's rebuild
        // Login times are set relative to this moment, so the listing shows fixed ages: 300
        // seconds back prints as "5m" and ten days back as "10d".
        int32_t t = now();
        change("DL1ABC", [&](user_t& u) {
            std::strcpy(u.name, "Peter");
            std::strcpy(u.qth, "Berlin");
            std::strcpy(u.zip, "10115");
            std::strcpy(u.mybbs, "N0BBS.#NRW.DEU.EU");
            u.mybbsok = 1;
            u.logins = 12;
            u.lastlogin = t - 300;
            std::strcpy(u.via, "DB0XX");
            std::strcpy(u.password, "pw");
            std::strcpy(u.ttypw, "t");
            u.helplevel = 2;
            u.readlock = 1;
            std::strcpy(u.speech, "DL");
        });
        // Neither logins nor lastlogin is set here, which makes this the user who never logged in.
        change("DL2ABC", [&](user_t& u) {
            std::strcpy(u.name, "Paul");
            std::strcpy(u.speech, "GB");
            u.helplevel = 0;
            u.readlock = 0;
        });
        change("DL9DEL", [](user_t& u) { u.call[0] = 0; });   // deleted record
        change("DK3XYZ", [&](user_t& u) {
            // Lower case on purpose: N=PETER has to match both this name and "Peter".
            std::strcpy(u.name, "peterchen");
            u.logins = 3;
            u.lastlogin = t - 10 * 86400;
            // The marker in the first byte shows as 2 in the P column, where an ordinary password
            // shows as 1. Option P selects both kinds.
            u.password[0] = PW_DISABLED;
            std::strcpy(u.ufwd, "DB0FWD");
            u.fhold = 1;
            u.status = 2;
            u.nopurge = 1;
            u.away = 1;
            u.rlimit = 1;
            std::strcpy(u.newcall, "DK4XYZ");
            u.readlock = 0;
            std::strcpy(u.speech, "DL");
        });
    }

    std::string search(const char* argument, const char* options = "") {
        std::string text;
        // The first callback collects the output. The second is the interruption check, and
        // leaving it null lets the search run to its end.
        listsink_t out{[&](const char* s) { text += s; }, nullptr};
        users_search(argument, letters(options), out);
        return text;
    }

    // The calls of the listed lines, in order.
    std::vector<std::string> calls(const char* argument, const char* options = "") {
        std::vector<std::string> result;
        std::istringstream in(search(argument, options));
        std::string line;
        while (std::getline(in, line))
            if (line.size() > 70 && line.compare(0, 4, "Call") != 0) result.push_back(line.substr(0, 6));
        // Only lines longer than 70 characters that don't begin with "Call" get here, which drops
        // the summary and the header. The cut at six characters fits because every call in these
        // tests has exactly six.
        return result;
    }
};

// The last ten letters head nine one-character columns and the two-character speech code, so
// "112100000DL" reads P=1, T=1, H=2, R=1, then five zeros and DL.
const char* const HEADER = "Call   Mybbs   Name         QTH          ZIP    Logs Last via     PTHRSUNAFS\n";

TEST_F(UserListTest, LinesFollowTheColumnFormat) {
    EXPECT_EQ(search("DL1"), std::string(HEADER) +
                                 "DL1ABC @N0BBS  Peter        Berlin       10115    12   5m DB0XX   112100000DL\n"
                                 "4 users, 1 found.\n");
    EXPECT_EQ(search("DK3"), std::string(HEADER) +
                                 "DK3XYZ ?       peterchen                           3  10d         201021111DL\n"
                                 "4 users, 1 found.\n");
    // A user who never logged in has an empty "Last" column.
    std::string paul = search("C=DL2");
    EXPECT_NE(paul.find("DL2ABC ?       Paul                                0              "), std::string::npos) << paul;
}

// The first number counts records visited, including the deleted one, hence 4 users although only
// three can be found.
TEST_F(UserListTest, OptionCPrintsOnlyTheSummary) {
    EXPECT_EQ(search("N=PETER", "C"), "4 users, 2 found.\n");
    EXPECT_EQ(search("N=NOBODY", "C"), "4 users, 0 found.\n");
}

TEST_F(UserListTest, OptionFStopsAtTheFirstMatch) {
    std::string text = search("", "LF");
    EXPECT_EQ(calls("", "LF"), std::vector<std::string>{"DL1ABC"});
    // The visited count stops at 1 too, which shows that the scan itself ended and not just the
    // printing.
    EXPECT_NE(text.find("1 users, 1 found.\n"), std::string::npos) << text;
}

struct filtercase_t {
    const char* argument;
    const char* options;
    std::vector<std::string> expect;
};

TEST_F(UserListTest, FiltersAndOptionLettersSelectUsers) {
    using V = std::vector<std::string>;
    // Filters ignore case, and several of them must all match, in either order. Option letters
    // narrow the result further: N=PETER finds two users, and T leaves only DL1ABC.
    const filtercase_t cases[] = {
        {"", "", V{"DL1ABC", "DL2ABC", "DK3XYZ"}},
        {"n=pet", "", V{"DL1ABC", "DK3XYZ"}},
        {"Q=berl", "", V{"DL1ABC"}},
        {"Z=101", "", V{"DL1ABC"}},
        {"V=db0", "", V{"DL1ABC"}},
        {"@=N0B", "", V{"DL1ABC"}},
        {"@=NRW", "", V{}},          // only the call part of the home mailbox counts
        {"S=GB", "", V{"DL2ABC"}},
        {"dk", "", V{"DK3XYZ"}},
        {"ABC", "", V{"DL1ABC", "DL2ABC"}},
        {"C=ABC N=PAUL", "", V{"DL2ABC"}},
        {"N=PAUL C=ABC", "", V{"DL2ABC"}},
        {"L", "", V{"DL1ABC", "DL2ABC"}},   // a call filter, not an option
        {"", "L", V{"DL1ABC", "DK3XYZ"}},
        {"", "O", V{"DL2ABC"}},
        {"", "N", V{"DL1ABC"}},
        {"", "U", V{"DL2ABC", "DK3XYZ"}},
        {"", "M", V{"DL1ABC"}},
        {"", "P", V{"DL1ABC", "DK3XYZ"}},
        {"", "T", V{"DL1ABC"}},
        {"", "Q", V{"DK3XYZ"}},
        {"", "H", V{"DL2ABC"}},
        {"", "S", V{"DK3XYZ"}},
        {"", "R", V{"DL1ABC"}},
        {"", "W", V{"DK3XYZ"}},
        {"", "Y", V{"DK3XYZ"}},
        {"", "D", V{"DK3XYZ"}},
        {"", "I", V{"DK3XYZ"}},
        {"", "LP", V{"DL1ABC", "DK3XYZ"}},
        {"N=PETER", "LT", V{"DL1ABC"}},
    };
    for (const auto& c : cases) EXPECT_EQ(calls(c.argument, c.options), c.expect) << c.argument << " -" << c.options;
}

TEST_F(UserListTest, LastLoginFilterTakesADate) {
    // The cutoff of two days ago lies between the logins of DL1ABC (minutes ago) and DK3XYZ (ten
    // days ago). DL2ABC, without any login, must stay out as well.
    time_t t = time_t(now()) - 2 * 86400;
    struct tm d;
    gmtime_r(&t, &d);
    char arg[32];
    std::snprintf(arg, sizeof arg, "L=%d.%d.%d", d.tm_mday, d.tm_mon + 1, d.tm_year % 100);
    EXPECT_EQ(calls(arg), std::vector<std::string>{"DL1ABC"}) << arg;
}

TEST_F(UserListTest, InterruptedOutputEndsTheSearch) {
    for (const auto& c : make_calls(40, "DB")) create(c.c_str());
    std::string text;
    // The interruption check answers true every time, yet the search covers 32 of the 44 records
    // before it stops, and the summary is still written.
    listsink_t out{[&](const char* s) { text += s; }, [] { return true; }};
    users_search("", letters("C"), out);
    EXPECT_EQ(text, "32 users, 31 found.\n");   // one of them is deleted
}

// Three live users and ten new ones make 13 calls: eleven on the first line, two on the second.
// Each call is followed by a space, also at the end of a line.
TEST_F(UserListTest, CallListElevenToALine) {
    for (const auto& c : make_calls(10, "DB")) create(c.c_str());
    std::string text;
    listsink_t out{[&](const char* s) { text += s; }, nullptr};
    users_calls("", 0, out);
    EXPECT_EQ(text,
              "Directory of all known user-calls:\n"
              "DL1ABC DL2ABC DK3XYZ DB0AAA DB0AAB DB0AAC DB0AAD DB0AAE DB0AAF DB0AAG DB0AAH \n"
              "DB0AAI DB0AAJ \n");

    // The sink appends, so the text must be emptied before each new listing.
    text.clear();
    users_calls("", 1, out);
    EXPECT_EQ(text, "Directory of all locally known user-calls:\nDL1ABC DK3XYZ \n");

    text.clear();
    // The argument matches anywhere in the call and in either case: "aab" finds DB0AAB.
    users_calls("aab", 0, out);
    EXPECT_EQ(text, "Directory of all known user-calls:\nDB0AAB \n");

    text.clear();
    users_calls("NOSUCH", 0, out);
    EXPECT_EQ(text, "Directory of all known user-calls:\n");
}

// Looking up an unknown call must not add a record for it, whether it is given bare, as a C=
// filter or to the call list.
TEST_F(UserListTest, ListingsCreateNoRecords) {
    size_t n = records();
    search("DL9NEW");
    search("C=DL9NEW", "C");
    std::string text;
    users_calls("DL9NEW", 0, listsink_t{[&](const char* s) { text += s; }, nullptr});
    EXPECT_EQ(records(), n);
}

}  // namespace
}  // namespace tarn::test
