/*
 * Tests two decisions made from a login: whether asysop.trn grants the connection sysop rights,
 * and whether its uplink port counts as interactive. The tests write call, port and downlink
 * straight into the current task's records, because both functions take no arguments and read that
 * shared state. The rights file has to be in the test home before autosysop() runs.
 */
#include "store/loginchecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storetest.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

class AutosysopTest : public ::testing::Test {
protected:
    // Overwrites all three fields on each call, so a table row inherits nothing from the row
    // before. An empty downlink stands for a direct connection.
    void login(const char* call, const char* port, const char* downlink) {
        std::strcpy(cs_.state().logincall, call);
        std::strcpy(cs_.state().uplink, port);
        std::strcpy(cs_.task().downlink, downlink);
    }
    test::KernelEnv env_;   // the shared-file layer's tables
    test::TestHome home_;
    test::BoxParams params_;
    test::CurrentState cs_;
};

TEST_F(AutosysopTest, LinesGrantOnlyExactMatches) {
    home_.write("asysop.trn",
                "N0CALL Radio DB0ABC\n"
                "DL1ABC none none\r"
                "OE1XYZ Telnet none\r\n");
    struct Case {
        const char* call;
        const char* port;
        const char* downlink;
        int granted;
    } cases[] = {
        {"N0CALL", "Radio", "DB0ABC", 1},
        {"N0CALL", "Radio", "DB0XYZ", 0},
        {"N0CALL", "radio", "DB0ABC", 0},   // words compare exactly
        {"n0call", "Radio", "DB0ABC", 0},
        {"DL1ABC", "DB0BOX", "", 1},         // "none": the own call, no downlink
        {"DL1ABC", "Radio", "", 0},
        {"DL1ABC", "DB0BOX", "DB0ABC", 0},
        {"OE1XYZ", "Telnet", "", 1},        // a CR alone ends a line too
        {"OE1XYZ", "Telnet", "X", 0},
        {"K1AB", "Radio", "DB0ABC", 0},
    };
    for (const Case& c : cases) {
        login(c.call, c.port, c.downlink);
        EXPECT_EQ(autosysop(), c.granted) << c.call << " " << c.port << " " << c.downlink;
        if (c.granted) {
            // A grant must also leave a trace line naming the call. Refused rows are checked by
            // their result alone.
            EXPECT_TRUE(test::last_trace_is('R', "autosysop", std::string("sysoplink for ") + c.call + " detected"));
        }
    }
}

TEST_F(AutosysopTest, EmptyAndBrokenLinesGrantNothing) {
    // Blank lines, a two-word line and an overlong line whose tail looks like
    // a valid entry: none of them may match.
    std::string longline = std::string(200, 'x') + " N0CALL Radio none";
    // The two-word line must not pass as if its missing third word were "none". The long line
    // would grant N0CALL if its end were read as a line of its own.
    home_.write("asysop.trn", "\n   \nN0CALL Radio\n" + longline + "\nDL1ABC Radio none\n");
    // Empty login fields would equal the empty words of a blank line if such lines were compared
    // at all.
    login("", "", "");
    EXPECT_EQ(autosysop(), 0);
    login("N0CALL", "Radio", "");
    EXPECT_EQ(autosysop(), 0);
    login("DL1ABC", "Radio", "");
    EXPECT_EQ(autosysop(), 1);   // lines after the long one still count
}

TEST_F(AutosysopTest, NoFileNoGrant) {
    login("N0CALL", "Radio", "");
    EXPECT_EQ(autosysop(), 0);
}

// Port names match in either case but only as a whole: "IMPORT" gives 0, while "Imports" gives 1
// like other unlisted names and the empty one.
TEST(Interactive, BatchAndGatewayPorts) {
    test::CurrentState cs;
    struct Case {
        const char* port;
        int result;
    } cases[] = {
        {"Import", 0}, {"IMPORT", 0}, {"tcp/ip", 0}, {"HTTP", 0}, {"Pop3", 0}, {"SMTP", 0}, {"nntp", 0},
        {"Console", 1}, {"Radio", 1}, {"", 1}, {"Imports", 1},
    };
    for (const Case& c : cases) {
        std::strcpy(cs.state().uplink, c.port);
        EXPECT_EQ(interactive(), c.result) << c.port;
    }
}

}  // namespace
}  // namespace tarn
