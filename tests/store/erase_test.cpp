// Erasing and restoring messages, new lifetimes, UNREAD and new addresses
// (FORWARD) on the small store of the reading tests: the index record, the
// check-list record and the message file change only in the marked bytes
// and keep their length; other users' mail is refused; the erase log line;
// remote erases; the erase request to the neighbours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kernel/boxparams.h"
#include "store/checklist.h"
#include "store/erase.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/readdress.h"
#include "store/readfixture.h"

namespace tarn {
namespace {

using namespace test;

const char* const INDEX = "info/all/test/list.trn";

class EraseStore : public ReadStore {
protected:
    void SetUp() override {
        ReadStore::SetUp();
        fixture_store();
        mkdir("trace", 0755);
        if (FILE* f = preparedir("TEST", false)) s_fclose(f);
        if (FILE* f = preparedir("N0CALL", false)) s_fclose(f);
        makecheck();
        boxparams.eraselog = 0;
        boxparams.remerase = 1;
    }
    void TearDown() override {
        if (in_) std::fclose(in_);
        ReadStore::TearDown();
    }

    int change(const char* argument, int kind) {
        char arg[100];
        std::snprintf(arg, sizeof arg, "%s", argument);
        return mbchange(arg, kind, 1);
    }
    void typed(const std::string& text) {
        if (in_) std::fclose(in_);
        in_ = std::tmpfile();
        std::fputs(text.c_str(), in_);
        std::rewind(in_);
        state_->task().inkind = IO_FILE;
        ts().infile = in_;
    }
    std::string bulletin_file(int32_t t) { return "info/all/test/" + name_at(t); }
    // Line n (1-based, without its end) of a file.
    std::string line(const std::string& file, int n) {
        std::string text = home_.read(file);
        size_t a = 0;
        for (int i = 1; i < n; i++) a = text.find('\n', a) + 1;
        return text.substr(a, text.find('\n', a) - a);
    }
    // The check-list record of the message named by t.
    std::string check_record(int32_t t) {
        std::string data = home_.read(CHECK_FILE);
        for (size_t at = 0; at + IREC_LEN <= data.size(); at += IREC_LEN)
            if (data.compare(at, INDEX_NAMELEN, upper_name(t)) == 0) return data.substr(at, IREC_LEN);
        return "";
    }
    std::string eraselog_text() { return exists("trace/eraselog.trn") ? home_.read("trace/eraselog.trn") : ""; }

    FILE* in_ = nullptr;
};

// A forward line of 168 characters that begins with partners.
std::string fwdline(const std::string& partners) {
    return partners + std::string(MAILFILE_FWDLINE_LEN - partners.size(), '.');
}

// The bytes at which two equally long texts differ, as "offset:char" words.
std::string diff(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return "length " + std::to_string(a.size()) + " -> " + std::to_string(b.size());
    std::string d;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) d += std::to_string(i) + ":" + b[i] + " ";
    return d;
}

TEST_F(EraseStore, EraseMarksThreePlacesAndUneraseRestoresEveryByte) {
    const std::string index = home_.read(INDEX), check = home_.read(CHECK_FILE);
    const std::string file = home_.read(bulletin_file(T2));

    EXPECT_EQ(change("TEST 2", CHANGE_ERASE), 1);
    EXPECT_EQ(output(), "1 message erased.\n");
    // Record 2 of the index: the mark at byte 14 and the Erase flag.
    EXPECT_EQ(diff(index, home_.read(INDEX)),
              std::to_string(IREC_LEN + IREC_MARK) + ":E " + std::to_string(IREC_LEN + IREC_FLAGS + FLAG_ERASE) + ":E ");
    const std::string erased = home_.read(bulletin_file(T2));
    ASSERT_EQ(erased.size(), file.size());
    EXPECT_EQ(line(bulletin_file(T2), 2), "*E" + std::string(MAILFILE_FWDLINE_LEN - 2, '.'));
    EXPECT_NE(line(bulletin_file(T2), 1).find("|BX!!!E!!!!!!!!!!"), std::string::npos) << line(bulletin_file(T2), 1);
    EXPECT_EQ(check_record(T2)[IREC_MARK], 'E');
    EXPECT_EQ(home_.read(CHECK_FILE).size(), check.size());

    // Erasing again changes nothing.
    EXPECT_EQ(change("TEST 2", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "No matching messages found.\n");

    EXPECT_EQ(change("TEST 2", CHANGE_UNERASE), 1);
    EXPECT_EQ(output(), "1 message restored.\n");
    EXPECT_EQ(home_.read(INDEX), index);
    EXPECT_EQ(home_.read(CHECK_FILE), check);
    EXPECT_EQ(home_.read(bulletin_file(T2)), file);

    // UNERASE of a message that is not erased.
    EXPECT_EQ(change("TEST 2", CHANGE_UNERASE), 0);
    EXPECT_EQ(output(), "No matching messages found.\n");
}

// A board word as long as the board buffer or longer is cut, never written
// past it, and changes no stored message, through every changing command.
TEST_F(EraseStore, ForwardLineIsMarkedWhateverTheCheckListSays) {
    // No check list at all, one without the message's entry, and one that
    // is there but cannot be opened: the forward line is marked in every
    // case; only the last is worth a log line.
    struct Case {
        const char* what;
        bool logged;
    };
    const Case cases[] = {{"missing", false}, {"empty", false}, {"unreadable", true}};
    for (const Case& c : cases) {
        std::remove(CHECK_FILE);
        std::remove("trace/syslog.trn");
        if (std::string(c.what) == "empty") home_.write(CHECK_FILE, "");
        if (std::string(c.what) == "unreadable") mkdir(CHECK_FILE, 0755);
        ASSERT_EQ(change("TEST 2", CHANGE_ERASE), 1) << c.what;
        EXPECT_EQ(line(bulletin_file(T2), 2), "*E" + std::string(MAILFILE_FWDLINE_LEN - 2, '.')) << c.what;
        EXPECT_EQ(home_.read(INDEX)[IREC_LEN + IREC_MARK], 'E') << c.what;
        const std::string log = exists("trace/syslog.trn") ? home_.read("trace/syslog.trn") : "";
        EXPECT_EQ(log.find("merase: check") != std::string::npos, c.logged) << c.what << ": " << log;
        ASSERT_EQ(change("TEST 2", CHANGE_UNERASE), 1) << c.what;
        rmdir(CHECK_FILE);
    }
}

TEST_F(EraseStore, BoardWordsOfThirtyCharactersAndMoreChangeNothing) {
    const std::string index = home_.read(INDEX);
    const int kinds[] = {CHANGE_ERASE, CHANGE_UNERASE, CHANGE_FORWARD, CHANGE_TRANSFER, CHANGE_LIFETIME,
                         CHANGE_REPLY, CHANGE_COMMENT, CHANGE_UNREAD, CHANGE_HOLD};
    for (size_t length : {29u, 30u, 31u, 80u}) {
        const std::string word(length, 'B');
        for (int kind : kinds) {
            EXPECT_EQ(change((word + " 1").c_str(), kind), 0) << length << " kind " << kind;
            output();
        }
    }
    EXPECT_EQ(home_.read(INDEX), index);
}

TEST_F(EraseStore, OnlyOwnMailAndTheMessageReadLast) {
    const std::string index = home_.read(INDEX);
    // Message 1 is DL1ABC's: the command stops at once.
    EXPECT_EQ(change("TEST 1-2", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "Sorry, you can only change your own messages.\n");
    EXPECT_EQ(home_.read(INDEX), index);
    // From the user's own message 2 on, 3 and 4 are passed over.
    EXPECT_EQ(change("TEST 2-4", CHANGE_ERASE), 1);
    EXPECT_EQ(output(), "1 message erased.\n");
    std::string now = home_.read(INDEX);
    for (int k = 0; k < 4; k++) EXPECT_EQ(now[k * IREC_LEN + IREC_MARK], k == 1 ? 'E' : index[k * IREC_LEN + IREC_MARK]) << k;

    // Without a number: the message read last, or text 19.
    EXPECT_EQ(change("", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "Which message? Please give board and number.\n");
    EXPECT_EQ(change("TEST", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "Which message? Please give board and number.\n");
    std::strcpy(ts().readboard, "N0CALL");
    ts().readnum = 2;
    EXPECT_EQ(change("", CHANGE_ERASE), 1);
    EXPECT_EQ(output(), "1 message erased.\n");
    EXPECT_EQ(home_.read("user/n0call/list.trn")[IREC_LEN + IREC_MARK], 'E');
    // Personal mail has no check-list entry to mark.
    EXPECT_EQ(check_record(U2), "");
}

TEST_F(EraseStore, GlobalEraseOfAForeignBulletinNeedsTheSysopsYes) {
    ts().sysop = 1;
    const std::string index = home_.read(INDEX);
    typed("n\n");
    EXPECT_EQ(change("TEST 1 -F", CHANGE_ERASE), 0);
    std::string out = output();
    EXPECT_NE(out.find("\aWarning:\nDon't erase in foreign boxes without a strict reason!\n"), std::string::npos) << out;
    EXPECT_EQ(home_.read(INDEX), index);
    typed("y\n");
    EXPECT_EQ(change("TEST 1 -F", CHANGE_ERASE), 1);
    EXPECT_EQ(home_.read(INDEX)[IREC_MARK], 'K');
    EXPECT_EQ(line(bulletin_file(T1), 2).substr(0, 3), "*K.");
    EXPECT_EQ(check_record(T1)[IREC_MARK], 'K');
}

TEST_F(EraseStore, EraseLogLinesByKind) {
    struct Case {
        int mask;
        int sysop;
        const char* expect;   // the line behind the time stamp, or "" for none
    } cases[] = {
        {0, 0, ""},
        {4, 0, "N0CALL: #E N0CALL>TEST     2222DB0BOX Second one"},
        {2, 0, ""},
        {2, 1, "N0CALL: #S N0CALL>TEST     2222DB0BOX Second one"},
    };
    for (const Case& c : cases) {
        std::remove("trace/eraselog.trn");
        boxparams.eraselog = uint16_t(c.mask);
        ts().sysop = uint8_t(c.sysop);
        ASSERT_EQ(change("TEST 2", CHANGE_ERASE), 1) << c.mask;
        std::string log = eraselog_text();
        if (!c.expect[0]) {
            EXPECT_EQ(log, "") << c.mask;
        } else {
            ASSERT_GT(log.size(), 12u) << c.mask;
            EXPECT_EQ(log.substr(log.find("z ") + 2), std::string(c.expect) + "\r\n") << log;
        }
        boxparams.eraselog = 16;
        ASSERT_EQ(change("TEST 2", CHANGE_UNERASE), 1);
        EXPECT_NE(eraselog_text().find("N0CALL: #U N0CALL>TEST"), std::string::npos) << eraselog_text();
        output();
    }
}

TEST_F(EraseStore, RemoteEraseFollowsRemerase) {
    // Bulletin 1 of DL1ABC has the BID 1111DB0BOX, which lacks its sender.
    struct Case {
        int remerase;
        int done;
        char mark;
    } cases[] = {{0, 0, '>'}, {1, 1, 'X'}, {2, 0, '>'}};
    for (const Case& c : cases) {
        boxparams.remerase = uint16_t(c.remerase);
        boxparams.eraselog = 1;
        std::remove("trace/eraselog.trn");
        FILE* f = preparedir("TEST", false);
        ASSERT_NE(f, nullptr);
        char rec[IREC_LEN + 1] = {};
        ASSERT_EQ(std::fread(rec, 1, IREC_LEN, f), size_t(IREC_LEN));
        s_fclose(f);
        parse_indexline(rec);
        std::snprintf(ts().mailpath, sizeof ts().mailpath, "%s", bulletin_file(T1).c_str());
        std::snprintf(ts().fname, sizeof ts().fname, "%s", upper_name(T1).c_str());
        EXPECT_EQ(markerased(ERASE_REMOTE, 0, 0), c.done) << c.remerase;
        EXPECT_EQ(home_.read(INDEX)[IREC_MARK], c.mark) << c.remerase;
        EXPECT_NE(eraselog_text().find("DL1ABC: #X DL1ABC>TEST     1111DB0BOX First bulletin"), std::string::npos)
            << eraselog_text();
        if (c.done) {
            ts().erasemark = 'X';
            ASSERT_EQ(markerased(' ', 1, 0), 1);
        }
    }
}

TEST_F(EraseStore, RemoteEraseRequestFindsTheBulletinByItsBid) {
    // Bulletin 2 of N0CALL has the BID 2222DB0BOX; the task's fields stay.
    boxparams.remerase = 1;
    std::strcpy(ts().sender, "DB0FWD");
    std::strcpy(ts().bid, "9999DB0FWD");
    EXPECT_EQ(remote_erase("2222db0box", "THEBOX", "DB0FWD", "DB0FWD"), 1);
    EXPECT_STREQ(ts().sender, "DB0FWD");
    EXPECT_STREQ(ts().bid, "9999DB0FWD");
    EXPECT_EQ(home_.read(INDEX)[IREC_LEN + IREC_MARK], 'X');
    EXPECT_EQ(check_record(T2)[IREC_MARK], 'X');
    EXPECT_EQ(line(bulletin_file(T2), 2).substr(0, 3), "*X.");
    // Erased already, unknown, or refused by remerase: nothing changes.
    const std::string index = home_.read(INDEX);
    EXPECT_EQ(remote_erase("2222DB0BOX", "THEBOX", "DB0FWD", "DB0FWD"), 0);
    EXPECT_EQ(remote_erase("NOSUCHBID", "THEBOX", "DB0FWD", "DB0FWD"), 0);
    boxparams.remerase = 0;
    EXPECT_EQ(remote_erase("1111DB0BOX", "THEBOX", "DB0FWD", "DB0FWD"), 0);
    EXPECT_EQ(home_.read(INDEX), index);
}

TEST_F(EraseStore, SetLifetimeKeepsTheLengthOfEveryPlace) {
    struct Case {
        const char* value;
        const char* kept;   // message 2 arrived two days ago
    } cases[] = {{"30", "032"}, {"2000", "999"}, {"0", "002"}};
    const std::string file = home_.read(bulletin_file(T2));
    for (const Case& c : cases) {
        std::string arg = std::string("TEST 2 #") + c.value;
        EXPECT_EQ(change(arg.c_str(), CHANGE_LIFETIME), 1) << c.value;
        EXPECT_EQ(output(), "1 message given a new lifetime.\n");
        std::string index = home_.read(INDEX);
        EXPECT_EQ(index.substr(IREC_LEN + IREC_LIFE, IREC_LIFE_LEN), c.kept);
        EXPECT_EQ(check_record(T2).substr(IREC_LIFE, IREC_LIFE_LEN), c.kept);
        std::string now = home_.read(bulletin_file(T2));
        ASSERT_EQ(now.size(), file.size());
        EXPECT_NE(line(bulletin_file(T2), 1).find(std::string("#030 ") + c.kept + " %"), std::string::npos)
            << line(bulletin_file(T2), 1);
    }
    EXPECT_EQ(change("TEST 2", CHANGE_LIFETIME), 0);
    EXPECT_EQ(output(), "Syntax: SETLIFETIME <board> <number> #<days>\n");
    EXPECT_EQ(change("TEST 2 #-5", CHANGE_LIFETIME), 0);
    EXPECT_EQ(output(), "Lifetime must be 0...999, not -5\n");
    // Somebody else's message keeps its lifetime.
    const std::string index = home_.read(INDEX);
    EXPECT_EQ(change("TEST 1 #5", CHANGE_LIFETIME), 0);
    EXPECT_EQ(home_.read(INDEX), index);
}

TEST_F(EraseStore, UnreadClearsTheReadMarks) {
    const std::string index = home_.read("user/n0call/list.trn");
    ASSERT_EQ(index[IREC_READ], IREC_READ_MARK);
    EXPECT_EQ(change("N0CALL 1-3", CHANGE_UNREAD), 1);
    EXPECT_EQ(output(), "1 message unread.\n");
    std::string now = home_.read("user/n0call/list.trn");
    EXPECT_EQ(diff(index, now), std::to_string(IREC_READ) + ":  ");
}

int requeued = 0;

TEST_F(EraseStore, HoldAndRelease) {
    ts().sysop = 1;
    requeued = 0;
    erase_hooks.requeue = [] { requeued++; };
    EXPECT_EQ(change("TEST 1", CHANGE_HOLD), 1);
    EXPECT_EQ(output(), "1 message changed.\n");
    EXPECT_NE(line(bulletin_file(T1), 1).find("|BX!!!!"), std::string::npos) << line(bulletin_file(T1), 1);
    EXPECT_EQ(change("TEST 1", CHANGE_HOLD), 0);
    output();
    EXPECT_EQ(requeued, 0);
    EXPECT_EQ(change("TEST 1 -U", CHANGE_HOLD), 1);
    EXPECT_NE(line(bulletin_file(T1), 1).find("|B!!!!!"), std::string::npos) << line(bulletin_file(T1), 1);
    EXPECT_EQ(requeued, 1);
    EXPECT_EQ(change("TEST 1 -U", CHANGE_HOLD), 0);
    EXPECT_EQ(requeued, 1);
    erase_hooks = erase_hooks_t{};
}

// FORWARD with a routing and queues of its own: the routing knows the
// addresses of ROUTES (completing a mailbox call), the queue and the BID
// source record what they were asked.
struct route_t {
    const char* given;
    const char* completed;
    const char* partners;
};
const route_t ROUTES[] = {
    {"DB0NEW", "DB0NEW.#NRW.DEU.EU", "N0AAA N0BBB "},
    {"DB0NEW.#XYZ", "DB0NEW.#XYZ", "N0AAA "},
    {"DB0NEW.#NRW.DEU.EU.LONGER.ADDRESS", "DB0NEW.#NRW.DEU.EU.LONGER.ADDRESS", "N0AAA "},
    {"EU", "EU", "N0AAA "},
    {"NA", "NA", "N0BBB "},
    {"DL.EU", "DL.EU", "N0AAA "},
    {"LONGCALL.EU", "LONGCALL.EU", "N0AAA "},
};

struct queued_t {
    std::string from, fname, fwdlist;
};
std::vector<queued_t> queued;
std::vector<std::string> routed;   // the addressees the routing was asked for
int bids_made = 0;

const char* const NEWBID = "0NEWBIDXYZ";
const int32_t P1 = STORE_NOW - HOUR / 2, P2 = STORE_NOW - HOUR / 4, P3 = STORE_NOW - HOUR / 8;

class Readdress : public EraseStore {
protected:
    void SetUp() override {
        EraseStore::SetUp();
        queued.clear();
        routed.clear();
        bids_made = 0;
        erase_hooks.route = [](const char* addressee) {
            routed.push_back(addressee);
            taskstate_t* ts = curstate();
            for (const route_t& r : ROUTES)
                if (std::strcmp(ts->atbbs, r.given) == 0) {
                    std::snprintf(ts->atbbs, sizeof ts->atbbs, "%s", r.completed);
                    std::snprintf(ts->fwdlist, sizeof ts->fwdlist, "%s", r.partners);
                    return 1;
                }
            ts->fwdlist[0] = 0;
            return 0;
        };
        erase_hooks.queue = [](const char* from) {
            const taskstate_t* ts = curstate();
            queued.push_back({from, ts->fname, ts->fwdlist});
        };
        mailheader_hooks.bid_new = [] {
            bids_made++;
            return NEWBID;
        };
        // Personal mails of N0CALL: one for DB0OLD, one held, one in the
        // older header layout with a 24 wide @ field.
        personal("N0CALL", P1, p1());
        Msg held = p1();
        held.flags = "PX!!!!";
        personal("N0CALL", P2, held);
        personal_narrow(P3);
        std::remove("user/n0call/list.trn");
        if (FILE* f = preparedir("N0CALL", false)) s_fclose(f);
    }
    void TearDown() override {
        erase_hooks = erase_hooks_t{};
        EraseStore::TearDown();
    }

    static Msg p1() {
        Msg m;
        m.sender = "DL1ABC";
        m.dest = "N0CALL";
        m.atbbs = "DB0OLD.#BAY.DEU.EU";
        m.bid = "4444DB0OLD";
        m.flags = "P!!!!!";
        m.title = "For the old box";
        return m;
    }
    // The narrow layout: "@%-24s " instead of "@%-39s ".
    static std::string narrow_text(const Msg& m) {
        std::string text = message_text(m);
        size_t at = text.find('@');
        return text.substr(0, at + 1 + 24) + text.substr(at + 1 + 39);
    }
    void personal_narrow(int32_t t) {
        Msg m = p1();
        m.title = "Old layout";
        home_.write("user/n0call/" + name_at(t), narrow_text(m));
    }
    std::string user_file(int32_t t) { return "user/n0call/" + name_at(t); }
    // The index record of the message that arrived at t.
    std::string user_record(int32_t t) {
        std::string data = home_.read("user/n0call/list.trn");
        for (size_t at = 0; at + IREC_LEN <= data.size(); at += IREC_LEN)
            if (data.compare(at, INDEX_NAMELEN, upper_name(t)) == 0) return data.substr(at, IREC_LEN);
        return "";
    }
    // Record rec with the @ call and (when given) the BID of the index layout.
    static std::string readdressed(std::string rec, const std::string& call, const std::string& bid = "") {
        rec.replace(IREC_ATBBS, IREC_ATBBS_LEN, call + std::string(IREC_ATBBS_LEN - call.size(), ' '));
        if (!bid.empty()) rec.replace(IREC_BID, IREC_BID_LEN, bid + std::string(IREC_BID_LEN - bid.size(), ' '));
        return rec;
    }
};

TEST_F(Readdress, PersonalMailGetsAddressForwardLineAndANewBid) {
    const std::string rec = user_record(P1);
    EXPECT_EQ(change("N0CALL 4 @ db0new", CHANGE_FORWARD), 1);
    EXPECT_EQ(output(), "1 message readdressed.\n");
    // The routing was asked for the user's mail; the address came back completed.
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], "N0CALL");
    Msg m = p1();
    m.atbbs = "DB0NEW.#NRW.DEU.EU";
    m.bid = NEWBID;
    m.fwd = "N0AAA N0BBB ";
    EXPECT_EQ(home_.read(user_file(P1)), message_text(m));
    EXPECT_EQ(user_record(P1), readdressed(rec, "DB0NEW", NEWBID));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].from, "");
    EXPECT_EQ(queued[0].fname, upper_name(P1));
    EXPECT_EQ(queued[0].fwdlist.substr(0, 12), "N0AAA N0BBB ");

    // Other addresses at the same mailbox keep the BID; the whole wide
    // field takes a long one, and a shorter one leaves nothing of it behind.
    for (const char* address : {"DB0NEW.#NRW.DEU.EU.LONGER.ADDRESS", "DB0NEW.#XYZ"}) {
        std::string arg = std::string("N0CALL 4 @ ") + address;
        EXPECT_EQ(change(arg.c_str(), CHANGE_FORWARD), 1) << address;
        output();
        m.atbbs = address;
        m.fwd = "N0AAA ";
        EXPECT_EQ(home_.read(user_file(P1)), message_text(m)) << address;
        EXPECT_EQ(user_record(P1), readdressed(rec, "DB0NEW", NEWBID)) << address;
    }
    EXPECT_EQ(bids_made, 1);
}

TEST_F(Readdress, OlderLayoutTakesTheAddressInItsNarrowField) {
    struct Case {
        const char* address;
        const char* field;   // what the 24 wide field holds afterwards
    } cases[] = {
        {"DB0NEW", "DB0NEW.#NRW.DEU.EU"},
        // Longer than the field: the mailbox call only.
        {"DB0NEW.#NRW.DEU.EU.LONGER.ADDRESS", "DB0NEW"},
    };
    for (const Case& c : cases) {
        const std::string before = home_.read(user_file(P3));
        std::string arg = std::string("N0CALL 6 @ ") + c.address;
        EXPECT_EQ(change(arg.c_str(), CHANGE_FORWARD), 1) << c.address;
        output();
        Msg m = p1();
        m.title = "Old layout";
        m.atbbs = c.field;
        m.bid = NEWBID;
        m.fwd = "N0AAA ";
        if (std::string(c.address) == "DB0NEW") m.fwd = "N0AAA N0BBB ";
        std::string now = home_.read(user_file(P3));
        EXPECT_EQ(now.size(), before.size()) << c.address;
        EXPECT_EQ(now, narrow_text(m)) << c.address;
    }
}

TEST_F(Readdress, RegionsOnlyForBulletinsAndHeldMailOnlyWithOptionH) {
    // A personal mail cannot go to a region.
    const std::string file = home_.read(user_file(P1));
    EXPECT_EQ(change("N0CALL 4 @ EU", CHANGE_FORWARD), 0);
    EXPECT_EQ(output(), "No matching messages found.\n");
    EXPECT_EQ(home_.read(user_file(P1)), file);

    // Bulletin 2 (N0CALL's, from DB0FWD) is held: only -H takes it, and releases it.
    const std::string index = home_.read(INDEX), bulletin = home_.read(bulletin_file(T2));
    EXPECT_EQ(change("TEST 2 @ EU", CHANGE_FORWARD), 0);
    EXPECT_EQ(output(), "No matching messages found.\n");
    EXPECT_EQ(home_.read(INDEX), index);
    EXPECT_TRUE(queued.empty());

    // The address is one word: more words would end up in the header line.
    EXPECT_EQ(change("TEST 2 @ NA ALSO.THIS -H", CHANGE_FORWARD), 1);
    EXPECT_EQ(output(), "1 message readdressed.\n");
    EXPECT_EQ(routed.back(), "TEST");
    // Without -F a bulletin keeps its header lines; only the hold flag changes.
    Msg m2;
    m2.sender = "N0CALL";
    m2.atbbs = "EU";
    m2.rxfrom = "DB0FWD";
    m2.bid = "2222DB0BOX";
    m2.eff = 20;
    m2.bytes = 1500000;
    m2.flags = "B!!!!!";
    m2.title = "Second one";
    EXPECT_EQ(home_.read(bulletin_file(T2)), message_text(m2));
    std::string rec = index.substr(IREC_LEN, IREC_LEN);
    rec[IREC_FLAGS + FLAG_HOLD] = FLAG_UNSET;
    EXPECT_EQ(home_.read(INDEX).substr(IREC_LEN, IREC_LEN), readdressed(rec, "NA"));
    // Never back to the partner it came from.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].from, "DB0FWD");

    // -F: the bulletin's header takes the address too, but keeps its BID.
    EXPECT_EQ(change("TEST 2 @ DL.EU -F", CHANGE_FORWARD), 1);
    output();
    m2.atbbs = "DL.EU";
    m2.fwd = "N0AAA ";
    EXPECT_EQ(home_.read(bulletin_file(T2)), message_text(m2));
    EXPECT_EQ(home_.read(INDEX).substr(IREC_LEN, IREC_LEN), readdressed(rec, "DL"));

    // The held personal mail 5, with -H.
    EXPECT_EQ(change("N0CALL 5 @ DB0NEW", CHANGE_FORWARD), 0);
    output();
    EXPECT_EQ(change("N0CALL 5 @ DB0NEW -H", CHANGE_FORWARD), 1);
    output();
    EXPECT_NE(line(user_file(P2), 1).find("|P!!!!!"), std::string::npos) << line(user_file(P2), 1);
    EXPECT_EQ(user_record(P2)[IREC_FLAGS + FLAG_HOLD], FLAG_UNSET);
}

TEST_F(Readdress, RefusedAddressesChangeNothing) {
    struct Case {
        const char* argument;
        const char* out;
    } cases[] = {
        {"N0CALL 4 @ NOWHERE", "No route to NOWHERE known.\n"},
        {"N0CALL 4", "Syntax: FORWARD <board> <number> @ <mailbox>\n"},
        {"N0CALL 4 @", "Syntax: FORWARD <board> <number> @ <mailbox>\n"},
    };
    const std::string index = home_.read("user/n0call/list.trn"), file = home_.read(user_file(P1));
    for (const Case& c : cases) {
        EXPECT_EQ(change(c.argument, CHANGE_FORWARD), 0) << c.argument;
        EXPECT_EQ(output(), c.out) << c.argument;
    }
    EXPECT_EQ(home_.read("user/n0call/list.trn"), index);
    EXPECT_EQ(home_.read(user_file(P1)), file);
    EXPECT_TRUE(queued.empty());

    // A mailbox call too long for the index: traced, the message keeps its address.
    ts().sysop = 1;
    const std::string board = home_.read(INDEX), bulletin = home_.read(bulletin_file(T1));
    trace_lines();
    EXPECT_EQ(change("TEST 1 @ LONGCALL.EU -F", CHANGE_FORWARD), 1);
    output();
    EXPECT_TRUE(traced(trace_lines(), "S change_address: call LONGCALL too long")) << trace_lastline();
    EXPECT_EQ(home_.read(INDEX), board);
    EXPECT_EQ(home_.read(bulletin_file(T1)), bulletin);
    EXPECT_TRUE(queued.empty());
}

// The erase request to the neighbours, as markerased hands it to the
// forward layer: only for a bulletin that a partner has already received,
// erased with E by its sender or with K by the sysop.
std::vector<std::string> wp_erases, emfiles;

TEST_F(EraseStore, ErasedBulletinThatLeftTheBoxIsErasedAtTheNeighbours) {
    erase_hooks.wp_erase = [](const char* dist, const char* box, const char* notice, const char* erased, const char* user,
                              int hops, const char* reason) {
        wp_erases.push_back(std::string(dist) + " " + box + " " + notice + " " + erased + " " + user + " " +
                            std::to_string(hops) + " " + reason);
    };
    erase_hooks.emfile = [](const char* line, const char* exclude, char file, char kind, const char* pseudo) {
        emfiles.push_back(std::string(line) + " | " + exclude + " " + file + " " + kind + " " + pseudo);
        return 1;
    };
    mailheader_hooks.bid_new = [] { return "0NOTICEBID"; };
    struct Case {
        const char* argument;
        int sysop;
        char letter;
        const char* answer;        // typed at the sysop's question, "" for none
        std::string file;          // the message and its new forward line
        const char* fwd;
        const char* wp;            // the E record handed on, "" for none
        const char* em;            // the command line handed on
    } cases[] = {
        // Still waiting for its partner: nothing left the box.
        {"TEST 2", 0, 'E', "", bulletin_file(T2), "N0AAA ", "", ""},
        {"TEST 2", 0, 'E', "", bulletin_file(T2), "N0AAA*N0BBB ",
         "EU DB0BOX 0NOTICEBID 2222DB0BOX N0CALL 1 #E", "E @ THEBOX < DB0BOX $0NOTICEBID 2222DB0BOX | N0CALL m E THEBOX"},
        // The sysop's plain erase of somebody else's bulletin stays here; -F goes out.
        {"TEST 4", 1, 'E', "", bulletin_file(T4), "N0AAA*", "", ""},
        {"TEST 4 -F", 1, 'K', "y\n", bulletin_file(T4), "N0AAA*",
         "DL DB0BOX 0NOTICEBID 1234DB0BOX N0CALL 1 #K", "E @ THEBOX < DB0BOX $0NOTICEBID 1234DB0BOX | N0CALL m E THEBOX"},
        // Personal mail never.
        {"N0CALL 1", 0, 'E', "", "user/n0call/" + name_at(U1), "N0AAA*", "", ""},
    };
    for (const Case& c : cases) {
        wp_erases.clear();
        emfiles.clear();
        ts().sysop = uint8_t(c.sysop);
        typed(c.answer);
        ASSERT_EQ(mailfile_patchline(c.file.c_str(), 2, fwdline(c.fwd).c_str()), 1) << c.argument;
        ASSERT_EQ(change(c.argument, CHANGE_ERASE), 1) << c.argument;
        output();
        EXPECT_EQ(wp_erases, c.wp[0] ? std::vector<std::string>{c.wp} : std::vector<std::string>{}) << c.argument;
        EXPECT_EQ(emfiles, c.em[0] ? std::vector<std::string>{c.em} : std::vector<std::string>{}) << c.argument;
        // The erase itself is the same either way.
        EXPECT_EQ(line(c.file, 2).substr(0, 3), std::string("*") + c.letter + ".") << c.argument;
        ASSERT_EQ(change(c.argument, CHANGE_UNERASE), 1) << c.argument;
        output();
    }
    erase_hooks = erase_hooks_t{};
}

}  // namespace
}  // namespace tarn
