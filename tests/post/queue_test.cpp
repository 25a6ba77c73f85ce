// Forward queues: lines as add_fwdfile writes them, the sorted insertion of
// option -O, the bulletin that never goes back to its sender, blanking of a
// sent entry, the hold rules of reject.trn with the hold log, and the
// STATUS FORWARD table.
#include "post/queue.h"

#include <sys/stat.h>

#include "forward/forwardtest.h"
#include "store/mailheader.h"
#include "store/boards.h"

namespace tarn {
namespace {

const char FWD[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       EU\n"
    "N0SRT  AAAAAAAAAAAAAAAAAAAAAAAA n0srt\n"
    "       EU -O\n";

class Queue : public test::ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        home.write("fwd.trn", FWD);
        ::mkdir((home.path() + "/trace").c_str(), 0755);
    }

    // Queues one mail of dir/name with bytes for the list.
    void queue(taskstate_t& ts, const char* dir, const char* name, uint32_t bytes, const char* list, const char* from = "",
               char type = 'B', int mode = QUEUE_MAIL) {
        std::snprintf(ts.dirname, sizeof ts.dirname, "%s", dir);
        std::snprintf(ts.fname, sizeof ts.fname, "%s", name);
        std::snprintf(ts.dest, sizeof ts.dest, "%s", dir);
        std::snprintf(ts.fwdlist, sizeof ts.fwdlist, "%s", list);
        ts.mailflags[FLAG_TYPE] = type;
        ts.mailflags[FLAG_HOLD] = FLAG_UNSET;
        ts.bytes = bytes;
        add_fwdfile(from, 0, mode);
    }
};

TEST_F(Queue, ANewMailIsOneAppendAndMissingEntriesAreAddedOnce) {
    // A long queue that is never read by a new mail's append: a line of
    // the same name in it stays live (a new mail's name was never used).
    std::string old;
    for (int i = 0; i < 10000; i++) old += "TEST/OLD" + std::to_string(100000 + i).substr(1) + " 100\n";
    old += "TEST/AAAAAA1 900\n";
    home.write("fwd/i_n0aaa.trn", old);
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        queue(ts, "TEST", "AAAAAA1", 900, "N0AAA ", "", 'B', QUEUE_NEWMAIL);
        // Start-up mending: the partner that has an entry gets none, the
        // one without gets it, and a second run adds nothing.
        EXPECT_EQ(queue_missing("N0AAA N0SRT NOSUCH "), 1);
        EXPECT_EQ(queue_missing("N0AAA N0SRT "), 0);
    });
    EXPECT_EQ(home.read("fwd/i_n0aaa.trn"), old + "TEST/AAAAAA1 900\n");
    EXPECT_EQ(home.read("fwd/i_n0srt.trn"), "TEST/AAAAAA1 900\n");
}

TEST_F(Queue, LinesAppendedSortedAndNeverBackToTheSender) {
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        queue(ts, "TEST", "AAAAAA1", 900, "N0AAA N0SRT ");
        queue(ts, "TEST", "AAAAAA2", 300, "N0AAA N0SRT ");
        queue(ts, "TEST", "AAAAAA3", 500, "N0AAA N0SRT ", "N0AAA");
        // Queued again: the older line is blanked, the new one appended.
        queue(ts, "TEST", "AAAAAA1", 900, "N0AAA ");
    });
    EXPECT_EQ(home.read("fwd/i_n0aaa.trn"), " EST/AAAAAA1 900\nTEST/AAAAAA2 300\nTEST/AAAAAA1 900\n");
    // -O: each mail goes before the first larger one.
    EXPECT_EQ(home.read("fwd/i_n0srt.trn"), "TEST/AAAAAA2 300\nTEST/AAAAAA3 500\nTEST/AAAAAA1 900\n");
}

TEST_F(Queue, SentEntryIsBlankedAndAnEmptyFileDeleted) {
    home.write("fwd/u_n0aaa.trn", "N0XYZ/AAAAAA1 100\nN0XYZ/AAAAAA2 200\n");
    in_task([&](taskstate_t&) {
        initfwdlist();
        EXPECT_EQ(delfwdlistentry("N0XYZ/AAAAAA1"), 1);
    }, "N0AAA", 1);
    EXPECT_EQ(home.read("fwd/u_n0aaa.trn"), " 0XYZ/AAAAAA1 100\nN0XYZ/AAAAAA2 200\n");
    in_task([&](taskstate_t&) {
        initfwdlist();
        EXPECT_EQ(delfwdlistentry("n0xyz/aaaaaa2"), 1);
        EXPECT_EQ(delfwdlistentry("N0XYZ/AAAAAA9"), 0);
    }, "N0AAA", 1);
    EXPECT_FALSE(home.exists("fwd/u_n0aaa.trn"));
}

TEST_F(Queue, HoldRulesHoldTheEntryAndWriteTheHoldLog) {
    boxparams.holdtime = 2;
    home.write("reject.trn", "; hold everything to EU from N0CALL\nH <N0CALL @EU\n");
    in_task([&](taskstate_t& ts) {
        initfwdlist();
        std::strcpy(ts.sender, "N0CALL");
        std::strcpy(ts.atbbs, "EU");
        std::strcpy(ts.bid, "ABC123DEF");
        queue(ts, "TEST", "AAAAAA1", 900, "N0AAA ");
        EXPECT_EQ(ts.mailflags[FLAG_HOLD], 'H');
        std::strcpy(ts.sender, "N0OTH");
        queue(ts, "TEST", "AAAAAA2", 900, "N0AAA ");
        EXPECT_EQ(ts.mailflags[FLAG_HOLD], FLAG_UNSET);
    }, "N0CALL");
    const std::string held = std::to_string(test::TEST_NOW + 2 * 3600);
    EXPECT_EQ(home.read("fwd/i_n0aaa.trn"), "TEST/AAAAAA1 900 " + held + "\nTEST/AAAAAA2 900\n");
    std::string log = home.read("trace/sfhold.trn");
    EXPECT_NE(log.find(" #H N0CALL:N0CALL > TEST   @ EU $ABC123DEF general hold\r\n"), std::string::npos) << log;
}

TEST_F(Queue, StatusForwardCountsTheQueues) {
    home.write("fwd/u_n0aaa.trn", "N0XYZ/AAAAAA1 100\n N0XYZ/AAAAAA2 200\n");
    home.write("fwd/i_n0aaa.trn", "TEST/AAAAAA3 20000\n");
    in_task([&](taskstate_t&) {
        initfwdlist();
        fwdstat("AAA", sink());
    });
    const std::string dashes(79, '-');
    // N0AAA: one personal and one bulletin entry, 80 + 100 + 80 + 20000 bytes.
    const std::string none5 = "      ", none7(7, ' '), one = "       1", empty(8, ' ');
    const std::string row = "N0AAA  ok      " + none5 + none5 + none7 + none7 + "    " + one + one + empty + "     19k";
    EXPECT_EQ(output, "   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes\n" + dashes + "\n" + row +
                          "\n" + dashes + "\nTotal (" + timestr(boxparams.loadtime, 10) + "):   " + none7 + none7 + "    " +
                          one + one + empty + "     19k\n");
}

}  // namespace
}  // namespace tarn
