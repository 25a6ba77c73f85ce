// The header-line grammar: SEND lines, header lines of message files,
// address-only parsing, and line 1 as the mailbox writes it.
#include "store/mailheader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storefixture.h"

namespace tarn {
namespace {

using test::Msg;

class MailHeader : public test::StoreTest {
protected:
    void login(const char* call, int fwdmode = 0) {
        std::strcpy(ts().logincall, call);
        ts().fwdmode = int16_t(fwdmode);
    }
    // A SEND command sets the type before the line is parsed.
    char send(const char* line, char type = TYPE_UNKNOWN) {
        ts().mailflags[FLAG_TYPE] = type;
        return mbsend_parse(line, PARSE_SEND);
    }
};

TEST_F(MailHeader, SendLinesFillTheMailFields) {
    login("DL1ABC");
    struct Case {
        const char* line;
        const char* dest;
        const char* atbbs;
        const char* sender;
        const char* bid;
        int lifetime;
        const char* subject;
        char type;
    };
    const Case cases[] = {
        {"dl2xyz @ db0abc.#nrw.deu.eu Hello there", "DL2XYZ", "DB0ABC.#NRW.DEU.EU", "DL1ABC", "", 0, "Hello there", 'P'},
        {"ALL @ WW < dl3zzz $mybid01 #7 Title", "ALL", "WW", "DL3ZZZ", "MYBID01", 7, "Title", 'B'},
        {"VERYLONGBOARDNAME Title", "VERYLONG", "", "DL1ABC", "", 0, "Title", 'B'},
        {"test/sub\\x Title", "TEST_SUB", "", "DL1ABC", "", 0, "Title", 'B'},
        {"\"MY BOARD\" quoted", "MY BOARD", "", "DL1ABC", "", 0, "quoted", 'B'},
        // Calls, addresses and BIDs end at a blank even in quotes (the file line has no quotes).
        {"ALL @ \"WW X\" < \"dl3zzz y\" $\"mybid 01\" Title", "ALL", "WW", "DL3ZZZ", "MYBID", 0, "Title", 'B'},
        {"ALL @ \"EU@WW\" < \"dl3zzz@x\" Title", "ALL", "EU", "DL3ZZZ", "", 0, "Title", 'B'},
        {"DL2XYZ @ N0BBS-8 t", "DL2XYZ", "N0BBS", "DL1ABC", "", 0, "t", 'P'},
        {"DL2XYZ @ DB0BOX-8.#NCA t", "DL2XYZ", "DB0BOX-8.#NCA", "DL1ABC", "", 0, "t", 'P'},
        {"DL2XYZ @    ", "DL2XYZ", "", "DL1ABC", "", 0, "", 'P'},
        {"DL2XYZ #1000 t", "DL2XYZ", "", "DL1ABC", "", 0, "t", 'P'},
        {"DL2XYZ # 12 t", "DL2XYZ", "", "DL1ABC", "", 12, "t", 'P'},
        {"DL2XYZ #-5 t", "DL2XYZ", "", "DL1ABC", "", 0, "#-5 t", 'P'},
        {"DL2XYZ % =x ~y", "DL2XYZ", "", "DL1ABC", "", 0, "% =x ~y", 'P'},
        {"", "", "", "DL1ABC", "", 0, "", 'B'},
    };
    for (const Case& c : cases) {
        char first = send(c.line);
        EXPECT_EQ(first, c.dest[0]) << c.line;
        EXPECT_STREQ(ts().dest, c.dest) << c.line;
        EXPECT_STREQ(ts().storedest, c.dest) << c.line;
        EXPECT_STREQ(ts().atbbs, c.atbbs) << c.line;
        EXPECT_STREQ(ts().sender, c.sender) << c.line;
        EXPECT_STREQ(ts().bid, c.bid) << c.line;
        EXPECT_EQ(ts().lifetime, c.lifetime) << c.line;
        EXPECT_STREQ(ts().subject, c.subject) << c.line;
        EXPECT_EQ(ts().mailflags[FLAG_TYPE], c.type) << c.line;
        EXPECT_EQ(ts().usermail, c.type == 'P') << c.line;
    }
}

TEST_F(MailHeader, SendTypeGivenByTheCommandStays) {
    login("DL1ABC");
    // DL2XYZ alone would give 'P', so the bulletin type can only have come from the command.
    send("DL2XYZ t", TYPE_BULLETIN);
    EXPECT_EQ(ts().mailflags[FLAG_TYPE], TYPE_BULLETIN);
    EXPECT_EQ(std::string(ts().mailflags + FLAGS_PATCHED, FLAGS_LEN - FLAGS_PATCHED), std::string(10, '!'));
}

TEST_F(MailHeader, SendCompletesBidAndNeighbourFromTheLogin) {
    // A fixed ID makes it visible where the parser asks for a new one and where it does not.
    mailheader_hooks.bid_new = [] { return "77001DB0BOX"; };
    login("DL1ABC");
    send("ALL t");
    EXPECT_STREQ(ts().bid, "77001DB0BOX");   // entered by a user: a new ID
    EXPECT_STREQ(ts().rxfrom, "");

    // In forward mode the login is the neighbour that delivered the mail, not its author. It
    // therefore goes to rxfrom, and the sender comes from the '<' group alone.
    login("DB0FWD", 1);
    send("ALL < DL5QQ t");
    EXPECT_STREQ(ts().bid, HDR_NOBID);        // a forwarded bulletin without ID
    EXPECT_STREQ(ts().rxfrom, "DB0FWD");
    EXPECT_STREQ(ts().sender, "DL5QQ");
    send("DL2XYZ < DL5QQ t");
    EXPECT_STREQ(ts().bid, "77001DB0BOX");    // personal mail always gets one
    send("ALL t");
    EXPECT_STREQ(ts().sender, "");            // a partner must name the sender
}

TEST_F(MailHeader, ForwardPartnerCannotSetFlags) {
    login("DB0FWD", 1);
    // The flag is set beforehand, so the check below can show that the partner's 'X' did not reach
    // it. The group is still consumed, or it would end up in the subject.
    ts().mailflags[FLAG_HOLD] = FLAG_UNSET;
    send("DL2XYZ < DL5QQ |PX!!!!!!!!!!!!!! title", TYPE_PERSONAL);
    EXPECT_EQ(ts().mailflags[FLAG_HOLD], FLAG_UNSET);
    EXPECT_STREQ(ts().subject, "title");
    login("DL1ABC", 0);
    send("DL2XYZ |PX\x01!!! title", TYPE_PERSONAL);
    EXPECT_EQ(ts().mailflags[FLAG_HOLD], 'X');
    EXPECT_EQ(ts().mailflags[FLAG_REP], FLAG_UNSET);   // a control byte reads as unset
}

TEST_F(MailHeader, FileHeaderReadsBackEveryField) {
    Msg m;
    m.dest = "DL2XYZ";
    m.rxfrom = "DB0FWD";
    m.atbbs = "DB0BOX.#NCA.CA.USA.NOAM";
    m.life = 0;
    m.eff = 30;
    m.lines = 2000;
    // Above 2^20 the size is stored in whole KiB: 2000000 / 1024 is 1953, which reads back as
    // 1999872. Code that compares sizes must allow for this rounding.
    m.bytes = 2000000;
    m.binstart = 4711;
    m.flags = "PX#1B!";
    ts().fwdmode = 1;   // the file's own flags count whoever reads them
    EXPECT_EQ(mbsend_parse(test::header_line(m).c_str(), PARSE_FILE), 'D');
    EXPECT_STREQ(ts().dest, "DL2XYZ");
    EXPECT_STREQ(ts().sender, "DL1ABC");
    EXPECT_STREQ(ts().rxfrom, "DB0FWD");
    EXPECT_STREQ(ts().atbbs, "DB0BOX.#NCA.CA.USA.NOAM");
    EXPECT_STREQ(ts().bid, "1234DB0BOX");
    EXPECT_EQ(ts().lifetime, 0);
    EXPECT_EQ(ts().lifetime_eff, 30);
    EXPECT_EQ(ts().lines, 2000);
    EXPECT_EQ(ts().bytes, 1953u * 1024u);   // kept in KiB above 2^20
    EXPECT_EQ(ts().binstart, 4711u);
    EXPECT_EQ(std::string(ts().mailflags, 6), "PX#1B!");
    EXPECT_STREQ(ts().subject, "");
}

TEST_F(MailHeader, UncompletedFileReadsAsSizeZero) {
    Msg m;
    // The '!' runs hold the places of sizes not yet known, as headerline_make writes them when its
    // last argument is false. They must read as 0 and not as digits, while the lifetimes and the
    // type are already valid.
    std::string line = "TEST < DL1ABC @WW                                      #030 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
    mbsend_parse(line.c_str(), PARSE_FILE);
    EXPECT_EQ(ts().bytes, 0u);
    EXPECT_EQ(ts().lines, 0);
    EXPECT_EQ(ts().lifetime_eff, 30);
    EXPECT_EQ(ts().mailflags[FLAG_TYPE], TYPE_BULLETIN);
}

TEST_F(MailHeader, CutLinesNeverReadPastTheirEnd) {
    // Each line stops at or just behind a marker, with fewer characters than the group should
    // have: '%' is followed by five places, but here by none or one. The parser has to stop at the
    // terminator and still return the destination's first letter.
    const char* lines[] = {"TEST < DL1ABC %", "TEST < DL1ABC %!", "TEST < DL1ABC =", "TEST < DL1ABC |P", "TEST #", "TEST @",
                           "TEST <", "TEST $", "TEST ~", "TEST @@@@ x"};
    for (const char* line : lines) {
        EXPECT_EQ(mbsend_parse(line, PARSE_FILE), 'T') << line;
        EXPECT_EQ(ts().bytes, 0u) << line;
    }
}

// Sets subject and ID first and then parses a line whose remaining words would replace the subject
// in PARSE_SEND. Address mode may change only the destination and the mailbox address.
TEST_F(MailHeader, AddressModeKeepsTheOtherFields) {
    std::strcpy(ts().subject, "kept");
    std::strcpy(ts().bid, "KEPT01");
    mbsend_parse("DL2XYZ @ DB0ABC ignored title", PARSE_ADDRESS);
    EXPECT_STREQ(ts().dest, "DL2XYZ");
    EXPECT_STREQ(ts().atbbs, "DB0ABC");
    EXPECT_STREQ(ts().subject, "kept");
    EXPECT_STREQ(ts().bid, "KEPT01");
}

TEST_F(MailHeader, LayoutIgnoresMarkersInsideWords) {
    // A sender or destination that begins like a group is no group.
    Msg m;
    // The line now begins "#12 < %AB". A plain search for the first '#' would give offset 0, and
    // one for '%' would stop at the sender, so the layout has to go by the position of whole
    // groups.
    m.dest = "#12";
    m.sender = "%AB";
    std::string line = test::header_line(m);
    header_layout_t g = header_layout(line.c_str());
    EXPECT_EQ(line[size_t(g.lifetimes)], '#');
    EXPECT_EQ(line.substr(size_t(g.lifetimes), 8), "#030 030");
    EXPECT_EQ(line[size_t(g.sizes)], '%');
    EXPECT_GT(g.sizes, g.lifetimes);
    EXPECT_EQ(line[size_t(g.binstart)], '=');
    EXPECT_EQ(line[size_t(g.flags)], '|');
    mbsend_parse(line.c_str(), PARSE_FILE);
    EXPECT_STREQ(ts().sender, "%AB");
    EXPECT_EQ(ts().bytes, 900u);
}

TEST_F(MailHeader, WrittenLineReadsBackTheSame) {
    std::strcpy(ts().dest, "DL2XYZ");
    std::strcpy(ts().sender, "DL1ABC");
    std::strcpy(ts().rxfrom, "DB0FWD");
    std::strcpy(ts().atbbs, "DB0ABC.#NRW.DEU.EU");
    std::strcpy(ts().bid, "ABC123DB0ABC");
    ts().lifetime = 7;
    ts().lifetime_eff = 1500;   // kept within three places
    ts().lines = 42;
    ts().bytes = 12345;
    ts().binstart = 99;
    ts().mailflags[FLAG_TYPE] = TYPE_PERSONAL;

    char placeholder[MAILFILE_LINEMAX];
    ASSERT_GT(headerline_make(placeholder, sizeof placeholder, false), 0);
    // The address is padded to a width of 39: DB0ABC.#NRW.DEU.EU has 18 characters, so 21 blanks
    // follow. Lifetimes are three digits with leading zeros, and 1500 is capped at 999. Sizes stay
    // '!' although the fields are already set, because the last argument was false.
    std::string expected = "DL2XYZ < DL1ABC ~DB0FWD @DB0ABC.#NRW.DEU.EU" + std::string(21, ' ') +
                           " $ABC123DB0ABC #007 999 %!!!!! =!!! |P" + std::string(15, '!') + " \n";
    EXPECT_EQ(std::string(placeholder), expected);
    char known[MAILFILE_LINEMAX];
    int len = headerline_make(known, sizeof known, true);
    // Equal lengths allow the real sizes to be written over the placeholders later without moving
    // the text behind them.
    ASSERT_EQ(len, int(std::strlen(placeholder)));   // the patches keep the length

    // Clears the record, so the values checked below can only come from the parsed line. The
    // line's last character is its newline, which is cut off before parsing.
    ts() = taskstate_t{};
    known[len - 1] = 0;
    mbsend_parse(known, PARSE_FILE);
    EXPECT_STREQ(ts().dest, "DL2XYZ");
    EXPECT_STREQ(ts().rxfrom, "DB0FWD");
    EXPECT_EQ(ts().lifetime, 7);
    EXPECT_EQ(ts().lifetime_eff, 999);
    EXPECT_EQ(ts().lines, 42);
    EXPECT_EQ(ts().bytes, 12345u);
    EXPECT_EQ(ts().binstart, 99u);
    EXPECT_EQ(ts().mailflags[FLAG_TYPE], TYPE_PERSONAL);
    // The part up to the end of the padded address alone takes 64 characters, so 40 cannot hold
    // the line. The result is -1, not a shortened header.
    EXPECT_EQ(headerline_make(known, 40, true), -1);   // too small a buffer
}

TEST_F(MailHeader, ShortAddressesSurviveTheWrittenLine) {
    // The address field is padded to 39 places; only "@" and blanks is no address.
    for (const char* at : {"N", "EU", "WW"}) {
        ts() = taskstate_t{};
        std::strcpy(ts().dest, "TEST");
        std::strcpy(ts().sender, "DL1ABC");
        std::strcpy(ts().atbbs, at);
        ts().mailflags[FLAG_TYPE] = TYPE_BULLETIN;
        char line[MAILFILE_LINEMAX];
        ASSERT_GT(headerline_make(line, sizeof line, false), 0);
        ts() = taskstate_t{};
        mbsend_parse(line, PARSE_FILE);
        EXPECT_STREQ(ts().atbbs, at) << line;
    }
    const std::string empty = "TEST < DL1ABC @" + std::string(40, ' ') + "#030 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
    mbsend_parse(empty.c_str(), PARSE_FILE);
    EXPECT_STREQ(ts().atbbs, "");
    EXPECT_EQ(ts().lifetime_eff, 30);
}

}  // namespace
}  // namespace tarn
