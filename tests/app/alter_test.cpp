// The command table's entries into the user settings and the help: ALTER,
// NAME, QUOTA, MYBBS, NH, HELP, ? and MAN as a user types them, the sysop
// giving TTY passwords from the console, and a help subject for every word
// of the command table in every shipped language.
#include "app/cmd_alter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/commands.h"
#include "connection/linkio.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// Types command lines into the mailbox as a logged-in user and compares the text, the stored
// records and the logs that result. Each call of type() starts one mailbox task, gives the login
// user's record known settings, saves it and hands the lines to docommand. The answers pass
// through the linkio.putc hook into the fixture's buffer, which the hook reaches through this
// pointer because it captures nothing. Stored users outlive a call, so later calls in the same
// test see what earlier ones changed.
std::string* sent = nullptr;

class AlterCommands : public ::testing::Test {
protected:
    void SetUp() override {
        sent = &out;
        linkio.putc = [](int, int c) { *sent += c == '\r' ? '\n' : char(c); };
        linkio.flush = [](int) {};
        linkio.txcredit = [](int) { return 256; };
        linkio.unsent = [](int) { return 0; };
        linkio.inwaiting = [](int) { return 0; };
        for (const char* d : {"msg", "trace", "temp", "fwd"}) mkdir(d, 0755);
        install_missing("msg/");
        test::mailbox_params();
        userdb_reset();
    }
    void TearDown() override {
        linkio = linkio_t{};
        sent = nullptr;
        userdb_reset();
        msg_reset();
    }

    // Runs the command lines one after the other as call on port (after
    // setup); the output of all of them.
    std::string type(std::initializer_list<const char*> lines, const std::function<void(taskstate_t*)>& setup = {},
                     const char* call = "N0CALL", const char* port = "AX0") {
        // The buffer is shared by the calls of one test, so it is emptied first and the result
        // holds this call's output alone.
        out.clear();
        env.run([&] {
            spawn([&] {
                taskstate_t* ts = curstate();
                ASSERT_NE(ts, nullptr);
                current_task->channel = 2;
                current_task->inkind = current_task->outkind = IO_LINK;
                std::strcpy(ts->logincall, call);
                std::strcpy(ts->uplink, port);
                loaduser(call, ts->user, 1);
                std::strcpy(ts->user.speech, "GB");
                ts->user.lines = 0;
                ts->user.lf = 0;
                saveuser(ts->user);
                msg_invalidate();
                // Runs after the record is saved, so a setup that changes ts->user alters only
                // this task's copy unless it saves the record itself.
                if (setup) setup(ts);
                for (const char* line : lines) docommand(line, 1);
                // Copied while the task still exists; it holds what the last line left as
                // activity.
                activity = current_task->activity;
            }, "user", TF_MAILBOX);
        });
        return out;
    }

    std::string logs() const {
        std::string all;
        for (const char* f : {"syslog_r.trn", "syslog.trn", "cmdlog.trn", "pwlog.trn"})
            all += home.read(std::string("trace/") + f);
        return all;
    }

    KernelEnv env;
    TestHome home;
    std::string out;
    std::string activity;
};

// The cases run in order on one user database. The home mailbox set by NH -L N0XYZ is the one the
// ALTER display shows at the end.
TEST_F(AlterCommands, KeywordCommands) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"NAME peter", "\nName stored: Peter\n"},
        {"name", "\nName stored: \n"},
        {"QUOTA", "\nQuota used today: 0 kB.\n"},
        {"MYBBS", "\nSyntax: MYBBS <your home mailbox>\n"},
        {"NH   ", "\nSyntax: MYBBS <your home mailbox>\n"},
        {"NH -L N0XYZ", "\nHome mailbox set to N0XYZ.\nRoute to N0XYZ: unknown.\n"},
        {"ALTER LINES 30", "\nPaging after 30 lines.\n"},
        {"a l 0", "\nPaging off.\n"},
        {"ALTER COLOUR", "\nUnknown ALTER option - see HELP ALTER.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(type({c.line}), c.answer) << c.line;

    // ALTER alone: the settings of the login user.
    std::string display = type({"ALTER"});
    // Only the beginning of the display is fixed (found at position 0); the settings after it may
    // change freely.
    EXPECT_EQ(display.find("\nCall sign............N0CALL\nHome-BBS.......(A F).@ N0XYZ"), 0u) << display;
}

TEST_F(AlterCommands, SysopGivesTtyPasswordsFromTheConsole) {
    auto console_sysop = [](taskstate_t* ts) { ts->sysop = 1; };
    // The first line names no call and so sets the password of the login call N0SYS; the other two
    // name the user they are for.
    std::string answer = type({"ALTER TTYPW mine123", "ALTER N0ABC TTYPW geheim", "a n0def tt other"}, console_sysop,
                              "N0SYS", "Console");
    EXPECT_EQ(answer, "\nTTYPW ok.\n\nTTYPW ok.\n\nTTYPW ok.\n");
    // The last line was "a n0def tt other": the activity keeps the abbreviations as typed and
    // loses only the password.
    EXPECT_EQ(activity, "a n0def tt");
    type({}, [](taskstate_t*) {
        char pw[10];
        user_ttypw("N0SYS", pw, sizeof pw);
        EXPECT_STREQ(pw, "mine123");
        user_ttypw("N0ABC", pw, sizeof pw);
        EXPECT_STREQ(pw, "geheim");
        user_ttypw("N0DEF", pw, sizeof pw);
        EXPECT_STREQ(pw, "other");
    });
    for (const char* secret : {"mine123", "geheim", "other"})
        EXPECT_EQ(logs().find(secret), std::string::npos) << secret;
    // The command itself is still logged. The line end right after TTYPW shows that the password
    // was cut off and not replaced.
    EXPECT_NE(home.read("trace/cmdlog.trn").find("ALTER N0ABC TTYPW\r\n"), std::string::npos);

    // A user gets neither the first TTY password nor another user's.
    EXPECT_EQ(type({"ALTER TTYPW x", "ALTER N0ABC TTYPW y"}),
              "\nSysop only.\n\nUnknown ALTER option - see HELP ALTER.\n");
    type({}, [](taskstate_t*) {
        char pw[10];
        user_ttypw("N0ABC", pw, sizeof pw);
        EXPECT_STREQ(pw, "geheim");
    });
}

TEST_F(AlterCommands, HelpQuestionMarkAndMan) {
    std::string help = type({"HELP"});
    // The frame fits the title: HELP has 4 letters plus 6 for the colons and blanks, so 10 colons;
    // ALTER PW below has 8 and gets 14.
    EXPECT_EQ(help.find("\n\n::::::::::\n:: HELP ::\n::::::::::\nHELP shows help texts"), 0u) << help;
    EXPECT_EQ(type({"?"}), help);
    EXPECT_EQ(type({"man"}), help);
    std::string part = type({"? alter pw"});
    EXPECT_EQ(part.find("\n\n::::::::::::::\n:: ALTER PW ::\n::::::::::::::\nALTER PW <piece>\n"), 0u) << part;
    EXPECT_EQ(type({"HELP NOSUCH"}), "\nSorry, no help on NOSUCH *.\n");
    std::string index = type({"HELP INDEX"});
    EXPECT_EQ(index.find("\nHelp is available on:\nALTER"), 0u) << index;
    // In German.
    std::string german = type({"HELP DIR"}, [](taskstate_t* ts) {
        std::strcpy(ts->user.speech, "DL");
        msg_invalidate();
    });
    EXPECT_NE(german.find("DIR listet die Nachrichten"), std::string::npos) << german;
}

TEST_F(AlterCommands, EveryCommandWordHasAHelpSubject) {
    for (const char* speech : {"GB", "DL"}) {
        for (const command_t& c : commands) {
            std::string shown;
            // No lines are passed; the setup runs docommand itself, after it has switched the
            // language and dropped the loaded texts.
            type({}, [&](taskstate_t* ts) {
                std::strcpy(ts->user.speech, speech);
                msg_invalidate();
                char line[40];
                std::snprintf(line, sizeof line, "HELP %s", c.word);
                docommand(line, 1);
            });
            shown = out;
            // The subject of the word itself, or a link named by it.
            std::string title = std::string(":: ") + c.word;
            size_t at = shown.find(title);
            EXPECT_NE(at, std::string::npos) << speech << " " << c.word << ": " << shown.substr(0, 80);
            if (at != std::string::npos) {
                // The search also finds longer titles: for SF, ":: SFHOLD ::" contains ":: SF",
                // but an H follows instead of the blank.
                char after = shown[at + title.size()];
                EXPECT_TRUE(after == ' ') << speech << " " << c.word << " shows another subject: " << shown.substr(0, 80);
            }
        }
    }
}

}  // namespace
}  // namespace tarn
