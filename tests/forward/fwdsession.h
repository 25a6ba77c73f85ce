// Shared set-up of the forward-session tests: a session fixture whose home
// has one forward partner N0FWD (fwd.trn) and a small board tree, the hooks
// saving needs, and a mailbox task logged in as that partner on the link
// channel, as a forward login leaves it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "post/hadr.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "testutil/session.h"
#include "users/userdb.h"

namespace tarn::test {

constexpr char FWDSESSION_FWD_TRN[] =
    "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n"
    "       N0FWD WW\n";
constexpr char FWDSESSION_BOARDS[] = "; Tarnmail Bulletin Listfile\n;\nall        60   0\n test      30   5\n";

class FwdSessionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write("fwd.trn", FWDSESSION_FWD_TRN);
        home.write(BOARDS_FILE, FWDSESSION_BOARDS);
        mkdir("fwd/wlog", 0755);
        mkdir("fwd/fbb", 0755);
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        route_install();
        boxparams.ltquery = 0;
        boxparams.holdtime = 0;
        boxparams.disable = 0;
        boxparams.fwdtimeout = 30;
        boxparams.fwdtrace = 1;
        std::strcpy(boxparams.m_filter, "off");
        accept_hooks.fwd_answer = [](const char* line) {
            fwd_putline(line);
            flushout();
        };
    }
    void TearDown() override {
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        savemail_hooks = savemail_hooks_t{};
        accept_hooks = accept_hooks_t{};
        hadr_hooks = hadr_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        SessionTest::TearDown();
    }

    // The store as the mailbox start opens it.
    static void start_store() {
        bidinit();
        initfwdlist();
        readtree();
    }

    // A user session of N0CALL that types input (SEND commands).
    std::string user(const std::string& input) {
        install_fake(link);
        return session(input, [&](taskstate_t*) { start_store(); });
    }

    // Runs body in a task logged in as the partner N0FWD on the partner's
    // channel; the task's state afterwards is in end.
    void run_as_partner(const std::function<void(taskstate_t*)>& body) {
        env.run([&] {
            spawn([&] {
                start_store();
                taskstate_t* ts = curstate();
                ASSERT_NE(ts, nullptr);
                current_task->channel = CH;
                current_task->inkind = current_task->outkind = IO_LINK;
                std::snprintf(ts->logincall, sizeof ts->logincall, "N0FWD");
                std::snprintf(ts->uplink, sizeof ts->uplink, "TEST");
                ts->logintime = utcnow();
                ASSERT_EQ(loaduser("N0FWD", ts->user, 1), 1);
                ts->fwdmode = 1;
                body(ts);
                end = *ts;
            }, "N0FWD", TF_MAILBOX);
        });
    }
};

}  // namespace tarn::test
