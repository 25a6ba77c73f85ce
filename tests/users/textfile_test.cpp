// The text files of "msg": language fallback, macros, and the news text.
#include "users/textfile.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "platform/clock.h"
#include "util/fileutil.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// Runs readtext and aktuell inside a real mailbox task and compares the exact bytes they print.
// SetUp fixes the box call and puts the message files in place before msg_search runs. Each test
// writes its texts into the temporary home and calls shown, which gives the task a user language
// and login call, sends output to a temporary file and returns its contents.
class TextFile : public ::testing::Test {
protected:
    TestHome home;
    KernelEnv env;

    void SetUp() override {
        boxparams.pcisutc = 1;
        std::snprintf(boxparams.boxcall, sizeof boxparams.boxcall, "N0BBS");
        install_missing("msg/messages.");
        msg_search();
    }
    void TearDown() override { msg_reset(); }

    // The output of body in a mailbox task of a user with language speech.
    std::string shown(const char* speech, const std::function<void(taskstate_t*)>& body) {
        // Filled by reference inside the spawned task, so the result is only usable because
        // env.run comes back after that task has ended.
        std::string out;
        env.run([&] {
            spawn([&] {
                taskstate_t* ts = curstate();
                std::snprintf(ts->user.speech, sizeof ts->user.speech, "%s", speech);
                std::strcpy(ts->logincall, "N0ABC");
                FILE* f = std::tmpfile();
                ts->outfile = f;
                current_task->outkind = IO_FILE;
                body(ts);
                // The task must not keep a pointer to the stream, since it is closed a few lines
                // further down.
                ts->outfile = nullptr;
                std::rewind(f);
                for (int c; (c = std::fgetc(f)) != EOF;) out += char(c);
                std::fclose(f);
            }, "text", TF_MAILBOX);
        });
        return out;
    }
};

TEST_F(TextFile, UsersLanguageThenEnglishThenGerman) {
    home.write("msg/ctext.dl", "Hallo %c");
    int result = -1;
    // The file has no final newline, yet the output ends in one; the text below that already ends
    // in a newline gets no second one.
    EXPECT_EQ(shown("DL", [&](taskstate_t*) { result = readtext("ctext"); }), "Hallo N0ABC\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown("GB", [&](taskstate_t*) { readtext("ctext"); }), "Hallo N0ABC\n");   // only DL exists
    home.write("msg/ctext.gb", "Hello %m, 100%% %q\n");
    EXPECT_EQ(shown("DL", [&](taskstate_t*) { readtext("ctext"); }), "Hallo N0ABC\n");
    // %m becomes the box call and %% a single percent sign, while the unknown %q passes through
    // unchanged.
    EXPECT_EQ(shown("GB", [&](taskstate_t*) { readtext("ctext"); }), "Hello N0BBS, 100% %q\n");
    EXPECT_EQ(shown("GB", [&](taskstate_t*) { result = readtext("cnew"); }), "");
    EXPECT_EQ(result, 0);
}

TEST_F(TextFile, NewsOnlyWhenNewerThanTheLastLogin) {
    home.write("msg/aktuell.gb", "Field day on Sunday.\n");
    // The heading shows the file's own modification time, so the expected text is built from it
    // and the login times are set 10 seconds to either side.
    int32_t changed = regfiletime("msg/aktuell.gb");
    std::string heading = std::string("News of ") + timestr(changed, 12) + ":\n";
    struct Case {
        int32_t lastlogin;
        int force;
        uint16_t lf;
        std::string out;
    };
    const Case cases[] = {
        {changed - 10, 0, 0, heading + "Field day on Sunday.\n"},
        {changed - 10, 0, 2, heading + "Field day on Sunday.\n\n\n"},   // the user's extra line feeds
        {changed + 10, 0, 0, ""},
        {changed + 10, 1, 0, heading + "Field day on Sunday.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown("GB", [&](taskstate_t* ts) {
                      ts->user.lastlogin = c.lastlogin;
                      ts->user.lf = c.lf;
                      aktuell(c.force);
                  }),
                  c.out)
            << c.lastlogin - changed << " force " << c.force;
    std::remove((home.path() + "/msg/aktuell.gb").c_str());
    // Without a file, only the forced call says so; the unforced one stays silent.
    EXPECT_EQ(shown("GB", [](taskstate_t*) { aktuell(1); }), "No news.\n");
    EXPECT_EQ(shown("GB", [](taskstate_t*) { aktuell(0); }), "");
}

TEST_F(TextFile, NewsTimeIsTakenOnTheMailboxClock) {
    // The machine runs in UTC, the mailbox keeps local time two hours east
    // (one hour plus summer time): its clock and the file system differ.
    boxparams.pcisutc = 0;
    const int64_t shift = int64_t(utcnow()) - platform::wall_seconds();
    ASSERT_EQ(shift, -7200);
    // Written a minute ago by the machine's clock.
    home.write("msg/aktuell.gb", "Field day on Sunday.\n");
    const int64_t written = platform::wall_seconds() - 60;
    struct timeval stamps[2] = {{time_t(written), 0}, {time_t(written), 0}};
    ASSERT_EQ(utimes((home.path() + "/msg/aktuell.gb").c_str(), stamps), 0);
    const std::string heading = std::string("News of ") + timestr(int32_t(written + shift), 12) + ":\n";

    const int32_t now = utcnow();
    EXPECT_EQ(shown("GB", [&](taskstate_t* ts) {
                  ts->user.lastlogin = now - 10;   // logged in after it was written
                  aktuell(0);
              }),
              "");
    EXPECT_EQ(shown("GB", [&](taskstate_t* ts) {
                  ts->user.lastlogin = now - 120;
                  aktuell(0);
              }),
              heading + "Field day on Sunday.\n");
}

}  // namespace
}  // namespace tarn
