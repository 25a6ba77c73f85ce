// Shared set-up of the forward tests: a fresh home directory with the
// shipped language texts, the kernel on a manual clock, this mailbox's
// parameters, and a mailbox task to run the code in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "store/convert.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn::test {

// The wall time the tests start at (mid-2026).
constexpr int64_t TEST_NOW = 1783000000;

class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::use_clock(&clock);
        clock_reset();
        boxparams_kernel_defaults();
        std::strcpy(boxparams.boxcall, "N0BOX");
        std::strcpy(boxparams.boxadress, "N0BOX.#NCA.CA.USA.NOAM");
        std::strcpy(boxparams.boxheader, "Tarnmail Testbox");
        std::strcpy(boxparams.sysopcall, "N0OP");
        std::strcpy(boxparams.mycall[0], "N0BOX");
        boxparams.mycalls = 1;
        boxparams.fwdssid = 8;
        boxparams.pcisutc = 1;   // the manual clock is UTC: no zone shift
        boxparams.tracelevel = 1;
        hadr_reset();
        fwdconfig_reset();
        cvt_reset();
        userdb_reset();
        msg_install();
        msg_search();
    }

    void TearDown() override {
        fwdconfig_reset();
        cvt_reset();
        hadr_reset();
        userdb_reset();
        msg_reset();
        hadr_hooks = hadr_hooks_t{};
        convert_hooks = convert_hooks_t{};
        platform::use_clock(nullptr);
        clock_reset();
    }

    // Runs body inside a mailbox task logged in as login with the given
    // forward mode (1 = a configured partner forwarding to us).
    void in_task(const std::function<void(taskstate_t&)>& body, const char* login = "", int fwdmode = 0) {
        kernel.run([&] {
            spawn([&] {
                taskstate_t* state = curstate();
                ASSERT_NE(state, nullptr);
                taskstate_t& ts = *state;
                std::snprintf(ts.logincall, sizeof ts.logincall, "%s", login);
                ts.fwdmode = int16_t(fwdmode);
                body(ts);
            }, "fwdtest", TF_MAILBOX);
        });
    }

    // Moves the clock on by seconds and makes the next reading see it.
    void advance(int64_t seconds) {
        clock.advance_ms(seconds * 1000);
        clock_reset();
    }

    // "R:yymmdd/hhmmz @:address comment" for a time.
    static std::string rline_at(int64_t t, const std::string& address, const std::string& comment = "") {
        std::string line = std::string("R:") + timestr(int32_t(t), 5) + "z @:" + address;
        if (!comment.empty()) line += " " + comment;
        return line;
    }

    // A sink that collects the text.
    listsink_t sink() {
        return listsink_t{[this](const char* text) { output += text; }, nullptr};
    }

    TestHome home;
    KernelEnv kernel;
    platform::ManualClock clock{TEST_NOW};
    std::string output;
};

}  // namespace tarn::test
