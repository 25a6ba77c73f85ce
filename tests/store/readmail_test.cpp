// Reading: the layout of a shown message for the option letters, ranges
// and the newest n, quoted search, erased messages, the read lock, read
// marks in the readers line and the index, read acknowledgements, binary
// parts, HEADER, the erase question, FBB check numbers and answers.
#include "store/readmail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/boxparams.h"
#include "readfixture.h"
#include "store/checklist.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "store/mailfile.h"
#include "util/crc.h"

namespace tarn {
namespace {

using namespace test;

// The newest routing line comes first. Path is built from all three in this order, Sent from the
// last one, and the sender's own header lines run up to the blank line.
const char* const ROUTED_BODY =
    "R:260629/1346z @:DB0BOX.#NCA.CA.USA.NOAM TRNM1.06\n"
    "R:260628/1000z @:DB0ABC.#BAY.DEU.EU\n"
    "R:260627/0900z @DB0XYZ.#HES.DEU.EU\n"
    "From: DL1ABC\n"
    "To: TEST @ WW\n"
    "X-Info: test\n"
    "\n"
    "The text.\n"
    "Second line.\n";

// The search goes on one character behind each hit, so overlapping hits count separately; a text
// ending in a newline avoids that for rows of dashes.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

struct Sent {
    std::string cmd, text;
};
// The genmail hook captures nothing, so it finds the mails of the running test through this
// pointer, which is set only between SetUp and TearDown.
std::vector<Sent>* generated = nullptr;

// Runs mbread on the fixture's store and returns just what that call printed. Reading changes
// files, index and counters, so the order of the reads within a test matters.
class ReadMail : public ReadStore {
protected:
    void SetUp() override {
        ReadStore::SetUp();
        fixture_store();
        generated = &mails;
        readmail_hooks.genmail = [](const char* cmd, const char* text) { generated->push_back({cmd, text}); };
        ts().optset = OPT_IREAD;
    }
    void TearDown() override {
        generated = nullptr;
        if (in_) std::fclose(in_);
        ReadStore::TearDown();
    }

    // READ (or HEADER) with the stored Read letters (Info and User set alike).
    std::string read(const char* argument, const char* opts = "W", int kind = READ_TEXT) {
        ts().user.opts[OPT_IREAD] = ts().user.opts[OPT_UREAD] = letters(opts);
        ts().optset = OPT_IREAD;
        char arg[100];
        // mbread gets a writable copy; an argument of more than 99 characters would be cut.
        std::snprintf(arg, sizeof arg, "%s", argument);
        result = mbread(arg, kind);
        return output();
    }

    // The answers the reader types, as a file input.
    void typed(const std::string& text) {
        if (in_) std::fclose(in_);
        in_ = std::tmpfile();
        std::fputs(text.c_str(), in_);
        // Writing left the position at the end, so without the rewind the task would find no
        // answer.
        std::rewind(in_);
        state_->task().inkind = IO_FILE;
        ts().infile = in_;
    }

    // The readers are the third line of a message file. It has a fixed length and is filled up
    // with dots, so marks can be written in place.
    std::string readers_line(const std::string& file) {
        std::string text = home_.read(file);
        size_t a = text.find('\n'), b = text.find('\n', a + 1), c = text.find('\n', b + 1);
        return text.substr(b + 1, c - b - 1);
    }

    std::vector<Sent> mails;
    FILE* in_ = nullptr;
    int result = -1;
};

TEST_F(ReadMail, LayoutOfTheLetters) {
    Msg m;
    m.dest = "SUB";
    m.sender = "DL1ABC";
    m.readers = "N0ABC DL2XYZ ";
    m.fwd = "DB0FWD*N0BBS ";
    m.body = ROUTED_BODY;
    put_message("info/all/sub", name_at(T1), m);
    // T1 is three days before STORE_NOW, which gives the day; the time of day comes from timestr
    // so that it follows the same conversion as the output.
    const std::string date = "29.06.26 " + std::string(timestr(T1, 3)) + " ";
    const std::string routed =
        "Path: DB0BOX<DB0ABC<DB0XYZ\n"
        "Sent: 260627/0900z @DB0XYZ.#HES.DEU.EU\n"
        "From: DL1ABC\nTo: TEST @ WW\nX-Info: test\n";
    // The readers are printed before the current one is added: N0CALL is missing here and appears
    // in the HEADER output below.
    EXPECT_EQ(read("SUB", "AEDTYWPRU"),
              "\nDL1ABC > SUB      " + date + "\nRead: N0ABC DL2XYZ\nSubj: Hello world\n" + routed +
                  "\nThe text.\nSecond line.\n\n");
    EXPECT_EQ(result, 1);
    // H: the routing lines as stored and the flags; smoothheader drops "Subj: ".
    boxparams.smoothheader = 1;
    EXPECT_EQ(read("SUB", "AHIW"),
              "\nDL1ABC \nBID : 1234DB0BOX\nX-Flags: Type B Hold ! Prop ! Rep ! Cont ! Erase !\nHello world\n"
              "R:260629/1346z @:DB0BOX.#NCA.CA.USA.NOAM TRNM1.06\n"
              "R:260628/1000z @:DB0ABC.#BAY.DEU.EU\n"
              "R:260627/0900z @DB0XYZ.#HES.DEU.EU\n"
              "From: DL1ABC\nTo: TEST @ WW\nX-Info: test\n"
              "\nThe text.\nSecond line.\n\n");
    boxparams.smoothheader = 0;
    // HEADER: all header letters, the forward line, no text; the READ
    // before has added the reader to the readers line.
    EXPECT_EQ(read("SUB", "", READ_HEADERS),
              "\nDL1ABC > SUB      " + date + "3 Lines 900 Bytes #27 (30)  @ WW\nBID : 1234DB0BOX\n"
              "Forw: DB0FWD*N0BBS\nRead: N0ABC DL2XYZ N0CALL\nSubj: Hello world\n" + routed + "...\n");
    // Q: nothing at all.
    EXPECT_EQ(read("SUB -q", "AEDTYWPRU"), "");
    // Success is reported although nothing was printed, because -q suppresses the output and not
    // the reading.
    EXPECT_EQ(result, 1);
}

TEST_F(ReadMail, RangesNewestAndNothing) {
    for (int k = 1; k <= 10; k++) {
        Msg m;
        m.dest = "SUB";
        m.title = "Message " + std::to_string(k);
        // Message 1 is ten hours old and message 10 one hour, so the number in the title equals
        // the number in the listing.
        put_message("info/all/sub", name_at(STORE_NOW - (11 - k) * HOUR), m);
    }
    auto shown = [&](const std::string& out) {
        std::string titles;
        // 14 skips "Subj: " and "Message ", leaving only the number of each shown message, in the
        // order shown.
        for (size_t p = out.find("Subj: "); p != std::string::npos; p = out.find("Subj: ", p + 1))
            titles += out.substr(p + 14, out.find('\n', p) - p - 14) + " ";
        return titles;
    };
    EXPECT_EQ(shown(read("SUB -3")), "8 9 10 ");
    EXPECT_EQ(ts().readnum, 10u);
    EXPECT_STREQ(ts().readboard, "SUB");
    EXPECT_STREQ(ts().curboard, "ALL/SUB");
    EXPECT_EQ(shown(read("SUB 3-5")), "3 4 5 ");
    // The rule stands between messages, so three of them need two.
    EXPECT_EQ(count(read("SUB 3-5"), std::string(READ_RULE_LEN, '-') + "\n"), 2);
    EXPECT_EQ(shown(read("SUB 9-")), "9 10 ");
    EXPECT_EQ(shown(read("")), "10 ");             // the newest of the current board
    EXPECT_EQ(read("SUB 12"), "\nNo matching messages found.\n");
    EXPECT_EQ(result, 0);
    // Number 0 reads nothing and, unlike a number past the end, prints no notice either.
    EXPECT_EQ(read("0"), "");
    EXPECT_EQ(result, 0);
    // With -q the same missing number as above returns 1 instead of 0.
    EXPECT_EQ(read("SUB 12 -q"), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read("NOSUCH"), "\nNo matching messages found.\n");
}

TEST_F(ReadMail, QuotedSearchAndErased) {
    // A quoted text searches the whole directory (no range means all).
    std::string out = read("TEST \"second\"");
    // The search ignores case: "second" finds "Second one".
    EXPECT_NE(out.find("Subj: Second one\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "Subj: "), 1);
    EXPECT_EQ(count(read("TEST \"bulletin\""), "Subj: "), 1);
    // The erased one is skipped and counted; the sysop reads it.
    EXPECT_EQ(read("TEST 3"), "\nOnly erased messages found.\n");
    // The search does match the erased title, so the answer differs from the one for no match at
    // all.
    EXPECT_EQ(read("TEST \"erased\""), "\nOnly erased messages found.\n");
    ts().sysop = 1;
    EXPECT_NE(read("TEST 3").find("Subj: Erased note\n"), std::string::npos);
}

TEST_F(ReadMail, ReadLock) {
    Msg own;
    own.sender = "N0CALL";
    own.title = "Own";
    personal("DL1ABC", U1, own);
    Msg read_by_owner;
    read_by_owner.sender = "DL2XYZ";
    read_by_owner.readers = "DL1ABC ";
    read_by_owner.title = "Read";
    personal("DL1ABC", U2, read_by_owner);
    Msg other;
    other.sender = "DB0SYS";
    other.title = "Other";
    personal("DL1ABC", U3, other);
    // Stores the lock in the owner's record, reads the whole directory as N0CALL and names the
    // titles that came through. The newline in the pattern keeps a title from matching as the
    // start of a longer one.
    auto titles = [&](const char* lock_owner, int lock) {
        user(lock_owner, [&](user_t& u) { u.readlock = uint8_t(lock); });
        std::string out = read("DL1ABC 1-");
        std::string t;
        for (const char* s : {"Own", "Read", "Other"})
            if (out.find(std::string("Subj: ") + s + "\n") != std::string::npos) t += std::string(s) + " ";
        return t;
    };
    EXPECT_EQ(titles("DL1ABC", 0), "Own Read Other ");
    // Lock 1 passes mail the reader sent and mail its addressee has read. The call before already
    // entered N0CALL as a reader of "Other", and that does not open it.
    EXPECT_EQ(titles("DL1ABC", 1), "Own Read ");
    EXPECT_EQ(titles("DL1ABC", 2), "Own ");
    ts().sysop = 1;
    EXPECT_EQ(titles("DL1ABC", 2), "Own Read Other ");
    ts().sysop = 0;
    // USERPW 2: in the own directory the own read lock applies until a password login.
    boxparams.userpw = 2;
    // The lock is set in the logged-in state here. At 2 it hides all three mails, as none of them
    // was sent by N0CALL.
    ts().user.readlock = 2;
    EXPECT_EQ(read("N0CALL 1-"), "\nNo matching messages found.\n");
    ts().priv = 1;
    EXPECT_EQ(count(read("N0CALL 1-"), "Subj: "), 3);
}

TEST_F(ReadMail, ReadMarksOfTheAddresseeAndOfOthers) {
    const std::string file = "user/n0call/" + name_at(U3);
    const std::string index = "user/n0call/list.trn";
    // Stores a record for the user, so that the read counter checked below has a place to be kept.
    user("N0CALL", [](user_t&) {});
    read("N0CALL 3");
    // The call and its blank take 7 characters, and dots fill the rest of the line.
    EXPECT_EQ(readers_line(file), "N0CALL " + std::string(MAILFILE_READERS_LEN - 7, '.'));
    EXPECT_EQ(record(index, 2)[IREC_READ], 'R');
    EXPECT_EQ(ts().txmails, 1u);
    user_t u;
    ASSERT_EQ(loaduser("N0CALL", u, 0), 1);
    EXPECT_EQ(u.read, 1u);
    // A second reading changes nothing.
    std::string before = home_.read(file);
    read("N0CALL 3");
    // Comparing the whole file shows that the call is not entered twice.
    EXPECT_EQ(home_.read(file), before);
    // HEADER and -G on own mail mark nothing.
    const std::string file2 = "user/n0call/" + name_at(U2);
    read("N0CALL 2", "W", READ_HEADERS);
    read("N0CALL 2 -g");
    EXPECT_EQ(readers_line(file2), std::string(MAILFILE_READERS_LEN, '.'));
    EXPECT_EQ(record(index, 1)[IREC_READ], ' ');
    // Another reader adds the call to the readers line only.
    std::strcpy(ts().logincall, "DL1ABC");
    std::strcpy(ts().user.call, "DL1ABC");
    read("N0CALL 2");
    EXPECT_EQ(readers_line(file2), "DL1ABC " + std::string(MAILFILE_READERS_LEN - 7, '.'));
    EXPECT_EQ(record(index, 1)[IREC_READ], ' ');
    // The sysop's UNREAD clears both; a user's only the index mark.
    std::strcpy(ts().logincall, "N0CALL");
    ts().sysop = 1;
    // markread works on the selected directory, the index name and the file path in the state. The
    // last read was of another message, so all three are set by hand for the third one.
    selectdir("N0CALL", true);
    std::strcpy(ts().fname, upper_name(U3).c_str());
    std::snprintf(ts().mailpath, sizeof ts().mailpath, "%s", file.c_str());
    markread(1);
    EXPECT_EQ(readers_line(file), std::string(MAILFILE_READERS_LEN, '.'));
    EXPECT_EQ(record(index, 2)[IREC_READ], ' ');
}

TEST_F(ReadMail, TheReadMarkFindsTheReadersLineBehindLongHeaderLines) {
    // Forward lines short and long: the readers line lies within the first
    // bytes of the file or far behind them; only its dots change.
    for (size_t extra : {size_t(0), size_t(1500)}) {
        Msg m;
        put_message("info/all/sub", name_at(T1), m);
        std::string text = message_text(m);
        text.insert(text.find('\n') + 1, std::string(extra, '*'));
        const std::string file = "info/all/sub/" + name_at(T1);
        home_.write(file, text);
        read("SUB");
        const std::string readers = "N0CALL " + std::string(MAILFILE_READERS_LEN - 7, '.');
        EXPECT_EQ(readers_line(file), readers) << extra;
        const size_t at = text.find(std::string(MAILFILE_READERS_LEN, '.'));
        EXPECT_EQ(home_.read(file), text.replace(at, readers.size(), readers)) << extra;
    }
}

TEST_F(ReadMail, ReadersListInPieces) {
    Msg m;
    // The zero in front of one-digit numbers makes all calls six characters long; the list is
    // expected to break after ten of them.
    for (int i = 1; i <= 12; i++) m.readers += "DL1A" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ";
    put_message("info/all/sub", name_at(T1), m);
    std::string out = read("SUB", "R");
    EXPECT_NE(out.find("Read: DL1A01 DL1A02 DL1A03 DL1A04 DL1A05 DL1A06 DL1A07 DL1A08 DL1A09 DL1A10\n"
                       "Read: DL1A11 DL1A12\n"),
              std::string::npos)
        << out;
}

TEST_F(ReadMail, ReadAcknowledgement) {
    Msg m;
    m.sender = "DL1ABC";
    m.title = "Please confirm";
    m.body = "R:260702/1046z @:DB0BOX.#NCA.CA.USA.NOAM\n\nHello.\n/ACK\n";
    // Half an hour old, so it is newer than the three fixture mails and becomes number 4.
    personal("N0CALL", STORE_NOW - 30 * 60, m);
    // -g leaves no read mark and sends no acknowledgement, so the next plain read still counts as
    // the first.
    read("N0CALL 4 -g");
    EXPECT_TRUE(mails.empty());
    read("N0CALL 4");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].cmd, "SA DL1ABC < DB0BOX ACK:Please confirm");
    EXPECT_EQ(mails[0].text, std::string("Your mail to N0CALL @ WW was read on ") + timestr(STORE_NOW, 10) + "\n");
    read("N0CALL 4");
    EXPECT_EQ(mails.size(), 1u);   // only the first reading
    // Not the last line, or read by someone else: none.
    Msg middle = m;
    middle.body = "R:260702/1046z @:DB0BOX.#NCA.CA.USA.NOAM\n\n/ack\nBye.\n";
    // Twenty minutes old, this becomes number 5; its /ack has a line behind it and therefore asks
    // for nothing.
    personal("N0CALL", STORE_NOW - 20 * 60, middle);
    personal("DL2XYZ", STORE_NOW - 20 * 60, m);
    read("N0CALL 5");
    read("DL2XYZ 1");
    EXPECT_EQ(mails.size(), 1u);
}

TEST_F(ReadMail, OptionSSendsTheMessageFileWithAutoBin) {
    Msg m;
    m.body = "R:260702/1046z @:DB0BOX.#NCA.CA.USA.NOAM\n\nThe text.\n";
    put_message("info/all/sub", name_at(T1), m);
    // Fetched before the read, because reading enters the reader in the file and would change both
    // content and checksum.
    const std::string file = home_.read("info/all/sub/" + name_at(T1));
    crcthp crc;
    crc.add_buffer(file.data(), file.size());
    std::string out = read("SUB -S", "");
    char head[80];
    std::snprintf(head, sizeof head, "#BIN#%zu#|%05u#$", file.size(), crc.value);
    size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    size_t body = out.find('\n', at) + 1;
    // Behind head come eight characters and a '#', 9 in all, and then the name up to the newline;
    // the 10 takes off these and the newline itself.
    EXPECT_EQ(out.substr(at + std::strlen(head) + 9, body - at - std::strlen(head) - 10), name_at(T1));
    EXPECT_EQ(out.substr(body, file.size()), file);
    EXPECT_NE(out.find("BIN-TX OK (", body + file.size()), std::string::npos);
}

TEST_F(ReadMail, BinaryPart) {
    Msg m;
    m.body = "R:260702/1046z @:DB0BOX.#NCA.CA.USA.NOAM\n\nSee the file.\n";
    // The literal is split because a hex escape would swallow the letters A to F as further
    // digits, and the length is given because the data contains a zero byte.
    const std::string payload = std::string("\x01\x02\xff\x00" "ABCDEF", 10);
    // binstart is the offset where the block begins. This holds only as long as filling it in does
    // not change the length of the header text.
    m.binstart = uint32_t(message_text(m).size());
    std::string block = "#BIN#10#|12345#$5A3B1C00#file.bin\n";
    // The block has a fixed size; its line is followed by zero bytes, which do not appear in the
    // output.
    block.resize(BIN_HEADERBLOCK, '\0');
    home_.write("info/all/sub/" + name_at(T1), message_text(m) + block + payload);
    crcthp crc;
    crc.add_buffer(payload.data(), payload.size());
    char ok[40];
    std::snprintf(ok, sizeof ok, "\nBIN-TX OK %05u/%04Xh\n", crc.value, crc.value);
    const std::string text = "\n\nSee the file.\n\n#BIN#10#|12345#$5A3B1C00#file.bin\n";

    // The empty line in front shows that the reader is asked on until a real answer comes.
    typed("\n#OK#\n");
    EXPECT_EQ(read("SUB", ""), "\n" + text + payload + ok + "\n");
    typed("#NO#\n");
    // After #NO# neither the payload nor a checksum is sent, but the announcing line has already
    // gone out.
    EXPECT_EQ(read("SUB", ""), "\n" + text + "BIN-TX aborted\n\n");
    // X: only announced.
    EXPECT_EQ(read("SUB", "X"), "\n\n\nSee the file.\n\n*** #BIN#10#|12345#$5A3B1C00#file.bin\n\n");
    // A damaged header block is still sent, and only noted.
    std::string broken = message_text(m) + std::string("garbage") + std::string(BIN_HEADERBLOCK - 7, '\0') + payload;
    home_.write("info/all/sub/" + name_at(T1), broken);
    typed("#OK#\n");
    // Fetches the earlier trace lines, so that the check below sees those of this read.
    trace_lines();
    EXPECT_NE(read("SUB", "").find(payload + ok), std::string::npos);
    EXPECT_TRUE(traced(trace_lines(), "S sendbin: not at binstart info/all/sub/" + name_at(T1)));
}

TEST_F(ReadMail, LongTextsComeOutWholeWhereverTheReadBlocksEnd) {
    // Lines longer than a read block, a line end across a block boundary,
    // CR LF line ends (the CR is dropped), a NUL byte, a text without a
    // last line end, and a binary part that begins in the middle of a block.
    std::string text;
    for (int i = 0; i < 300; i++) text += "Line " + std::to_string(i) + " of the long text.\r\n";
    text += std::string(5000, 'x') + "\n" + std::string("nul\0byte\n", 9) + std::string(4090, 'y') + "\nlast";
    std::string shown;
    for (char c : text)
        if (c != '\r') shown += c;
    Msg m;
    m.body = "R:260702/1046z @:DB0BOX.#NCA.CA.USA.NOAM\n\n" + text;
    put_message("info/all/sub", name_at(T1), m);
    // The empty header line, the blank line that begins the text, the text.
    EXPECT_EQ(read("SUB", ""), "\n\n\n" + shown + "\n");

    const std::string payload = std::string("\x01\x02\xff\x00" "ABCDEF", 10);
    m.body += "\n";
    m.binstart = uint32_t(message_text(m).size());
    std::string block = "#BIN#10#|12345#$5A3B1C00#file.bin\n";
    block.resize(BIN_HEADERBLOCK, '\0');
    home_.write("info/all/sub/" + name_at(T1), message_text(m) + block + payload);
    typed("#OK#\n");
    const std::string out = read("SUB", "");
    EXPECT_EQ(out.substr(0, shown.size() + 4), "\n\n\n" + shown + "\n");
    EXPECT_EQ(out.substr(shown.size() + 4, 35), "\n#BIN#10#|12345#$5A3B1C00#file.bin\n");
    EXPECT_NE(out.find(payload + "\nBIN-TX OK "), std::string::npos);
}

TEST_F(ReadMail, BoardMessageAsAutobinFile) {
    std::string file = home_.read("info/all/test/" + name_at(T1));
    std::string out = read("TEST 1 -s");
    crcthp crc;
    crc.add_buffer(file.data(), file.size());
    char head[120];
    std::snprintf(head, sizeof head, "\n#BIN#%zu#|%05u#$", file.size(), crc.value);
    EXPECT_EQ(out.substr(0, std::strlen(head)), head) << out;
    // A plain text message goes out as stored, header lines included, between the announcement and
    // the closing checksum line.
    EXPECT_NE(out.find("#" + name_at(T1) + "\n" + file + "\nBIN-TX OK ("), std::string::npos) << out;
    EXPECT_EQ(ts().readnum, 1u);
}

TEST_F(ReadMail, EraseQuestionForOwnMail) {
    static std::vector<char> erased;
    erased.clear();
    // The hook only records the letter and reports one message erased. The mail itself stays, so
    // it can be read again for the answer "n".
    readmail_hooks.markerased = [](char letter) {
        erased.push_back(letter);
        return 1;
    };
    typed("y\n");
    std::string out = read("N0CALL 3", "WN");
    size_t asked = out.find("Erase this message");
    ASSERT_NE(asked, std::string::npos) << out;
    EXPECT_NE(out.find("\nMessage erased.\n", asked), std::string::npos) << out;
    EXPECT_EQ(erased, std::vector<char>{'E'});
    typed("n\n");
    read("N0CALL 3", "WN");
    read("TEST 1", "WN");   // not own mail: no question
    EXPECT_EQ(erased.size(), 1u);
}

TEST_F(ReadMail, FbbCheckNumbers) {
    // The check list of the board: position 1 is the newest entry, the FBB
    // number of position p is (entries + 100000 - p).
    if (FILE* f = preparedir("TEST", false)) s_fclose(f);
    makecheck();
    const long entries = filesize(CHECK_FILE) / IREC_LEN;
    ASSERT_EQ(entries, 4);
    ts().user.fbbcheckmode = 1;
    std::string out = read(std::to_string(fbbcheck_number(entries, 3)).c_str());
    EXPECT_NE(out.find("Subj: Second one\n"), std::string::npos) << out;
    EXPECT_EQ(result, 0);
    EXPECT_NE(read(std::to_string(fbbcheck_number(entries, 1)).c_str()).find(LONG_TITLE), std::string::npos);
    // Beyond the newest entry, also far beyond: the highest number is named.
    const std::string highest = std::to_string(fbbcheck_number(entries, 1));
    for (const char* number : {"100004", "100009", "4000000000"})
        EXPECT_EQ(read(number), "The check list ends at number " + highest + ".\n") << number;
    ts().user.fbbcheckmode = 0;
    EXPECT_EQ(read(std::to_string(fbbcheck_number(entries, 3)).c_str()), "\nNo matching messages found.\n");
}

TEST(ReplyTitle, CountsTheAnswers) {
    struct Case {
        const char* subject;
        const char* title;
    };
    // A plain "Re:" counts as one answer and becomes "Re^2:", in either case and with the spacing
    // behind the colon kept. The counts 0 and 999 are not raised but get a new "Re: " in front, as
    // does a word that merely begins with "Re".
    const Case cases[] = {
        {"test", "Re: test"},         {"Re: test", "Re^2: test"},   {"RE:x", "Re^2:x"},
        {"Re^2: test", "Re^3: test"}, {"re^41:y", "Re^42:y"},        {"Re^999: x", "Re: Re^999: x"},
        {"Re^0: x", "Re: Re^0: x"},   {"Report", "Re: Report"},      {"", "Re: "},
    };
    for (const Case& c : cases) {
        char out[100];
        reply_title(c.subject, out, sizeof out);
        EXPECT_STREQ(out, c.title) << c.subject;
    }
}

TEST_F(ReadMail, ReplyToTheSenderOrTheBoard) {
    static std::string line;
    readmail_hooks.mbsend = [](char* cmdline) {
        line = cmdline;
        // Spoils the addressee on purpose: mbreply has to restore it after the hook, or the dest
        // check below would see "X0CALL".
        curstate()->dest[0] = 'X';   // the SEND flow works on the same state
    };
    read("N0CALL 3");
    // The reply takes its addressee and title from the message the read before left in the state.
    mbreply(0);
    // With 0 the answer goes to the sender alone, without an '@' part; with 1, below, it goes to
    // the board and its distribution.
    EXPECT_EQ(line, "DB0SYS #030 Re: New one");
    EXPECT_EQ(output(), "Title: Re: New one\n");
    EXPECT_STREQ(ts().dest, "N0CALL");
    EXPECT_EQ(ts().rxmails, 1u);
    // The answered personal mail is marked replied.
    EXPECT_EQ(record("user/n0call/list.trn", 2)[IREC_FLAGS + FLAG_REP], '1');
    read("TEST 1");
    mbreply(1);
    EXPECT_EQ(line, "TEST @ WW #030 Re: First bulletin");
    // Answering a bulletin leaves its flag unset, unlike the personal mail above.
    EXPECT_EQ(record("info/all/test/list.trn", 0)[IREC_FLAGS + FLAG_REP], '!');
}

}  // namespace
}  // namespace tarn
