#include "util/callsign.h"

#include <gtest/gtest.h>

#include <string>

#include "store/storetest.h"

namespace tarn {
namespace {

struct CallCase {
    const char* call;
    int ham;    // callformat 0
    int cb;     // callformat 1
    int both;   // callformat 2
};

const CallCase call_cases[] = {
    // amateur calls
    {"N0CALL", 1, 0, 1},
    {"DL1ABC", 1, 1, 1},    // also the CB shape AA9AAA
    {"G4XYZ", 1, 0, 1},
    {"K1AB", 1, 0, 1},
    {"N0AB", 1, 0, 1},      // letter, digit, letter, letter
    {"2E0ABC", 1, 0, 1},    // leading digit, second digit later
    {"9A1AA", 1, 0, 1},
    {"DO12", 1, 0, 1},      // four characters with 'O' second and two digits
    {"dl1abc", 1, 1, 1},    // lower case is upper-cased
    {"3DA0RS", 1, 1, 1},    // 3DA prefix always valid
    {"3DA", 1, 1, 1},
    // amateur-invalid shapes
    {"1ABCD", 0, 0, 0},     // the only digit comes first
    {"12ABC", 0, 0, 0},     // begins with its two digits
    {"ABC1D", 0, 1, 1},     // fourth character is a digit (a CB shape AAA9A)
    {"ABCDEF", 0, 0, 0},    // no digit
    {"A1B2C3", 0, 0, 0},    // three digits
    {"AB1", 0, 0, 0},       // too short for a suffix
    {"123456", 0, 0, 0},    // digits only
    {"1", 0, 0, 0},
    {"", 0, 0, 0},
    {"N0CALLX", 0, 0, 0},   // seven characters
    // CB calls
    {"ABC123", 0, 1, 1},
    {"AB1234", 0, 1, 1},
    {"ABCD12", 0, 1, 1},
    {"ABCDE1", 0, 1, 1},
    {"AB12CD", 0, 1, 1},
    {"12AB34", 0, 1, 1},
    {"123AB4", 0, 1, 1},
    {"SF12", 0, 1, 1},
    {"SF1", 0, 0, 0},
    {"ABCD1", 0, 1, 1},
    // SSIDs, binary bytes and path characters are never calls
    {"N0C-1", 0, 0, 0},
    {"N0CALL-1", 0, 0, 0},
    {"DL1A-1", 0, 0, 0},
    {"N0\xC1LL", 0, 0, 0},
    {"N0\x01" "AB", 0, 0, 0},
    {"N0CAL\x80", 0, 0, 0},
    {"3DA/..", 0, 0, 0},
    {"3DA.", 0, 0, 0},
    {"ABC1D/", 0, 0, 0},    // CB shape AAA9A followed by a separator
    {"SF12..", 0, 0, 0},
    {"N0 CAL", 0, 0, 0},
};

TEST(CallsignCallok, TableUnderEveryCallformat) {
    test::BoxParams params;
    for (int format = 0; format <= 2; format++) {
        boxparams.callformat = int16_t(format);
        for (const CallCase& c : call_cases) {
            std::string buf = c.call;
            int want = format == 0 ? c.ham : format == 1 ? c.cb : c.both;
            EXPECT_EQ(callok(buf.data()), want) << "callformat " << format << " call '" << c.call << "'";
        }
    }
}

TEST(CallsignCallok, UpperCasesOnlyCandidates) {
    test::BoxParams params;
    std::string call = "dl1abc";
    EXPECT_EQ(callok(call.data()), 1);
    EXPECT_EQ(call, "DL1ABC");
    std::string longer = "n0callxyz";
    EXPECT_EQ(callok(longer.data()), 0);
    EXPECT_EQ(longer, "n0callxyz");

    std::string huge(10000, 'a');
    EXPECT_EQ(callok(huge.data()), 0);
}

TEST(CallsignDesttype, CallsArePersonalEverythingElseBulletin) {
    test::BoxParams params;
    const char* dest = "n0call";
    EXPECT_EQ(desttype(dest), 'P');
    EXPECT_STREQ(dest, "n0call");
    EXPECT_EQ(desttype("ALL"), 'B');
    EXPECT_EQ(desttype("N0CALLXX"), 'B');
    EXPECT_EQ(desttype(""), 'B');
}

TEST(CallsignAddrtype, MailboxRegionOrUnusable) {
    test::BoxParams params;
    struct Case {
        const char* address;
        int type;
    } cases[] = {
        {"N0BBS.#NCA.CA.USA.NOAM", 1},
        {"n0bbs.ampr", 1},
        {"N0BBS", 1},
        {"WW", 2},
        {"EU", 2},
        {"ALLUSA", 2},
        {"EUROPEAN", 0},                    // first component over 6 characters
        {"DB0BOX-8.#NCA", 1},                // own call: cut at '-'
        {"N0BBS-8.#NCA", 0},                // foreign call keeps its SSID: 7 characters
        {"", 0},
        {"A", 0},
        {"N0BBS.#NCA.CA.USA.NOAM.EXTRA.LONGER.XYZW", 0},  // 40 characters
        {"N0BBS.#NCA.CA.USA.NOAM.EXTRA.LONGER.XYZ", 1},   // 39 characters
        {"N0/..", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(addrtype(c.address), c.type) << c.address;
}

TEST(CallsignAtcall, CallPartOfAnAddress) {
    EXPECT_STREQ(atcall("N0BBS.#NCA.CA"), "N0BBS");
    EXPECT_STREQ(atcall("ABCDEFGHIJKL"), "ABCDEFGHI");
    EXPECT_STREQ(atcall(""), "");
    std::string huge(10000, 'x');
    EXPECT_STREQ(atcall(huge.c_str()), "xxxxxxxxx");
}

TEST(CallsignIsownbox, OwnCallExactly) {
    test::BoxParams params;
    EXPECT_EQ(isownbox(""), 2);
    EXPECT_EQ(isownbox("DB0BOX"), 1);
    EXPECT_EQ(isownbox("DB0BOX.#NCA.CA"), 1);
    EXPECT_EQ(isownbox("mybbs"), 0);
    EXPECT_EQ(isownbox("DB0BOX-8"), 0);
    EXPECT_EQ(isownbox("N0BBS.#NCA"), 0);
}

}  // namespace
}  // namespace tarn
