// Shared files between tasks: who waits, who is refused, what is deleted.
#include "kernel/sharedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Checks how shared opens treat each other: which modes get in together, which wait, which are
// refused at once, and when a file marked for deletion goes. Most tests run as the first task
// inside KernelEnv and spawn a second one, which runs up to its first wait before the first
// continues; the order of the lines is therefore the order of the opens. Comparing ticks() before
// and after an open tells a refusal or an immediate success from a wait. Named locks and the two
// listings are covered as well.
TEST(SharedFile, ModeStrings) {
    struct Case { const char* mode; int expect; };
    // A '+' makes even "sr+b" a writer, and the final 'b' or 't' plays no part: "srb" and "srt"
    // both give MODE_RD.
    const Case cases[] = {{"srb", MODE_RD}, {"lrb", MODE_LRD}, {"sab", MODE_AP}, {"lab", MODE_LAP},
                          {"sr+b", MODE_WR}, {"swb", MODE_WR}, {"sw+b", MODE_WR}, {"lwb", MODE_LWR},
                          {"lw+b", MODE_LWR}, {"srt", MODE_RD}, {"sat", MODE_AP}};
    for (const Case& c : cases) EXPECT_EQ(s_fmode(c.mode), c.expect) << c.mode;
}

TEST(SharedFile, BadModeStringEndsTheProgram) {
    KernelEnv env;
    TestHome home;
    s_fmode("xrb");
    // The environment counts the abort instead of letting it end the test process, which is why
    // this check is reached at all.
    EXPECT_EQ(env.aborts(), 1);
}

TEST(SharedFile, ReadersShareAtOnce) {
    KernelEnv env;
    TestHome home;
    home.write("a.txt", "hello");
    env.run([&] {
        FILE* a = s_fopen("a.txt", "srb");
        FILE* b = nullptr;
        uint32_t before = ticks();
        // The other spelling must lead to the same file. As this open has nothing to wait for, b
        // is already set when spawn returns.
        spawn([&] { b = s_fopen("A.TXT", "srb"); });
        EXPECT_NE(a, nullptr);
        EXPECT_NE(b, nullptr);
        EXPECT_EQ(ticks(), before);
        // With two readers open the state is still 1, so it tells held from free and does not
        // count the openers.
        EXPECT_EQ(sema_state("a.txt"), 1);
        s_fclose(a);
        s_fclose(b);
        EXPECT_EQ(sema_state("a.txt"), 0);
    });
}

TEST(SharedFile, WriterWaitsForTheAppenderToClose) {
    KernelEnv env;
    TestHome home;
    std::string log;
    env.run([&] {
        FILE* ap = s_fopen("q.txt", "sab");
        // The writer stops inside s_fopen, so "appending" is logged first. It is still waiting
        // after the 2000 ms delay and gets the file only once the appender has closed it.
        spawn([&] {
            FILE* w = s_fopen("q.txt", "sw+b");
            log += w ? "writer-open " : "writer-refused ";
            if (w) s_fclose(w);
        });
        log += "appending ";
        wdelay(2000);
        log += "closing ";
        s_fclose(ap);
        wdelay(2000);
    });
    EXPECT_EQ(log, "appending closing writer-open ");
}

TEST(SharedFile, LongWriterRefusesEveryoneAndSetsTheFlag) {
    KernelEnv env;
    TestHome home;
    env.run([&] {
        FILE* lw = s_fopen("db.trn", "lw+b");
        ASSERT_NE(lw, nullptr);
        spawn([&] {
            for (const char* mode : {"srb", "lrb", "sab", "swb"}) {
                uint32_t before = ticks();
                EXPECT_EQ(s_fopen("db.trn", mode), nullptr) << mode;
                EXPECT_EQ(ticks(), before) << mode;  // refused, not waited
                EXPECT_TRUE(sema_refused());
            }
            FILE* other = s_fopen("other.trn", "swb");
            EXPECT_NE(other, nullptr);
            EXPECT_FALSE(sema_refused());
            s_fclose(other);
        }, "t", TF_MAILBOX);
        s_fclose(lw);
    });
}

TEST(SharedFile, LongAppendRefusesWritersWithALogLine) {
    KernelEnv env;
    TestHome home;
    // The log line is read from this directory at the end of the test, so it has to exist before
    // the refusal happens.
    mkdir("trace", 0755);
    boxparams.tracelevel = 0;
    env.run([&] {
        FILE* la = s_fopen("log.trn", "lab");
        spawn([&] {
            EXPECT_EQ(s_fopen("log.trn", "sab"), nullptr);
            FILE* r = s_fopen("log.trn", "srb");  // readers still get in
            EXPECT_NE(r, nullptr);
            if (r) s_fclose(r);
        });
        s_fclose(la);
    });
    EXPECT_NE(home.read("trace/syslog_r.trn").find("#R sema_set: longappend log.trn"), std::string::npos);
}

TEST(SharedFile, DeleteOptions) {
    KernelEnv env;
    TestHome home;
    env.run([&] {
        // Readers never block writers, so one task can hold both.
        FILE* b = s_fopen("tmp2.$$$", "sab");
        s_fclose(b);
        b = s_fopen("tmp2.$$$", "srb");
        FILE* a = s_fopen("tmp2.$$$", "swb");
        // The option is set through a, but it applies to the file: closing a leaves it in place
        // while b has it open, and the last close deletes it.
        s_fsetopt(a, SOPT_DELETE_ON_CLOSE);
        s_fclose(a);
        EXPECT_TRUE(home.exists("tmp2.$$$"));  // still held by b
        s_fclose(b);
        EXPECT_FALSE(home.exists("tmp2.$$$"));

        FILE* c = s_fopen("tmp1.$$$", "swb");
        s_fsetopt(c, SOPT_DELETE_ON_KILL);
        s_fclose(c);  // a normal close keeps it
        EXPECT_TRUE(home.exists("tmp1.$$$"));
    });
}

TEST(SharedFile, DescriptorsAndListings) {
    KernelEnv env;
    TestHome home;
    home.write("big.dat", "0123456789");
    env.run([&] {
        int fd = s_open("big.dat", "sab");
        ASSERT_GE(fd, 0);
        // An append descriptor stands at the end before anything is written: ten bytes in the
        // file, offset 10.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
        int w = s_open("new.dat", "sw+b");  // missing file: created empty
        ASSERT_GE(w, 0);
        lock_set("sendlock");
        std::string semas = listsemas();
        EXPECT_NE(semas.find("#   Rd LRd  Ap LAp  Wr LWr  O Name\n"), std::string::npos);
        // Read against the header, this is entry 0 with a single 1 under Ap, the one append open
        // of big.dat.
        EXPECT_NE(semas.find("0   0   0   1   0   0   0   0 big.dat\n"), std::string::npos) << semas;
        // Only the two descriptors count as opens; the named lock is listed on a line of its own.
        EXPECT_NE(semas.find("hopens=2 (max=2)"), std::string::npos);
        EXPECT_NE(semas.find("tid=0 lock=\"sendlock\"\n"), std::string::npos);
        std::string files = listfiles();
        EXPECT_NE(files.find("Desc P Sema Mode Task Owner    Name\n"), std::string::npos);
        EXPECT_NE(files.find("   Ap    0  "), std::string::npos) << files;
        EXPECT_NE(files.find("\nNFILE=20 SEMA_MAX=40\n"), std::string::npos);
        s_close(fd);
        s_close(w);
        lock_clr("sendlock");
        EXPECT_FALSE(lock_test("sendlock"));
    });
}

TEST(SharedFile, UpdateOfAMissingNonEmptyCheck) {
    KernelEnv env;
    TestHome home;
    env.run([&] {
        // "r+" on a missing file is no error for descriptors: it is created.
        int fd = s_open("fresh.dat", "sr+b");
        EXPECT_GE(fd, 0);
        s_close(fd);
        EXPECT_TRUE(home.exists("fresh.dat"));
    });
}

// A file that exists but cannot be opened (here a directory in its place,
// which fails for root too) is logged with its name and the system's text;
// the task goes on, nothing replaces the file, the semaphore is given back.
TEST(SharedFile, AFileThatCannotBeOpenedIsLoggedAndTheTaskGoesOn) {
    KernelEnv env;
    TestHome home;
    mkdir("trace", 0755);
    mkdir("users4.trn", 0755);
    home.write("users4.trn/keep", "x");
    int survived = 0;
    env.run([&] {
        spawn([&] {
            for (const char* mode : {"sr+b", "sw+b", "swb", "sab", "lw+b"}) {
                errno = 0;
                EXPECT_LT(s_open("users4.trn", mode), 0) << mode;
                EXPECT_EQ(errno, EISDIR) << mode;
                EXPECT_EQ(sema_state("users4.trn"), 0) << mode;
            }
            for (const char* mode : {"sr+b", "swb", "sab"}) {
                errno = 0;
                EXPECT_EQ(s_fopen("users4.trn", mode), nullptr) << mode;
                EXPECT_EQ(errno, EISDIR) << mode;
            }
            // A missing file read is no error worth a line.
            EXPECT_EQ(s_fopen("missing.trn", "srb"), nullptr);
            survived = 1;
        });
    });
    EXPECT_EQ(survived, 1);
    EXPECT_EQ(home.read("users4.trn/keep"), "x");
    const std::string log = home.read("trace/syslog.trn");
    EXPECT_EQ(count_of(log, "#S s_open: users4.trn: Is a directory"), 5) << log;
    EXPECT_EQ(count_of(log, "#S s_fopen: users4.trn: Is a directory"), 3) << log;
    EXPECT_EQ(log.find("missing.trn"), std::string::npos) << log;
}

TEST(SharedFile, NamedLocksBelongToOneTask) {
    KernelEnv env;
    env.run([&] {
        EXPECT_EQ(lock_set("purgereorg"), 1);
        // A lock does not nest: even its owner gets 0 when setting it again, and the single
        // lock_clr below releases it.
        EXPECT_EQ(lock_set("purgereorg"), 0);
        spawn([] {
            EXPECT_EQ(lock_set("purgereorg"), 0);
            lock_clr("purgereorg");  // not its own: stays
        });
        EXPECT_EQ(lock_test("purgereorg"), 1);
        lock_clr("purgereorg");
        EXPECT_EQ(lock_test("purgereorg"), 0);
    });
}

TEST(SharedFile, NamesReachTheFileSystemInLowerCase) {
    KernelEnv env;
    TestHome home;
    env.run([&] {
        FILE* f = s_fopen("Fwd\\Queue.TRN", "swb");
        ASSERT_EQ(f, nullptr);  // directory does not exist yet
        mkdir("fwd", 0755);
        // The backslash becomes a directory separator and the name is lowered. The open that
        // failed for want of the directory does not keep this one out.
        f = s_fopen("Fwd\\Queue.TRN", "swb");
        ASSERT_NE(f, nullptr);
        s_fclose(f);
    });
    EXPECT_TRUE(home.exists("fwd/queue.trn"));
}

}  // namespace
}  // namespace tarn
