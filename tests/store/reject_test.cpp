// reject.trn: parsing of the rules and the first rule that holds.
#include "store/reject.h"

#include "post/accept.h"
#include "storefixture.h"

namespace tarn {
namespace {

class Reject : public test::StoreTest {};

TEST_F(Reject, ParseRules) {
    struct Case {
        const char* line;
        int found;
        char action;
    };
    const Case cases[] = {
        {"R <N0CALL", REJ_SENDER, 'R'},
        {"h >TEST $ABC* @EU .B ; comment", REJ_DEST | REJ_BID | REJ_AT | REJ_TYPE, 'H'},
        {"R", 0, 0},               // too short
        {"; R <N0CALL", 0, 0},     // comment
        {"X <N0CALL", 0, 0},       // invalid action
        {"R ?foo", 0, 'R'},        // no condition item
    };
    for (const Case& c : cases) {
        rejrule_t r;
        EXPECT_EQ(parse_rej(r, c.line), c.found) << c.line;
        // The action is compared only when the line gave at least one condition; in rows that
        // expect 0 the letter is not looked at.
        if (c.found) {
            EXPECT_EQ(r.action, c.action) << c.line;
        }
    }
}

TEST_F(Reject, FirstRuleThatHoldsDecides) {
    struct Case {
        const char* rules;
        char expected;
    };
    // All rows judge one mail, from N0CALL to TEST at EU.WW with type B. In the sixth, @EU holds
    // against the first part of EU.WW, so H wins although the R rule below would hold too. In the
    // last, @US fails despite the matching >TEST, .P fails on the type, and .B gives L.
    const Case cases[] = {
        {"R <N0CALL\n", 'R'},
        {"R <N0OTH\n", 0},
        {"R !<N0OTH\n", 'R'},
        {"R !<N0CALL\n", 0},
        {"R <(N0X,N0CALL\n", 'R'},
        {"H >TEST @EU\nR <N0CALL\n", 'H'},
        {"H >TEST @US\nR .P\nL .B\n", 'L'},
    };
    taskstate_t& t = ts();
    std::strcpy(t.sender, "N0CALL");
    std::strcpy(t.dest, "TEST");
    std::strcpy(t.atbbs, "EU.WW");
    t.mailflags[0] = 'B';
    for (const Case& c : cases) {
        home_.write(REJECT_FILE, c.rules);
        EXPECT_EQ(searchreject(), c.expected) << c.rules;
    }
}

}  // namespace
}  // namespace tarn
