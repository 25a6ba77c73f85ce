/*
 * Checks two decisions about mail: whether a message may get an automatic reply, and whether a
 * user has passed the daily byte quota. Both functions read the current task state, the box
 * parameters and the replaceable hooks, so a test sets these and looks at the 0 or 1 that comes
 * back. SetUp clears the hooks and builds a personal mail that does earn a reply; the refusal
 * cases then each spoil one thing in it.
 */
#include "store/mailpolicy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storetest.h"

namespace tarn {
namespace {

class MailPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        mailpolicy_hooks = mailpolicy_hooks_t{};
        texts_shown = 0;
        taskstate_t& ts = cs_.state();
        std::strcpy(ts.sender, "DL1ABC");
        std::strcpy(ts.dest, "N0CALL");
        std::strcpy(ts.subject, "Hello");
        ts.usermail = 1;
        ts.mailflags[0] = 'P';
    }
    void TearDown() override { mailpolicy_hooks = mailpolicy_hooks_t{}; }
    // Static because the hook lambda captures nothing and so cannot reach a member of the fixture
    // object.
    static int texts_shown;
    test::BoxParams params_;
    test::CurrentState cs_;
};
int MailPolicyTest::texts_shown;

TEST_F(MailPolicyTest, AutoreplyRules) {
    EXPECT_EQ(autoreply_ok(), 1);
    struct Case {
        const char* what;
        void (*change)(taskstate_t&);
    } refusals[] = {
        {"unknown notice", [](taskstate_t& ts) { std::strcpy(ts.subject, "UNKNOWN:xyz"); }},
        {"hold notice", [](taskstate_t& ts) { std::strcpy(ts.subject, "HOLD: x"); }},
        {"copy", [](taskstate_t& ts) { std::strcpy(ts.subject, "CP N0CALL: x"); }},
        {"new call", [](taskstate_t& ts) { std::strcpy(ts.subject, "New call"); }},
        {"sender no call", [](taskstate_t& ts) { std::strcpy(ts.sender, "SYSOP"); }},
        {"sender with SSID", [](taskstate_t& ts) { std::strcpy(ts.sender, "DL1A-1"); }},
        {"to itself", [](taskstate_t& ts) { std::strcpy(ts.dest, "DL1ABC"); }},
        {"bulletin", [](taskstate_t& ts) { ts.mailflags[0] = 'B'; }},
        {"board directory", [](taskstate_t& ts) { ts.usermail = 0; }},
        {"acknowledgement", [](taskstate_t& ts) { ts.mailflags[0] = 'A'; }},
    };
    for (const Case& c : refusals) {
        // Saving the whole state keeps the cases apart; otherwise a later refusal could come from
        // an earlier change.
        taskstate_t saved = cs_.state();
        c.change(cs_.state());
        EXPECT_EQ(autoreply_ok(), 0) << c.what;
        cs_.state() = saved;
    }
    EXPECT_STREQ(cs_.state().sender, "DL1ABC");   // the check works on a copy
    // "Copy" (no blank behind CP) is an ordinary title.
    std::strcpy(cs_.state().subject, "Copy of the log");
    EXPECT_EQ(autoreply_ok(), 1);
}

TEST_F(MailPolicyTest, KnownMailboxesGetNoAutoreply) {
    // A time other than 0 marks the sender as a known mailbox; OE1XYZ gets 0 and may be answered.
    mailpolicy_hooks.hadr_lasttime = [](const char* call) { return std::strcmp(call, "DL1ABC") == 0 ? 1700000000 : 0; };
    EXPECT_EQ(autoreply_ok(), 0);
    std::strcpy(cs_.state().sender, "OE1XYZ");
    EXPECT_EQ(autoreply_ok(), 1);
}

TEST_F(MailPolicyTest, QuotaCountsEarlierAndCurrentBytes) {
    boxparams.userquota = 100;   // 100 000 bytes a day
    mailpolicy_hooks.quota_texts = [](int quota) {
        EXPECT_EQ(quota, 100);
        texts_shown++;
    };
    static uint16_t status;
    static uint32_t used;
    status = 0;
    used = 90000;
    mailpolicy_hooks.user_quota = [](uint16_t* s, uint32_t* u) {
        *s = status;
        *u = used;
        return true;
    };
    cs_.state().txbytes = 5000;
    cs_.state().rxbytes = 5000;
    // 90000 + 5000 + 5000 is 100000, which is still allowed; one received byte more exceeds the
    // quota.
    EXPECT_EQ(quotaexceeded(), 0);   // exactly at the quota
    cs_.state().rxbytes = 5001;
    EXPECT_EQ(quotaexceeded(), 1);
    EXPECT_EQ(texts_shown, 1);

    status = 1;
    EXPECT_EQ(quotaexceeded(), 0);   // status 1: no quota
    status = 0;
    cs_.state().sysop = 1;
    EXPECT_EQ(quotaexceeded(), 0);
    cs_.state().sysop = 0;
    boxparams.userquota = 0;
    EXPECT_EQ(quotaexceeded(), 0);
    boxparams.userquota = 100;
    // In 32 bits this plus the 10001 bytes of the session would wrap to 10000 and look far below
    // the quota.
    used = 0xFFFFFFFFu;   // no wrap-around of the sum
    EXPECT_EQ(quotaexceeded(), 1);
    // The text hook ran only for the two refusals, not for the calls that returned 0.
    EXPECT_EQ(texts_shown, 2);
}

TEST_F(MailPolicyTest, NoUserDatabaseNoQuota) {
    boxparams.userquota = 1;
    cs_.state().txbytes = 1000000;
    // SetUp left the user_quota hook empty, so even a million bytes against a quota of 1000 are
    // let through.
    EXPECT_EQ(quotaexceeded(), 0);
}

}  // namespace
}  // namespace tarn
