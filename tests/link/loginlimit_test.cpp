// Failed logins per address and per call: the delays grow, the guessing
// address is locked out, the call never is, and the counts are forgotten.
#include "link/loginlimit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/boxparams.h"

namespace tarn {
namespace {

class LoginLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = boxparams;
        boxparams.loginfails = 5;
        boxparams.loginlock = 10;
    }
    void TearDown() override { boxparams = saved_; }
    LoginFailures f;
    boxparams_t saved_;
};

TEST_F(LoginLimitTest, TheDelayDoublesWithTheLargerCountUpToItsMaximum) {
    std::vector<unsigned> delays;
    for (int i = 0; i < 8; i++) delays.push_back(f.failed("N0USR", "10.0.0.1", 100));
    EXPECT_EQ(delays, (std::vector<unsigned>{1, 2, 4, 8, 16, 30, 30, 30}));
    // Another address guessing the same call waits as long as the call's count says.
    EXPECT_EQ(f.failed("N0USR", "10.0.0.2", 100), 30u);
    // The first address guessing another call still carries its own count.
    EXPECT_EQ(f.failed("N0XYZ", "10.0.0.1", 100), 30u);
    // A fresh address and call start at one second; a caller without a valid call too.
    EXPECT_EQ(f.failed("N0NEW", "10.0.0.3", 100), 1u);
    EXPECT_EQ(f.failed("", "10.0.0.4", 100), 1u);
}

TEST_F(LoginLimitTest, TheGuessingAddressIsLockedButTheCallIsNot) {
    for (int i = 0; i < 4; i++) f.failed("N0USR", "10.0.0.1", 100);
    EXPECT_FALSE(f.locked("10.0.0.1", 100));
    f.failed("N0USR", "10.0.0.1", 100);
    EXPECT_TRUE(f.locked("10.0.0.1", 100));
    EXPECT_FALSE(f.locked("10.0.0.2", 100)) << "the real user's address";
    EXPECT_TRUE(f.locked("10.0.0.1", 100 + 599));
    EXPECT_FALSE(f.locked("10.0.0.1", 100 + 600)) << "the lock lasts loginlock minutes";
    EXPECT_EQ(f.failed("N0XYZ", "10.0.0.1", 100 + 600), 1u) << "and the count is forgotten with it";
}

TEST_F(LoginLimitTest, ACallBeingGuessedIsCheckedNoFasterThanItsDelay) {
    EXPECT_EQ(f.wait("N0USR", 100), 0u);
    for (int i = 0; i < 3; i++) f.failed("N0USR", "10.0.0." + std::to_string(i + 1), 100);
    EXPECT_EQ(f.wait("N0USR", 100), 4u) << "from any address";
    EXPECT_EQ(f.wait("N0USR", 103), 1u);
    EXPECT_EQ(f.wait("N0USR", 104), 0u);
    for (int i = 0; i < 10; i++) f.failed("N0USR", "10.0.1." + std::to_string(i), 200);
    EXPECT_EQ(f.wait("N0USR", 200), LOGIN_DELAY_MAX_S) << "never longer than the longest delay";
    EXPECT_EQ(f.wait("N0XYZ", 200), 0u);
    EXPECT_EQ(f.wait("N0USR", 200 + 600), 0u) << "forgotten with the count";
}

TEST_F(LoginLimitTest, ALoginClearsItsAddressAndZeroSwitchesTheLimitsOff) {
    for (int i = 0; i < 5; i++) f.failed("", "10.0.0.1", 100);
    EXPECT_TRUE(f.locked("10.0.0.1", 100));
    f.succeeded("10.0.0.1");
    EXPECT_FALSE(f.locked("10.0.0.1", 100));
    boxparams.loginfails = 0;
    for (int i = 0; i < 20; i++) f.failed("", "10.0.0.5", 100);
    EXPECT_FALSE(f.locked("10.0.0.5", 100));
    boxparams.loginlock = 0;   // nothing is remembered: every failure waits one second
    EXPECT_EQ(f.failed("N0ABC", "10.0.0.6", 100), 1u);
    EXPECT_EQ(f.failed("N0ABC", "10.0.0.6", 100), 1u);
}

TEST_F(LoginLimitTest, TheTablesStayBoundedAndKeepTheNewestCounts) {
    for (size_t i = 0; i < LOGIN_RECORDS_MAX + 100; i++)
        f.failed("", "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), uint32_t(i));
    // The newest address still has its count.
    const size_t last = LOGIN_RECORDS_MAX + 99;
    const std::string newest = "10.1." + std::to_string(last / 256) + "." + std::to_string(last % 256);
    EXPECT_EQ(f.failed("", newest, uint32_t(last)), 2u);
}

// A door's caller is refused in its protocol's words, so that its client
// shows the reason instead of a garbled answer; telnet gets the text.
TEST(LoginRefusal, InTheWordsOfThePort) {
    struct Case {
        const char* port;
        const char* expected;
    } cases[] = {
        {"TCP/IP", LOGIN_TIMEOUT_TEXT},
        {"SMTP", "421 *** Login timeout.\n"},
        {"POP3", "-ERR *** Login timeout.\n"},
        {"NNTP", "400 *** Login timeout.\n"},
        {"HTTP", "HTTP/1.1 503 Service Unavailable\nContent-Type: text/plain\nConnection: close\n\n*** Login timeout.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(login_refusal(c.port, LOGIN_TIMEOUT_TEXT), c.expected) << c.port;
}

}  // namespace
}  // namespace tarn
