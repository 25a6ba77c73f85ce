// The 128-byte index record: its exact layout, reading it back into the
// mail fields, and records that are damaged.
#include "store/indexrec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storefixture.h"

namespace tarn {
namespace {

constexpr int32_t DAY = 86400;
using test::STORE_NOW;

class IndexRecord : public test::StoreTest {
protected:
    // A bulletin in board TEST, as add_dirlist leaves the fields.
    void bulletin() {
        std::strcpy(ts().fname, "7BT3K0A");
        std::strcpy(ts().sender, "DL1ABC");
        std::strcpy(ts().dirname, "TEST");
        std::strcpy(ts().rxfrom, "DB0FWD");
        std::strcpy(ts().atbbs, "DB0ABC");
        std::strcpy(ts().bid, "1234DB0BOX");
        ts().lifetime_eff = 30;
        ts().lines = 3;
        ts().bytes = 900;
        // The flags are a field of fixed length without a terminator, hence memcpy.
        // indexline_make() takes the lifetime from lifetime_eff, whereas parse_indexline() fills
        // lifetime.
        std::memcpy(ts().mailflags, "B!!!!!!!!!!!!!!!", FLAGS_LEN);
        std::strcpy(ts().subject, "Hello");
    }
    std::string make() {
        char rec[IREC_LEN + 1];
        // The string is built by length, so a stray zero byte inside the record would show up as a
        // difference and not cut the comparison short.
        indexline_make(ts(), rec);
        return std::string(rec, IREC_LEN);
    }
};

TEST_F(IndexRecord, LayoutIsByteExact) {
    bulletin();
    std::string expected = "7BT3K0A<DL1ABC>TEST    ~DB0FWD@DB0ABC$1234DB0BOX  # 30%!$!(%|B!!!!!!!!!!!!!!!-Hello";
    // The title is padded with blanks up to the line end, which gives every record the same length
    // however short its title is.
    expected += std::string(IREC_CRLF - expected.size(), ' ') + "\r\n";
    EXPECT_EQ(make(), expected);
    // The offsets of the header constants agree with the text above.
    EXPECT_EQ(expected[IREC_OPEN], '<');
    EXPECT_EQ(expected[IREC_MARK], '>');
    EXPECT_EQ(expected[IREC_TILDE], '~');
    EXPECT_EQ(expected[IREC_AT], '@');
    EXPECT_EQ(expected[IREC_DOLLAR], '$');
    EXPECT_EQ(expected[IREC_HASH], '#');
    EXPECT_EQ(expected[IREC_PERCENT], '%');
    EXPECT_EQ(expected[IREC_BAR], '|');
    EXPECT_EQ(expected[IREC_DASH], '-');
    EXPECT_EQ(expected.substr(IREC_TITLE, 5), "Hello");
}

TEST_F(IndexRecord, MarksTagsAndTitle) {
    struct Case {
        const char* what;
        char cont;
        uint32_t binstart;
        const char* title;
        const char* field;   // bytes 78.. up to the first blank pair
    };
    // A tag can come from the flag letter or, for binary mail, from a nonzero binstart alone. The
    // last title is written as two literals because "\x1bc" would be read as one long hex escape.
    const Case cases[] = {
        {"plain", '!', 0, "Plain", "Plain"},
        {"binary part", '!', 80, "Pic", "(BIN) Pic"},
        {"binary flag", 'B', 0, "Pic", "(BIN) Pic"},
        {"7plus", '7', 0, "Part", "(7+) Part"},
        {"7plus broken", '6', 0, "Part", "(7-) Part"},
        {"7plus info", '8', 0, "I", "(7inf) I"},
        {"7plus text", '9', 0, "T", "(7txt) T"},
        {"html", 'H', 0, "Page", "(html) Page"},
        {"control bytes", '!', 0, "a\tb\x1b" "c", "a.b.c"},
    };
    for (const Case& c : cases) {
        // The fields are reset each round, since the case changes the flag and the title. binstart
        // is not among the fields bulletin() sets, so every case sets it itself.
        bulletin();
        ts().mailflags[FLAG_CONT] = c.cont;
        ts().binstart = c.binstart;
        std::strcpy(ts().subject, c.title);
        std::string rec = make();
        EXPECT_EQ(rec.substr(IREC_TITLE, std::strlen(c.field)), c.field) << c.what;
        // A blank right after the expected text shows that the title ends there and nothing of a
        // longer one is left over.
        EXPECT_EQ(rec[IREC_TITLE + std::strlen(c.field)], ' ') << c.what;
    }
    bulletin();
    // The title field runs from byte 78 to the line end at 126, so 48 of the 80 letters fit. The
    // last case left binstart at 0, so no tag takes up room.
    std::memset(ts().subject, 'x', 80);
    ts().subject[80] = 0;
    std::string rec = make();
    EXPECT_EQ(rec.substr(IREC_TITLE, IREC_CRLF - IREC_TITLE), std::string(IREC_CRLF - IREC_TITLE, 'x'));
    EXPECT_EQ(rec.substr(IREC_CRLF), "\r\n");
}

TEST_F(IndexRecord, ErasedAndReadMessages) {
    bulletin();
    ts().erasemark = 'K';
    EXPECT_EQ(make()[IREC_MARK], 'K');
    std::strcpy(ts().dirname, "DL2XYZ");
    ts().usermail = 1;
    ts().isread = 1;
    ts().erasemark = 0;
    std::string rec = make();
    // The read mark sits in the last of the eight bytes of the directory name, so a name of six
    // letters is followed by a blank and the 'R'.
    EXPECT_EQ(rec.substr(IREC_DIRNAME, IREC_DIRNAME_LEN), "DL2XYZ R");
    ts().usermail = 0;   // a board has no read mark
    EXPECT_EQ(make().substr(IREC_DIRNAME, IREC_DIRNAME_LEN), "DL2XYZ  ");
}

TEST_F(IndexRecord, OverlongFieldsNeverShiftTheLayout) {
    bulletin();
    // Each value is too big for its field and must be cut or limited: nine letters to eight,
    // fifteen to six, and -500 to -99, the lowest number three characters can hold. A zero flag
    // byte becomes '!', so the record has no terminator in its middle.
    std::strcpy(ts().dirname, "NINECHARS");
    std::strcpy(ts().atbbs, "VERYLONGCALL.#X");
    ts().lifetime_eff = -500;
    ts().mailflags[3] = 0;
    std::string rec = make();
    EXPECT_EQ(rec.substr(IREC_DIRNAME, IREC_DIRNAME_LEN), "NINECHAR");
    EXPECT_EQ(rec.substr(IREC_ATBBS, IREC_ATBBS_LEN), "VERYLO");
    EXPECT_EQ(rec.substr(IREC_LIFE, IREC_LIFE_LEN), "-99");
    EXPECT_EQ(rec[IREC_FLAGS + 3], '!');
    EXPECT_TRUE(indexline_plausible(rec.c_str()));
    EXPECT_EQ(rec[IREC_DASH], '-');
}

TEST_F(IndexRecord, ReadsBackWhatWasWritten) {
    bulletin();
    ts().lifetime_eff = 999;
    ts().erasemark = 'E';
    std::string rec = make();
    std::string name = time2f(STORE_NOW - 3 * DAY);
    // The age of a message is read from its name, so the name is moved to three days ago. The
    // stored 999 still comes back as 999, because that value is not counted down.
    rec.replace(0, 7, name);
    // Clearing the whole task state makes sure that the fields checked below come from the record
    // and not from bulletin().
    ts() = taskstate_t{};
    char buf[IREC_LEN + 1];
    std::memcpy(buf, rec.data(), IREC_LEN);
    int32_t t = parse_indexline(buf);
    EXPECT_EQ(t, f2time(name.c_str()));
    EXPECT_STREQ(ts().sender, "DL1ABC");
    EXPECT_STREQ(ts().dest, "TEST");
    EXPECT_STREQ(ts().rxfrom, "DB0FWD");
    EXPECT_STREQ(ts().atbbs, "DB0ABC");
    EXPECT_STREQ(ts().bid, "1234DB0BOX");
    EXPECT_EQ(ts().erasemark, 'E');
    EXPECT_EQ(ts().lifetime, 999);
    EXPECT_EQ(ts().lines, 3);
    EXPECT_EQ(ts().bytes, 900u);
    EXPECT_EQ(std::string(ts().mailflags, FLAGS_LEN), "B!!!!!!!!!!!!!!!");
    EXPECT_STREQ(ts().subject, "Hello");
    EXPECT_EQ(ts().usermail, 0);
    EXPECT_EQ(buf[IREC_OPEN], 0);   // the separators are cut as the callers expect
}

TEST_F(IndexRecord, RemainingLifetime) {
    struct Case {
        int stored;
        int days_ago;
        int remaining;
    };
    // The result is the stored days less the age: 30 - 40 = -10 and 60 - 10 = 50. 1 - 200 would be
    // -199 and stops at -99, while 999 stays 999 at any age.
    const Case cases[] = {{999, 5000, 999}, {30, 40, -10}, {1, 200, -99}, {30, 0, 30}, {60, 10, 50}};
    for (const Case& c : cases) {
        bulletin();
        ts().lifetime_eff = int16_t(c.stored);
        std::string rec = make();
        rec.replace(0, 7, time2f(STORE_NOW - c.days_ago * DAY));
        char buf[IREC_LEN + 1];
        std::memcpy(buf, rec.data(), IREC_LEN);
        parse_indexline(buf);
        EXPECT_EQ(ts().lifetime, c.remaining) << c.stored << " days, " << c.days_ago << " ago";
    }
}

TEST_F(IndexRecord, LargeSizeIsKeptInKibibytes) {
    bulletin();
    ts().bytes = 2000000;
    std::string rec = make();
    // 2000000 / 1024 is 1953 without the remainder, and the added 1048576 marks the number as
    // kibibytes. Reading back gives 1953 * 1024 = 1999872, so 128 bytes are lost to rounding.
    EXPECT_EQ(ascdez(rec.c_str() + IREC_SIZE, IREC_SIZE_LEN), 1953u + 1048576u);
    char buf[IREC_LEN + 1];
    std::memcpy(buf, rec.data(), IREC_LEN);
    parse_indexline(buf);
    EXPECT_EQ(ts().bytes, 1999872u);
}

TEST_F(IndexRecord, UserMailReadMark) {
    bulletin();
    std::strcpy(ts().dirname, "DL2XYZ");
    ts().usermail = 1;
    ts().isread = 1;
    std::string rec = make();
    ts() = taskstate_t{};
    char buf[IREC_LEN + 1];
    std::memcpy(buf, rec.data(), IREC_LEN);
    parse_indexline(buf);
    EXPECT_STREQ(ts().dest, "DL2XYZ");
    // bulletin() mail to TEST reads back with usermail 0. Here the state was cleared, so the 1 has
    // to be worked out from the record itself.
    EXPECT_EQ(ts().usermail, 1);
    EXPECT_EQ(ts().isread, 1);
}

TEST_F(IndexRecord, OlderFormWithoutFlags) {
    // A blank stands where the newer form has its '|', and the title follows at once. The flags
    // are then filled in with defaults, with 'P' in front for this user directory.
    std::string rec = "7BT3K0A<DL1ABC>DL2XYZ  ~      @      $ABC         # 30%!$!(% Old style title";
    rec += std::string(IREC_CRLF - rec.size(), ' ') + "\r\n";
    char buf[IREC_LEN + 1];
    std::memcpy(buf, rec.data(), IREC_LEN);
    parse_indexline(buf);
    EXPECT_EQ(std::string(ts().mailflags, FLAGS_LEN), "P!!!!!!!!!!!!!!!");
    EXPECT_STREQ(ts().subject, "Old style title");
    EXPECT_EQ(ts().bytes, 900u);
}

TEST_F(IndexRecord, DamagedRecordsLoadWithoutHarm) {
    const std::string records[] = {
        std::string(IREC_LEN, ' '),
        std::string(IREC_LEN, '\0'),
        std::string(IREC_LEN, '\xff'),
        "7BT3K0A<DL1",
        std::string("\x01\x02\x03") + std::string(IREC_LEN - 3, '~'),
    };
    for (const std::string& r : records) {
        char buf[IREC_LEN + 1] = {};
        // The copy is limited to one record, and the buffer starts zeroed, so the short text is
        // followed by zero bytes and not by leftovers. What counts below is that the fields stay
        // within their limits, whatever the record holds.
        std::memcpy(buf, r.data(), r.size() < size_t(IREC_LEN) ? r.size() : size_t(IREC_LEN));
        parse_indexline(buf);
        EXPECT_LE(std::strlen(ts().subject), size_t(80));
        EXPECT_LE(std::strlen(ts().dest), size_t(8));
        EXPECT_GE(ts().lifetime, -99);
    }
    char blank[IREC_LEN + 1];
    std::memset(blank, ' ', IREC_LEN);
    EXPECT_EQ(parse_indexline(blank), 0);   // no name, no time
}

}  // namespace
}  // namespace tarn
