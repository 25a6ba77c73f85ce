// Generated mails, import tasks and batch runs.
#include "session/import.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "post/genmail.h"
#include "session/login.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

class ImportTest : public ::testing::Test {
protected:
    TestHome home;
    KernelEnv env;

    void SetUp() override {
        for (const char* dir : {"log/.keep", "trace/.keep", "temp/.keep"}) home.write(dir, "");
        std::snprintf(boxparams.boxcall, sizeof boxparams.boxcall, "N0BBS");
        std::snprintf(boxparams.sysopcall, sizeof boxparams.sysopcall, "N0SYS");
        std::snprintf(boxparams.boxheader, sizeof boxparams.boxheader, "N0BBS");
        std::snprintf(boxparams.defprompt, sizeof boxparams.defprompt, ">");
        boxparams.tracelevel = 0;
        boxparams.pcisutc = 1;
        userdb_reset();
        install_missing("msg/");
        msg_search();
        login_install();
    }

    void TearDown() override {
        genmail_feed = nullptr;
        login_hooks = login_hooks_t{};
        userdb_reset();
        msg_reset();
    }

    std::string syslog() const { return home.read("trace/syslog_r.trn"); }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir((home.path() + "/temp").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(std::string("temp/") + e->d_name);
            closedir(d);
        }
        return names;
    }
};

TEST_F(ImportTest, GeneratedMailIsOneCommandAndItsText) {
    static std::vector<std::string> fed;
    fed.clear();
    genmail_feed = [](const char* path) { fed.push_back(path); };
    std::string path;
    env.run([&] { path = genmail("SP N0SYS < N0BBS NO_QUOTA: N0ABC(x;SHUTDOWN\r)", "User : N0ABC\n"); });
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fed, std::vector<std::string>{path});
    std::vector<std::string> files = temp_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], fsname(path.c_str()));
    // A ";" in a value cannot start a second command of the import.
    EXPECT_EQ(home.read(files[0]), "SP N0SYS < N0BBS NO_QUOTA: N0ABC(x SHUTDOWN )\nUser : N0ABC\n\nnnnn\nimpdel\n");
}

TEST_F(ImportTest, NoMailWhileTheMailboxHasNoNameOrNoTempDirectory) {
    env.run([&] {
        std::snprintf(boxparams.boxheader, sizeof boxparams.boxheader, "Tarnmail");
        EXPECT_EQ(genmail("SP N0SYS < N0BBS TEST", "text\n"), "");
        std::snprintf(boxparams.boxheader, sizeof boxparams.boxheader, "N0BBS");
        std::remove((home.path() + "/temp/.keep").c_str());
        std::remove((home.path() + "/temp").c_str());
        EXPECT_EQ(genmail("SP N0SYS < N0BBS TEST", "text\n"), "");
    });
    std::string log = syslog();
    EXPECT_NE(log.find("genmail: ignored - boxheader Tarnmail"), std::string::npos) << log;
    EXPECT_NE(log.find("errno=2 No such file or directory"), std::string::npos) << log;
}

TEST_F(ImportTest, ImportRunsTheFileAsTheBoxAndDeletesIt) {
    home.write("temp/job.imp", "TIME\nIMPDEL\nQUIT\n");
    env.run([&] { EXPECT_GT(startimport("temp/job.imp"), 0); });
    std::string log = syslog();
    EXPECT_NE(log.find("mblogin: N0BBS Import"), std::string::npos) << log;
    EXPECT_NE(log.find("N0BBS: TIME"), std::string::npos) << log;
    EXPECT_NE(log.find("mblogout: N0BBS (logout)"), std::string::npos) << log;
    EXPECT_FALSE(home.exists("temp/job.imp"));
    EXPECT_FALSE(home.exists("log/log60702.trn"));   // imports are not in the log book
}

TEST_F(ImportTest, ImportWaitsForTheSendLock) {
    home.write("temp/job.imp", "QUIT\n");
    env.run([&] {
        spawn([&] {
            lock_set("sendlock");
            wdelay(45000);
            trace(T_REPORT, "test", "sendlock released");
            lock_clr("sendlock");
        }, "holder", 0);
        int id = startimport("temp/job.imp");
        ASSERT_GT(id, 0);
        EXPECT_STREQ(tasks[id]->activity, "wait sendlock");
    });
    std::string log = syslog();
    size_t released = log.find("sendlock released");
    size_t login = log.find("mblogin: N0BBS Import");
    ASSERT_NE(released, std::string::npos);
    ASSERT_NE(login, std::string::npos);
    EXPECT_LT(released, login);
}

TEST_F(ImportTest, BatchRunsAsAShellScriptAndImportsWhatItLeaves) {
    home.write("job.bat",
               "echo out-line\n"
               "echo err-line >&2\n"
               "printf 'IMPDEL\\nQUIT\\n' > job.imp\n"
               "exit 3\n");
    int status = -2, missing = -2;
    env.run([&] {
        status = runbatch("JOB.XYZ");
        missing = runbatch("nothere");
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(home.read("job.out"), "out-line\n");
    EXPECT_EQ(home.read("job.err"), "err-line\n");
    EXPECT_FALSE(home.exists("job.imp"));   // imported and deleted
    std::string log = syslog();
    EXPECT_NE(log.find("runbatch: JOB.bat"), std::string::npos) << log;
    EXPECT_NE(log.find("mblogin: N0BBS Import"), std::string::npos) << log;
    EXPECT_EQ(log.find("nothere"), std::string::npos);
}

}  // namespace
}  // namespace tarn
