// The user database.
//
// users4.trn holds one 640-byte user_t per call; userh2.trn holds, per
// CRC-16 hash of a call, the number of the first record of its chain, and
// each record's `next` continues the chain. A lookup is one slot read and a
// short chain walk; a new record is appended to users4.trn and put at the
// head of its chain. Every operation opens both files, does its work without
// yielding and closes them, so no descriptor is kept between operations and
// a record update is atomic for the other tasks.
//
// Nothing read from the files is trusted: chain walks are bounded (a loop,
// or a link past the end of the file, is traced and counted in the repair
// counter, and the call is then neither found nor created), every string of
// a loaded record is terminated within its field, and record numbers are
// 32-bit values used as 64-bit offsets.
//
// The rebuild (reorguser) reads the old records one by one, checks and
// repairs each, and writes the good ones into fresh scratch files with a
// fresh hash; the old files stay as .bak. Each original is hard-linked to
// its .bak name first and then replaced by rename, so users4.trn and
// userh2.trn never disappear, not even for a moment.
//
// Two older formats are converted when found: 512-byte records in users.trn
// (converted field by field, then rebuilt) and 16-bit hash slots in
// userhash.trn, whose chains ran through 16-bit words at offsets 628/630.
#include "users/userdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/recordfile.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "util/encodings.h"
#include "util/fileutil.h"
#include "users/langtext.h"

namespace tarn {

userdb_state_t userdb;
userdb_hooks_t userdb_hooks;

namespace {

constexpr int LOADUSER_MAXSTEPS = 500;
constexpr int UDRIN_MAXSTEPS = 200;
constexpr int HASHINIT_BLOCK = 16384;
constexpr int32_t FUTURE_MYBBSTIME = 2529000;  // seconds a home-mailbox time may lie ahead
constexpr int REORG_MAXTRACES = 100;
constexpr int REORG_PROGRESS = 5000;
constexpr int DEFHTTPSURFACE = 1;  // the parameter defhttpsurface is fixed at 1
constexpr int DAY = 86400;

user_t ucache;          // the record last loaded or saved; call "" = empty
user_t otheruser;       // buffer of the lookups on another call

// ---------------------------------------------------------------------------
// Record layout tables

struct strfield_t { uint16_t off; uint16_t width; };
struct numfield_t { uint16_t off; uint8_t size; uint16_t max; };

#define STRF(f) strfield_t{offsetof(user_t, f), sizeof(user_t::f)}
#define NUMF(f, max) numfield_t{offsetof(user_t, f), sizeof(user_t::f), max}

// Every string field; each holds at most width - 1 characters.
constexpr strfield_t user_strings[] = {
    STRF(call), STRF(name), STRF(qth), STRF(zip), STRF(mybbs), STRF(via), STRF(newcall),
    STRF(prompt), STRF(speech), STRF(password), STRF(reject), STRF(command), STRF(ufwd),
    STRF(ttypw), STRF(awaymsg), STRF(notify), STRF(resstr),
};

// Value ranges the rebuild accepts.
constexpr numfield_t user_ranges[] = {
    NUMF(qthset, 1), NUMF(zipset, 1), NUMF(mybbsok, 1), NUMF(helplevel, 2), NUMF(lf, LF_NONE),
    NUMF(nopurge, 1), NUMF(nameset, 1), NUMF(fdelay, 60), NUMF(fhold, 1), NUMF(status, 15),
    NUMF(readlock, 2), NUMF(rlimit, 1), NUMF(pwline, 1), NUMF(echo, 1), NUMF(paclen, 256),
    NUMF(dirformat, 1), NUMF(binmode, 4), NUMF(res433, 1), NUMF(away, 1), NUMF(res519, 1),
    NUMF(res520, 1), NUMF(fbbcheckmode, 1), NUMF(res538, 1), NUMF(httpsurface, 2),
};

// Times that must not lie after the current time.
constexpr uint16_t user_times[] = {
    offsetof(user_t, mybbstime), offsetof(user_t, lastlogin), offsetof(user_t, lastcheck),
    offsetof(user_t, lastquit), offsetof(user_t, loadtime),
};

#undef STRF
#undef NUMF

char* fieldptr(user_t& u, uint16_t off) { return reinterpret_cast<char*>(&u) + off; }
const char* fieldptr(const user_t& u, uint16_t off) { return reinterpret_cast<const char*>(&u) + off; }

uint32_t numvalue(const user_t& u, const numfield_t& f) {
    const auto* p = reinterpret_cast<const uint8_t*>(&u) + f.off;
    return f.size == 1 ? p[0] : uint32_t(p[0] | (p[1] << 8));
}

int32_t timevalue(const user_t& u, uint16_t off) {
    int32_t t;
    std::memcpy(&t, reinterpret_cast<const char*>(&u) + off, sizeof t);
    return t;
}

// Ends every string of u within its field (the last byte of a field is
// always padding in a sound record).
void terminate_strings(user_t& u) {
    for (const auto& f : user_strings) fieldptr(u, f.off)[f.width - 1] = 0;
}

// Copies at most N - 1 characters of src into a fixed field and pads it with zeros.
template <size_t N>
void setstr(char (&dst)[N], const char* src, size_t maxlen = N - 1) {
    size_t n = src ? strnlen(src, maxlen < N - 1 ? maxlen : N - 1) : 0;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}

// Copies src into a buffer of size bytes, cutting what does not fit.
void copystr(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Upper-case copy of a call into a 7-byte buffer; false when it is empty or
// longer than 6 characters (it cannot be stored in `call`).
bool normcall(const char* call, char (&out)[7]) {
    if (!call) return false;
    size_t n = strnlen(call, 7);
    if (n == 0 || n > 6) return false;
    for (size_t i = 0; i < n; i++) out[i] = char(toupper(static_cast<unsigned char>(call[i])));
    out[n] = 0;
    return true;
}

// Call part of an address into a caller's buffer (the store's atcall keeps
// its result in a static buffer that the next call overwrites).
void atcall(const char* address, char (&out)[10]) {
    std::snprintf(out, sizeof out, "%s", tarn::atcall(address));
}

// ---------------------------------------------------------------------------
// File access



bool readrec(int fd, uint32_t n, user_t& rec) { return read_record(fd, n, &rec, USER_RECSIZE); }

bool writerec(int fd, uint32_t n, const user_t& rec) { return write_record(fd, n, &rec, USER_RECSIZE); }



void count_repair() {
    userdb.repairs++;
    if (userdb_hooks.repair) userdb_hooks.repair();
}

// Walks the chain of call (already upper case) from its hash slot.
// Returns the record number and the record in u, 0 at the end of the chain,
// or -1 for a broken chain (traced under fname and counted as a repair).
int64_t chainwalk(const char* call, int fd, int hfd, user_t& u, int maxsteps, bool yield, const char* fname) {
    uint16_t h = usercrc(call);
    uint32_t r = 0;
    if (!read_slot32(hfd, h, r)) return 0;
    for (int step = 1; r != 0; step++) {
        if (yield) waitfor(WF_YIELD);
        if (!readrec(fd, r, u)) {
            trace(T_SERIOUS, fname, "read %08X %08X %s %d", r, h, call, step);
            count_repair();
            return -1;
        }
        if (step > maxsteps) {
            trace(T_SERIOUS, fname, "loop %08X %08X %s", r, h, call);
            count_repair();
            return -1;
        }
        if (strnlen(u.call, sizeof u.call) < sizeof u.call && std::strcmp(u.call, call) == 0) return r;
        r = u.next;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Hash file and conversions

// Brings a hash file to its full length with zero slots; a longer file is
// left as it is.
void hashinit(int hfd) {
    lastfunc("hashinit");
    if (hfd < 0) {
        trace(T_ABORT, "hashinit", "hash not open");
        return;
    }
    static const char zeros[HASHINIT_BLOCK] = {};
    int64_t len = fd_size(hfd);
    while (len < USER_HASHSIZE) {
        int64_t n = USER_HASHSIZE - len;
        if (n > HASHINIT_BLOCK) n = HASHINIT_BLOCK;
        if (pwrite(hfd, zeros, size_t(n), off_t(len)) != n) {
            trace(T_SERIOUS, "hashinit", "write errno=%d", errno);
            return;
        }
        len += n;
    }
}

// Replaces target by scratch; when the platform rename cannot replace,
// deletes target first.
void replace_file(const char* scratch, const char* target) {
    if (s_rename(scratch, target) == 0) return;
    s_remove(target);
    if (s_rename(scratch, target) != 0) trace(T_SERIOUS, "user", "rename %s errno=%d", scratch, errno);
}

// 16-bit hash (userhash.trn) and 16-bit chain words at 628/630 to the
// current form. The records are converted first: a run cut short is simply
// repeated, since a converted record no longer has a zero `next` where its
// 16-bit link is not zero.
void convert_hash16() {
    int64_t oldlen = path_size(USERHASH_OLD16);
    if (oldlen <= 0 || oldlen <= path_size(USERHASH_FILE)) return;
    trace(T_LOG, "user", "converting format userhash.trn->userh2.trn");
    {
        SharedFile in(USERS_FILE, "srb");
        SharedFile out(USERS_CONV_TMP, "swb");
        if (!in || !out) return;
        user_t u;
        while (std::fread(&u, USER_RECSIZE, 1, in.get()) == 1) {
            if (u.next == 0) {
                u.next = u.oldnext;
                u.recno = u.oldrecno;
            }
            if (std::fwrite(&u, USER_RECSIZE, 1, out.get()) != 1) {
                trace(T_SERIOUS, "user", "write %s", USERS_CONV_TMP);
                return;
            }
        }
    }
    {
        SharedFile in(USERHASH_OLD16, "srb");
        SharedFile out(USERHASH_REORG_TMP, "swb");
        if (!in || !out) return;
        uint8_t b[2];
        while (std::fread(b, 2, 1, in.get()) == 1) {
            uint8_t w[4] = {b[0], b[1], 0, 0};
            if (std::fwrite(w, 4, 1, out.get()) != 1) {
                trace(T_SERIOUS, "user", "write %s", USERHASH_REORG_TMP);
                return;
            }
        }
    }
    replace_file(USERS_CONV_TMP, USERS_FILE);
    replace_file(USERHASH_REORG_TMP, USERHASH_FILE);
}

// A string of the 512-byte record, copied up to its NUL or the end of its field.
struct oldstr_t { uint16_t newoff; uint16_t newwidth; uint16_t oldoff; uint16_t oldwidth; };
// A number of the 512-byte record, copied byte for byte.
struct oldnum_t { uint16_t newoff; uint16_t oldoff; uint16_t size; };

#define OS(f, off, w) oldstr_t{offsetof(user_t, f), sizeof(user_t::f), off, w}
#define ON(f, off) oldnum_t{offsetof(user_t, f), off, sizeof(user_t::f)}

constexpr oldstr_t old_strings[] = {
    OS(call, 0, 7), OS(name, 7, 15), OS(prompt, 47, 21), OS(speech, 68, 4),
    OS(password, 72, 40), OS(reject, 112, 80), OS(command, 192, 21), OS(ttypw, 287, 9),
    OS(via, 306, 10), OS(ufwd, 324, 40), OS(newcall, 366, 7),
};
constexpr uint16_t OLD_MYBBS = 378, OLD_MYBBS_WIDTH = 40;
constexpr uint16_t OLD_MYBBS2 = 22, OLD_MYBBS2_WIDTH = 25;  // used when the one at 378 is empty

constexpr oldnum_t old_numbers[] = {
    ON(helplevel, 213), ON(lines, 215), ON(nopurge, 217), ON(nameset, 218),
    ON(lastlogin, 219), ON(lastcheck, 223), ON(lastquit, 227), ON(sent, 231),
    ON(received, 235), ON(read, 239), ON(logins, 243), ON(mybbsok, 247), ON(opts, 248),
    ON(lf, 280), ON(res519, 282), ON(mybbstime, 283), ON(loadtime, 296), ON(quotaused, 300),
    ON(status, 304), ON(readlock, 316), ON(pwline, 317), ON(echo, 318), ON(fdelay, 319),
    ON(fhold, 321), ON(rlimit, 323), ON(loginpwtype, 364), ON(sfpwtype, 365), ON(paclen, 373),
    ON(dirformat, 375), ON(binmode, 376), ON(res433, 377), ON(away, 418), ON(recno, 500),
    ON(next, 504),
};

#undef OS
#undef ON

void copyoldstr(char* dst, uint16_t dstwidth, const uint8_t* src, uint16_t srcwidth) {
    size_t n = strnlen(reinterpret_cast<const char*>(src), srcwidth);
    if (n > size_t(dstwidth - 1)) n = dstwidth - 1;
    std::memcpy(dst, src, n);
}

void convert_old512(const uint8_t* old, user_t& u) {
    std::memset(&u, 0, sizeof u);
    char* base = reinterpret_cast<char*>(&u);
    for (const auto& f : old_strings) copyoldstr(base + f.newoff, f.newwidth, old + f.oldoff, f.oldwidth);
    if (old[OLD_MYBBS]) copyoldstr(u.mybbs, sizeof u.mybbs, old + OLD_MYBBS, OLD_MYBBS_WIDTH);
    else copyoldstr(u.mybbs, sizeof u.mybbs, old + OLD_MYBBS2, OLD_MYBBS2_WIDTH);
    for (const auto& f : old_numbers) std::memcpy(base + f.newoff, old + f.oldoff, f.size);
    setstr(u.qth, "?");
    setstr(u.zip, "?");
}

// Holds the named lock "purgereorg" for a rebuild of the user files. A
// caller that holds it already (a purge or reorganisation that opened the
// user files) goes on under its own hold instead of waiting for itself.
// held() is false when the caller cannot wait (outside a task, or its waits
// are locked) and the lock is someone else's.
class PurgeReorgHold {
public:
    PurgeReorgHold() {
        if (lock_mine("purgereorg")) {
            held_ = true;
            return;
        }
        while (!lock_set("purgereorg"))
            if (wdelay(100)) return;
        held_ = taken_ = true;
    }
    ~PurgeReorgHold() {
        if (taken_) lock_clr("purgereorg");
    }
    PurgeReorgHold(const PurgeReorgHold&) = delete;
    PurgeReorgHold& operator=(const PurgeReorgHold&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false, taken_ = false;
};

// Converts users.trn (512-byte records) into users4.trn and rebuilds. On a
// new installation (no users.trn) this yields users4.trn with record 0 only.
void usersfile_newformat() {
    lastfunc("usersfile_newformat");
    {
        SharedFile in(USERS_OLD512, "srb");
        SharedFile out(USERS_CONV_TMP, "swb");
        if (in && out) {
            trace(T_SERIOUS, "usersfile_newformat", "start converting");
            uint8_t old[USER_OLD_RECSIZE];
            user_t u;
            long count = 0;
            while (std::fread(old, USER_OLD_RECSIZE, 1, in.get()) == 1) {
                convert_old512(old, u);
                if (std::fwrite(&u, USER_RECSIZE, 1, out.get()) != 1) break;
                count++;
            }
            trace(T_SERIOUS, "usersfile_newformat", "%ld users converted", count);
        }
    }
    if (s_rename(USERS_CONV_TMP, USERS_FILE) != 0) s_remove(USERS_CONV_TMP);
    PurgeReorgHold hold;
    if (!hold.held()) {
        trace(T_SERIOUS, "usersfile_newformat", "purgereorg busy, no rebuild");
        return;
    }
    reorguser(0);
}

// ---------------------------------------------------------------------------
// Rebuild

struct reorgcount_t {
    unsigned long users = 0, errors = 0, deleted = 0;
};

void data_error(reorgcount_t& n, const char* call) {
    if (n.errors < REORG_MAXTRACES) trace(T_LOG, "reorguser", "data error %s", call);
    n.errors++;
}

// True when a limit of the record layout is violated.
bool limits_violated(const user_t& u, int32_t now) {
    for (const auto& f : user_strings)
        if (strnlen(fieldptr(u, f.off), f.width) >= f.width) return true;
    for (const auto& f : user_ranges)
        if (numvalue(u, f) > f.max) return true;
    for (uint16_t off : user_times)
        if (timevalue(u, off) > now) return true;
    return false;
}

// Zeroes every string field behind its terminator and the reserved bytes.
void clean_record(user_t& u) {
    for (const auto& f : user_strings) {
        char* p = fieldptr(u, f.off);
        size_t n = strnlen(p, f.width);
        if (n == f.width) n = f.width - 1;  // no terminator: cut the text
        std::memset(p + n, 0, f.width - n);
    }
    std::memset(u.res540 + 1, 0, sizeof u.res540 - 1);
}

// Checks one old record. Returns false when it is to be dropped.
bool check_record(user_t& u, int purge, int32_t now, int64_t life, reorgcount_t& n) {
    u.res540[0] = 0;
    if (purge && !u.name[0]) {
        if ((!u.mybbsok && u.mybbstime < now - life) || u.mybbstime < now - 2 * life) return false;
    }
    if (int64_t(u.mybbstime) > int64_t(now) + FUTURE_MYBBSTIME) {
        std::memset(u.mybbs, 0, sizeof u.mybbs);
        u.mybbstime = 0;
        n.errors++;
    }
    if (!u.call[0]) {
        n.deleted++;
        return false;
    }
    char call[8] = {};
    std::memcpy(call, u.call, sizeof u.call);
    if (strnlen(u.call, sizeof u.call) > 6 || strnlen(u.ttypw, sizeof u.ttypw) > 8 || !callok(call)) {
        n.errors++;
        return false;
    }
    std::memcpy(u.call, call, sizeof u.call);  // upper-cased by the check
    if (u.mybbs[0]) {
        char mybbs[41] = {};
        std::memcpy(mybbs, u.mybbs, sizeof u.mybbs);
        if (addrtype(mybbs) != 1) {
            std::memset(u.mybbs, 0, sizeof u.mybbs);
            u.mybbsok = 0;
            n.errors++;
        }
    }
    if (limits_violated(u, now)) data_error(n, u.call);
    clean_record(u);
    return true;
}

// A user file that exists but cannot be opened (no right, read-only file
// system): every operation on the database fails until it can be opened
// again; the mailbox itself keeps running.
void open_error(const char* what, const char* name) {
    const int e = errno;
    trace(T_SERIOUS, "us_open", "%s errno=%d %s %s", what, e, name, std::strerror(e));
}

int reorg_open(const char* name, const char* mode) {
    int fd = s_open(name, mode);
    if (fd < 0) trace(T_SERIOUS, "reorguser", "can't open %s", name);
    return fd;
}

// Keeps the current file as .bak and puts the scratch file in its place.
void install_rebuilt(const char* current, const char* bak, const char* scratch) {
    if (::link(current, bak) != 0) s_rename(current, bak);
    replace_file(scratch, current);
}

// True when the stored record there holds what u would write; the load
// time of a copy is no change of the user's data.
bool same_record(const user_t& there, const user_t& u) {
    user_t copy = u;
    copy.loadtime = there.loadtime;
    return std::memcmp(&copy, &there, sizeof copy) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

uint16_t usercrc(const char* call) {
    char upper[8];
    size_t n = 0;
    for (; call[n] && n < sizeof upper - 1; n++) upper[n] = char(toupper(static_cast<unsigned char>(call[n])));
    upper[n] = 0;
    return strcrc(upper);
}

int ucache_get(const char* call, user_t& u) {
    if (!ucache.call[0] || std::strcmp(ucache.call, call) != 0) return 0;
    u = ucache;
    return 1;
}

void ucache_put(const user_t& u) {
    if (!u.call[0]) {  // a deleted record is never served from the cache
        ucache_clear();
        return;
    }
    ucache = u;
    terminate_strings(ucache);
}

void ucache_clear() { std::memset(&ucache, 0, sizeof ucache); }

void us_close() {
    if (userdb.fd >= 0) s_close(userdb.fd);
    if (userdb.hfd >= 0) s_close(userdb.hfd);
    userdb.fd = userdb.hfd = -1;
}

void us_open() {
    if (path_size(USERS_FILE) <= 0) usersfile_newformat();
    bool converted = false;
    if (userdb.fd < 0) {
        convert_hash16();
        converted = true;
        if (path_size(USERS_FILE) > 0) {
            userdb.fd = s_open(USERS_FILE, "sr+b");
            if (userdb.fd < 0) open_error("user open", USERS_FILE);
        } else {
            if (!userdb.firstopen) trace(T_ABORT, "us_open", "users not available");
            s_remove(USERHASH_FILE);
            trace(T_SERIOUS, "us_open", "new users4.trn created");
            int fd = s_open(USERS_FILE, "sw+b");
            if (fd < 0) {
                trace(T_ABORT, "us_open", "can't create");
            } else {
                user_t dummy{};
                user_defaults(USER_DUMMYCALL, dummy);
                writerec(fd, 0, dummy);
                s_close(fd);
            }
            userdb.fd = s_open(USERS_FILE, "sr+b");
        }
    }
    if (userdb.hfd < 0) {
        if (!converted) convert_hash16();
        // An update open would create a missing file, so ask first: only the
        // first open after start-up may create the index.
        int64_t hlen = path_size(USERHASH_FILE);
        if (hlen < 0 && !userdb.firstopen) {
            trace(T_ABORT, "us_open", "hash fopen errno=%d", ENOENT);
        } else {
            userdb.hfd = s_open(USERHASH_FILE, hlen < 0 ? "sw+b" : "sr+b");
            if (userdb.hfd < 0) open_error("hash fopen", USERHASH_FILE);
            else if (userdb.firstopen && hlen <= 0) userdb.hashcreated = true;
        }
    }
    userdb.firstopen = false;
    userdb.available = userdb.fd >= 0 && userdb.hfd >= 0;
}

void userinit() {
    lastfunc("userinit");
    us_open();
    if (userdb.fd < 0) {
        trace(T_ABORT, "userinit", "not open");
        us_close();
        return;
    }
    hashinit(userdb.hfd);
    bool rebuild = userdb.hashcreated && fd_size(userdb.fd) > USER_RECSIZE;
    userdb.hashcreated = false;
    us_close();
    // A new, empty index beside existing records would make every call
    // unknown and create doubles: rebuild the index from the records.
    if (!rebuild) return;
    PurgeReorgHold hold;
    if (hold.held()) {
        trace(T_LOG, "userinit", "userh2.trn missing, rebuilding");
        reorguser(0);
    }
}

void user_defaults(const char* call, user_t& u) {
    lastfunc("user_defaults");
    uint32_t recno = u.recno, next = u.next;
    int32_t loadtime = u.loadtime;
    std::memset(&u, 0, sizeof u);
    char c[7] = {};
    if (normcall(call, c)) setstr(u.call, c);
    setstr(u.prompt, boxparams.defprompt);
    if (u.call[0]) setstr(u.speech, msg_callspeech(u.call));
    setstr(u.command, boxparams.defcmd);
    u.helplevel = boxparams.defhelp;
    u.lines = boxparams.deflines;
    u.lf = boxparams.deflf;
    u.status = boxparams.defstatus;
    u.fbbcheckmode = uint8_t(boxparams.deffbbcheckmode);
    u.fhold = boxparams.defhold;
    u.paclen = uint16_t(boxparams.paclen);
    u.readlock = uint8_t(boxparams.defrea);
    u.httpsurface = DEFHTTPSURFACE;
    const uint32_t defopts[OPT_SETS] = {
        boxparams.defidir, boxparams.defudir, boxparams.defilist, boxparams.defulist,
        boxparams.defiread, boxparams.defuread, boxparams.defcheck, boxparams.defps,
    };
    std::memcpy(u.opts, defopts, sizeof u.opts);
    u.recno = recno;
    u.next = next;
    u.loadtime = loadtime;
    ucache_clear();
}

int newuser(user_t& u, int fd, int hfd) {
    lastfunc("newuser");
    uint16_t h = usercrc(u.call);
    uint32_t head;
    if (hfd < 0 || fd < 0 || !read_slot32(hfd, h, head)) {
        trace(T_SERIOUS, "newuser", "read hash %s", u.call);
        return 0;
    }
    int64_t recno = fd_size(fd) / USER_RECSIZE;
    if (recno < 1) recno = 1;  // record 0 is never a user
    if (recno > int64_t(UINT32_MAX)) {
        trace(T_SERIOUS, "newuser", "write data %s", u.call);
        return 0;
    }
    u.next = head;
    u.recno = uint32_t(recno);
    // The record is written before the slot points at it, so that a crash
    // in between leaves an unreferenced record rather than a dangling slot.
    // A partial record at the end of a damaged file is overwritten.
    if (!writerec(fd, u.recno, u)) {
        trace(T_SERIOUS, "newuser", "write data %s", u.call);
        return 0;
    }
    if (!write_slot32(hfd, h, u.recno)) {
        trace(T_SERIOUS, "newuser", "write hash %s", u.call);
        return 0;
    }
    return 1;
}

uint32_t udrin(const char* call, int fd, int hfd) {
    lastfunc("udrin");
    char c[7];
    if (!normcall(call, c) || fd < 0 || hfd < 0) return 0;
    user_t u;
    int64_t r = chainwalk(c, fd, hfd, u, UDRIN_MAXSTEPS, true, "udrin");
    return r > 0 ? uint32_t(r) : 0;
}

int loaduser(const char* call, user_t& u, int create) {
    lastfunc("loaduser");
    char c[7];
    if (!normcall(call, c)) {
        u.recno = 0;
        return 0;
    }
    if (ucache_get(c, u)) return 1;
    us_open();
    int result = 0;
    if (userdb.fd >= 0 && userdb.hfd >= 0) {
        user_t rec;
        int64_t r = chainwalk(c, userdb.fd, userdb.hfd, rec, LOADUSER_MAXSTEPS, false, "loaduser");
        if (r > 0) {
            u = rec;
            terminate_strings(u);
            result = 1;
        } else if (r == 0 && create) {
            user_defaults(c, u);
            result = newuser(u, userdb.fd, userdb.hfd);
        }
    }
    us_close();
    if (result) {
        u.loadtime = utcnow();
        ucache_put(u);
    } else {
        u.recno = 0;
    }
    return result;
}

void saveuser(const user_t& u) {
    lastfunc("saveuser");
    if (u.recno == 0 || u.loadtime < userdb.lastreorg) return;
    // Loaded in the second the last rebuild ended: before or after its
    // renumbering cannot be told from the time, so the record in the file
    // must still carry this call.
    bool samesecond = u.loadtime == userdb.lastreorg;
    if (samesecond && !u.call[0]) return;
    // A rewrite needs the record file alone; only when it is missing does
    // the full open make (or convert) it first.
    if (userdb.fd < 0 && path_size(USERS_FILE) > 0) userdb.fd = s_open(USERS_FILE, "sr+b");
    else us_open();
    user_t there;
    // Only an existing record is rewritten; a record number beyond the end
    // of the file does not extend it.
    bool ok = userdb.fd >= 0 && readrec(userdb.fd, u.recno, there) &&
              (!samesecond || std::strncmp(there.call, u.call, sizeof u.call) == 0);
    if (ok && !same_record(there, u)) writerec(userdb.fd, u.recno, u);
    us_close();
    if (ok) ucache_put(u);
}

void reorguser(int purge) {
    lastfunc("reorguser");
    trace(T_LOG, "reorg", "userlist");
    s_remove(USERS_BAK);
    s_remove(USERHASH_BAK);
    s_remove(USERS_REORG_TMP);
    s_remove(USERHASH_REORG_TMP);
    int in = s_open(USERS_FILE, "lrb");
    if (in < 0) {
        trace(T_SERIOUS, "reorguser", "can't open %s", USERS_FILE);
        return;
    }
    if (lowspace(uint32_t(std::min<int64_t>(fd_size(in), UINT32_MAX)))) {
        s_close(in);
        trace(T_SERIOUS, "reorguser", "disk full");
        return;
    }
    int64_t days = 2 * int64_t(boxparams.userlife);
    if (days < 180) days = 180;
    const int64_t life = days * DAY;
    int out = reorg_open(USERS_REORG_TMP, "lw+b");
    int hout = reorg_open(USERHASH_REORG_TMP, "lw+b");
    if (out < 0 || hout < 0) {
        s_close(in);
        if (out >= 0) s_close(out);
        if (hout >= 0) s_close(hout);
        return;
    }
    // Leftovers of a scratch file that could not be deleted must not stay.
    if (ftruncate(out, 0) != 0 || ftruncate(hout, 0) != 0)
        trace(T_SERIOUS, "reorguser", "truncate errno=%d", errno);
    hashinit(hout);
    user_t u{};
    readrec(in, 0, u);
    user_defaults(USER_DUMMYCALL, u);
    writerec(out, 0, u);

    const int32_t now = utcnow();
    reorgcount_t n;
    for (uint32_t r = 1;; r++) {
        waitfor(WF_YIELD);
        if (!readrec(in, r, u)) break;
        if (!check_record(u, purge, now, life, n)) continue;
        if (udrin(u.call, out, hout)) {
            trace(T_LOG, "reorguser", "double %s", u.call);
            n.errors++;
        } else {
            newuser(u, out, hout);
        }
        n.users++;
        if (n.users % REORG_PROGRESS == 0) {
            char progress[40];
            tarn::fmt_text(progress, sizeof progress, "%lu:%s", n.users, u.call);
            trace(T_REPORT, "reorguser", "%s", progress);
            setactivity(progress);
        }
    }
    trace(T_LOG, "reorguser", "%lu user, %lu errors, %lu deleted", n.users, n.errors, n.deleted);
    s_close(in);
    s_close(out);
    s_close(hout);
    install_rebuilt(USERS_FILE, USERS_BAK, USERS_REORG_TMP);
    install_rebuilt(USERHASH_FILE, USERHASH_BAK, USERHASH_REORG_TMP);
    ucache_clear();
    userdb.lastreorg = utcnow();
}

void userdb_reset() {
    us_close();
    ucache_clear();
    std::memset(&otheruser, 0, sizeof otheruser);
    userdb = userdb_state_t{};
}

// ---------------------------------------------------------------------------
// Lookups on another call's record

namespace {

// Loads the record of a valid call into otheruser (creating it when new).
bool loadother(const char* call) {
    if (!call) return false;
    char c[8] = {};
    size_t n = strnlen(call, 7);
    if (n > 6) return false;
    std::memcpy(c, call, n);
    if (!callok(c)) return false;
    return loaduser(c, otheruser, 1) == 1;
}

// Stores a learnt text into a field unless the user set it.
template <size_t N>
void setlearnt(const char* call, const char* text, char (user_t::*field)[N], uint8_t user_t::*setflag, size_t maxlen) {
    if (!text || !text[0] || !loadother(call)) return;
    char (&f)[N] = otheruser.*field;
    if (f[0] && (setflag == nullptr || otheruser.*setflag)) return;
    setstr(f, text, maxlen);
    saveuser(otheruser);
}

}  // namespace

void user_ttypw(const char* call, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    if (!loadother(call) || (otheruser.status & STATUS_NOLOGIN)) return;
    copystr(buffer, size, otheruser.ttypw);
}

int user_nopurge(const char* call) { return loadother(call) ? otheruser.nopurge : 0; }

int user_fwddelay(const char* call) {
    if (!loadother(call)) return 0;
    const taskstate_t* s = curstate();
    int delay = 0;
    bool bulletin = s && s->mailflags[0] == 'B';
    if (bulletin && !s->sysop) delay += 60 * otheruser.fhold;
    if (!s || s->fwdmode == FWDMODE_USER) delay += otheruser.fdelay;
    return delay;
}

const char* user_ufwd(const char* call) { return loadother(call) ? otheruser.ufwd : ""; }

int32_t user_mybbstime(const char* call) { return loadother(call) ? otheruser.mybbstime : 0; }

int user_readlock(const char* call) { return loadother(call) ? otheruser.readlock : 0; }

void user_countreceived(const char* call) {
    if (!loadother(call)) return;
    otheruser.received++;
    saveuser(otheruser);
}

void user_countsent(const char* call) {
    if (!loadother(call)) return;
    otheruser.sent++;
    saveuser(otheruser);
}

int user_mybbs(const char* call, char* buffer, size_t size, int mode) {
    if (!loadother(call)) return 0;
    if (!buffer || size == 0) return otheruser.mybbsok;
    if (!buffer[0]) {
        copystr(buffer, size, otheruser.mybbs);
        return otheruser.mybbsok;
    }
    bool set = (mode == 1 && !otheruser.mybbs[0]) || (mode == 2 && (!otheruser.mybbs[0] || !otheruser.mybbsok));
    if (set) {
        if (strnlen(buffer, size) >= sizeof otheruser.mybbs) {
            char part[10];
            atcall(buffer, part);
            setstr(otheruser.mybbs, part);
        } else {
            setstr(otheruser.mybbs, buffer);
        }
        otheruser.mybbsok = 0;
        otheruser.mybbstime = utcnow();
        saveuser(otheruser);
    }
    return otheruser.mybbsok;
}

void user_setname(const char* call, const char* name) { setlearnt(call, name, &user_t::name, &user_t::nameset, 14); }
void user_setqth(const char* call, const char* text) { setlearnt(call, text, &user_t::qth, &user_t::qthset, 30); }
void user_setzip(const char* call, const char* text) { setlearnt(call, text, &user_t::zip, &user_t::zipset, 8); }

const char* user_namefmt(const char* call, int flag) {
    static char text[24];
    text[0] = 0;
    if (loadother(call) && otheruser.name[0])
        tarn::fmt_text(text, sizeof text, flag ? "(%s) " : "%s ", otheruser.name);
    return text;
}

int user_homebox(const char* call, int32_t* lastlogin) {
    if (lastlogin) *lastlogin = 0;
    if (!loadother(call) || !otheruser.mybbsok) return 0;
    if (lastlogin) *lastlogin = otheruser.lastlogin;
    char part[10];
    atcall(otheruser.mybbs, part);
    return std::strcmp(part, boxparams.boxcall) == 0;
}

int get_newcall(const char* call, char* out) {
    lastfunc("get_newcall");
    if (!call || !out) return 0;
    char start[8];
    tarn::fmt_text(start, sizeof start, "%.6s", call);
    ascii_upcase(start);
    std::strcpy(out, start);
    if (std::strlen(call) > 6) return 0;
    int replaced = 0;
    user_t u;
    for (int i = 0; i < NEWCALL_MAXHOPS; i++) {
        char probe[8];
        std::strcpy(probe, out);
        if (!callok(probe) || !loaduser(probe, u, 1) || !u.newcall[0]) break;
        tarn::fmt_text(out, sizeof u.newcall, "%.6s", u.newcall);
        replaced++;
        if (std::strcmp(out, start) == 0) {
            trace(T_SERIOUS, "get_newcall", "loop %s", start);
            return 0;
        }
    }
    if (replaced > 0 && replaced < NEWCALL_MAXHOPS) return 1;
    std::strcpy(out, start);
    return 0;
}

}  // namespace tarn
