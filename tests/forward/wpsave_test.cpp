// A white-pages message entered like any mail: a user's SEND to WP is saved,
// read as plain white pages by the scan that runs on every message saved,
// and marked erased with 'W' in its index.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/route.h"
#include "forward/wpreceive.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "testutil/session.h"

namespace tarn {
namespace {

// Sends one message to WP through a full mailbox session and checks both ends of its path: the
// index record the save leaves behind and the user data the white-pages scan takes from the text.
// The fixture writes the forward and board files and connects the hooks through which the saving
// code reaches the bid, index and scan functions. After the session, the test finds the index on
// disk and loads the two users in a task of their own.
const char BOARDS[] = "; Tarnmail Bulletin Listfile\n;\nall        60   0\n test      30   5\nwp         30   1\n";

class WpSave : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write("fwd.trn", "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n       WW\n");
        home.write(BOARDS_FILE, BOARDS);
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        // Connects saving to the scan; both the 'W' mark and the user's new home mailbox are
        // checked as results of it.
        savemail_hooks.wpscan = [] { scan_wp(); };
        route_install();
        boxparams.ltquery = 0;
        boxparams.holdtime = 0;
        boxparams.disable = 0;
        std::strcpy(boxparams.m_filter, "off");
    }
    void TearDown() override {
        // The hook tables and databases are global, so they go back to their defaults here;
        // otherwise a later test in the same process would still call into this setup.
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        savemail_hooks = savemail_hooks_t{};
        hadr_hooks = hadr_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        SessionTest::TearDown();
    }
};

TEST_F(WpSave, UsersMessageToWpIsReadAndMarkedErased) {
    // The user (N0CALL) speaks for their own call only: the line about
    // N0OTH is passed over.
    std::string out = session("SP WP Update\rOn 260702 N0CALL/U @ N0ABC.#NCA.CA.USA.NOAM zip 95110 Anna San-Jose\r"
                              "On 260702 N0OTH/U @ N0EVE.#NCA.CA.USA.NOAM zip 95110 Otto San-Jose\r"
                              "/EX\rQUIT\r",
                              [](taskstate_t*) {
                                  bidinit();
                                  initfwdlist();
                                  readtree();
                              });
    std::string index;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path()))
        if (e.path().filename() == "list.trn" && e.path().parent_path().filename() == "wp") index = e.path();
    ASSERT_FALSE(index.empty()) << out;
    // read() takes a name relative to the home directory, so the home path and the slash after it
    // are cut off.
    std::string rec = home.read(index.substr(home.path().size() + 1));
    // A file exactly one record long shows that one message was saved to the board and no second
    // one added.
    ASSERT_EQ(rec.size(), size_t(IREC_LEN)) << out;
    EXPECT_EQ(rec[IREC_MARK], 'W');
    user_t u{}, other{};
    int other_known = -1;
    env.run([&] {
        test::spawn([&] {
            loaduser("N0CALL", u, 0);
            other_known = loaduser("N0OTH", other, 0);
        }, "check", TF_MAILBOX);
    });
    EXPECT_STREQ(u.mybbs, "N0ABC.#NCA.CA.USA.NOAM");
    EXPECT_STREQ(u.name, "Anna");
    // Passes when N0OTH is unknown, and also when the user exists with a different home mailbox.
    EXPECT_TRUE(other_known == 0 || std::strcmp(other.mybbs, "N0EVE.#NCA.CA.USA.NOAM") != 0)
        << "a user cannot set another user's home mailbox";
}

}  // namespace
}  // namespace tarn
