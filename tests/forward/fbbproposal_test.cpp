// Reading FBB proposal lines into the mail fields: the words of a good
// line, and lines a partner should never send.
#include "forward/fbbproposal.h"

#include <gtest/gtest.h>

#include <cstring>

#include "connection/taskstate.h"
#include "store/storetest.h"

namespace tarn {
namespace {

class FbbProposal : public ::testing::Test {
protected:
    test::CurrentState current;
    test::BoxParams params;
    taskstate_t& ts() { return current.state(); }
};

TEST_F(FbbProposal, GoodLinesFillTheMailFields) {
    std::strcpy(ts().logincall, "N0FWD");
    ts().fwdmode = 1;
    ASSERT_EQ(parse_proposal("FA P N0ABC DB0XYZ.#BAY.DEU.EU N0CALL 1234_N0ABC 1500"), 1);
    EXPECT_STREQ(ts().sender, "N0ABC");
    EXPECT_STREQ(ts().dest, "N0CALL");
    EXPECT_STREQ(ts().atbbs, "DB0XYZ.#BAY.DEU.EU");
    EXPECT_STREQ(ts().bid, "1234_N0ABC");
    EXPECT_EQ(ts().bytes, 1500u);
    EXPECT_EQ(ts().mailflags[0], 'P');
    EXPECT_STREQ(ts().rxfrom, "N0FWD");
}

TEST_F(FbbProposal, MalformedLinesAreRefused) {
    std::strcpy(ts().logincall, "N0FWD");
    ts().fwdmode = 1;
    for (const char* line : {
             "FA P N0ABC WW N0CALL 1234_N0ABC 0",          // no size
             "FA P N0ABC WW N0CALL 1234_N0ABC",            // size missing
             "FX P N0ABC WW N0CALL 1234_N0ABC 10",         // no proposal kind
             "FA  N0ABC WW N0CALL 1234_N0ABC 10",          // no type
             "FB B N0ABC WW TEST \"12 34\" 10",            // a quoted BID with a blank
             "FB B \"N0 ABC\" WW TEST 1234_N0ABC 10",      // a quoted sender with a blank
             "FB B N0ABC \"W W\" TEST 1234_N0ABC 10",      // a quoted address with a blank
             "FB B N0ABC WW \"TE ST\" 1234_N0ABC 10",      // a quoted board with a blank
         })
        EXPECT_EQ(parse_proposal(line), 0) << line;
}

}  // namespace
}  // namespace tarn
