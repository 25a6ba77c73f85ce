// The acceptance rules of wantmail, one row per rule: the mail offered (on
// top of a plain bulletin from the login call to the board TEST), the
// entry it comes through, and the result and reason the rule gives. The
// entries of forward partners and of a user's store-and-forward take the
// extended answers (feature R), so the rows show the rule's own result; a
// user entry gets every refusal as '-'. A second table holds the mapping of
// the results to what an entry understands.
#include "post/accept.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/route.h"
#include "post/savemail.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/mailheader.h"
#include "store/storetest.h"
#include "testutil/session.h"
#include "util/textscan.h"

namespace tarn {
namespace {

const char FWD_TRN[] =
    "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n"
    "       N0XYZ\n";
const char BOARDS[] = "; Tarnmail Bulletin Listfile\n;\nall        60   0\n test      30   5\n";
const char KNOWN_BID[] = "111111N0FWD";

enum Entry { USER = 0, PARTNER = 1, USER_SF = 2 };

struct Rule {
    const char* rule;
    Entry entry;
    std::function<void(taskstate_t&)> mail;   // changes to the plain bulletin
    char result;
    const char* reason;
};

// reject.trn in the home directory (the current directory of a test).
void reject_rules(const char* lines) { std::ofstream("reject.trn") << lines; }

void set(char* field, size_t size, const char* value) { tarn::fmt_text(field, size, "%s", value); }
#define SET(field, value) set(field, sizeof field, value)

// A personal mail to dest @ at.
auto personal(const char* dest, const char* at) {
    return [=](taskstate_t& ts) {
        ts.mailflags[FLAG_TYPE] = TYPE_PERSONAL;
        SET(ts.dest, dest);
        SET(ts.atbbs, at);
    };
}

class Accept : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write("fwd.trn", FWD_TRN);
        home.write(BOARDS_FILE, BOARDS);
        route_install();
        boxparams.holdtime = 0;
        boxparams.disable = 0;
        boxparams.createboard = 0;
    }
    void TearDown() override {
        savemail_hooks = savemail_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        SessionTest::TearDown();
    }

    // wantmail on the plain bulletin changed by the row; the reason comes
    // back in reason. Every offer has a BID of its own (a refusal enters it
    // into the database).
    char offer(const Rule& r, std::string& reason) {
        static int offers = 0;
        char bid[13];
        std::snprintf(bid, sizeof bid, "%06dN0CALL", ++offers);
        const boxparams_t saved = boxparams;
        char result = 0;
        in_session([&](taskstate_t* ts) {
            bidinit();
            initfwdlist();
            readtree();
            bidrein(KNOWN_BID, "0000000");
            ts->fwdmode = int16_t(r.entry);
            if (r.entry == PARTNER) SET(ts->logincall, "N0FWD");
            if (r.entry != USER) ts->opts |= FEATURE_R;
            mailflags_reset(TYPE_BULLETIN);
            SET(ts->sender, ts->logincall);
            SET(ts->dest, "TEST");
            SET(ts->atbbs, "WW");
            SET(ts->bid, bid);
            SET(ts->subject, "Hello");
            ts->bytes = 100;
            if (r.mail) r.mail(*ts);
            SET(ts->storedest, ts->dest);
            char answer[ANSWER_MAX + 1] = "?";
            result = wantmail(answer);
            reason = answer;
        });
        boxparams = saved;
        savemail_hooks = savemail_hooks_t{};
        std::remove("reject.trn");
        return result;
    }
};

TEST_F(Accept, EachRuleGivesItsResultAndReason) {
    const Rule rules[] = {
        {"a plain bulletin is taken", PARTNER, {}, ACCEPT_OK, ""},
        {"a user's own bulletin is taken", USER, {}, ACCEPT_OK, ""},
        {"a known BID is there already", PARTNER, [](taskstate_t& ts) { SET(ts.bid, KNOWN_BID); }, ACCEPT_NO,
         "BID already received"},
        {"a BID another task receives comes later", PARTNER,
         [](taskstate_t& ts) { SET(ts.incomingbid[1], ts.bid); }, ACCEPT_LATER, "already receiving BID"},
        {"a user's store-and-forward sends from the login call only", USER_SF,
         [](taskstate_t& ts) { SET(ts.sender, "N0OTH"); }, ACCEPT_REJECT, "only from login call"},
        {"a user sends from the login call only", USER, [](taskstate_t& ts) { SET(ts.sender, "N0OTH"); }, ACCEPT_NO,
         "only from login call"},
        {"the sysop may send for another call", USER,
         [](taskstate_t& ts) { SET(ts.sender, "N0OTH"); ts.sysop = 1; }, ACCEPT_OK, ""},
        {"a partner may forward any sender", PARTNER, [](taskstate_t& ts) { SET(ts.sender, "N0OTH"); }, ACCEPT_OK, ""},
        {"a mail without sender", PARTNER, [](taskstate_t& ts) { ts.sender[0] = 0; }, ACCEPT_REJECT, "no sender"},
        {"NTS traffic", PARTNER, [](taskstate_t& ts) { ts.mailflags[FLAG_TYPE] = TYPE_NTS; }, ACCEPT_REJECT,
         "NTS not supported"},
        {"an acknowledgement from a user", USER, [](taskstate_t& ts) { personal("N0ABC", "N0XYZ")(ts);
             ts.mailflags[FLAG_TYPE] = TYPE_ACK; }, ACCEPT_NO, "SA not allowed"},
        {"a mail without destination", PARTNER, [](taskstate_t& ts) { ts.dest[0] = 0; }, ACCEPT_REJECT,
         "destination missing"},
        {"a proposal beyond the size limit", PARTNER, [](taskstate_t& ts) { ts.bytes = message_size_limit() + 1; },
         ACCEPT_NO, "too large"},
        {"a proposal at the size limit", PARTNER, [](taskstate_t& ts) { ts.bytes = message_size_limit(); },
         ACCEPT_OK, ""},
        {"a user sends to a call nobody knows here", USER, personal("N0NEW", ""), ACCEPT_NO, "user unknown"},
        {"with USERPW 2 an unchecked user sends locally only", USER,
         [](taskstate_t& ts) { personal("N0ABC", "N0XYZ")(ts); boxparams.userpw = 2; }, ACCEPT_NO,
         "only local messages"},
        {"a full disk takes nothing for now", PARTNER,
         [](taskstate_t&) { savemail_hooks.diskfree = [](const char*) { return uint32_t(0); }; }, 'L',
         "disk is full"},
        {"a reject rule G lets through mail to the sysop only", USER_SF,
         [](taskstate_t&) { reject_rules("G <N0CALL\n"); }, 'R',
         "only message to SYSOP without AX25PW"},
        {"a reject rule R", PARTNER, [](taskstate_t&) { reject_rules("R <N0FWD\n"); },
         'R', "not wanted"},
        {"a personal mail to an address that is no mailbox", USER, personal("N0ABC", "EU.WW"), '-',
         "invalid address"},
        {"a bulletin to a call", PARTNER, [](taskstate_t& ts) { SET(ts.dest, "N0ABC"); }, 'R', "bulletin to user"},
        {"a sender that is no call", PARTNER, [](taskstate_t& ts) { SET(ts.sender, "TOOLONGCALL"); }, 'R',
         "invalid source call"},
        {"a one-letter board from a user's store-and-forward", USER_SF, [](taskstate_t& ts) { SET(ts.dest, "X"); },
         'R', "board not wanted"},
        {"a one-letter board from a user", USER, [](taskstate_t& ts) { SET(ts.dest, "X"); }, '-', ""},
        {"a one-letter board from a partner", PARTNER, [](taskstate_t& ts) { SET(ts.dest, "X"); }, '+', ""},
        {"with NOUNKNOWNROUTE a partner's personal mail needs a route", PARTNER,
         [](taskstate_t& ts) { personal("N0UNK", "N0QQQ")(ts); boxparams.nounknownroute = 1; }, 'R',
         "unknown @region"},
        {"an unknown board with CREATEBOARD 2", PARTNER,
         [](taskstate_t& ts) { SET(ts.dest, "NEWBRD"); boxparams.createboard = 2; }, 'R', "board not wanted"},
    };
    for (const Rule& r : rules) {
        std::string reason;
        EXPECT_EQ(offer(r, reason), r.result) << r.rule;
        EXPECT_EQ(reason, r.reason) << r.rule;
    }
}

TEST_F(Accept, ResultsAreMappedToWhatTheEntryUnderstands) {
    constexpr uint32_t R = FEATURE_R, F = FEATURE_F;
    struct Mapping {
        Entry entry;
        uint32_t features;
        const char* results;   // the answer letters of the ACCEPT_* results
        const char* mapped;
    };
    const Mapping mappings[] = {
        {USER, 0, "+-=RLEH", "+------"},
        {USER, R | F, "+-=RLEH", "+------"},
        {PARTNER, R, "+-=RLEH", "+-=RLEH"},
        {PARTNER, F, "+-=RLEH", "+-=-=-+"},
        {PARTNER, 0, "+-=RLEH", "+-----+"},
        {USER_SF, 0, "+-=RLEH", "+-----+"},
    };
    test::CurrentState cs;
    for (const Mapping& m : mappings) {
        cs.state().fwdmode = int16_t(m.entry);
        cs.state().opts = m.features;
        std::string got;
        for (const char* r = m.results; *r; r++) got += fwd_mapping(*r);
        EXPECT_EQ(got, m.mapped) << "entry " << m.entry << " features " << m.features;
    }
}

}  // namespace
}  // namespace tarn
