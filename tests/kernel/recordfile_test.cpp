// Record files: a failed write is logged with the file's name, the end of
// the file is no error.
#include "kernel/recordfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kernel/sharedfile.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::TestHome;

TEST(RecordFile, AFailedWriteIsLoggedWithTheFileNameAndTheEndOfTheFileIsNot) {
    KernelEnv env;
    TestHome home;
    mkdir("trace", 0755);
    home.write("bids2.trn", std::string(8, 'a'));
    env.run([&] {
        // Opened for reading only: every write fails, also for root.
        int fd = s_open("bids2.trn", "srb");
        ASSERT_GE(fd, 0);
        char rec[4] = {'b', 'b', 'b', 'b'};
        errno = 0;
        EXPECT_FALSE(write_record(fd, 1, rec, sizeof rec));
        EXPECT_EQ(errno, EBADF);
        EXPECT_FALSE(write_slot32(fd, 0, 7));
        EXPECT_FALSE(write_slot16(fd, 0, 7));
        EXPECT_TRUE(read_record(fd, 1, rec, sizeof rec));
        EXPECT_EQ(std::string(rec, 4), "aaaa");
        EXPECT_FALSE(read_record(fd, 2, rec, sizeof rec));   // past the end
        uint32_t slot;
        EXPECT_FALSE(read_slot32(fd, 2, slot));
        s_close(fd);
    });
    const std::string log = home.read("trace/syslog.trn");
    const std::string line = std::string("#S write_record: bids2.trn: ") + std::strerror(EBADF);
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
    EXPECT_EQ(n, 3u) << log;
    EXPECT_EQ(log.find("read_record"), std::string::npos) << log;
    EXPECT_EQ(home.read("bids2.trn"), std::string(8, 'a'));
}

}  // namespace
}  // namespace tarn
