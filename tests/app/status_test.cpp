// STATUS LIMITS: each row shows what a store or table holds now against
// its limit, read from the subsystem itself.
#include <gtest/gtest.h>

#include <string>

#include "kernel/boxparams.h"
#include "post/fwdconfig.h"
#include "post/hadrrec.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/convert.h"
#include "testutil/session.h"

namespace tarn {
namespace {

class StatusLimits : public test::SessionTest {
protected:
    void TearDown() override {
        boards_reset();
        cvt_reset();
        fwdconfig_reset();
        SessionTest::TearDown();
    }
};

TEST_F(StatusLimits, RowsCountWhatTheSubsystemsHold) {
    home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all        60   0\n test      30   5\n");
    std::string rules;
    for (int i = 0; i < 12; i++) rules += "FROM" + std::to_string(i) + " TO" + std::to_string(i) + "\n";
    home.write("convert.trn", rules);
    home.write("fwd.trn", "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n       WW\n"
                          "N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA n0bbb\n       EU\n"
                          "N0CCC  AAAAAAAAAAAAAAAAAAAAAAAA n0ccc\n       NA\n");
    home.write(BIDS_FILE, std::string(4321 * BID_RECSIZE, ' '));
    home.write("check.trn", std::string(128 * 7, ' '));
    boxparams.maxbids = 5000;
    std::string out = command("STATUS LIMITS", [](taskstate_t*) {
        readtree();
        cvtload();
        initfwdlist();
    });
    EXPECT_NE(out.find("Item          Current      Limit\n"
                       "boardnames         2         800\n"
                       "convert           12        1000\n"
                       "fwdpartners        3          24\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nh-addrs            0       " + std::to_string(HADR_MAXRECORDS) + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nbids            4321       15000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ninfomails          7 "), std::string::npos) << out;
    EXPECT_NE(out.find("\nlanguages          2          40\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarn
