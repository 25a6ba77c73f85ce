#include "users/macros.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/startup.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "platform/clock.h"
#include "store/storetest.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

constexpr int32_t T_2024_03_15_134729 = 1710510449;

class MacrosTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::use_clock(&clock_);
        clock_reset();
        ticks_reset();
        makro_hooks = makro_hooks_t{};
        taskstate_t& ts = cs_.state();
        std::strcpy(ts.logincall, "N0CALL");
        std::strcpy(ts.curboard, "TEST");
        std::strcpy(ts.user.name, "Hans");
        ts.logintime = T_2024_03_15_134729 - 75;
        ts.rxbytes = 10;
        ts.txbytes = 20;
    }
    void TearDown() override {
        makro_hooks = makro_hooks_t{};
        platform::use_clock(nullptr);
        clock_reset();
        ticks_reset();
    }
    std::string expand(const char* text) {
        char dest[MAKRO_LEN];
        std::memset(dest, 0x7f, sizeof dest);
        return expandmakro(text, dest);
    }
    test::BoxParams params_;
    test::CurrentState cs_;
    platform::ManualClock clock_{T_2024_03_15_134729};
};

TEST_F(MacrosTest, ValuesOfTheTaskAndTheBox) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"(%b)-->", "(TEST)-->"},
        {"%c de %m", "N0CALL de DB0BOX"},
        {"%n", "Hans"},
        {"%j", ">"},
        {"%w", "30 Bytes"},
        {"%v", "1.06b58"},
        {"a%rb", "a\nb"},
        {"100%%", "100%"},
        {"%z%Q", "%z%Q"},              // letters without a macro stay
        {"50%", "50%"},                // a percent sign at the end stays
        {"%d %t", "15.03.2024 13:47:29z"},
        {"%i", "13:46:14z"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.text), c.result) << c.text;
    cs_.state().sysop = 1;
    EXPECT_EQ(expand("%j"), "#");
}

TEST_F(MacrosTest, DurationsFromLoginAndStart) {
    sys.starttime = T_2024_03_15_134729 - (86400 + 3600 + 60 + 1);
    EXPECT_EQ(expand("%u"), "1.01:01");
    EXPECT_EQ(expand("%p"), durstr(75 * 182 / 10, 3));
    sys.starttime = 0;
}

TEST_F(MacrosTest, SubsystemValuesComeThroughHooksOnly) {
    // Not installed: no value is made up.
    EXPECT_EQ(expand("[%a|%e|%f|%h|%k|%l]"), "[|||||]");
    makro_hooks.cpu_average = [] { return 17; };
    makro_hooks.checklist_new = [] { return 4L; };
    makro_hooks.link_capacity = [] { return 100L; };
    makro_hooks.helplevel = [] { return 2; };
    makro_hooks.checklist_entries = [] { return 3L; };
    makro_hooks.lastlogin = [] { return int32_t(0); };
    EXPECT_EQ(expand("[%a|%e|%f|%h|%k|%l]"), "[17|4|33|2|3|Never]");
    makro_hooks.lastlogin = [] { return T_2024_03_15_134729; };
    EXPECT_EQ(expand("%l"), "15.03.2024 13:47:29z");
}

TEST_F(MacrosTest, LoggedInTasks) {
    task_t other{};
    taskstate_t other_state{};
    other.taskstate = &other_state;
    std::strcpy(other_state.logincall, "DL1ABC");
    task_t idle{};
    taskstate_t idle_state{};
    idle.taskstate = &idle_state;
    tasks[3] = &other;
    tasks[4] = &idle;
    tasks[5] = &cs_.task();
    EXPECT_EQ(expand("%o"), "2");
    tasks[3] = tasks[4] = tasks[5] = nullptr;
}

TEST_F(MacrosTest, ResultStaysWithin79Characters) {
    std::string many(100, 'x');
    EXPECT_EQ(expand(many.c_str()), std::string(79, 'x'));
    // An expansion that would pass 79 is left out whole, and copying stops.
    std::string text = std::string(75, 'x') + "%b" + "yy";
    EXPECT_EQ(expand(text.c_str()), std::string(75, 'x') + "TEST");
    std::strcpy(cs_.state().curboard, "TESTS");
    EXPECT_EQ(expand(text.c_str()), std::string(75, 'x'));
    // A board name of the longest kind still fits one macro buffer.
    std::memset(cs_.state().curboard, 'B', sizeof cs_.state().curboard - 1);
    EXPECT_EQ(expand("%b").size(), sizeof cs_.state().curboard - 1);
}

TEST_F(MacrosTest, UnknownLettersAndBinaryBytes) {
    char dest[MAKRO_LEN];
    EXPECT_STREQ(chartomakro('x', dest), "%x");
    EXPECT_STREQ(chartomakro('\xE4', dest), "%\xE4");
    std::string text = "%\x01%\xFF";
    EXPECT_EQ(expand(text.c_str()), text);
}

TEST(MacrosNoTask, TaskValuesAreEmptyOutsideAMailboxTask) {
    test::BoxParams params;
    char dest[MAKRO_LEN];
    EXPECT_STREQ(expandmakro("[%b|%c|%n|%w|%i|%p]%m", dest), "[|||||]DB0BOX");
}

}  // namespace
}  // namespace tarn
