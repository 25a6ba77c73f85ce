// DIR, LIST, READ, HEADER, KOPF, NEXT and CD through the command table, in
// a logged-in session on a small store: the sub-commands of DIR, option
// letters on the command line, paging and the Return key that stops a long
// listing, the current board, and the read acknowledgement as an import file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "post/genmail.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "store/boards.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "store/listing.h"
#include "store/maildir.h"
#include "store/readmail.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "testutil/session.h"

namespace tarn {
namespace {

using test::as_text;
using test::count;
using test::Msg;
using test::T0;

// Runs mail reading commands against a small store of message files and compares the text sent to
// the user, mostly character by character. put() writes the messages and with() prepares the
// session just before the command line is handled. After each run the tests look at the output, at
// the session state kept in end, and at files in the home. All message times are offsets from T0,
// so that order, numbers and time limits are fixed.
constexpr int32_t HOUR = 3600, DAY = 86400;

// Fixture with three bulletins in ALL/TEST, numbered 1 to 3 from oldest to newest, and one
// personal mail for N0CALL, the user of the session. Tests add further messages with put() before
// they run a command.
class ReadCommands : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        std::strcpy(boxparams.boxheader, "N0BBS test");
        // The leading blank puts test below all, which is why the board appears as ALL/TEST in the
        // output.
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all       999   0\n test      30   5\ninfo       90   1\n");
        // The wrapper drops the path that genmail returns, since the hook has no use for it.
        readmail_hooks.genmail = [](const char* cmdline, const char* text) { genmail(cmdline, text); };
        maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };
        put("info/all/test", T0 - 3 * DAY, "DL1ABC", "First bulletin");
        put("info/all/test", T0 - 2 * DAY, "N0CALL", "Second one");
        put("info/all/test", T0 - DAY, "DL2XYZ", "Third");
        put("user/n0call", T0 - 2 * HOUR, "DL1ABC", "For you", "N0CALL");
    }
    void TearDown() override {
        // The hooks and the board tree are global, so they are reset here before the base class
        // takes down the session.
        readmail_hooks = readmail_hooks_t{};
        maildir_hooks = maildir_hooks_t{};
        boards_reset();
        SessionTest::TearDown();
    }

    // The file name comes from the time alone, in lower case. Two messages in one directory
    // therefore need different times, or the second replaces the first.
    void put(const std::string& dir, int32_t t, const char* sender, const char* title, const char* dest = "TEST",
             const std::string& body = "R:260702/1046z @:N0BBS.#NCA.CA.USA.NOAM\n\nThe text.\n") {
        Msg m;
        m.dest = dest;
        m.sender = sender;
        m.title = title;
        m.body = body;
        // Each dest other than TEST gets flags beginning with P, and that includes the board names
        // ALL and INFO used by later tests.
        if (std::strcmp(dest, "TEST") != 0) m.flags = "P!!!!!";
        std::string name = time2f(t);
        for (char& c : name) c = ascii_tolower(c);
        home.write(dir + "/" + name, test::message_text(m));
    }

    // The store's board tree in the session, stored letters cleared; then adjust.
    std::function<void(taskstate_t*)> with(std::function<void(taskstate_t*)> adjust = {}) {
        // adjust is copied into the returned function, which runs later, when the session is up.
        // The fixture is held by pointer and must still exist then.
        return [this, adjust](taskstate_t* ts) {
            readtree();
            // With the stored option letters cleared, only the letters on the command line count.
            // adjust comes after this, so it can set letters of its own.
            for (uint32_t& m : ts->user.opts) m = 0;
            if (adjust) adjust(ts);
            // Clearing the sent text comes last, so that the login output is not part of the
            // comparison.
            link.sent.clear();
        };
    }
};

TEST_F(ReadCommands, DirAndListWithOptionsOnTheLine) {
    struct Case {
        const char* line;
        std::string out;
    };
    const std::string quote = "\"";
    // The ranges are tried on three messages: "2-3" names numbers 2 to 3, "-2" means the last two
    // and gives the same list, and 7 is past the end. Search texts are shown in upper case, as in
    // SECOND for "second".
    const Case cases[] = {
        {"LIST TEST -aewh",
         "\n   1DL1ABC > TEST     First bulletin\n   2N0CALL > TEST     Second one\n   3DL2XYZ > TEST     Third\n"},
        {"DIR TEST 2-3 -ah", "\n   2N0CALL\n   3DL2XYZ\n"},
        {"DIR TEST -2 -ah", "\n   2N0CALL\n   3DL2XYZ\n"},
        {"D TEST < DL -ah", "\nSearching for " + quote + "DL" + quote + ":\n   1DL1ABC\n   3DL2XYZ\n"},
        {"DIR TEST \"second\" -ah", "\nSearching for " + quote + "SECOND" + quote + ":\n   2N0CALL\n"},
        {"DIR TEST 7 -ah", "\nNo messages in this range.\n"},
        {"DIR N0CALL -kaw", "\nMessages in N0CALL:\n   1) DL1ABC For you\n"},
        {"DIR NOBOARD", "\nThere is no board or user \"NOBOARD\".\n"},
        // LIST takes no sub-commands: USERS is a directory name.
        {"LIST USERS", "\nThere is no board or user \"USERS\".\n"},
        {"DIR SENT -ah", "\nSearching for " + quote + "N0CALL" + quote + ":\n   2N0CALL\n"},
        {"DIR OUTSTANDING N0XYZ", "\nSyntax: DIR OUTSTANDING <adjacent bbs call>\n"},
        {"DIR PATH", "\nForward configuration:\n"},
        {"DIR HEADERS", "\nFile boardinf.trn not found.\n"},
        {"DIR BOARDS", "\nBoards:\nALL      /TEST\nINFO    \n"},
        {"DIR USERS", "\nMail waiting for:\nN0CALL \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(c.line, with()), c.out) << c.line;
        EXPECT_EQ(result, 0) << c.line;
    }
    // The listing of a directory makes it the current board.
    command("DIR TEST -ah", with());
    EXPECT_STREQ(end.curboard, "ALL/TEST");
}

TEST_F(ReadCommands, DirSubcommandsOverAllDirectories) {
    // A fourth bulletin, held.
    put("info/all/test", T0 - HOUR, "DL5HLD", "Held");
    // This repeats how put() forms the name, to find the file just written.
    std::string name = time2f(T0 - HOUR);
    for (char& c : name) c = ascii_tolower(c);
    std::string text = home.read("info/all/test/" + name);
    // The match begins at the bar, so offset 2 is the character after the B. "|B!" becomes "|BX",
    // which the HOLD list below shows as BX!!!!.
    text.replace(text.find("|B!") + 2, 1, "X");
    home.write("info/all/test/" + name, text);

    std::string out = command("DIR MESSAGES -ah", with());
    EXPECT_EQ(out, "\n   1DL1ABC\n   2N0CALL\n   3DL2XYZ\n   4DL5HLD\n");
    // NEWS: since the user's last check; the task's last check becomes now.
    out = command("DIR NEWS -ah", with([](taskstate_t* ts) { ts->user.lastcheck = T0 - DAY - 60; }));
    EXPECT_EQ(out, std::string("\nMessages since ") + timestr(T0 - DAY - 60, 12) + ":\n   3DL2XYZ\n   4DL5HLD\n");
    // The clock may move on while the command runs, hence the tolerance of 60.
    EXPECT_NEAR(end.lastcheck, T0, 60);
    out = command("DIR NEWS", with([](taskstate_t* ts) { ts->user.lastcheck = T0; }));
    EXPECT_EQ(out, std::string("\nMessages since ") + timestr(T0, 12) + ":\nNothing new.\n");
    // HOLD lists the held bulletins, then the held personal mails.
    boxparams.holdtime = 72;
    // HOLD is given its start through the lastcheck of the task, not the one in the user record
    // that the NEWS cases set. No personal mail is held, so nothing follows the second heading.
    out = command("DIR HOLD", with([](taskstate_t* ts) { ts->lastcheck = T0 - 100 * HOUR; }));
    EXPECT_EQ(out, std::string("\nMessages since ") + timestr(T0 - 100 * HOUR, 12) +
                       ":\n   4> TEST     BX!!!!\nUser directories:\n");
    // UNKNOWN: user directories whose owner does not live here.
    out = command("DIR UNKNOWN", with());
    EXPECT_EQ(out, "\nUser directories:\n   1> N0CALL\n");
    // Once the user record names N0BBS in mybbs and has mybbsok set, N0CALL counts as living here
    // and the list is empty.
    out = command("DIR UNKNOWN", with([](taskstate_t*) {
        user_t u;
        loaduser("N0CALL", u, 1);
        std::strcpy(u.mybbs, "N0BBS.#NCA.CA.USA.NOAM");
        u.mybbsok = 1;
        saveuser(u);
    }));
    EXPECT_EQ(out, "\nUser directories:\n");
}

TEST_F(ReadCommands, MoreSubcommands) {
    // Numbers are counted per directory, so the listing below shows a 1 for ALL and another 1 for
    // TEST.
    put("info/all", T0 - 4 * DAY, "DK7ALL", "On the main board", "ALL");
    // S: every board whose path begins with the name, one heading per main board.
    EXPECT_EQ(command("DIR ALL -sae", with()),
              "\nMessages in ALL:\n   1DK7ALL > ALL\n   1DL1ABC > TEST\n   2N0CALL > TEST\n   3DL2XYZ > TEST\n");
    // T0 is 13:46:40 on 02.07.26. Taking off a day and that time of day gives 01.07.26 00:00, the
    // start of the date asked for. The third bulletin is from 13:46:40 on that day, the second
    // from the day before.
    EXPECT_EQ(command("DIR AFTER 01.07.26 -ah", with()),
              std::string("\nMessages since ") + timestr(T0 - DAY - 13 * HOUR - 46 * 60 - 40, 12) + ":\n   3DL2XYZ\n");
    EXPECT_EQ(command("DIR AFTER 40.07.26", with()), "\nInvalid date.\n");
    // Q: since the last logout, unless a range or a search text is given.
    auto logout = with([](taskstate_t* ts) { ts->user.lastquit = T0 - DAY - 60; });
    EXPECT_EQ(command("DIR TEST -ahq", logout), "\n   3DL2XYZ\n");
    EXPECT_EQ(command("DIR TEST 2- -ahq", logout), "\n   2N0CALL\n   3DL2XYZ\n");
    EXPECT_EQ(command("DIR USERS M -a", with()), "\nUser directories:\nMessages in N0CALL:\n   1DL1ABC\n");
    EXPECT_NE(command("DIR USERS L", with()).find("locally known user-calls:\n"), std::string::npos);
    // OUTSTANDING: the queues of a configured partner.
    home.write("fwd.trn", "DB0FWD - db0fwd\n  WW\n");
    // The queue line refers to the second bulletin by board and time name. The 900 in it is the
    // figure the listing shows, while sender and title come from the message.
    home.write("fwd/i_db0fwd.trn", std::string("TEST/") + time2f(T0 - 2 * DAY) + " 900\n");
    // The partner list is read inside the session, after fwd.trn has been written.
    std::string out = command("DIR OUTSTANDING DB0FWD", with([](taskstate_t*) { initfwdlist(); }));
    EXPECT_EQ(out, std::string("\n\nForward queue of DB0FWD:\n   1  N0CALL > TEST     ") + timestr(T0 - 2 * DAY, 1) +
                       "    900        @WW     Second one\n");
    EXPECT_EQ(command("DIR OUTSTANDING I", with([](taskstate_t*) { initfwdlist(); })), out);
    EXPECT_EQ(command("DIR OUTSTANDING U", with([](taskstate_t*) { initfwdlist(); })), "\n");
    // TearDown doesn't clear the forward configuration, so this test does it itself.
    fwdconfig_reset();
}

TEST_F(ReadCommands, BoardDescriptions) {
    home.write(BOARDINFO_FILE, "test  Tests of all kinds\ninfo  Information\n");
    EXPECT_EQ(command("DIR HEADERS", with()), "\ntest  Tests of all kinds\ninfo  Information\n");
    // The beginning of a board name is enough to select its line.
    EXPECT_EQ(command("DIR HEADERS inf", with()), "\ninfo  Information\n");
    EXPECT_EQ(command("DIR TEST 1 -aw", with()),
              "\nMessages in ALL/TEST:\nTests of all kinds\n   1DL1ABC First bulletin\n");
}

TEST_F(ReadCommands, ReadHeaderKopfAndNext) {
    // with() clears the stored letters before this runs, so both read options hold W and nothing
    // else.
    auto wletters = with([](taskstate_t* ts) { ts->user.opts[OPT_IREAD] = ts->user.opts[OPT_UREAD] = optbit('W'); });
    std::string out = command("READ TEST 1", wletters);
    EXPECT_EQ(out, "\n\nSubj: First bulletin\n\nThe text.\n\n");
    EXPECT_EQ(end.readnum, 1u);
    EXPECT_STREQ(end.readboard, "TEST");
    out = command("HEADER TEST 2", wletters);
    EXPECT_NE(out.find("N0CALL > TEST     "), std::string::npos) << out;
    EXPECT_NE(out.find("Subj: Second one\nPath: N0BBS\n"), std::string::npos) << out;
    // HEADER ends with dots in place of the message text.
    EXPECT_EQ(out.substr(out.size() - 4), "...\n");
    EXPECT_EQ(command("KOPF TEST 2", wletters), out);
    // NEXT goes on from the message read last, -R goes back.
    out = session("READ TEST 1\rNEXT\rNEXT -r\rQUIT\r", wletters);
    EXPECT_EQ(count(out, "Subj: First bulletin\n"), 2);
    EXPECT_EQ(count(out, "Subj: Second one\n"), 1);
    EXPECT_EQ(end.readnum, 1u);
    // The addressee's reading marks the personal mail.
    command("R N0CALL", wletters);
    // The directory holds a single mail, so its record is the first in the index and the field
    // offset can be used directly.
    EXPECT_EQ(home.read("user/n0call/list.trn")[IREC_READ], 'R');
}

TEST_F(ReadCommands, ChangeTheCurrentBoard) {
    // A shortened name is accepted, and success prints no more than the empty line.
    EXPECT_EQ(command("CD TES", with()), "\n");
    EXPECT_STREQ(end.curboard, "ALL/TEST");
    EXPECT_EQ(command("CD NOPE", with()), "\nBoard NOPE not found.\n");
    // After a name that isn't found the current board is the user's own call. A bare CD leads
    // there too, which is why the next case starts from ALL/TEST.
    EXPECT_STREQ(end.curboard, "N0CALL");
    command("CD", with([](taskstate_t* ts) { std::strcpy(ts->curboard, "ALL/TEST"); }));
    EXPECT_STREQ(end.curboard, "N0CALL");
    std::string out = session("CD TEST\rDIR -ah\rQUIT\r", with());
    EXPECT_NE(out.find("   1DL1ABC\n   2N0CALL\n   3DL2XYZ\n"), std::string::npos) << out;
}

TEST_F(ReadCommands, LongListingsPageAndStop) {
    // The messages are one hour apart, from 29 hours before T0 to 10 hours before it, which gives
    // each its own file name.
    for (int k = 1; k <= 20; k++) put("info/info", T0 - (30 - k) * HOUR, "DL1ABC", "Info", "INFO");
    auto paged = with([](taskstate_t* ts) { ts->user.lines = 5; });
    // The page prompt; an answer other than a blank or Return stops the output.
    link.input = "x\r";
    std::string out = command("LIST INFO -ah", paged);
    EXPECT_EQ(count(out, "+?>"), 1) << out;
    // The empty first line counts towards the page of five, so four entries fit before the prompt.
    EXPECT_EQ(count(out, "DL1ABC"), 4) << out;
    EXPECT_NE(out.find("*** Output stopped.\n"), std::string::npos) << out;
    // A blank goes on; C lists without paging.
    link.input = " \r \r \r \r \r \r";
    out = command("LIST INFO -ah", paged);
    EXPECT_EQ(count(out, "DL1ABC"), 20) << out;
    EXPECT_EQ(count(out, "+?>"), 4) << out;
    // Six answers were supplied for four prompts. What is left has to go, because a waiting Return
    // would interrupt the next listing.
    link.input.clear();
    out = command("LIST INFO -ahc", paged);
    EXPECT_EQ(count(out, "DL1ABC\n"), 20);
    EXPECT_EQ(count(out, "+?>"), 0);
    // Return typed while the listing runs interrupts it.
    link.input = "\r";
    // No page length is set here, so the Return can't be taken as the answer to a prompt.
    out = command("LIST INFO -ah", with());
    EXPECT_NE(out.find("*** Output stopped."), std::string::npos) << out;
    EXPECT_LT(count(out, "DL1ABC"), 3) << out;
}

TEST_F(ReadCommands, DamagedIndexIsRebuiltBeforeTheListing) {
    // The first listing creates the index that is then overwritten with junk. The second must give
    // the same numbers again from the message files.
    command("DIR TEST -ah", with());
    home.write("info/all/test/list.trn", std::string(200, 'x'));
    EXPECT_EQ(command("DIR TEST -ah", with()), "\n   1DL1ABC\n   2N0CALL\n   3DL2XYZ\n");
}

TEST_F(ReadCommands, ReadAcknowledgementBecomesAnImportFile) {
    // The /ack line in the text asks for the acknowledgement. This mail is an hour newer than the
    // one from SetUp, so it is number 2.
    put("user/n0call", T0 - HOUR, "DL1ABC", "Confirm", "N0CALL",
        "R:260702/1246z @:N0BBS.#NCA.CA.USA.NOAM\n\nPlease confirm.\n/ack\n");
    command("READ N0CALL 2", with());
    std::string imports;
    // The path is relative, so this relies on the home being the working directory. If the
    // directory couldn't be opened, imports would stay empty and the comparison would fail.
    if (DIR* d = opendir("temp")) {
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, ".imp")) imports += home.read(std::string("temp/") + e->d_name);
        closedir(d);
    }
    // The texts of all import files are joined, so a second generated mail would fail the
    // comparison as well.
    EXPECT_EQ(imports, std::string("SA DL1ABC < N0BBS ACK:Confirm\nYour mail to N0CALL @ WW was read on ") +
                           timestr(T0, 10) + "\n\nnnnn\nimpdel\n");
}

}  // namespace
}  // namespace tarn
