#include "util/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/sharedfile.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "platform/clock.h"
#include "store/storetest.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// A task that deletes held.trn and renames moving.trn onto target.trn, both
// held open by its creator.
void spawn_deleter(std::string& log) {
    test::spawn([&log] {
        if (xunlink("held.trn") == 0) log += "deleted ";
        if (xrename("moving.trn", "target.trn") == 0) log += "renamed ";
    });
}

bool is_directory(const test::TestHome& home, const std::string& name) {
    return fs::is_directory(home.path() + "/" + name);
}

TEST(FileUtilMkdir, CreatesEveryComponentInLowerCase) {
    test::KernelEnv env;
    test::TestHome home;
    EXPECT_EQ(xmkdir("Info\\ALL/Test"), 0);
    EXPECT_TRUE(is_directory(home, "info/all/test"));
    EXPECT_EQ(xmkdir("info/all/test"), 0);   // existing: nothing to do
    EXPECT_EQ(xmkdir("info/all/test/"), 0);
}

TEST(FileUtilMkdir, FileInTheWayIsReplaced) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("a/b", "in the way");
    EXPECT_EQ(xmkdir("a/b/c"), 0);
    EXPECT_TRUE(test::last_trace_is('S', "xmkdir", "file a/b erased"));
    EXPECT_TRUE(is_directory(home, "a/b/c"));
}

TEST(FileUtilMkdir, PathIsCutToFiftyCharacters) {
    test::KernelEnv env;
    test::TestHome home;
    std::string path = "d/" + std::string(60, 'x');
    xmkdir(path.c_str());   // reported; outside a task the cut path is created
    EXPECT_TRUE(is_directory(home, path.substr(0, 50)));
    EXPECT_FALSE(fs::exists(home.path() + "/" + path));
}

TEST(FileUtilUnlink, DeletesReadOnlyFilesAndReportsMissingOnes) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("msg/old.txt", "x");
    ::chmod((home.path() + "/msg/old.txt").c_str(), 0444);
    EXPECT_EQ(xunlink("MSG\\OLD.TXT"), 0);
    EXPECT_FALSE(home.exists("msg/old.txt"));
    EXPECT_EQ(xunlink("msg/old.txt"), -1);
}

TEST(FileUtilUnlink, HeldFileIsNotDeletedOutsideATask) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("held.trn", "x");
    FILE* f = s_fopen("held.trn", "srb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(xunlink("held.trn"), -1);
    EXPECT_TRUE(home.exists("held.trn"));
    s_fclose(f);
    EXPECT_EQ(xunlink("held.trn"), 0);
}

TEST(FileUtilRename, RenamesAndReplaces) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("bulletin.$$$", "new");
    home.write("bulletin.trn", "old");
    EXPECT_EQ(xrename("BULLETIN.$$$", "bulletin.trn"), 0);
    EXPECT_EQ(home.read("bulletin.trn"), "new");
    EXPECT_FALSE(home.exists("bulletin.$$$"));
    EXPECT_EQ(xrename("missing", "other"), -1);
}

TEST(FileUtilRename, FailedCopyKeepsTheSource) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("only.trn", "precious");
    EXPECT_EQ(xrename("only.trn", "nodir/only.trn"), -1);
    EXPECT_EQ(home.read("only.trn"), "precious");
}

TEST(FileUtilRename, AcrossFileSystemsByCopy) {
    test::KernelEnv env;
    test::TestHome home;
    struct stat here, there;
    if (::stat(home.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to rename across";
    std::string target = "/dev/shm/tarnutil_rename_" + std::to_string(::getpid());
    home.write("moved.trn", std::string(20000, 'm'));
    EXPECT_EQ(xrename("moved.trn", target.c_str()), 0);
    EXPECT_FALSE(home.exists("moved.trn"));
    EXPECT_EQ(fs::file_size(target), 20000u);
    fs::remove(target);
}

TEST(FileUtilCopy, CopiesBinaryContentInPieces) {
    test::KernelEnv env;
    test::TestHome home;
    std::string data;
    for (int i = 0; i < 20000; i++) data += char(i * 7);
    home.write("src.bin", data);
    EXPECT_EQ(filecopy("SRC.BIN", "dst.bin"), 0);
    EXPECT_EQ(home.read("dst.bin"), data);
    home.write("empty", "");
    EXPECT_EQ(filecopy("empty", "empty2"), 0);
    EXPECT_TRUE(home.exists("empty2"));
}

TEST(FileUtilCopy, FailuresLeaveTheSource) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("src.bin", "data");
    EXPECT_EQ(filecopy("missing", "dst"), -1);
    EXPECT_FALSE(home.exists("dst"));
    EXPECT_EQ(filecopy("src.bin", "nodir/dst"), -1);
    EXPECT_EQ(filecopy("src.bin", "SRC.BIN"), -1);   // onto itself would empty it
    EXPECT_EQ(home.read("src.bin"), "data");
}

TEST(FileUtilStat, SizeTimesAndDirectories) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("dir/file.txt", "12345");
    EXPECT_EQ(filesize("DIR/FILE.TXT"), 5);
    EXPECT_EQ(filesize("missing"), 0);

    EXPECT_EQ(setfiletime("dir/file.txt", 1700000000), 1);
    EXPECT_EQ(filetime("dir/file.txt"), 1700000000);
    EXPECT_EQ(regfiletime("dir/file.txt"), 1700000000);
    EXPECT_EQ(setfiletime("dir/file.txt", 0), 0);
    EXPECT_EQ(filetime("dir/file.txt"), 1700000000);
    EXPECT_EQ(setfiletime("missing", 1700000000), 0);

    EXPECT_NE(filetime("dir"), 0);
    EXPECT_EQ(regfiletime("dir"), 0);
    EXPECT_EQ(filetime("missing"), 0);

    EXPECT_EQ(isdir("dir"), 1);
    EXPECT_EQ(isdir("DIR"), 1);
    EXPECT_EQ(isdir("dir/file.txt"), 0);
    EXPECT_EQ(isdir("missing"), 0);
    EXPECT_EQ(isdir("missing/.."), 1);
}

TEST(FileUtilStat, TimesAreOnTheMailboxClock) {
    test::KernelEnv env;
    test::TestHome home;
    boxparams.pcisutc = 0;   // the mailbox runs two hours ahead of the machine's UTC
    boxparams.stimeoffset = 1;
    boxparams.summertime = 1;
    const int64_t shift = int64_t(utcnow()) - platform::wall_seconds();
    ASSERT_EQ(shift, -7200);
    home.write("file.txt", "x");
    const std::string path = home.path() + "/file.txt";
    struct stat st;

    ASSERT_EQ(setfiletime("file.txt", 1700000000), 1);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000 - shift);   // the file system keeps UTC
    EXPECT_EQ(filetime("file.txt"), 1700000000);
    EXPECT_EQ(regfiletime("file.txt"), 1700000000);

    // A file written at the epoch of the mailbox still exists.
    struct timeval stamps[2] = {{time_t(-shift), 0}, {time_t(-shift), 0}};
    ASSERT_EQ(utimes(path.c_str(), stamps), 0);
    EXPECT_NE(filetime("file.txt"), 0);
}

TEST(FileUtilInTask, DeleteAndRenameWaitForTheHolder) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("held.trn", "x");
    home.write("moving.trn", "y");
    std::string log;
    env.run([&] {
        FILE* f = s_fopen("held.trn", "srb");
        FILE* g = s_fopen("target.trn", "swb");
        spawn_deleter(log);
        log += "holding ";
        wdelay(1000);
        log += "closing ";
        s_fclose(f);
        s_fclose(g);
        wdelay(1000);
    });
    EXPECT_EQ(log, "holding closing deleted renamed ");
    EXPECT_FALSE(home.exists("held.trn"));
    EXPECT_EQ(home.read("target.trn"), "y");
}

TEST(FileUtilInTask, CopyYieldsAfterEveryPiece) {
    test::KernelEnv env;
    test::TestHome home;
    home.write("big.bin", std::string(100000, 'b'));   // 13 pieces of 8192 bytes
    int turns = 0;
    bool done = false;
    env.run([&] {
        test::spawn([&] {
            while (!done) {
                turns++;
                waitfor(WF_YIELD);
            }
        });
        EXPECT_EQ(filecopy("big.bin", "copy.bin"), 0);
        done = true;
        wdelay(100);
    });
    EXPECT_GE(turns, 12);
    EXPECT_EQ(home.read("copy.bin"), std::string(100000, 'b'));
}

TEST(FileUtilDefext, AppendsOnlyWithoutDot) {
    char name[] = "MSG/HELP";
    char ext[] = "TXT";
    char* full = defext(name, ext);
    EXPECT_STREQ(full, "msg/help.txt");
    EXPECT_STREQ(name, "msg/help");
    char dotted[] = "Help.DOC";
    char ext2[] = "txt";
    EXPECT_EQ(defext(dotted, ext2), dotted);
    EXPECT_STREQ(dotted, "help.doc");
}

}  // namespace
}  // namespace tarn
