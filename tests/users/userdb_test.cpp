// The user database: record layout, hash and chains, creation and saving,
// damaged files and their rebuild, conversion of the older formats, and the
// lookups on another call's record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/task.h"
#include "users/userdb_fixture.h"

namespace tarn::test {
namespace {

// Checks the user database against its files: most tests prepare users through loaduser or by
// writing raw bytes, run one operation, and then compare both what a lookup returns and what is on
// disk. A hash of the call selects an index slot, the slot names the newest record of a chain, and
// each record's next leads to an older one until 0. userinit has to run before the files are
// patched, and userdb_reset followed by userinit plays a restart. The two UserDbTasks tests run in
// kernel tasks instead, because they depend on yielding and on the purgereorg lock.
std::string value_of(const char* s) { return s; }
// The cast makes one-byte fields print as numbers instead of characters. Character arrays go to
// the overload above, which wins over the template when both match equally well.
template <typename T>
std::string value_of(T v) { return std::to_string(uint64_t(v)); }

// One field of the layout as the file format fixes it: offset, width and a
// sample value, and how to read that field by name from a user_t.
struct layoutcase_t {
    const char* field;
    size_t offset;
    // Read only for numbers; a string is copied by its own length.
    size_t width;
    uint64_t number;    // little-endian value for numbers
    const char* text;   // string value (null for numbers)
    std::function<std::string(const user_t&)> get;
};

// The field is used both as text and as an expression, so an array element such as opts[7] works
// as a table entry.
#define NUM(f, off, width, value) layoutcase_t{#f, off, width, value, nullptr, [](const user_t& u) { return value_of(u.f); }}
#define STR(f, off, width, value) layoutcase_t{#f, off, width, 0, value, [](const user_t& u) { return value_of(u.f); }}

// Offsets are written out as numbers rather than taken from user_t, so moving a member makes the
// test fail. Multi-byte samples such as 0x01020304 also reveal a wrong byte order. Peter Peterson
// has 14 characters and fills the 15-byte name field with its terminator. Bytes 540 to 627 have no
// entry and stay zero in the image.
const std::vector<layoutcase_t>& layout() {
    static const std::vector<layoutcase_t> cases = {
        STR(call, 0, 7, "N0CALL"), STR(name, 7, 15, "Peter Peterson"), STR(qth, 22, 31, "Somewhere near the river bend"),
        NUM(qthset, 53, 1, 1), STR(zip, 54, 9, "D-12345"), NUM(zipset, 63, 1, 1),
        STR(mybbs, 64, 40, "N0BBS.#NRW.DEU.EU"), NUM(mybbsok, 104, 1, 1), NUM(mybbstime, 105, 4, 1700000001),
        STR(via, 109, 10, "TCP/IP"), STR(newcall, 119, 7, "N1CALL"), STR(prompt, 126, 21, "%c de %m>"),
        STR(speech, 147, 4, "DL"), STR(password, 151, 40, "secretsecret"), STR(reject, 191, 80, " OFFTOPIC "),
        STR(command, 271, 21, "DIR NEWS"), NUM(helplevel, 292, 2, 2), NUM(logins, 294, 4, 0x01020304),
        NUM(lf, 298, 2, 6), NUM(lines, 300, 2, 0x0123), NUM(nopurge, 302, 1, 1), NUM(nameset, 303, 1, 1),
        NUM(lastlogin, 304, 4, 1700000002), NUM(lastcheck, 308, 4, 1700000003), NUM(lastquit, 312, 4, 1700000004),
        NUM(loadtime, 316, 4, 1700000005), NUM(sent, 320, 4, 11), NUM(received, 324, 4, 12), NUM(read, 328, 4, 13),
        NUM(quotaused, 332, 4, 0x0A0B0C0D), NUM(opts[0], 336, 4, 0x11), NUM(opts[7], 364, 4, 0x88),
        STR(ufwd, 368, 40, "N0BBS via N0DIGI"), NUM(loginpwtype, 408, 1, 3), NUM(sfpwtype, 409, 1, 4),
        STR(ttypw, 410, 9, "ttysecrt"), NUM(fdelay, 419, 2, 45), NUM(fhold, 421, 2, 1), NUM(status, 423, 2, 8),
        NUM(readlock, 425, 1, 2), NUM(rlimit, 426, 1, 1), NUM(pwline, 427, 1, 1), NUM(echo, 428, 1, 1),
        NUM(paclen, 429, 2, 256), NUM(dirformat, 431, 1, 1), NUM(binmode, 432, 1, 1), NUM(res433, 433, 1, 1),
        NUM(away, 434, 1, 1), NUM(awayend, 435, 4, 1700000006), STR(awaymsg, 439, 80, "back on monday"),
        NUM(res519, 519, 1, 1), NUM(res520, 520, 1, 1), NUM(fbbcheckmode, 521, 1, 1), STR(notify, 522, 7, "N2CALL"),
        STR(resstr, 529, 9, "reserved"), NUM(res538, 538, 1, 1), NUM(httpsurface, 539, 1, 2),
        NUM(oldrecno, 628, 2, 0x0102), NUM(oldnext, 630, 2, 0x0304), NUM(recno, 632, 4, 1), NUM(next, 636, 4, 0),
    };
    return cases;
}

#undef NUM
#undef STR

// The record image built byte by byte from the table.
std::string layout_image() {
    std::string image(USER_RECSIZE, '\0');
    for (const auto& c : layout()) {
        if (c.text) {
            // The terminator is not copied; the zero-filled image supplies it.
            std::memcpy(&image[c.offset], c.text, std::strlen(c.text));
        } else {
            // The lowest byte goes first: logins, 0x01020304 at offset 294, becomes 04 03 02 01.
            for (size_t i = 0; i < c.width; i++) image[c.offset + i] = char((c.number >> (8 * i)) & 0xFF);
        }
    }
    return image;
}

TEST_F(UserDbTest, RecordLayoutIsByteExact) {
    std::string image = layout_image();
    user_t u;
    std::memcpy(&u, image.data(), sizeof u);
    for (const auto& c : layout()) {
        std::string want = c.text ? c.text : std::to_string(c.number);
        EXPECT_EQ(c.get(u), want) << c.field << " at offset " << c.offset;
    }

    // The same image stored as record 1 is found through its hash slot;
    // saved unchanged it stays as it is, saved with a changed name it is
    // written back with only the name and the load time changed.
    userinit();
    put_record(1, u);
    put_slot(usercrc("N0CALL"), 1);
    user_t loaded{};
    ASSERT_EQ(loaduser("n0call", loaded, 0), 1);
    for (const auto& c : layout())
        if (std::strcmp(c.field, "loadtime") != 0) {
            EXPECT_EQ(c.get(loaded), c.get(u)) << c.field;
        }
    saveuser(loaded);
    EXPECT_EQ(file(USERS_FILE).substr(USER_RECSIZE, USER_RECSIZE), image);
    const size_t name = image.find("Peter Peterson");
    ASSERT_NE(name, std::string::npos);
    image.replace(name, 5, "Petra");
    std::memcpy(loaded.name, "Petra", 5);
    saveuser(loaded);
    std::string back = file(USERS_FILE).substr(USER_RECSIZE, USER_RECSIZE);
    int32_t loadtime = loaded.loadtime;
    std::memcpy(&image[316], &loadtime, 4);
    EXPECT_EQ(back, image);
}

// The values are fixed because index files on disk depend on them: a changed hash would look for
// existing users in the wrong slots. Case makes no difference, and the empty call hashes to 0.
TEST(UserHash, Crc16OfCalls) {
    EXPECT_EQ(usercrc("N0CALL"), 0x3351);
    EXPECT_EQ(usercrc("ABC"), 0xDC96);
    EXPECT_EQ(usercrc("n0call"), 0x3351);
    EXPECT_EQ(usercrc(""), 0);
}

// Record 0 is taken by DUMMY because 0 in a slot or in next means the end of a chain. No user can
// therefore live there, and an index of zeros is an empty one.
TEST_F(UserDbTest, NewInstallationHasDummyRecordAndEmptyIndex) {
    userinit();
    ASSERT_EQ(file(USERS_FILE).size(), size_t(USER_RECSIZE));
    user_t dummy = record(0);
    EXPECT_STREQ(dummy.call, "DUMMY");
    EXPECT_STREQ(dummy.prompt, ">");
    EXPECT_EQ(dummy.lines, 24);
    EXPECT_EQ(file(USERHASH_FILE), std::string(USER_HASHSIZE, '\0'));
}

TEST_F(UserDbTest, CreatedCallIsAppendedAtTheHeadOfItsChain) {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("dl1abc", u, 1), 1);
    EXPECT_EQ(u.recno, 1u);
    EXPECT_EQ(u.next, 0u);
    EXPECT_STREQ(u.call, "DL1ABC");
    EXPECT_STREQ(u.command, "DIR");
    // paclen lies at the odd offset 429 of the record. The unary plus makes a copy, since
    // EXPECT_EQ takes references and those cannot bind to an unaligned field.
    EXPECT_EQ(+u.paclen, 200);
    EXPECT_EQ(u.opts[OPT_IDIR], 0x5u);
    EXPECT_EQ(u.opts[OPT_PS], 0x80u);
    EXPECT_EQ(u.httpsurface, 1);
    EXPECT_EQ(records(), 2u);
    EXPECT_EQ(slot(usercrc("DL1ABC")), 1u);

    // Found again (without the cache) in its place, nothing appended.
    user_t again{};
    ASSERT_TRUE(find("DL1ABC", &again));
    EXPECT_EQ(again.recno, 1u);
    EXPECT_EQ(records(), 2u);

    // Unknown without the create flag: result 0, recno 0, nothing written.
    user_t none{};
    // Preset to a value that loaduser has to clear, so that a caller never goes on with the number
    // of an earlier record.
    none.recno = 77;
    EXPECT_EQ(loaduser("DL1XYZ", none, 0), 0);
    EXPECT_EQ(none.recno, 0u);
    EXPECT_EQ(records(), 2u);

    // Calls that cannot be stored are refused.
    EXPECT_EQ(loaduser("", none, 1), 0);
    // Seven characters would leave no room for the terminator in the seven-byte call field.
    EXPECT_EQ(loaduser("DL1ABCD", none, 1), 0);
    EXPECT_EQ(records(), 2u);
}

// Two valid calls whose hash slot is the same.
std::pair<std::string, std::string> colliding_calls() {
    std::map<uint16_t, std::string> seen;
    for (const auto& c : make_calls(60000)) {
        // emplace inserts nothing if the slot is already taken and returns the earlier entry, so
        // the pair comes out with the call that was generated first in front.
        auto [it, fresh] = seen.emplace(usercrc(c.c_str()), c);
        if (!fresh) return {it->second, c};
    }
    // An empty pair means no collision was found; the tests assert against that before they use
    // it.
    return {};
}

// The records become 1, 2 and 3, so the slot must hold 3, record 3 must point to 2, and record 2
// must end the chain. Finding the older call proves that the walk goes past a record with another
// call.
TEST_F(UserDbTest, CallsSharingASlotAreBothFoundNewestFirst) {
    auto [older, newer] = colliding_calls();
    ASSERT_FALSE(older.empty());
    ASSERT_EQ(usercrc(older.c_str()), usercrc(newer.c_str()));
    userinit();
    uint32_t a = create("DK0AAA");   // some other record first
    uint32_t o = create(older.c_str());
    uint32_t n = create(newer.c_str());
    ASSERT_TRUE(a && o && n);
    EXPECT_EQ(slot(usercrc(newer.c_str())), n);
    EXPECT_EQ(record(n).next, o);
    EXPECT_EQ(record(o).next, 0u);

    user_t u{};
    ASSERT_TRUE(find(older.c_str(), &u));
    EXPECT_EQ(u.recno, o);
    EXPECT_EQ(std::string(u.call), older);
    ASSERT_TRUE(find(newer.c_str(), &u));
    EXPECT_EQ(u.recno, n);
    EXPECT_EQ(records(), 4u);
}

TEST_F(UserDbTest, SavedChangesAreStoredInPlace) {
    userinit();
    create("DL1ABC");
    create("DL2ABC");
    change("DL1ABC", [](user_t& u) { std::strcpy(u.name, "Peter"); u.logins = 5; });
    EXPECT_STREQ(record(1).name, "Peter");
    EXPECT_EQ(+record(1).logins, 5u);
    EXPECT_STREQ(record(2).name, "");
    user_t u{};
    ASSERT_TRUE(find("DL1ABC", &u));
    EXPECT_STREQ(u.name, "Peter");

    // A copy that is not in the file, or points past its end, writes nothing.
    std::string before = file(USERS_FILE);
    // Number 0 marks a copy without a place in the file; writing it there would destroy the dummy
    // record. Number 50 lies beyond the three existing records, and writing it would make the file
    // grow. Comparing the whole file catches both.
    u.recno = 0;
    saveuser(u);
    u.recno = 50;
    saveuser(u);
    EXPECT_EQ(file(USERS_FILE), before);
}

// Damage applied to a database holding DL1ABC (record 1) and DL2ABC (record
// 2); DL9ZZZ is then looked up with the create flag.
struct damage_t {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    std::function<void(UserDbTest&)> apply;
};

class BrokenChain : public UserDbTest, public ::testing::WithParamInterface<damage_t> {};

// When the chain of DL9ZZZ cannot be walked to its end, nobody knows whether the call exists
// further on, so creating it could make a double. The lookup must fail and count one repair
// instead. After the rebuild has made new chains from the records, the same call can be created.
TEST_P(BrokenChain, IsNeitherFollowedNorCreatedAndTheRebuildRepairsIt) {
    userinit();
    ASSERT_EQ(create("DL1ABC"), 1u);
    ASSERT_EQ(create("DL2ABC"), 2u);
    GetParam().apply(*this);
    // Taken after the damage, because one of the cases shortens the file itself.
    size_t length = file(USERS_FILE).size();

    user_t u{};
    EXPECT_EQ(loaduser("DL9ZZZ", u, 1), 0);
    EXPECT_EQ(u.recno, 0u);
    EXPECT_EQ(userdb.repairs, 1u);
    EXPECT_EQ(file(USERS_FILE).size(), length) << "a call behind a broken chain must not be created";

    reorguser(0);
    // DL2ABC is not checked here, since the truncated case cuts its record off.
    EXPECT_TRUE(find("DL1ABC"));
    EXPECT_EQ(loaduser("DL9ZZZ", u, 1), 1);
    EXPECT_TRUE(find("DL9ZZZ"));
    // The count is still 1, which shows that the lookups after the rebuild met no further damage.
    EXPECT_EQ(userdb.repairs, 1u);
}

// The slot of a call that is in neither record. A lookup therefore finds no match on the way and
// has to follow the damaged chain until it notices. It is computed before main starts, so usercrc
// must work without any set-up.
const uint16_t H = usercrc("DL9ZZZ");

INSTANTIATE_TEST_SUITE_P(
    Damage, BrokenChain,
    ::testing::Values(
        damage_t{"SelfLoop", [](UserDbTest& t) {
                     // Slot H leads to record 1, whose next is 1 again.
                     user_t r = t.record(1);
                     r.next = 1;
                     t.put_record(1, r);
                     t.put_slot(H, 1);
                 }},
        damage_t{"LoopBackToEarlierRecord", [](UserDbTest& t) {
                     // The walk goes 2, 1, 2 and so on. No record points to itself, so comparing
                     // next with the current number would not find this loop.
                     user_t r = t.record(2);
                     r.next = 1;
                     t.put_record(2, r);
                     r = t.record(1);
                     r.next = 2;
                     t.put_record(1, r);
                     t.put_slot(H, 2);
                 }},
        damage_t{"SlotPastTheEnd", [](UserDbTest& t) { t.put_slot(H, 999); }},
        damage_t{"SlotFarPastTheEnd", [](UserDbTest& t) { t.put_slot(H, 0xFFFFFFFF); }},
        damage_t{"NextPastTheEnd", [](UserDbTest& t) {
                     // The slot and record 2 can be read normally; only the step after them leads
                     // out of the file.
                     user_t r = t.record(2);
                     r.next = 0x7FFFFFFF;
                     t.put_record(2, r);
                     t.put_slot(H, 2);
                 }},
        damage_t{"TruncatedRecord", [](UserDbTest& t) {
                     t.put_slot(H, 2);
                     // Records 0 and 1 stay whole and 100 bytes of record 2 remain, so the slot
                     // points to a record that starts inside the file but cannot be read
                     // completely.
                     ASSERT_EQ(truncate((t.home_.path() + "/" + USERS_FILE).c_str(), 2 * USER_RECSIZE + 100), 0);
                 }}),
    [](const ::testing::TestParamInfo<damage_t>& info) { return std::string(info.param.name); });

TEST_F(UserDbTest, LoopIsTracedWithRecordSlotAndCall) {
    userinit();
    ASSERT_EQ(create("DL1ABC"), 1u);
    user_t r = record(1);
    r.next = 1;
    put_record(1, r);
    put_slot(H, 1);
    user_t u{};
    EXPECT_EQ(loaduser("DL9ZZZ", u, 1), 0);
    char want[40];
    // Record number and slot are both printed as eight hex digits, although the slot has only 16
    // bits. The text is searched for within the line, so whatever stands in front of it does not
    // matter.
    std::snprintf(want, sizeof want, "loop 00000001 %08X DL9ZZZ", H);
    EXPECT_NE(std::string(trace_lastline()).find(want), std::string::npos) << trace_lastline();
}

TEST_F(UserDbTest, NewRecordOverwritesAPartialRecordAtTheEnd) {
    userinit();
    create("DL1ABC");
    // The file holds two records at this point, so the call lengthens it by 100 zero bytes. The
    // next record must start at the last whole record boundary; appended at the real end, it and
    // all later ones would be shifted by 100 bytes.
    ASSERT_EQ(truncate((home_.path() + "/" + USERS_FILE).c_str(), 2 * USER_RECSIZE + 100), 0);
    EXPECT_EQ(create("DL2ABC"), 2u);
    EXPECT_EQ(file(USERS_FILE).size(), 3u * USER_RECSIZE);
    EXPECT_TRUE(find("DL2ABC"));
    EXPECT_TRUE(find("DL1ABC"));
}

// DL2ABC is record 2 both before and after the rebuild, so call and place still agree. Only the
// load time, five seconds older than the rebuild, tells that the copy is stale.
TEST_F(UserDbTest, CopyLoadedBeforeARebuildIsNotSaved) {
    userinit();
    create("DL1ABC");
    create("DL2ABC");
    user_t stale{};
    ASSERT_EQ(loaduser("DL2ABC", stale, 0), 1);
    clock_.advance_ms(5000);
    change("DL1ABC", [](user_t& u) { u.nopurge = 1; });
    reorguser(0);
    std::string before = file(USERS_FILE);
    std::strcpy(stale.name, "Stale");
    saveuser(stale);
    EXPECT_EQ(file(USERS_FILE), before);

    // A copy loaded after the rebuild, even within the same second, is saved.
    change("DL2ABC", [](user_t& u) { std::strcpy(u.name, "Fresh"); });
    user_t u{};
    ASSERT_TRUE(find("DL2ABC", &u));
    EXPECT_STREQ(u.name, "Fresh");
}

// Load time and end of the rebuild fall into the same second here, so the time cannot separate old
// copies from new ones. The call found at the record's place decides: the stale DL2ABC copy says
// 2, where DL3ABC now lives, and is refused, while a DL3ABC copy loaded in that second is saved.
TEST_F(UserDbTest, CopyLoadedInTheSecondARebuildEndedIsSavedOnlyOverItsOwnCall) {
    userinit();
    clock_.advance_ms(2000);
    // Moves the creations and the later rebuild out of the second in which userinit ran.
    for (const char* c : {"DL1ABC", "DL2ABC", "DL3ABC"}) create(c);
    change("DL1ABC", [](user_t& u) { u.call[0] = 0; });   // deleted: the rebuild drops it
    user_t stale{};
    ASSERT_EQ(loaduser("DL2ABC", stale, 0), 1);
    ASSERT_EQ(stale.recno, 2u);
    reorguser(0);                                          // same second: DL2ABC 1, DL3ABC 2
    ASSERT_STREQ(record(2).call, "DL3ABC");
    std::string before = file(USERS_FILE);
    std::strcpy(stale.name, "Stale");
    saveuser(stale);
    EXPECT_EQ(file(USERS_FILE), before) << "record 2 now belongs to DL3ABC";

    change("DL3ABC", [](user_t& u) { std::strcpy(u.name, "Fresh"); });
    EXPECT_STREQ(record(2).name, "Fresh");
}

// Appends a raw record to users4.trn (not linked into any chain).
void append_raw(UserDbTest& t, const user_t& u) { t.put_record(uint32_t(t.records()), u); }

user_t raw_user(const char* call) {
    user_t u{};
    // Copies at most the seven bytes of the field and neither folds nor checks the call, so a test
    // can store what loaduser would refuse.
    std::memcpy(u.call, call, strnlen(call, sizeof u.call));
    return u;
}

// Each appended record carries one kind of damage, and the expectations show whether the rebuild
// drops the record, corrects it or leaves it alone. The records are placed behind the two regular
// users without being linked, so they are found only if the rebuild reads the file from front to
// back and does not follow the chains.
TEST_F(UserDbTest, RebuildRepairsAndDropsDamagedRecords) {
    userinit();
    create("DL1ABC");
    change("DL1ABC", [](user_t& u) { std::strcpy(u.name, "First"); });
    create("DL2ABC");
    int32_t t = now();

    user_t r = raw_user("N0?!X");          // not a call sign: dropped
    append_raw(*this, r);
    r = raw_user("");                      // deleted: dropped and counted as such
    std::strcpy(r.name, "Gone");
    append_raw(*this, r);
    r = raw_user("DL3ABC");                // garbage through its whole call field
    // All seven bytes are used, so the call has no terminator. The record is dropped, not
    // shortened to the valid call DL3ABC.
    std::memcpy(r.call, "DL3ABCX", 7);
    std::memset(r.name, 'x', sizeof r.name);
    append_raw(*this, r);
    r = raw_user("DL4ABC");                // out of range: reported, kept as it is
    r.lf = 7;
    r.status = 16;
    append_raw(*this, r);
    r = raw_user("DL5ABC");                // home-mailbox time 30 days ahead: forgotten
    std::strcpy(r.mybbs, "N0BBS.#NRW.DEU.EU");
    r.mybbstime = t + 30 * 86400;
    append_raw(*this, r);
    r = raw_user("DL6ABC");                // no mailbox address: forgotten
    std::strcpy(r.mybbs, "EUROPE");
    r.mybbsok = 1;
    append_raw(*this, r);
    r = raw_user("dk2xyz");                // lower case: stored upper case
    std::strcpy(r.name, "Anna");
    std::memcpy(r.name + 5, "junk", 4);    // bytes behind the terminator: cleared
    r.res540[0] = 9;
    r.res540[50] = 9;
    append_raw(*this, r);
    r = raw_user("DL7ABC");                // name without terminator: cut to 14
    std::memset(r.name, 'N', sizeof r.name);
    append_raw(*this, r);
    r = raw_user("DL1ABC");                // double: the first record wins
    std::strcpy(r.name, "Second");
    append_raw(*this, r);
    std::string old = file(USERS_FILE);
    std::string oldhash = file(USERHASH_FILE);
    put_file(USERS_FILE, old + std::string(300, 'g'));  // a partial record at the end
    // Read again so that the comparison with the backup includes the 300 stray bytes.
    old = file(USERS_FILE);

    reorguser(0);

    // DUMMY, DL1ABC, DL2ABC, DL4ABC, DL5ABC, DL6ABC, DK2XYZ, DL7ABC
    ASSERT_EQ(file(USERS_FILE).size(), 8u * USER_RECSIZE);
    // The eight users include DUMMY, and the deleted record is counted apart from the errors.
    EXPECT_NE(std::string(trace_lastline()).find("8 user, 7 errors, 1 deleted"), std::string::npos)
        << trace_lastline();
    // Kept records move together and get the number of their new place: DK2XYZ was appended as
    // record 9 and ends up as record 6.
    for (uint32_t n = 1; n < 8; n++) EXPECT_EQ(record(n).recno, n);
    EXPECT_STREQ(record(0).call, "DUMMY");

    user_t u{};
    ASSERT_TRUE(find("DL1ABC", &u));
    EXPECT_STREQ(u.name, "First");
    EXPECT_FALSE(find("DL3ABC"));
    ASSERT_TRUE(find("DL4ABC", &u));
    EXPECT_EQ(u.lf, 7);
    EXPECT_EQ(+u.status, 16);
    ASSERT_TRUE(find("DL5ABC", &u));
    EXPECT_STREQ(u.mybbs, "");
    EXPECT_EQ(+u.mybbstime, 0);
    ASSERT_TRUE(find("DL6ABC", &u));
    EXPECT_STREQ(u.mybbs, "");
    EXPECT_EQ(u.mybbsok, 0);
    ASSERT_TRUE(find("DK2XYZ", &u));
    // The bytes behind the terminator matter here, so the record is taken from the file instead of
    // from the loaded copy.
    user_t raw = record(u.recno);
    EXPECT_STREQ(raw.call, "DK2XYZ");
    EXPECT_EQ(std::string(raw.name, sizeof raw.name), std::string("Anna") + std::string(11, '\0'));
    EXPECT_EQ(raw.res540[0], 0);
    EXPECT_EQ(raw.res540[50], 0);
    ASSERT_TRUE(find("DL7ABC", &u));
    EXPECT_EQ(std::string(record(u.recno).name), std::string(14, 'N'));

    // The old files are kept; no scratch file is left.
    EXPECT_EQ(file(USERS_BAK), old);
    EXPECT_EQ(file(USERHASH_BAK), oldhash);
    EXPECT_FALSE(exists(USERS_REORG_TMP));
    EXPECT_FALSE(exists(USERHASH_REORG_TMP));
    EXPECT_EQ(file(USERHASH_FILE).size(), size_t(USER_HASHSIZE));
}

// One call with its age and the result expected from a rebuild with the purge flag; userlife and
// days_ago are both in days.
struct purgecase_t {
    uint16_t userlife;
    int days_ago;
    bool mybbsok;
    bool named;
    bool kept;
};

// The cases come in pairs around a limit: about 180 days at userlife 30, 200 at userlife 100, and
// 360 at userlife 30 when mybbsok is set. A call with a name stays even after 5000 days.
TEST_F(UserDbTest, PurgeDropsOldUnnamedCalls) {
    const purgecase_t cases[] = {
        {30, 179, false, false, true},  {30, 181, false, false, false}, {100, 199, false, false, true},
        {100, 201, false, false, false}, {30, 359, true, false, true},   {30, 361, true, false, false},
        {30, 5000, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("userlife " + std::to_string(c.userlife) + ", " + std::to_string(c.days_ago) + " days");
        // The database state is dropped before the files are removed, so that each case starts
        // from a new installation.
        userdb_reset();
        std::remove(USERS_FILE);
        std::remove(USERHASH_FILE);
        boxparams.userlife = c.userlife;
        userinit();
        change("DL1ABC", [&](user_t& u) {
            // The age is measured from mybbstime, which is why the test sets this field and not
            // the last login.
            u.mybbstime = now() - c.days_ago * 86400;
            u.mybbsok = c.mybbsok;
            if (c.named) std::strcpy(u.name, "Named");
        });
        // The plain rebuild goes first, to show that age alone removes nobody; the same database
        // is then rebuilt with the flag.
        reorguser(0);
        EXPECT_TRUE(find("DL1ABC")) << "kept without the purge flag";
        reorguser(1);
        EXPECT_EQ(find("DL1ABC"), c.kept);
    }
}

// With nothing to read, the rebuild must not start replacing files: no backup or scratch file
// appears, and the index stays where it is.
TEST_F(UserDbTest, RebuildChangesNothingWithoutARecordsFile) {
    userinit();
    create("DL1ABC");
    std::remove(USERS_FILE);
    reorguser(0);
    EXPECT_FALSE(exists(USERS_BAK));
    EXPECT_FALSE(exists(USERS_REORG_TMP));
    EXPECT_TRUE(exists(USERHASH_FILE));
}

// One record of the 512-byte format, fields at their old offsets.
std::string old_record(const char* call, const char* mybbs378, const char* mybbs22) {
    std::string r(USER_OLD_RECSIZE, '\0');
    // Strings are copied without their terminator and rely on the zero-filled record around them.
    auto str = [&](size_t off, const char* s) { std::memcpy(&r[off], s, std::strlen(s)); };
    auto num = [&](size_t off, size_t width, uint64_t v) {
        for (size_t i = 0; i < width; i++) r[off + i] = char((v >> (8 * i)) & 0xFF);
    };
    str(0, call);
    str(7, "Peter");
    str(22, mybbs22);
    str(47, "old>");
    str(68, "DL");
    str(72, "oldpass");
    str(112, " SPAM ");
    str(192, "CHECK");
    num(213, 2, 2);
    num(215, 2, 30);
    num(217, 1, 1);
    num(218, 1, 1);
    num(219, 4, 1700000001);
    num(223, 4, 1700000002);
    num(227, 4, 1700000003);
    num(231, 4, 21);
    num(235, 4, 22);
    num(239, 4, 23);
    num(243, 4, 24);
    num(247, 1, 1);
    // Eight words at offsets 248 to 276 hold 0x100 to 0x107, so an exchanged or skipped option
    // would show.
    for (int i = 0; i < 8; i++) num(248 + 4 * i, 4, 0x100u + i);
    num(280, 2, 3);
    num(282, 1, 1);
    num(283, 4, 1700000004);
    str(287, "ttypw");
    num(296, 4, 1700000005);
    num(300, 4, 5000);
    num(304, 2, 8);
    str(306, "DB0XX");
    num(316, 1, 2);
    num(317, 1, 1);
    num(318, 1, 1);
    num(319, 2, 15);
    num(321, 2, 1);
    num(323, 1, 1);
    str(324, "DB0FWD");
    num(364, 1, 2);
    num(365, 1, 3);
    str(366, "DL9NEW");
    num(373, 2, 128);
    num(375, 1, 1);
    num(376, 1, 1);
    num(377, 1, 1);
    str(378, mybbs378);
    num(418, 1, 1);
    num(500, 4, 77);
    num(504, 4, 78);
    return r;
}

// Starting up with only the old file present must produce the new records and an index that finds
// them, while the old file stays untouched. DUMMY is carried over as record 0, so three old
// records give three new ones.
TEST_F(UserDbTest, ConvertsThe512ByteFormat) {
    std::string old = old_record("DUMMY", "", "") + old_record("DL1ABC", "N0BBS.#NRW.DEU.EU", "DB0OLD") +
                      old_record("DL2ABC", "", "DB0OLD.#BAY.DEU.EU");
    put_file(USERS_OLD512, old);
    userinit();

    ASSERT_EQ(file(USERS_FILE).size(), 3u * USER_RECSIZE);
    EXPECT_EQ(file(USERS_OLD512), old);
    user_t u{};
    ASSERT_TRUE(find("DL1ABC", &u));
    // Read straight from the file, because loading replaces the load time and the converted value
    // 1700000005 could not be checked in a loaded copy.
    user_t r = record(u.recno);
    EXPECT_STREQ(r.name, "Peter");
    // The old image provides nothing for qth and zip, and the conversion fills in a question mark
    // instead of leaving them empty.
    EXPECT_STREQ(r.qth, "?");
    EXPECT_STREQ(r.zip, "?");
    EXPECT_STREQ(r.mybbs, "N0BBS.#NRW.DEU.EU");
    EXPECT_STREQ(r.prompt, "old>");
    EXPECT_STREQ(r.speech, "DL");
    EXPECT_STREQ(r.password, "oldpass");
    EXPECT_STREQ(r.reject, " SPAM ");
    EXPECT_STREQ(r.command, "CHECK");
    EXPECT_EQ(r.helplevel, 2);
    EXPECT_EQ(r.lines, 30);
    EXPECT_EQ(r.nopurge, 1);
    EXPECT_EQ(r.nameset, 1);
    EXPECT_EQ(r.lastlogin, 1700000001);
    EXPECT_EQ(r.lastcheck, 1700000002);
    EXPECT_EQ(r.lastquit, 1700000003);
    EXPECT_EQ(r.sent, 21u);
    EXPECT_EQ(r.received, 22u);
    EXPECT_EQ(r.read, 23u);
    EXPECT_EQ(+r.logins, 24u);
    EXPECT_EQ(r.mybbsok, 1);
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.opts[i], 0x100u + i);
    EXPECT_EQ(r.lf, 3);
    EXPECT_EQ(r.res519, 1);
    EXPECT_EQ(+r.mybbstime, 1700000004);
    EXPECT_STREQ(r.ttypw, "ttypw");
    EXPECT_EQ(r.loadtime, 1700000005);
    EXPECT_EQ(r.quotaused, 5000u);
    EXPECT_EQ(+r.status, 8);
    EXPECT_STREQ(r.via, "DB0XX");
    EXPECT_EQ(r.readlock, 2);
    EXPECT_EQ(r.pwline, 1);
    EXPECT_EQ(r.echo, 1);
    EXPECT_EQ(+r.fdelay, 15);
    EXPECT_EQ(+r.fhold, 1);
    EXPECT_EQ(r.rlimit, 1);
    EXPECT_STREQ(r.ufwd, "DB0FWD");
    EXPECT_EQ(r.loginpwtype, 2);
    EXPECT_EQ(r.sfpwtype, 3);
    EXPECT_STREQ(r.newcall, "DL9NEW");
    EXPECT_EQ(+r.paclen, 128);
    EXPECT_EQ(r.dirformat, 1);
    EXPECT_EQ(r.binmode, 1);
    EXPECT_EQ(r.res433, 1);
    EXPECT_EQ(r.away, 1);
    // The old record has no source for this field or the two after it, so they start at zero even
    // though away itself is set.
    EXPECT_EQ(+r.awayend, 0);
    EXPECT_EQ(r.qthset, 0);
    EXPECT_EQ(r.httpsurface, 0);

    // The empty home mailbox at 378 falls back to the one at 22.
    ASSERT_TRUE(find("DL2ABC", &u));
    EXPECT_STREQ(u.mybbs, "DB0OLD.#BAY.DEU.EU");
    EXPECT_STREQ(record(0).call, "DUMMY");
}

// Record numbers must survive this conversion, since only the links get wider. The slot of the
// colliding calls leads to record 3, which continues to record 1 through oldnext; finding both
// calls proves that the chain was carried over and not just its head.
TEST_F(UserDbTest, ConvertsThe16BitHash) {
    auto [older, newer] = colliding_calls();
    ASSERT_FALSE(older.empty());
    // Records 1..3 as the previous format left them: chains in 16-bit words.
    std::string users(4 * USER_RECSIZE, '\0');
    std::string hash16(USER_HASHSLOTS * 2, '\0');
    // Only the 16-bit numbers are filled in. The 32-bit recno and next stay zero, so the values
    // seen after start-up come from the conversion.
    auto put = [&](uint16_t n, const std::string& call, uint16_t next) {
        user_t u = raw_user(call.c_str());
        u.oldrecno = n;
        u.oldnext = next;
        std::memcpy(&users[size_t(n) * USER_RECSIZE], &u, sizeof u);
    };
    std::memcpy(&users[0], "DUMMY", 5);
    put(1, older, 0);
    put(2, "DK0AAA", 0);
    put(3, newer, 1);
    auto slot16 = [&](const std::string& call, uint16_t n) {
        uint16_t h = usercrc(call.c_str());
        std::memcpy(&hash16[size_t(h) * 2], &n, 2);
    };
    // Only the head of a chain has a slot entry; the older call is reached through record 3.
    slot16(newer, 3);
    slot16("DK0AAA", 2);
    put_file(USERS_FILE, users);
    put_file(USERHASH_OLD16, hash16);

    userinit();
    ASSERT_EQ(file(USERHASH_FILE).size(), size_t(USER_HASHSIZE));
    user_t u{};
    ASSERT_TRUE(find(older.c_str(), &u));
    EXPECT_EQ(u.recno, 1u);
    ASSERT_TRUE(find(newer.c_str(), &u));
    EXPECT_EQ(u.recno, 3u);
    ASSERT_TRUE(find("DK0AAA", &u));
    EXPECT_EQ(u.recno, 2u);
    EXPECT_EQ(file(USERHASH_OLD16), hash16);
    EXPECT_EQ(records(), 4u);
    EXPECT_FALSE(exists(USERS_CONV_TMP));
}

// userdb_reset makes the next userinit go through start-up again on the files as they are. A cut
// index of 100 bytes, which is 25 slots, must be brought to full size without touching those first
// slots.
TEST_F(UserDbTest, StartupCompletesAShortIndexAndLeavesAFullOne) {
    userinit();
    create("DL1ABC");
    std::string full = file(USERHASH_FILE);
    userdb_reset();
    userinit();
    EXPECT_EQ(file(USERHASH_FILE), full) << "a complete index must not grow";

    put_file(USERHASH_FILE, full.substr(0, 100));
    userdb_reset();
    userinit();
    EXPECT_EQ(file(USERHASH_FILE).size(), size_t(USER_HASHSIZE));
    EXPECT_EQ(file(USERHASH_FILE).substr(0, 100), full.substr(0, 100));
}

// If start-up just made an empty index, the existing users would not be found, and their next load
// with the create flag would append them a second time. The three records are DUMMY and the two
// calls.
TEST_F(UserDbTest, MissingIndexIsRebuiltAtStartup) {
    userinit();
    create("DL1ABC");
    create("DL2ABC");
    std::remove(USERHASH_FILE);
    userdb_reset();   // as after a restart
    userinit();
    EXPECT_TRUE(find("DL1ABC"));
    EXPECT_TRUE(find("DL2ABC"));
    EXPECT_EQ(records(), 3u) << "known calls must not be created twice";
}

TEST_F(UserDbTest, CacheHoldsTheLastRecordAndNeverADeletedOne) {
    userinit();
    create("DL1ABC");
    create("DL2ABC");
    user_t u{};
    ASSERT_EQ(loaduser("DL1ABC", u, 0), 1);
    // Reloading the same call is answered by the cache, with its load time.
    clock_.advance_ms(3000);
    user_t c{};
    ASSERT_EQ(loaduser("DL1ABC", c, 0), 1);
    // The clock has moved on three seconds, so an unchanged load time can only come from the
    // cache.
    EXPECT_EQ(c.loadtime, u.loadtime);
    ASSERT_EQ(ucache_get("DL1ABC", c), 1);
    // DL2ABC was created earlier, but loading DL1ABC has replaced it: the cache holds one record.
    EXPECT_EQ(ucache_get("DL2ABC", c), 0);
    ucache_clear();
    ASSERT_EQ(loaduser("DL1ABC", c, 0), 1);
    EXPECT_GT(c.loadtime, u.loadtime);

    // ALTER DELETE: empty call, saved; nobody finds it, not even the empty call.
    c.call[0] = 0;
    saveuser(c);
    EXPECT_STREQ(record(c.recno).call, "");
    EXPECT_EQ(ucache_get("", c), 0);
    EXPECT_FALSE(find("DL1ABC"));
    EXPECT_EQ(loaduser("", c, 0), 0);
}

// The 300 calls occupy records 1 to 300. Once the first is deleted, a rebuild moves each of the
// others down by one, so calls[100] goes from record 101 to 100. A second task loads that user
// while the rebuild is running and saves its copy afterwards, when the number in it is out of
// date.
TEST(UserDbTasks, RebuildYieldsAndCopiesLoadedMeanwhileAreNotSavedToOldPlaces) {
    TestHome home;
    KernelEnv env;
    userdb_reset();
    std::vector<std::string> calls = make_calls(300);
    int turns_during_rebuild = 0;
    bool stale_refused = false, fresh_saved = false;
    env.run([&] {
        userinit();
        wdelay(1100);                     // past the second of the installation's rebuild
        user_t u{};
        for (const auto& c : calls) loaduser(c.c_str(), u, 1);
        ASSERT_EQ(loaduser(calls[0].c_str(), u, 0), 1);
        u.call[0] = 0;                    // the first user is deleted: all others move down
        saveuser(u);
        ASSERT_EQ(loaduser(calls[0].c_str(), u, 0), 0);
        spawn([&] {
            while (!lock_test("purgereorg")) waitfor(WF_YIELD);
            user_t copy{};
            // Makes the copy come from the file while the rebuild is under way.
            ucache_clear();
            loaduser(calls[100].c_str(), copy, 0);
            // Every pass is one turn the rebuild has given away; the loop ends when the main task
            // releases the lock.
            while (lock_test("purgereorg")) {
                turns_during_rebuild++;
                waitfor(WF_YIELD);
            }
            std::strcpy(copy.name, "Stale");
            saveuser(copy);
            user_t now{};
            ucache_clear();
            // Both names must still be empty after the stale save. The second load also leaves
            // calls[100] in now, and that copy, loaded after the rebuild, is the one saved as
            // Fresh next.
            stale_refused = loaduser(calls[99].c_str(), now, 0) && now.name[0] == 0 &&
                            loaduser(calls[100].c_str(), now, 0) && now.name[0] == 0;
            std::strcpy(now.name, "Fresh");
            saveuser(now);
            ucache_clear();
            fresh_saved = loaduser(calls[100].c_str(), now, 0) && std::strcmp(now.name, "Fresh") == 0;
        }, "other");
        // Taken before the rebuild because the other task uses this lock to tell when it begins
        // and ends.
        ASSERT_EQ(lock_set("purgereorg"), 1);
        reorguser(0);
        lock_clr("purgereorg");
    });
    EXPECT_GT(turns_during_rebuild, 100) << "the rebuild yields between records";
    EXPECT_TRUE(stale_refused);
    EXPECT_TRUE(fresh_saved);
    // This test does not use the fixture, so it has to clear the database and message state
    // itself.
    userdb_reset();
    msg_reset();
}

// The missing index forces userinit to rebuild while its own task already holds purgereorg.
// Waiting for the lock to become free would never end, and releasing it afterwards would end the
// caller's protection too early. The user must be found and the lock must still belong to the
// task.
TEST(UserDbTasks, ATaskHoldingPurgereorgRebuildsUnderItsOwnHoldInsteadOfWaitingForItself) {
    TestHome home;
    KernelEnv env;
    userdb_reset();
    bool found = false, still_held = false;
    env.run([&] {
        userinit();
        user_t u{};
        ASSERT_EQ(loaduser("DL1ABC", u, 1), 1);
        // The files are closed before the index is removed, so the new start cannot go on with the
        // deleted one.
        us_close();
        std::remove(USERHASH_FILE);
        userdb_reset();   // as after a restart, inside a purge or reorganisation
        ASSERT_EQ(lock_set("purgereorg"), 1);
        userinit();
        found = loaduser("DL1ABC", u, 0) == 1;
        still_held = lock_mine("purgereorg") == 1;
        lock_clr("purgereorg");
    });
    EXPECT_TRUE(found) << "the index is rebuilt by the task that holds the lock";
    EXPECT_TRUE(still_held) << "the caller's own hold is not given away";
    userdb_reset();
    msg_reset();
}

// ---------------------------------------------------------------------------
// Lookups on another call's record

TEST_F(UserDbTest, LookupsGiveNeutralValuesForInvalidCalls) {
    userinit();
    // Starts with text in it, so an empty result shows that the function wrote to the buffer even
    // for an invalid call. The time set to 5 further down serves the same purpose.
    char buf[40] = "x";
    user_ttypw("123456", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(user_nopurge("12"), 0);
    EXPECT_EQ(user_fwddelay("TOOLONGCALL"), 0);
    EXPECT_STREQ(user_ufwd("ALL"), "");
    EXPECT_EQ(user_mybbstime(""), 0);
    EXPECT_STREQ(user_namefmt("ALL", 1), "");
    int32_t t = 5;
    EXPECT_EQ(user_homebox("ALL", &t), 0);
    EXPECT_EQ(t, 0);
    // The functions that write are included because they could otherwise create a record for a
    // call that is not one.
    user_countsent("ALL");
    user_setname("ALL", "Nobody");
    EXPECT_EQ(records(), 1u) << "invalid calls get no record";
    // A valid unknown call gets one.
    EXPECT_EQ(user_nopurge("dl1abc"), 0);
    EXPECT_EQ(records(), 2u);
}

// The stored mailbox and its mybbsok flag, the address offered, the mode of the call, and the
// mailbox expected in the record afterwards.
struct mybbscase_t {
    const char* existing;
    int existing_ok;
    const char* offered;
    int mode;
    const char* expect;
};

// Mode 0 stores nothing, mode 1 fills an empty field, and mode 2 also replaces a stored mailbox
// unless mybbsok is set. The last address has 41 characters, too many for the 40-byte field with
// its terminator, so only its first part, N0BBS, is kept.
TEST_F(UserDbTest, HomeMailboxIsLearntOnlyWhereTheModeAllows) {
    const mybbscase_t cases[] = {
        {"", 0, "N0BBS.#NRW.DEU.EU", 0, ""},
        {"", 0, "N0BBS.#NRW.DEU.EU", 1, "N0BBS.#NRW.DEU.EU"},
        {"DB0OLD", 0, "N0BBS", 1, "DB0OLD"},
        {"DB0OLD", 0, "N0BBS", 2, "N0BBS"},
        {"DB0OLD", 1, "N0BBS", 2, "DB0OLD"},
        {"", 0, "N0BBS.#NORDRHEIN-WESTFALEN.DEUTSCHLAND.EU", 1, "N0BBS"},
    };
    userinit();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " <- " + c.offered + " mode " + std::to_string(c.mode));
        change("DL1ABC", [&](user_t& u) {
            std::strcpy(u.mybbs, c.existing);
            u.mybbsok = uint8_t(c.existing_ok);
            // Set to zero so that any other value afterwards means that a mailbox was learnt.
            u.mybbstime = 0;
        });
        // A writable buffer, because user_mybbs may also write a mailbox into it, as the end of
        // this test shows.
        char offered[64];
        std::strcpy(offered, c.offered);
        user_mybbs("DL1ABC", offered, sizeof offered, c.mode);
        user_t u{};
        ASSERT_TRUE(find("DL1ABC", &u));
        EXPECT_STREQ(u.mybbs, c.expect);
        bool changed = std::strcmp(c.existing, c.expect) != 0;
        EXPECT_EQ(+u.mybbstime != 0, changed);
        if (changed) {
            // A learnt mailbox does not count as confirmed, so a later call in mode 2 may replace
            // it again.
            EXPECT_EQ(u.mybbsok, 0);
        }
    }
    char empty[40] = "";
    // Even in mode 0 the empty buffer is filled in, here with N0BBS, although the result is 0.
    EXPECT_EQ(user_mybbs("DL1ABC", empty, sizeof empty, 0), 0);
    EXPECT_STREQ(empty, "N0BBS");
}

TEST_F(UserDbTest, LearntNamesDoNotReplaceWhatTheUserSet) {
    userinit();
    user_setname("DL1ABC", "Peter with a very long name");
    user_t u{};
    ASSERT_TRUE(find("DL1ABC", &u));
    // Cut to the 14 characters that fit in front of the terminator.
    EXPECT_STREQ(u.name, "Peter with a v");
    user_setname("DL1ABC", "Paul");
    ASSERT_TRUE(find("DL1ABC", &u));
    EXPECT_STREQ(u.name, "Paul");
    // From here on the flags protect name and qth. zipset stays clear, so the zip is still learnt,
    // cut to eight characters.
    change("DL1ABC", [](user_t& r) { r.nameset = 1; r.qthset = 1; std::strcpy(r.qth, "Home"); });
    user_setname("DL1ABC", "Mary");
    user_setqth("DL1ABC", "Elsewhere");
    user_setzip("DL1ABC", "123456789");
    user_setname("DL1ABC", "");
    ASSERT_TRUE(find("DL1ABC", &u));
    EXPECT_STREQ(u.name, "Paul");
    EXPECT_STREQ(u.qth, "Home");
    EXPECT_STREQ(u.zip, "12345678");
    // The second argument adds the brackets; both forms end in a space.
    EXPECT_STREQ(user_namefmt("DL1ABC", 1), "(Paul) ");
    EXPECT_STREQ(user_namefmt("DL1ABC", 0), "Paul ");
}

TEST_F(UserDbTest, SmallLookups) {
    userinit();
    change("DL1ABC", [&](user_t& u) {
        std::strcpy(u.ttypw, "tty123");
        std::strcpy(u.ufwd, "DB0FWD");
        std::strcpy(u.mybbs, "N0BBS.#NRW.DEU.EU");
        u.mybbsok = 1;
        u.lastlogin = now() - 100;
        u.mybbstime = 1700000000;
        u.fdelay = 7;
        u.fhold = 1;
        u.readlock = 2;
        u.nopurge = 1;
    });
    char buf[9];
    user_ttypw("DL1ABC", buf, sizeof buf);
    EXPECT_STREQ(buf, "tty123");
    char small[4];
    user_ttypw("DL1ABC", small, sizeof small);
    // Three characters and the terminator fill the four-byte buffer.
    EXPECT_STREQ(small, "tty");
    EXPECT_STREQ(user_ufwd("DL1ABC"), "DB0FWD");
    EXPECT_EQ(user_mybbstime("DL1ABC"), 1700000000);
    EXPECT_EQ(user_readlock("DL1ABC"), 2);
    EXPECT_EQ(user_nopurge("DL1ABC"), 1);
    EXPECT_EQ(user_fwddelay("DL1ABC"), 7) << "outside a mailbox task only fdelay counts";
    int32_t t = 0;
    EXPECT_EQ(user_homebox("DL1ABC", &t), 1);
    EXPECT_EQ(t, now() - 100);
    // The stored mailbox N0BBS.#NRW.DEU.EU matches box call N0BBS by its first part. With another
    // box call the result turns to 0, but the time of the last login is still handed out.
    std::strcpy(boxparams.boxcall, "N1BBS");
    EXPECT_EQ(user_homebox("DL1ABC", &t), 0);
    EXPECT_EQ(t, now() - 100);

    user_countreceived("DL1ABC");
    user_countreceived("DL1ABC");
    user_countsent("DL1ABC");
    user_t u{};
    ASSERT_TRUE(find("DL1ABC", &u));
    EXPECT_EQ(u.received, 2u);
    EXPECT_EQ(u.sent, 1u);

    change("DL1ABC", [](user_t& r) { r.status = STATUS_NOLOGIN; });
    user_ttypw("DL1ABC", buf, sizeof buf);
    EXPECT_STREQ(buf, "") << "no TTY password while logins are refused";
}

}  // namespace
}  // namespace tarn::test
