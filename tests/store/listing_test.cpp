// Listings: the exact columns of the option letters, the heading, the
// filters (erased, held, read, search text, reject list, read lock), the
// start of a listing (range, newest n, start time), the texts when nothing
// is shown, the listings over several directories, the board list and tree
// and a forward queue.
#include "store/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/boxparams.h"
#include "readfixture.h"
#include "connection/cmdoptions.h"

namespace tarn {
namespace {

using namespace test;

class Listing : public test::ReadStore {
protected:
    void SetUp() override {
        ReadStore::SetUp();
        fixture_store();
        ts().optset = OPT_ILIST;
    }

    // One directory with these stored letters (Info and User set alike).
    std::string list(const char* dir, const char* opts, uint32_t first = 1, uint32_t last = RANGE_OPEN_END,
                     int32_t start = 0) {
        ts().user.opts[OPT_ILIST] = ts().user.opts[OPT_ULIST] = letters(opts);
        ts().rangefirst = first;
        ts().rangelast = last;
        ts().optset = OPT_ILIST;
        job = listjob_t{};
        job.optset = OPT_ILIST;
        job.start = start;
        dirlist(job, dir, true);
        return output();
    }

    listjob_t job;
};

TEST_F(Listing, ColumnsOfTheOptionLetters) {
    const std::string title48 = std::string(LONG_TITLE).substr(0, 48);
    struct Case {
        const char* dir;
        const char* opts;
        std::string out;
    };
    const Case cases[] = {
        {"TEST", "AEWH",
         "   1DL1ABC > TEST     First bulletin\n"
         "   2N0CALL > TEST     Second one\n"
         "   4DL1ABC > TEST     " + title48 + "\n"},
        {"TEST", "KDTYZH",
         "   1  29.06.26 13:46   12\n"
         "   2H 30.06.26 13:46    3\n"
         "   4  02.07.26 12:46    3\n"},
        {"TEST", "BILH",
         "   1   900 $1111DB0BOX   #27\n"
         "   2 1464k $2222DB0BOX   #18\n"
         "   4   900 $1234DB0BOX   #999\n"},
        {"TEST", "FMH",
         "   1       @WW\n"
         "   2DB0FWD @EU\n"
         "   4       @DL\n"},
        {"TEST", "FH",
         "   1       @\n"
         "   2DB0FWD @\n"
         "   4       @\n"},
        // P lists only held messages; X puts a blank in front of the flags.
        {"TEST", "XPH", "   2 BX!!!!\n"},
        // V shows the erased one with its erase letter as status.
        {"TEST", "KVWH",
         "   1  First bulletin\n"
         "   2H Second one\n"
         "   3E Erased note\n"
         "   4  " + title48 + "\n"},
        // The title is cut so that the line stays within 74 characters.
        {"TEST", "KAEDTZBWH",
         "   1  DL1ABC > TEST     29.06 13:46   12    900 First bulletin\n"
         "   2H N0CALL > TEST     30.06 13:46    3  1464k Second one\n"
         "   4  DL1ABC > TEST     02.07 12:46    3    900 A very long title that goes on\n"},
        // A user directory: ')' new, 'R' read by its owner, 'r' replied.
        {"N0CALL", "KAWH",
         "   1R DL1ABC Hello Hans\n"
         "   2r DL2XYZ Question\n"
         "   3) DB0SYS New one\n"},
        {"N0CALL", "GAWH",
         "   2DL2XYZ Question\n"
         "   3DB0SYS New one\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(list(c.dir, c.opts), c.out) << c.dir << " -" << c.opts;
}

TEST_F(Listing, HeadingWithDescriptionAndColumnTitles) {
    home_.write(BOARDINFO_FILE, "sub  Sub-board\n  TEST   The test board\r\nte x\n");
    const std::string lines = "   1DL1ABC > TEST     First bulletin\n";
    EXPECT_EQ(list("TEST", "AEWJ", 1, 1),
              "Messages in ALL/TEST:\nThe test board\n  NrFrom     To       Title\n" + lines);
    boxparams.altboardinfo = 1;
    EXPECT_EQ(list("TEST", "AEW", 1, 1), "Messages in ALL/TEST - The test board:\n" + lines);
    // A user directory shows its owner's home mailbox.
    user("N0CALL", [](user_t& u) {
        std::strcpy(u.mybbs, "DB0BOX.#NCA.CA.USA.NOAM");
        u.mybbsok = 0;
    });
    boxparams.altboardinfo = 0;
    EXPECT_EQ(list("N0CALL", "AW", 3, 3), "Messages in N0CALL ? DB0BOX.#NCA.CA.USA.NOAM:\n   3DB0SYS New one\n");
}

TEST_F(Listing, RangesAndStart) {
    EXPECT_EQ(list("TEST", "AH", 2, 3), "   2N0CALL\n");
    EXPECT_EQ(list("TEST", "AVH", 2, 3), "   2N0CALL\n   3DL2XYZ\n");
    // "-2": the two newest visible messages (the erased one does not count).
    EXPECT_EQ(list("TEST", "AH", 0, 2), "   2N0CALL\n   4DL1ABC\n");
    EXPECT_EQ(list("TEST", "AH", 9), "No messages in this range.\n");
    // A start time: from the first message of that time on.
    EXPECT_EQ(list("TEST", "AH", 1, RANGE_OPEN_END, T3 - HOUR), "   4DL1ABC\n");
    EXPECT_EQ(list("TEST", "AHV", 1, RANGE_OPEN_END, T3 - HOUR), "   3DL2XYZ\n   4DL1ABC\n");
    EXPECT_EQ(list("TEST", "AH", 1, RANGE_OPEN_END, T2), "   2N0CALL\n   4DL1ABC\n");
    EXPECT_EQ(list("TEST", "AH", 1, RANGE_OPEN_END, STORE_NOW), "No messages in this range.\n");
}

TEST_F(Listing, NothingShown) {
    // A user without mail, a directory with only read messages under G,
    // and a search text that skips everything.
    EXPECT_EQ(list("DL9XYZ", "AW"), "DL9XYZ @ ???\nNo messages.\n");
    user("N0CALL", [](user_t& u) {
        std::strcpy(u.mybbs, "DB0BOX");
        u.mybbsok = 1;
    });
    EXPECT_EQ(list("N0CALL", "AWG", 1, 1), "N0CALL @ DB0BOX\nNo unread messages.\n");
    std::strcpy(job.search, "NOTHING");
    ts().user.opts[OPT_ILIST] = letters("AW");
    ts().rangefirst = 1;
    ts().rangelast = RANGE_OPEN_END;
    dirlist(job, "TEST", true);
    EXPECT_EQ(output(), "No matching messages found.\n");
    // Letter N leaves out a directory whose owner lives here, and says nothing.
    EXPECT_EQ(list("N0CALL", "AWN"), "");
}

TEST_F(Listing, SearchTextAndRejectList) {
    auto search = [&](const char* text) {
        ts().user.opts[OPT_ILIST] = letters("AH");
        ts().rangefirst = 1;
        ts().rangelast = RANGE_OPEN_END;
        job = listjob_t{};
        job.optset = OPT_ILIST;
        std::strcpy(job.search, text);
        dirlist(job, "TEST", true);
        return output();
    };
    EXPECT_EQ(search("SECOND"), "   2N0CALL\n");
    EXPECT_EQ(search("^.......<DL1"), "   1DL1ABC\n   4DL1ABC\n");   // a pattern over the record
    struct Case {
        const char* reject;
        const char* out;
    };
    const Case cases[] = {
        {" <DL1ABC ", "   2N0CALL\n"},
        {" - <DL1ABC ", "   1DL1ABC\n   4DL1ABC\n"},
        {" -<DL1ABC ", "   1DL1ABC\n   4DL1ABC\n"},
        {" @eu ", "   1DL1ABC\n   4DL1ABC\n"},
        {" - @EU <N0CALL ", "   2N0CALL\n"},
        {" DL1ABC ", "   1DL1ABC\n   2N0CALL\n   4DL1ABC\n"},   // neither kind: hides nothing
    };
    for (const Case& c : cases) {
        std::snprintf(ts().user.reject, sizeof ts().user.reject, "%s", c.reject);
        EXPECT_EQ(list("TEST", "AH"), c.out) << c.reject;
    }
    // A search text shows what the reject list hides; user directories ignore the list.
    std::strcpy(ts().user.reject, " <DL1ABC ");
    EXPECT_EQ(search("FIRST"), "   1DL1ABC\n");
    EXPECT_EQ(list("N0CALL", "AH", 1, 1), "   1DL1ABC\n");
    // The board listing hides whole boards by name.
    EXPECT_EQ(reject_hides_board("ALL/TEST"), 0);
    std::strcpy(ts().user.reject, " TEST ");
    EXPECT_EQ(reject_hides_board("ALL/TEST"), 1);
    std::strcpy(ts().user.reject, " ALL ");
    EXPECT_EQ(reject_hides_board("ALL/TEST"), 1);
    EXPECT_EQ(reject_hides_board("INFO"), 0);
}

TEST_F(Listing, ReadLockOfAnotherUsersDirectory) {
    Msg own;
    own.sender = "N0CALL";
    personal("DL1ABC", U1, own);
    Msg read;
    read.sender = "DL2XYZ";
    read.readers = "DL1ABC ";
    personal("DL1ABC", U2, read);
    Msg other;
    other.sender = "DB0SYS";
    personal("DL1ABC", U3, other);
    struct Case {
        int ownerlock, rlimit, sysop;
        const char* out;
    };
    const Case cases[] = {
        {0, 0, 0, "   1N0CALL\n   2DL2XYZ\n   3DB0SYS\n"},
        {2, 0, 0, "   1N0CALL\n"},
        {1, 0, 0, "   1N0CALL\n   2DL2XYZ\n"},
        {0, 2, 0, "   1N0CALL\n"},                              // the reader's own limit
        {1, 2, 0, "   1N0CALL\n   2DL2XYZ\n"},                  // not over an owner's 1
        {2, 0, 1, "   1N0CALL\n   2DL2XYZ\n   3DB0SYS\n"},     // the sysop sees all
    };
    for (const Case& c : cases) {
        user("DL1ABC", [&](user_t& u) { u.readlock = uint8_t(c.ownerlock); });
        ts().user.rlimit = uint8_t(c.rlimit);
        ts().sysop = uint8_t(c.sysop);
        EXPECT_EQ(list("DL1ABC", "AH"), c.out) << c.ownerlock << " " << c.rlimit << " " << c.sysop;
    }
}

TEST_F(Listing, DamagedIndexIsRebuiltBeforeListing) {
    list("TEST", "AH");
    home_.write("info/all/test/list.trn", "this is no index at all, the record layout is gone");
    EXPECT_EQ(list("TEST", "AH"), "   1DL1ABC\n   2N0CALL\n   4DL1ABC\n");
    EXPECT_EQ(home_.read("info/all/test/list.trn").size(), 4u * IREC_LEN);
    // An index cut inside a record is rebuilt as well.
    std::string index = home_.read("info/all/test/list.trn");
    home_.write("info/all/test/list.trn", index.substr(0, 3 * IREC_LEN + 50));
    EXPECT_EQ(list("TEST", "AH"), "   1DL1ABC\n   2N0CALL\n   4DL1ABC\n");
}

TEST_F(Listing, AllBoardsWithHeadingPerMainBoard) {
    Msg sub;
    sub.dest = "SUB";
    sub.sender = "DK5SUB";
    put_message("info/all/sub", name_at(T4 + 60), sub);
    Msg info;
    info.dest = "INFO";
    info.sender = "DK6INF";
    put_message("info/info", name_at(T4 + 120), info);
    ts().user.opts[OPT_IDIR] = letters("AE");
    job = listjob_t{};
    job.optset = OPT_IDIR;
    job.start = T2 - 60;
    alldirs(job);
    EXPECT_EQ(output(), std::string("Messages since ") + timestr(T2 - 60, 12) +
                            ":\nMessages in ALL/SUB:\n"
                            "   1DK5SUB > SUB\n"
                            "   2N0CALL > TEST\n"
                            "   4DL1ABC > TEST\n"
                            "Messages in INFO:\n"
                            "   1DK6INF > INFO\n");
    job = listjob_t{};
    job.start = STORE_NOW;
    alldirs(job);
    EXPECT_EQ(output(), std::string("Messages since ") + timestr(STORE_NOW, 12) + ":\nNothing new.\n");
}

TEST_F(Listing, UserDirectoriesFromTheLastToTheFirst) {
    Msg m;
    m.sender = "DB0SYS";
    personal("DL1ABC", U3, m);
    user("DL1ABC", [](user_t& u) {
        std::strcpy(u.mybbs, "DB0BOX.#NCA.CA.USA.NOAM");
        u.mybbsok = 1;
    });
    ts().user.opts[OPT_UDIR] = letters("A");
    job = listjob_t{};
    job.optset = OPT_IDIR;
    dmusers(job);
    EXPECT_EQ(output(),
              "User directories:\n"
              "Messages in N0CALL:\n   1DL1ABC\n   2DL2XYZ\n   3DB0SYS\n"
              "Messages in DL1ABC @ DB0BOX.#NCA.CA.USA.NOAM:\n   1DB0SYS\n");
    // N: the owner whose home is here is left out.
    ts().user.opts[OPT_UDIR] = letters("AN");
    dmusers(job);
    EXPECT_EQ(output(), "User directories:\nMessages in N0CALL:\n   1DL1ABC\n   2DL2XYZ\n   3DB0SYS\n");
}

TEST_F(Listing, BoardListAndTree) {
    list("TEST", "A");
    output();
    ts().opts = letters("S");
    dirboards("*");
    EXPECT_EQ(output(),
              "Board              Life     Msgs  Age\n"
              "ALL                  0-999\n"
              "ALL/SUB              1- 60\n"
              "ALL/TEST             5- 30     4  60m\n"
              "INFO                 1- 90\n"
              "TMP                  1- 10\n"
              "TMP/TMPSUB           1- 10\n");
    ts().opts = 0;
    dirboards("T");
    EXPECT_EQ(output(), "Board              Life     Msgs  Age\nTMP                  1- 10\n");
    dirboards("");
    EXPECT_EQ(output(), "Boards:\nALL      /SUB TEST\nINFO    \n");
    ts().sysop = 1;
    dirboards("");
    EXPECT_EQ(output(), "Boards:\nALL      /SUB TEST\nINFO    \nTMP      /TMPSUB\nX       \n");
}

TEST_F(Listing, TreeWrapsBeforeColumn80) {
    std::string lines = "big       10   1\n";
    for (int i = 1; i <= 9; i++) lines += " sboard0" + std::to_string(i) + "  10   1\n";
    boards(lines);
    output();
    dirboards("");
    EXPECT_EQ(output(),
              "Boards:\nBIG      /SBOARD01 SBOARD02 SBOARD03 SBOARD04 SBOARD05 SBOARD06 SBOARD07\n"
              "         /SBOARD08 SBOARD09\n");
}

TEST_F(Listing, ForwardQueueOfAPartner) {
    home_.write("fwd/i_db0fwd.trn", "TEST/" + upper_name(T1) + " 900\n" +   //
                                        " TEST/" + upper_name(T2) + " 900\n" +   // done
                                        "TEST/" + upper_name(T3) + " 900\n" +    // erased
                                        "TEST/NOFILE1 900\n" +                   // gone
                                        "../" + upper_name(T4) + " 900\n" +      // no directory
                                        "TEST/" + upper_name(T4) + " 900 1783999999\n");
    home_.write("fwd/u_db0fwd.trn", "N0CALL/" + upper_name(U3) + " 900\n");
    ts().opts = letters("H");
    ts().rangefirst = 1;
    ts().rangelast = RANGE_OPEN_END;
    EXPECT_EQ(dirqueue("DB0FWD", 0), 3);
    EXPECT_EQ(output(),
              "\nForward queue of DB0FWD:\n"
              "   1) DB0SYS > N0CALL   02.07.26    900        @WW     New one\n"
              "   2  DL1ABC > TEST     29.06.26    900        @WW     First bulletin\n"
              "   6  DL1ABC > TEST     02.07.26    900        @DL     A very long title that\n");
    EXPECT_EQ(ts().opts, letters("H"));
    EXPECT_EQ(dirqueue("DB0FWD", 'u'), 1);
    output();
    EXPECT_EQ(dirqueue("DUMMY", 0), 0);
    EXPECT_EQ(dirqueue("DB0NOQ", 0), 0);
    EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace tarn
