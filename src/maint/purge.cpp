// The purge of one directory, the full purge task and its notices.
#include "maint/purge.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "maint/userdirs.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "store/mailpolicy.h"
#include "util/textscan.h"
#include "users/userdb.h"

namespace tarn {

purge_hooks_t purge_hooks;
uint32_t repaircount = 0;

void repair_raise() { repaircount++; }

namespace {

constexpr int32_t DAY = 86400;
constexpr const char* CHECK_FILE = "check.trn";
constexpr const char* TMPBOARD_PREFIX = "TMP/";
constexpr int CHECK_BOARD = 15, CHECK_BOARD_LEN = 8;   // board field of a check-list record
constexpr int NOTICE_TITLE = 30;
constexpr int NOTICE_LOGTITLE = 22;
constexpr int NOTICE_DATEFORMAT = 10;
constexpr int CPUTIME_FORMAT = 3;
constexpr int COPY_ATTEMPTS = 3;        // rewrites of an index that others keep changing
constexpr unsigned HELD_WAIT_MS = 100;   // between two looks at a held index
constexpr size_t RECORDS_FIRST = 256;

void fault(const char* point) {
    if (purge_hooks.fault) purge_hooks.fault(point);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A file name of a record is 7 bytes that can only name a file in its own
// directory: no blank or control byte, no '.', '/' or '\'.
bool sound_name(const char* rec) {
    for (int i = 0; i < IREC_FNAME_LEN; i++) {
        unsigned char c = static_cast<unsigned char>(rec[IREC_FNAME + i]);
        if (c <= ' ' || c == '.' || c == '/' || c == '\\' || c == 0x7F) return false;
    }
    return true;
}

bool sound_record(const char* rec) {
    return rec[IREC_TILDE] == IREC_TILDE_MARK && rec[IREC_DASH] == IREC_DASH_MARK && sound_name(rec);
}

// The type of a record: its flag, or for the older form without the flag
// field 'P' or 'B' by its destination, as the store reads it.
char record_type(const char* rec) {
    if (rec[IREC_BAR] == IREC_BAR_MARK) return rec[IREC_FLAGS + FLAG_TYPE];
    char dest[IREC_DIRNAME_LEN + 1];
    std::memcpy(dest, rec + IREC_DIRNAME, IREC_DIRNAME_LEN);
    dest[IREC_DIRNAME_LEN] = 0;
    cut_blank(dest);
    return dest[0] && std::strlen(dest) <= 6 && callok(dest) ? TYPE_PERSONAL : TYPE_BULLETIN;
}

int record_life(const char* rec) {
    char digits[IREC_LIFE_LEN + 1];
    std::memcpy(digits, rec + IREC_LIFE, IREC_LIFE_LEN);
    digits[IREC_LIFE_LEN] = 0;
    return int(std::strtol(digits, nullptr, 10));
}

int32_t record_arrival(const char* rec) {
    char name[IREC_FNAME_LEN + 1];
    std::memcpy(name, rec + IREC_FNAME, IREC_FNAME_LEN);
    name[IREC_FNAME_LEN] = 0;
    return sound_name(rec) ? f2time(name) : 0;
}

// The due records of one directory, kept from the copy until the new index
// is in place: slots of one record and a NUL in one task-memory block.
class RecordList {
public:
    static constexpr size_t SLOT = IREC_LEN + 1;
    RecordList() = default;
    ~RecordList() {
        if (block_) t_free(block_);
    }
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    bool add(const char* rec) {
        if (count_ == slots_) {
            size_t grow = slots_ ? slots_ * 2 : RECORDS_FIRST;
            char* b = static_cast<char*>(block_ ? t_realloc(block_, grow * SLOT) : t_malloc(grow * SLOT, "purg"));
            if (!b) return false;
            block_ = b;
            slots_ = grow;
        }
        std::memcpy(block_ + count_ * SLOT, rec, IREC_LEN);
        block_[count_ * SLOT + IREC_LEN] = 0;
        count_++;
        return true;
    }
    size_t size() const { return count_; }
    const char* operator[](size_t i) const { return block_ + i * SLOT; }

private:
    char* block_ = nullptr;
    size_t count_ = 0, slots_ = 0;
};

// The directory's semaphore, the one every rebuild and append takes; given
// back on every way out, a kill included.
class DirSema {
public:
    DirSema() = default;
    ~DirSema() { release(); }
    DirSema(const DirSema&) = delete;
    DirSema& operator=(const DirSema&) = delete;
    // False when another task holds it.
    bool take(const char* name) {
        if (sema_state(name) != 0) return false;
        index_ = sema_set(name, MODE_LWR);
        return index_ >= 0;
    }
    void release() {
        if (index_ >= 0) s_clr(index_, MODE_LWR);
        index_ = -1;
    }

private:
    int index_ = -1;
};

struct DirHandle {
    DIR* d;
    explicit DirHandle(const std::string& path) : d(::opendir(path.c_str())) {}
    ~DirHandle() {
        if (d) ::closedir(d);
    }
};

// The notice file of a full purge: one import file in "temp" that collects
// the expired-unread notices of the whole run. Only the purge task that
// opened it writes into it.
class NoticeFile {
public:
    NoticeFile() = default;
    // A file that was never finished (the purge could not run) goes again.
    ~NoticeFile() {
        if (!f_) return;
        forget();
        s_remove(path_);
    }
    NoticeFile(const NoticeFile&) = delete;
    NoticeFile& operator=(const NoticeFile&) = delete;

    void open() {
        std::snprintf(path_, sizeof path_, "temp/%s.imp", time2f(0));
        ascii_lowcase(path_);
        f_ = s_fopen(path_, "lwt");
        if (!f_) {
            int e = errno;
            trace(T_SERIOUS, "mbpurge", "fopen %s errno=%d %s", path_, e, std::strerror(e));
            return;
        }
        s_fsetopt(f_, SOPT_DELETE_ON_KILL);   // a killed purge sends no half notices
        owner_ = t_id();
        active = this;
    }
    // The notice file of the current task, or null.
    static NoticeFile* current() { return active && active->owner_ == t_id() ? active : nullptr; }
    void write(const char* text) {
        std::fputs(text, f_);
        count_++;
    }
    // Ends the file and hands it on; an empty one is deleted.
    void finish() {
        if (!f_) return;
        bool any = count_ > 0;
        if (any) std::fputs("\nimpdel\n", f_);
        forget();
        if (!any) {
            s_remove(path_);
        } else if (purge_hooks.notices) {
            purge_hooks.notices(path_);
        } else {
            trace(T_LOG, "mbpurge", "notices left in %s", path_);
        }
    }

private:
    void forget() {
        if (active == this) active = nullptr;
        if (f_) s_fclose(f_);
        f_ = nullptr;
    }
    static inline NoticeFile* active = nullptr;
    FILE* f_ = nullptr;
    char path_[40] = "";
    int owner_ = -1;
    int count_ = 0;
};

// ";" and control characters of a value in a generated mail become blanks,
// so that no value can add a command line to the import.
std::string mail_value(const char* value) {
    std::string out = value ? value : "";
    for (char& c : out)
        if (c == ';' || static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    return out;
}

// The expired-unread notice of a personal mail, when an automatic reply
// may go to its sender.
void write_notice(NoticeFile& notices, const char* record) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    char rec[IREC_LEN + 1];
    std::memcpy(rec, record, IREC_LEN);
    rec[IREC_LEN] = 0;
    int32_t arrival = parse_indexline(rec);
    if (!autoreply_ok()) return;
    std::string sender = mail_value(ts->sender), dest = mail_value(ts->dest);
    std::string at = mail_value(ts->atbbs), title = mail_value(ts->subject);
    char line[200];
    tarn::fmt_text(line, sizeof line, "%-6s > %-6s @%-6s %.22s", sender.c_str(), dest.c_str(), at.c_str(),
                   title.c_str());
    tracelog(PURGE_NOTICE_LOG, line);
    char head[200], text[300];
    tarn::fmt_text(head, sizeof head, "\nSP %s < %s\nNot read: %.30s", sender.c_str(), boxparams.boxcall,
                   title.c_str());
    tarn::fmt_text(text, sizeof text, "Your mail to %s @ %s received %s\nhas expired unread.", dest.c_str(),
                   at.c_str(), timestr(arrival, NOTICE_DATEFORMAT));
    std::string notice = std::string(head) + "\n" + text + "\nnnnn\n";
    notices.write(notice.c_str());
}

// Voids the check-list record of a purged bulletin (byte 7 blank), when
// the record belongs to this directory.
void void_checkrecord(const char* fname, const char* dirname) {
    SharedFile check(CHECK_FILE, "sr+b");
    if (!check) return;
    char name[IREC_FNAME_LEN + 1];
    std::memcpy(name, fname, IREC_FNAME_LEN);
    name[IREC_FNAME_LEN] = 0;
    bool found = false;
    seek_fname(check.get(), name, found, false);
    if (!found) return;
    long at = std::ftell(check.get());
    char rec[IREC_LEN];
    if (std::fread(rec, 1, IREC_LEN, check.get()) != size_t(IREC_LEN)) {
        trace(T_SERIOUS, "purgeboard", "check read");
        return;
    }
    rec[IREC_OPEN] = ' ';
    char board[CHECK_BOARD_LEN + 1];
    std::memcpy(board, rec + CHECK_BOARD, CHECK_BOARD_LEN);
    board[CHECK_BOARD_LEN] = 0;
    cut_blank(board);
    if (!board[0] || !std::strstr(dirname, board)) return;
    if (std::fseek(check.get(), at, SEEK_SET) == 0) std::fwrite(rec, 1, IREC_LEN, check.get());
}

// One directory being purged.
struct purgedir_t {
    char name[BOARD_PATH_MAX + 8];   // board path or call, upper case
    bool user;                       // a user's directory
    char dirpath[96];
    char listpath[112];
    char scratch[112];
    int32_t now;
};

enum class Scan { clean, due, damaged };

// First pass: counts the records and finds out whether any is due.
Scan count_records(FILE* index, const purgedir_t& d, purge_counters_t& c) {
    char rec[IREC_LEN];
    bool due = false;
    for (;;) {
        size_t n = std::fread(rec, 1, IREC_LEN, index);
        if (n == 0) break;
        c.all++;
        if (n != size_t(IREC_LEN) || !sound_record(rec)) return Scan::damaged;
        if (purge_due(rec, d.now) != DUE_NOT) due = true;
        waitfor(WF_YIELD);
    }
    return due ? Scan::due : Scan::clean;
}

// Second pass: the records that stay go to out, the due ones to due.
// False on a write or memory failure.
bool copy_records(FILE* index, FILE* out, const purgedir_t& d, RecordList& due, long& kept) {
    std::rewind(index);
    char rec[IREC_LEN];
    kept = 0;
    while (std::fread(rec, 1, IREC_LEN, index) == size_t(IREC_LEN)) {
        if (purge_due(rec, d.now) != DUE_NOT) {
            if (!due.add(rec)) return false;
        } else {
            if (std::fwrite(rec, 1, IREC_LEN, out) != size_t(IREC_LEN)) return false;
            kept++;
        }
        fault("copied");
        waitfor(WF_YIELD);
    }
    return std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fileno(out)) == 0;
}

// Modification time of a file in nanoseconds, 0 when it is missing.
int64_t mtime_ns(const char* path) {
    struct stat st;
    if (::stat(fsname(path).c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Waits until no task holds either file, so that the rename that follows
// happens without a switch in between.
void wait_unheld(const char* a, const char* b) {
    while (sema_state(a) != 0 || sema_state(b) != 0)
        if (wdelay(HELD_WAIT_MS)) break;
}

// The records are out of the index: delete their message files, write the
// notices and void the check-list entries.
void remove_due(const purgedir_t& d, const RecordList& due, purge_counters_t& c) {
    NoticeFile* notices = d.user ? NoticeFile::current() : nullptr;
    for (size_t i = 0; i < due.size(); i++) {
        const char* rec = due[i];
        int kind = purge_due(rec, d.now);
        if (kind == DUE_LT) c.lt++;
        else c.era++;
        if (kind == DUE_LT && notices && rec[IREC_READ] != IREC_READ_MARK) write_notice(*notices, rec);
        char file[sizeof d.dirpath + IREC_FNAME_LEN + 2];
        std::snprintf(file, sizeof file, "%s/%.7s", d.dirpath, rec + IREC_FNAME);
        ascii_lowcase(file);
        if (xunlink(file) != 0 && errno != ENOENT) trace(T_LOG, "purgeboard", "unlink %s", file);
        if (!d.user) void_checkrecord(rec + IREC_FNAME, d.name);
        fault("deleted");
        waitfor(WF_YIELD);
    }
}

// Closes the index stream it points to when the scope ends.
struct IndexGuard {
    FILE*& f;
    ~IndexGuard() { close(); }
    void close() {
        if (f) s_fclose(f);
        f = nullptr;
    }
};

// Rewrites the index of the directory without its due records: copies the
// records to keep into a scratch file, renames it over the index unless the
// index changed meanwhile (then copies again), then removes the due files.
// index is open for reading; it is closed (or reopened for another attempt)
// here.
void rewrite_index(FILE*& index, purgedir_t& d, purge_counters_t& c) {
    IndexGuard guard{index};
    for (int attempt = 0; attempt < COPY_ATTEMPTS; attempt++) {
        const int64_t stamp = mtime_ns(d.listpath);
        RecordList due;
        long kept = 0;
        {
            SharedFile out(d.scratch, "swb");
            if (!out) {
                int e = errno;
                trace(T_SERIOUS, "purgeboard", "fopen %s errno=%d %s", d.scratch, e, std::strerror(e));
                return;
            }
            s_fsetopt(out.get(), SOPT_DELETE_ON_KILL);
            if (!copy_records(index, out.get(), d, due, kept)) {
                int e = errno;
                out.close();
                trace(T_SERIOUS, "purgeboard", "write %s errno=%d %s", d.scratch, e, std::strerror(e));
                s_remove(d.scratch);
                return;
            }
        }
        fault("synced");
        guard.close();
        wait_unheld(d.scratch, d.listpath);
        if (mtime_ns(d.listpath) != stamp) {
            // A flag was patched into the index meanwhile: copy it again.
            trace(T_REPORT, "purgeboard", "%s changed", d.listpath);
            s_remove(d.scratch);
            index = s_fopen(d.listpath, "srb");
            if (!index) return;
            continue;
        }
        if (s_rename(d.scratch, d.listpath) != 0) {
            trace(T_SERIOUS, "purgeboard", "rename %s", d.scratch);
            s_remove(d.scratch);
            return;
        }
        fault("renamed");
        if (kept == 0 && s_remove(d.listpath) != 0) trace(T_LOG, "purgeboard", "unlink %s", d.listpath);
        remove_due(d, due, c);
        return;
    }
    trace(T_LOG, "purgeboard", "%s busy", d.listpath);
}

bool setup_dir(const char* name, purgedir_t& d) {
    std::snprintf(d.name, sizeof d.name, "%s", name);
    ascii_upcase(d.name);
    char call[sizeof d.name];
    std::memcpy(call, d.name, sizeof call);
    d.user = std::strlen(call) <= size_t(PURGE_USERNAME_MAX) && callok(call);
    const char* root = d.user ? boxparams.userpath : boxparams.infopath;
    int n = std::snprintf(d.dirpath, sizeof d.dirpath, "%s/%s", root, d.name);
    if (n < 0 || size_t(n) >= sizeof d.dirpath) return false;
    ascii_lowcase(d.dirpath + std::strlen(root));
    std::snprintf(d.listpath, sizeof d.listpath, "%s/%s", d.dirpath, INDEX_FILE);
    std::snprintf(d.scratch, sizeof d.scratch, "%s/%s", d.dirpath, INDEX_SCRATCH);
    d.now = utcnow();
    return true;
}

void purge_bulletins(purge_counters_t& c) {
    trace(T_LOG, "mbpurge", "bulletins");
    for (int i = 1; i <= board_count();) {
        char path[BOARD_PATH_MAX + 1];
        std::snprintf(path, sizeof path, "%s", board_entry(i)->path);
        // A removed temporary board moved the next one into its place.
        if (purgeboard(path, c) != PURGED_TMPBOARD) i++;
        if (c.lt > PURGE_LT_LIMIT) {
            trace(T_SERIOUS, "mbpurge", "%u lt aborting", unsigned(c.lt));
            break;
        }
    }
    trace(T_LOG, "mbpurge", "%u era, %u lt, %u all", unsigned(c.era), unsigned(c.lt), unsigned(c.all));
}

void purge_users(purge_counters_t& c) {
    trace(T_LOG, "mbpurge", "users");
    if (taskstate_t* ts = curstate()) ts->usermail = 1;
    c = purge_counters_t{};
    DirNames names = userdirs(USERDIRS_NOLIMIT, "mbpurge");
    for (size_t k = names.size(); k-- > 0;) purgeboard(names[k], c);
    trace(T_LOG, "mbpurge", "%u era, %u lt, %u all", unsigned(c.era), unsigned(c.lt), unsigned(c.all));
}

void purgecheck_task(char*) {
    lastfunc("purgecheck");
    if (purge_hooks.purgecheck) purge_hooks.purgecheck();
}

void start_repair() {
    if (!purge_hooks.reorg) {
        trace(T_LOG, "mbpurge", "%u repairs, no reorganisation", unsigned(repaircount));
        return;
    }
    newtask(TF_MAILBOX | TF_BACKGROUND, 0, purge_hooks.reorg, "");
}

// Holds "purgereorg" for the scope; a kill gives it back with the task.
struct PurgeLock {
    bool held = false;
    void take() {
        while (!lock_set(PURGE_LOCK)) {
            setactivity("wait purgereorg");
            if (wdelay(PURGE_LOCKWAIT_MS)) return;
        }
        held = true;
    }
    void release() {
        if (held) lock_clr(PURGE_LOCK);
        held = false;
    }
    ~PurgeLock() { release(); }
};

}  // namespace

int purge_due(const char* rec, int32_t now) {
    const int32_t age = now - record_arrival(rec);
    const int life = record_life(rec);
    const int64_t remaining = life == LIFETIME_UNLIMITED ? LIFETIME_UNLIMITED : life - floor_div(age, DAY);
    const bool bulletin = record_type(rec) == TYPE_BULLETIN;
    const bool expired = remaining <= 0 && (!bulletin || !(boxparams.nopurge & NOPURGE_BULLETINS));
    const char mark = rec[IREC_MARK];
    const bool erased = mark != IREC_VISIBLE_MARK && !(mark == ERASE_REMOTE_FOREIGN && boxparams.remerase == REMERASE_KEEP_X);
    const bool held_too_long = rec[IREC_BAR] == IREC_BAR_MARK && !bulletin && rec[IREC_FLAGS + FLAG_HOLD] != FLAG_UNSET &&
                               !(boxparams.nopurge & NOPURGE_USERS) && age > PURGE_HOLDAGE;
    if (!expired && !erased && !held_too_long) return DUE_NOT;
    return remaining <= 0 ? DUE_LT : DUE_ERA;
}

int rmemptydir(const char* dirpath, const char* boardpath) {
    lastfunc("rmemptydir");
    size_t len = std::strlen(dirpath);
    if (len == 0 || len > size_t(PURGE_DIRPATH_MAX) || dirpath[len - 1] == '/') {
        trace(T_SERIOUS, "rmemptydir", "format %s", dirpath);
        return 0;
    }
    const std::string real = fsname(dirpath);
    {
        DirHandle dir(real);
        if (!dir.d) return 0;
        while (const dirent* e = ::readdir(dir.d))
            if (std::strlen(e->d_name) == size_t(IREC_FNAME_LEN)) return 0;   // a message file
    }
    std::string list = std::string(dirpath) + "/" + INDEX_FILE;
    s_remove(list.c_str());
    const bool tmpboard = boardpath && strncasecmp(boardpath, TMPBOARD_PREFIX, std::strlen(TMPBOARD_PREFIX)) == 0;
    if (!tmpboard) {
        ::rmdir(real.c_str());   // other entries (sub-boards) keep it
        return 0;
    }
    if (rmboard(boardpath) != RMBOARD_OK) {
        trace(T_SERIOUS, "rmemptydir", "%s rmboard", boardpath);
        return 0;
    }
    return 1;
}

int purgeboard(const char* name, purge_counters_t& c) {
    lastfunc("purgeboard");
    purgedir_t d;
    if (!setup_dir(name, d)) {
        trace(T_SERIOUS, "purgeboard", "format %s", name);
        return PURGED;
    }
    if (d.user && user_nopurge(d.name)) return PURGE_DISABLED;
    const char* slash = std::strrchr(d.name, '/');
    const char* component = slash ? slash + 1 : d.name;
    DirSema sema;
    if (std::strlen(component) <= size_t(PURGE_SEMANAME_MAX) && !sema.take(component)) return PURGED;
    setactivity(d.name);
    if (FILE* index = s_fopen(d.listpath, "srb")) {
        IndexGuard guard{index};
        switch (count_records(index, d, c)) {
        case Scan::damaged:
            trace(T_SERIOUS, "purgeboard", "corrupt %s", d.listpath);
            guard.close();
            xunlink(d.listpath);
            repair_raise();
            break;
        case Scan::due: rewrite_index(index, d, c); break;
        case Scan::clean: break;
        }
    }
    sema.release();
    return rmemptydir(d.dirpath, d.user ? nullptr : d.name) ? PURGED_TMPBOARD : PURGED;
}

void mbpurge(char*) {
    lastfunc("mbpurge");
    if (boxparams.nopurge & NOPURGE_ALL) return;
    NoticeFile notices;
    if (boxparams.oldumail) notices.open();
    t_setname("Purge");
    PurgeLock lock;
    lock.take();
    if (!lock.held) return;
    taskstate_t* ts = curstate();
    if (ts) {
        ts->job = J_PURGE;
        ts->usermail = 0;
    }
    purge_counters_t c;
    if (!(boxparams.nopurge & NOPURGE_BULLETINS)) purge_bulletins(c);
    if (!(boxparams.nopurge & NOPURGE_USERS)) purge_users(c);
    if (!(boxparams.nopurge & NOPURGE_BULLETINS)) {
        if (purge_hooks.purgecheck) purge_hooks.purgecheck();
        else trace(T_REPORT, "mbpurge", "check list purge not available");
    }
    trace(T_LOG, "mbpurge", "ready, %s sec cputime", durstr(int32_t(current_task ? current_task->cputicks : 0), CPUTIME_FORMAT));
    lock.release();
    notices.finish();
    if (repaircount) start_repair();
}

int purge_start() {
    lastfunc("purge_start");
    return newtask(TF_MAILBOX | TF_BACKGROUND, 0, &mbpurge, "Purge");
}

int purgecheck_start() {
    if (!purge_hooks.purgecheck) {
        trace(T_REPORT, "purge", "check list purge not available");
        return 0;
    }
    return newtask(TF_MAILBOX | TF_BACKGROUND, 0, &purgecheck_task, "P_Check");
}

}  // namespace tarn
