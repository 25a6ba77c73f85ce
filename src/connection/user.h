// The user record: one 640-byte user_t for every call sign the mailbox
// knows, the same in memory and in users4.trn. The state record of every
// mailbox task embeds one for its logged-in user.
//
// users4.trn   records of USER_RECSIZE bytes; record n at byte n * 640.
//              Record 0 is a placeholder with the call "DUMMY"; real users
//              start at 1. A record number of 0 in a link means "none".
// userh2.trn   USER_HASHSLOTS slots of 4 bytes (262144 bytes): slot h holds
//              the little-endian number of the first record of the chain of
//              calls whose hash (usercrc) is h, or 0. Each record's `next`
//              continues its chain; new records go to the head of a chain.
//
// Record layout (little-endian, packed; strings are NUL-terminated and
// zero-padded to the field width, so a string holds width - 1 characters):
//
//   off width field         off width field          off width field
//     0   7  call             294   4  logins          425   1  readlock
//     7  15  name             298   2  lf              426   1  rlimit
//    22  31  qth              300   2  lines           427   1  pwline
//    53   1  qthset           302   1  nopurge         428   1  echo
//    54   9  zip              303   1  nameset         429   2  paclen
//    63   1  zipset           304   4  lastlogin       431   1  dirformat
//    64  40  mybbs            308   4  lastcheck       432   1  binmode
//   104   1  mybbsok          312   4  lastquit        433   1  (reserved)
//   105   4  mybbstime        316   4  loadtime        434   1  away
//   109  10  via              320   4  sent            435   4  awayend
//   119   7  newcall          324   4  received        439  80  awaymsg
//   126  21  prompt           328   4  read            519   2  (reserved)
//   147   4  speech           332   4  quotaused       521   1  fbbcheckmode
//   151  40  password         336  32  opts[8]         522   7  notify
//   191  80  reject           368  40  ufwd            529   9  (reserved string)
//   271  21  command          408   1  loginpwtype     538   1  (reserved)
//   292   2  helplevel        409   1  sfpwtype        539   1  httpsurface
//                             410   9  ttypw           540  88  (reserved, zero)
//                             419   2  fdelay          628   4  oldrecno, oldnext
//                             421   2  fhold           632   4  recno
//                             423   2  status          636   4  next
//
// docs/formats/users.md describes every field with its limits and default.
//
// The multi-byte fields at odd offsets (mybbstime, logins, fdelay, fhold,
// status, paclen, awayend) are unaligned: use them by value. Do not take
// their address or bind a reference to them (a test writes
// EXPECT_EQ(+u.paclen, 256)); the sanitizer build rejects misaligned access.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr int USER_RECSIZE = 640;
constexpr uint32_t USER_HASHSLOTS = 65536;
constexpr int USER_HASHSIZE = USER_HASHSLOTS * 4;  // bytes of userh2.trn

// Files of the user database (home directory).
constexpr const char* USERS_FILE = "users4.trn";
constexpr const char* USERHASH_FILE = "userh2.trn";
constexpr const char* USERS_BAK = "users4.bak";
constexpr const char* USERHASH_BAK = "userh2.bak";
constexpr const char* USERS_REORG_TMP = "users.$$$";      // rebuild scratch files
constexpr const char* USERHASH_REORG_TMP = "userhash.$$$";
constexpr const char* USERS_CONV_TMP = "users4.$$$";      // conversion scratch file
// Older formats, converted when found.
constexpr const char* USERS_OLD512 = "users.trn";         // 512-byte records
constexpr const char* USERHASH_OLD16 = "userhash.trn";    // 16-bit hash slots
constexpr int USER_OLD_RECSIZE = 512;

constexpr const char* USER_DUMMYCALL = "DUMMY";

// Values of the first byte of `password` and `ufwd`.
constexpr char PW_DISABLED = 1;     // password[0]: the password is switched off
constexpr char UFWD_PASSIVE = 0;    // ufwd[0]: passive user forward
constexpr char UFWD_OFF = 1;        // ufwd[0]: user forward off

// Bits of `status`.
enum : uint16_t {
    STATUS_NOQUOTA = 1,     // a status of exactly 1: no download quota
    STATUS_NOLOGIN = 2,     // logins refused
    STATUS_REJECT = 4,      // connect refused with a notice, then status 2
    STATUS_RESTRICT = 8,    // restricted command set
};

// Indexes of `opts`: one option mask per command family, bit n = letter 'A' + n.
enum : int {
    OPT_IDIR = 0, OPT_UDIR, OPT_ILIST, OPT_ULIST, OPT_IREAD, OPT_UREAD, OPT_CHECK, OPT_PS,
    OPT_SETS = 8,
};

// `lf` value that stands for -1 (not even the line feed after a command line).
constexpr uint16_t LF_NONE = 6;

#pragma pack(push, 1)
struct alignas(4) user_t {
    char call[7];            // upper case; empty = deleted record
    char name[15];
    char qth[31];
    uint8_t qthset;          // 1 = qth set by the user; white pages leave it alone
    char zip[9];
    uint8_t zipset;
    char mybbs[40];          // home mailbox, hierarchical address
    uint8_t mybbsok;         // 1 = set by the user, 0 = learnt from mail traffic
    int32_t mybbstime;       // time of the home-mailbox information
    char via[10];            // path or port of the last login
    char newcall[7];
    char prompt[21];
    char speech[4];          // language code
    char password[40];       // first byte PW_DISABLED = switched off
    char reject[80];         // " list " (blank, list, blank)
    char command[21];
    uint16_t helplevel;      // 0..2
    uint32_t logins;
    uint16_t lf;             // extra empty lines after a command line; LF_NONE = -1
    uint16_t lines;          // page length, 0 = no paging
    uint8_t nopurge;
    uint8_t nameset;
    int32_t lastlogin;
    int32_t lastcheck;       // mails from this time on count as new
    int32_t lastquit;
    int32_t loadtime;        // when this copy was loaded (guards saveuser)
    uint32_t sent;
    uint32_t received;
    uint32_t read;
    uint32_t quotaused;      // download bytes on the day of the last login
    uint32_t opts[OPT_SETS]; // stored option masks, OPT_IDIR .. OPT_PS
    char ufwd[40];           // UFWD_PASSIVE, UFWD_OFF or a connect path
    uint8_t loginpwtype;
    uint8_t sfpwtype;
    char ttypw[9];           // console and TTY password
    uint16_t fdelay;         // forward delay, minutes
    uint16_t fhold;
    uint16_t status;         // STATUS_* bits
    uint8_t readlock;
    uint8_t rlimit;
    uint8_t pwline;
    uint8_t echo;
    uint16_t paclen;         // 0 = default
    uint8_t dirformat;
    uint8_t binmode;         // 0 AutoBIN, 1 YAPP
    uint8_t res433;
    uint8_t away;
    int32_t awayend;         // 0 = none
    char awaymsg[80];
    uint8_t res519;
    uint8_t res520;
    uint8_t fbbcheckmode;
    char notify[7];
    char resstr[9];
    uint8_t res538;
    uint8_t httpsurface;
    uint8_t res540[88];      // zero; byte 540 is cleared by every rebuild
    uint16_t oldrecno;       // record number and chain link of the
    uint16_t oldnext;        // previous (16-bit) format
    uint32_t recno;          // own record number; 0 = not in the file
    uint32_t next;           // next record of the hash chain; 0 = end
};
#pragma pack(pop)

static_assert(sizeof(user_t) == USER_RECSIZE, "user_t is the 640-byte record of users4.trn");
static_assert(alignof(user_t) == 4, "the aligned fields stay aligned wherever a user_t lies");
static_assert(std::endian::native == std::endian::little, "user_t is stored in host byte order");
static_assert(offsetof(user_t, name) == 7);
static_assert(offsetof(user_t, qth) == 22);
static_assert(offsetof(user_t, mybbs) == 64);
static_assert(offsetof(user_t, mybbstime) == 105);
static_assert(offsetof(user_t, via) == 109);
static_assert(offsetof(user_t, prompt) == 126);
static_assert(offsetof(user_t, speech) == 147);
static_assert(offsetof(user_t, password) == 151);
static_assert(offsetof(user_t, reject) == 191);
static_assert(offsetof(user_t, command) == 271);
static_assert(offsetof(user_t, helplevel) == 292);
static_assert(offsetof(user_t, lines) == 300);
static_assert(offsetof(user_t, lastlogin) == 304);
static_assert(offsetof(user_t, loadtime) == 316);
static_assert(offsetof(user_t, opts) == 336);
static_assert(offsetof(user_t, ufwd) == 368);
static_assert(offsetof(user_t, ttypw) == 410);
static_assert(offsetof(user_t, status) == 423);
static_assert(offsetof(user_t, paclen) == 429);
static_assert(offsetof(user_t, awaymsg) == 439);
static_assert(offsetof(user_t, notify) == 522);
static_assert(offsetof(user_t, httpsurface) == 539);
static_assert(offsetof(user_t, res540) == 540);
static_assert(offsetof(user_t, oldrecno) == 628);
static_assert(offsetof(user_t, recno) == 632);
static_assert(offsetof(user_t, next) == 636);

}  // namespace tarn
