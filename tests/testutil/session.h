// A logged-in mailbox session on a fake link channel, for tests of commands.
//
// The test types the input; the mailbox's output is collected (its carriage
// returns read back as line feeds). SessionTest logs in N0CALL on a store
// with the shipped texts and the parameters of a small test mailbox.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/commands.h"
#include "connection/linkio.h"
#include "connection/params.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/mailname.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn::test {

constexpr int CH = 7;
constexpr int32_t T0 = 1783000000;   // Thu 2026-07-02 13:46:40 UTC, the manual clock's start

// The station at the other end of the channel. Without further input for a
// long time it hangs up (sets the quit flag), so a session always ends.
struct FakeLink {
    std::string input;
    std::string sent;
    int idle = 0;
};
inline FakeLink* fake = nullptr;

inline void install_fake(FakeLink& link) {
    fake = &link;
    linkio.putc = [](int, int c) { fake->sent += char(c); };
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    linkio.inwaiting = [](int) {
        if (!fake->input.empty()) return fake->input[0] == '\r' ? 13 : 1;
        if (++fake->idle > 20000 && curstate()) curstate()->quit = 1;
        return 0;
    };
    linkio.rxchar = [](int) {
        if (fake->input.empty()) return -1;
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
    linkio.getchar = [](int) {
        if (fake->input.empty()) return -1;
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
}

// Link output as text: the link writes line ends as carriage returns.
inline std::string as_text(std::string s) {
    for (char& c : s)
        if (c == '\r') c = '\n';
    return s;
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake(link);
        for (const char* d : {"msg", "trace", "temp", "fwd", "fwd/wlog"}) mkdir(d, 0755);
        msg_install();
        mailbox_params();
        userdb_reset();
        time2f_reset();
    }
    void TearDown() override {
        linkio = linkio_t{};
        fake = nullptr;
        userdb_reset();
        msg_reset();
    }

    // Logs the current task in as N0CALL on the fake channel, with a stored
    // user record (name Hans, English, no paging, no extra line feeds).
    static void login(taskstate_t* ts) {
        current_task->channel = CH;
        current_task->inkind = current_task->outkind = IO_LINK;
        std::strcpy(ts->logincall, "N0CALL");
        std::strcpy(ts->uplink, "TEST");
        std::strcpy(ts->curboard, "N0CALL");
        ts->logintime = utcnow();
        ASSERT_EQ(loaduser("N0CALL", ts->user, 1), 1);
        std::strcpy(ts->user.name, "Hans");
        std::strcpy(ts->user.speech, "GB");
        ts->user.lines = 0;
        ts->user.lf = 0;
        ts->user.helplevel = 0;
        saveuser(ts->user);
        ts->lastcheck = ts->logintime - 3600;
        msg_invalidate();
    }

    // Runs body in a logged-in mailbox task; setup adjusts the login first.
    void in_session(const std::function<void(taskstate_t*)>& body) {
        env.run([&] {
            spawn([&] {
                login(curstate());
                body(curstate());
            }, "user", TF_MAILBOX);
        });
    }

    // A whole command loop on the typed input; the state as it ended.
    std::string session(const std::string& input, const std::function<void(taskstate_t*)>& setup = {}) {
        link.input = input;
        link.sent.clear();
        in_session([&](taskstate_t* ts) {
            if (setup) setup(ts);
            cmdloop(1);
            end = *ts;
        });
        return as_text(link.sent);
    }

    // The output of one docommand call (after setup), and its result.
    std::string command(const char* line, const std::function<void(taskstate_t*)>& setup = {}) {
        link.sent.clear();
        in_session([&](taskstate_t* ts) {
            if (setup) setup(ts);
            result = docommand(line, 1);
            end = *ts;
        });
        return as_text(link.sent);
    }

    std::string log() const { return home.read("trace/syslog_r.trn"); }

    KernelEnv env;
    TestHome home;
    FakeLink link;
    taskstate_t end{};
    int result = -1;
};

}  // namespace tarn::test
