// The users with mail (DIR USERS) and the mail beacon: who is listed, the
// text of the frames, the frame limits, and when nothing is sent.
#include "store/beacon.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "readfixture.h"
#include "store/maildir.h"

namespace tarn {
namespace {

using namespace test;

// The hook lambda captures nothing, so it reaches the fixture's list through this pointer. It is
// set only between SetUp and TearDown.
std::vector<std::pair<std::string, std::string>>* frames_sent = nullptr;

class Beacon : public ReadStore {
protected:
    void SetUp() override {
        ReadStore::SetUp();
        fixture_store();
        frames_sent = &sent;
        beacon_hooks.sendui = [](const char* address, const char* text) { frames_sent->push_back({address, text}); };
        boxparams.oldestbeacon = 7;
        boxparams.mailbeacon = 0;
        // %m becomes the mailbox call, so this head is expected as "Mail at DB0BOX:". The blank
        // line in the address file below must not produce a frame.
        home_.write(BEACON_HEAD_FILE, "Mail at %m:");
        home_.write(BEACON_FILE, "DB0BOX MAIL\n\nDB0BOX-1 MAIL WIDE1-1\n");
        index("N0CALL");
        // The base case: N0CALL lives here and last logged in before its newest unread mail
        // arrived, so it counts as new. Tests change just the login time to take it off the list.
        home("N0CALL", "DB0BOX", STORE_NOW - 3 * HOUR);
    }
    void TearDown() override {
        frames_sent = nullptr;
        ReadStore::TearDown();
    }

    // Called for what preparedir does to the directory; the returned file is not needed and is
    // closed at once. A null result is skipped.
    void index(const char* dir) {
        if (FILE* f = preparedir(dir, false)) s_fclose(f);
    }
    void home(const char* call, const char* mybbs, int32_t lastlogin) {
        user(call, [&](user_t& u) {
            std::strcpy(u.mybbs, mybbs);
            u.mybbsok = 1;
            u.lastlogin = lastlogin;
        });
    }
    // The frames of a beacon buffer.
    static std::vector<std::string> frames(const char* buffer) {
        // The buffer holds NUL-terminated strings back to back and ends with an empty one, so each
        // step skips the text plus its terminator.
        std::vector<std::string> f;
        for (const char* p = buffer; *p; p += std::strlen(p) + 1) f.push_back(p);
        return f;
    }

    std::vector<std::pair<std::string, std::string>> sent;
    char buffer[BEACON_BUFSIZE];
};

TEST_F(Beacon, UsersWithMail) {
    Msg erased;
    // DL1ABC has nothing but this erased mail, so it is missing from the plain list and appears as
    // the third user once option V is set.
    erased.fwd = "*E";
    personal("DL1ABC", U1, erased);
    index("DL1ABC");
    Msg m;
    personal("DB0SYS", U1, m);
    index("DB0SYS");
    EXPECT_EQ(beaconusers(nullptr), 2);
    EXPECT_EQ(output(), "Mail waiting for:\nDB0SYS N0CALL \n");
    ts().opts = letters("V");
    EXPECT_EQ(beaconusers(nullptr), 3);
    EXPECT_EQ(output(), "Mail waiting for:\nDB0SYS DL1ABC N0CALL \n");
}

TEST_F(Beacon, NewUnreadMailOfUsersWhoLiveHere) {
    Msg m;
    personal("DB0SYS", U3, m);
    index("DB0SYS");
    // Login time 0 makes the mail new, so the foreign home mailbox is the only thing that keeps
    // DB0SYS off the list.
    home("DB0SYS", "DB0XYZ.#BAY.DEU.EU", 0);   // lives elsewhere
    EXPECT_EQ(beaconusers(buffer), 1);
    EXPECT_EQ(frames(buffer), std::vector<std::string>{"Mail at DB0BOX:\nN0CALL\n"});
    // The second NUL in a row is the end mark that readers of the buffer stop at.
    EXPECT_EQ(buffer[std::strlen(buffer) + 1], 0);
    // Logged in since the newest unread mail, or mail too old: nobody.
    home("N0CALL", "DB0BOX", STORE_NOW - HOUR);
    EXPECT_EQ(beaconusers(buffer), 0);
    EXPECT_EQ(frames(buffer), std::vector<std::string>{"Mail at DB0BOX:\n"});
    home("N0CALL", "DB0BOX", STORE_NOW - 3 * HOUR);
    // Here the age limit of 0 excludes the mail although the login is old again. With mailbeacon
    // set, the empty list gets a NONE line instead of the bare head.
    boxparams.oldestbeacon = 0;
    boxparams.mailbeacon = 1;
    EXPECT_EQ(beaconusers(buffer), 0);
    EXPECT_EQ(frames(buffer), std::vector<std::string>{"Mail at DB0BOX:\nNONE\n"});
}

TEST_F(Beacon, FramesBehindEveryAddressLine) {
    trace_lines();
    mailbeacon(nullptr);
    // Frames go out with CR where the buffer has LF. One frame is 16 characters of head plus 7 for
    // the call line, 23 in all; two addresses give the len=46 in the trace.
    const std::string text = "Mail at DB0BOX:\rN0CALL\r";
    using Sent = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sent, (Sent{{"DB0BOX MAIL", text}, {"DB0BOX-1 MAIL WIDE1-1", text}}));
    EXPECT_TRUE(traced(trace_lines(), "R mailbeacon: len=46 num=2 frames=2 users=1"));
    EXPECT_FALSE(lock_test(BEACON_LOCK));

    // Nothing new: nothing, or "NONE" with the parameter.
    home("N0CALL", "DB0BOX", STORE_NOW);
    sent.clear();
    mailbeacon(nullptr);
    EXPECT_TRUE(sent.empty());
    boxparams.mailbeacon = 1;
    mailbeacon(nullptr);
    EXPECT_EQ(sent, (Sent{{"DB0BOX MAIL", "Mail at DB0BOX:\rNONE\r"}, {"DB0BOX-1 MAIL WIDE1-1", "Mail at DB0BOX:\rNONE\r"}}));

    // Another beacon, a disabled mailbox, purge or reorganisation: nothing.
    sent.clear();
    // mailbeacon is still 1 from above, so an unblocked call would send NONE frames. An empty list
    // therefore proves that each condition stops the beacon by itself.
    ASSERT_TRUE(lock_set(BEACON_LOCK));
    mailbeacon(nullptr);
    lock_clr(BEACON_LOCK);
    boxparams.disable = 1;
    mailbeacon(nullptr);
    boxparams.disable = 0;
    ASSERT_TRUE(lock_set("purgereorg"));
    mailbeacon(nullptr);
    lock_clr("purgereorg");
    EXPECT_TRUE(sent.empty());
}

TEST_F(Beacon, TextIsCutIntoFrames) {
    home("N0CALL", "DB0BOX", STORE_NOW);   // not new
    std::vector<std::string> calls;
    for (int i = 0; i < 40; i++) {
        // Gives DB1AAA to DB1AAZ, then DB1ABA to DB1ABN: already in alphabetical order, so slices
        // of calls match the order of the listing.
        std::string call = std::string("DB1A") + char('A' + i / 26) + char('A' + i % 26);
        calls.push_back(call);
        Msg m;
        personal(call.c_str(), U3, m);
        index(call.c_str());
        home(call.c_str(), "DB0BOX", 0);
    }
    // Builds the expected text of n calls, with blanks between them and a line end after the last.
    // Each call takes 7 characters, so a full line of ten has 70.
    auto line = [&](int first, int n) {
        std::string l;
        for (int i = first; i < first + n; i++) l += calls[i] + (i == first + n - 1 ? "\n" : " ");
        return l;
    };
    // A frame ends at the start of a line once it holds more than 220 characters.
    home_.write(BEACON_HEAD_FILE, "Mail waiting in this mailbox:");
    EXPECT_EQ(beaconusers(buffer), 40);
    std::vector<std::string> f = frames(buffer);
    ASSERT_EQ(f.size(), 2u);
    // The head takes 30 characters. After two lines the frame holds 170 and goes on; after three
    // it holds 240, which is over 220, so the fourth line opens a new frame.
    EXPECT_EQ(f[0], "MAIL WAITING IN THIS MAILBOX:\n" + line(0, 10) + line(10, 10) + line(20, 10));
    EXPECT_EQ(f[1], line(30, 10));
    // And before a call that would not fit into one frame.
    home_.write(BEACON_HEAD_FILE, std::string(149, 'x'));
    EXPECT_EQ(beaconusers(buffer), 40);
    f = frames(buffer);
    ASSERT_EQ(f.size(), 2u);
    // Head and first line make exactly 220, not more, so a second line starts. Five calls bring it
    // to 255; a sixth would make 262, so the line ends early and the next frame begins with that
    // call.
    EXPECT_EQ(f[0], std::string(149, 'X') + "\n" + line(0, 10) + line(10, 5));
    EXPECT_EQ(f[1], line(15, 10) + line(25, 10) + line(35, 5));
    for (const std::string& frame : f) EXPECT_LE(frame.size(), 256u);
}

}  // namespace
}  // namespace tarn
