// The monthly system-information mail: written as an import file, the two
// listings exported into it by import tasks, then sent through SEND to the
// sysop's mailbox.
#include "maint/sysinfomail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "session/import.h"
#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "testutil/session.h"

namespace tarn {
namespace {

class SysinfoMail : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write("fwd.trn", "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n       N0XYZ WW\n");
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all        60   0\n");
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        route_install();
        std::strcpy(boxparams.m_filter, "off");
        std::strcpy(boxparams.boxheader, "N0BBS");
        boxparams.disable = 0;
    }
    void TearDown() override {
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        hadr_hooks = hadr_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        SessionTest::TearDown();
    }
    // The one message file of a directory.
    std::string only_message(const std::string& dir) {
        std::string found;
        if (!std::filesystem::is_directory(home.path() + "/" + dir)) return "";
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/" + dir)) {
            std::string n = e.path().filename();
            if (n.size() == 7) {
                EXPECT_TRUE(found.empty()) << "more than one message in " << dir;
                found = home.read(dir + "/" + n);
            }
        }
        return found;
    }
    int temp_files() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/temp")) n += e.is_regular_file();
        return n;
    }
};

// Runs the mail as the crontab does: in a task without a mailbox state.
void run_sysinfo(test::KernelEnv& env) {
    env.run([] {
        test::spawn([] {
            bidinit();
            initfwdlist();
            readtree();
            sysop_sysinfomail();
        }, "crond");
    });
}

TEST_F(SysinfoMail, ArrivesInTheSysopsMailboxWithBothListings) {
    // Two personal mails that wait: one for a partner's area, one without a route.
    session("SP N0ABC @ N0XYZ Waiting mail\rtext\r/EX\rSP N0DEF @ N0QQQ Lost mail\rtext\r/EX\rQUIT\r",
            [](taskstate_t*) {
                bidinit();
                initfwdlist();
                readtree();
            });
    run_sysinfo(env);

    std::string mail = only_message("user/n0sys");
    ASSERT_FALSE(mail.empty()) << log();
    EXPECT_EQ(mail.substr(0, 15), "N0SYS < N0BBS @");
    const std::string dashes(78, '-');
    const std::string text = mail.substr(mail.find("\nMonthly sysinfo from N0BBS\n=="));
    const std::string expected =
              "\nMonthly sysinfo from N0BBS\n"
              "===========================\n"
              "This mail is generated automatically once a month and should inform\n"
              "you about not forwarded usermails and unknown target bbs.\n"
              "Use \"f [-h] <call> 1- @ BBS\" to put held usermails in forward again\n"
              "and check your fwd.trn for correct forward settings! A correct fwd.trn\n"
              "file will avoid confusing users because mails are delivered in expected\n"
              "time and of course will reduce the next sysinfo mail in lenght! ;-)\n"
              "Not forwarded usermails \"d -n u m\":\n" + dashes + "\n"
              "User directories:\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // The title line of the message.
    EXPECT_NE(mail.find("\nMonthly sysinfo from N0BBS\nR:"), std::string::npos) << mail;
    // The first listing holds both waiting mails, the second follows it.
    size_t first = text.find("Not forwarded usermails"), second = text.find("Unknown target bbs \"p -sfn\":\n" + dashes);
    ASSERT_NE(second, std::string::npos) << text;
    for (const char* title : {"Waiting mail", "Lost mail"}) {
        size_t at = text.find(title);
        EXPECT_GT(at, first) << title;
        EXPECT_LT(at, second) << title;
    }
    EXPECT_NE(text.find("searched, ", second), std::string::npos) << text;
    // The import files and the mail file are gone.
    EXPECT_EQ(temp_files(), 0);
    std::string log = this->log();
    EXPECT_EQ(test::count(log, "N0BBS: exp -a temp/"), 2) << log;
}

TEST_F(SysinfoMail, AFileThatCannotBeMadeIsLogged) {
    std::filesystem::remove_all(home.path() + "/temp");
    run_sysinfo(env);
    EXPECT_NE(log().find("sysop_sysinfomail: can't open temp/"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/user/n0sys"));
}

}  // namespace
}  // namespace tarn
