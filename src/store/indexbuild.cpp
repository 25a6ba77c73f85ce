#include "store/indexbuild.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "util/fileutil.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "util/textscan.h"

namespace tarn {

indexbuild_hooks_t indexbuild_hooks;
index_mismatch_t index_mismatches;

namespace {

constexpr size_t DIRSORT_FIRST_SLOTS = 4000;
constexpr int USERDIR_MIN = 4, USERDIR_MAX = 6;
constexpr int SUBJECT_KEEP = 79;

void fault(const char* point) {
    if (indexbuild_hooks.fault) indexbuild_hooks.fault(point);
}

// The directory's semaphore, held in long-write mode for one rebuild or
// append and given back also when the task is killed meanwhile.
class DirLock {
public:
    DirLock() = default;
    ~DirLock() { release(); }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    // Takes the semaphore, sleeping ms between attempts while it is held or
    // while blocked() says so. False when the task cannot wait.
    template <typename Blocked>
    bool take(const char* name, unsigned ms, Blocked blocked) {
        std::snprintf(name_, sizeof name_, "%s", name);
        for (;;) {
            if (sema_state(name_) == 0 && !blocked()) {
                index_ = sema_set(name_, MODE_LWR);
                if (index_ >= 0) return true;
            }
            if (wdelay(ms)) return false;
        }
    }
    void release() {
        if (index_ >= 0) s_clr(index_, MODE_LWR);
        index_ = -1;
    }

private:
    char name_[SEMA_NAMELEN + 1] = "";
    int index_ = -1;
};

// Closes whatever shared stream it points to when the scope ends (also when
// the task is killed in a yield).
struct StreamGuard {
    FILE*& f;
    ~StreamGuard() {
        if (f) s_fclose(f);
    }
};

// Closes a directory stream also when the task is killed in a yield.
struct DirStream {
    DIR* d;
    explicit DirStream(const char* path) : d(opendir(path)) {}
    ~DirStream() { if (d) closedir(d); }
};

bool is_directory_entry(const std::string& dir, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of a mask: everything before its last '/'.
std::string mask_directory(const char* mask) {
    const char* slash = std::strrchr(mask, '/');
    return slash ? std::string(mask, size_t(slash - mask)) : std::string(".");
}

bool scratch_path(const char* listpath, char* out, size_t size) {
    const char* at = std::strstr(listpath, INDEX_FILE);
    if (!at) return false;
    int n = std::snprintf(out, size, "%.*s%s%s", int(at - listpath), listpath, INDEX_SCRATCH, at + std::strlen(INDEX_FILE));
    return n > 0 && size_t(n) < size;
}

long stream_size(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

// Walks the names and the records in step. files gets the number of message
// files; the result tells whether the index matches them.
int check_index(taskstate_t& ts, size_t* files) {
    DirNames names = dirsort(mask_directory(ts.dirmask).c_str(), false);
    *files = names.size();
    if (names.empty()) return 1;
    SharedFile index(ts.listpath, "lrb");
    if (!index) return 0;
    char rec[IREC_LEN + 1];
    bool ok = true, complete = true;
    for (size_t k = 0; k < names.size() && ok; k++) {
        if (std::fread(rec, 1, IREC_LEN, index.get()) != size_t(IREC_LEN)) {
            // No record yet for a file that is being written right now.
            char path[sizeof ts.mailpath];
            ok = mask_replace(ts.dirmask, names[k], path, sizeof path, "dirlist_ok") && sema_state(path) != 0;
            complete = false;
            break;
        }
        rec[IREC_LEN] = 0;
        if (rec[IREC_DASH] != IREC_DASH_MARK || rec[IREC_TILDE] != IREC_TILDE_MARK) ok = false;
        if (ok && boxparams.smoothheader == 0) {
            char field[IREC_DIRNAME_LEN + 1];
            std::memcpy(field, rec + IREC_DIRNAME, IREC_DIRNAME_LEN);
            field[IREC_DIRNAME_LEN] = 0;
            cut_blank(field);
            if (std::strncmp(field, ts.dirname, 6) != 0) ok = false;
        }
        if (ok && strncasecmp(rec + IREC_FNAME, names[k], IREC_FNAME_LEN) != 0) ok = false;
        waitfor(WF_YIELD);
    }
    if (ok && complete) ok = stream_size(index.get()) == long(names.size()) * IREC_LEN;
    if (!ok) trace(T_REPORT, "reorg", "creating %s", ts.listpath);
    return ok ? 1 : 0;
}

bool load_message(taskstate_t& ts, const char* name, bool check, int mode, bool keepcont);

// The message an append is about: its record keeps the task's Cont flag.
struct fresh_t {
    const char* name;
    char cont;
};

constexpr int MISMATCH_DETAILS = 20;   // mails named in the trace per directory

// The file names of an index's records, upper case and sorted.
std::vector<std::string> indexed_names(const char* listpath) {
    std::vector<std::string> names;
    SharedFile index(listpath, "srb");
    if (!index) return names;
    char rec[IREC_LEN];
    while (std::fread(rec, 1, IREC_LEN, index.get()) == size_t(IREC_LEN)) {
        if (rec[IREC_FNAME + IREC_FNAME_LEN] == ' ') continue;   // a void record
        std::string name(rec + IREC_FNAME, IREC_FNAME_LEN);
        for (char& c : name) c = ascii_toupper(c);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reports what a rebuild mends: message files the old index did not list
// and records of the old index whose file is gone.
void report_mismatch(const taskstate_t& ts, const DirNames& files, const std::vector<std::string>& indexed,
                     const char* fresh) {
    size_t unlisted = 0, fileless = 0, i = 0, k = 0;
    auto detail = [&](const char* what, const std::string& name) {
        if (unlisted + fileless <= size_t(MISMATCH_DETAILS)) trace(T_LOG, "reorg", "%s: %s %s", ts.listpath, name.c_str(), what);
    };
    while (i < files.size() || k < indexed.size()) {
        int cmp = i == files.size() ? 1 : k == indexed.size() ? -1 : std::strcmp(files[i], indexed[k].c_str());
        if (cmp < 0 && fresh && strncasecmp(files[i], fresh, IREC_FNAME_LEN) == 0) {
            i++;   // the message being appended
        } else if (cmp < 0) {
            unlisted++;
            detail("has no index record", files[i++]);
        } else if (cmp > 0) {
            fileless++;
            detail("listed, file missing", indexed[k++]);
        } else {
            i++, k++;
        }
    }
    if (unlisted || fileless) {
        trace(T_LOG, "reorg", "%s: %lu mails without index record, %lu records without file", ts.listpath,
              (unsigned long)unlisted, (unsigned long)fileless);
        index_mismatches.unlisted += unlisted;
        index_mismatches.fileless += fileless;
    }
}

// Writes list.$$$ from the message files and renames it over list.trn; the
// caller holds the directory's semaphore. Returns the number of message
// files found.
size_t rebuild_index(taskstate_t& ts, int mode, fresh_t fresh = {nullptr, 0}) {
    char scratch[sizeof ts.listpath];
    if (!std::strstr(ts.dirmask, DIRMASK_ALL)) {
        trace(T_FATAL, "createdirlist", "mask %s", ts.dirmask);
        return 0;
    }
    if (!scratch_path(ts.listpath, scratch, sizeof scratch)) {
        trace(T_FATAL, "createdirlist", "mask %s", ts.listpath);
        return 0;
    }
    DirNames names = dirsort(mask_directory(ts.dirmask).c_str(), false);
    if (filesize(ts.listpath) > 0) report_mismatch(ts, names, indexed_names(ts.listpath), fresh.name);
    if (names.empty()) return 0;
    FILE* out = s_fopen(scratch, "lwb");
    if (!out) {
        trace(T_FATAL, "createdirlist", "error open %s", scratch);
        return names.size();
    }
    s_fsetopt(out, SOPT_DELETE_ON_KILL);   // a killed rebuild leaves no scratch file
    StreamGuard closer{out};
    for (size_t i = 0; i < names.size(); i++) {
        bool is_fresh = fresh.name && strncasecmp(names[i], fresh.name, IREC_FNAME_LEN) == 0;
        if (is_fresh) ts.mailflags[FLAG_CONT] = fresh.cont;
        if (load_message(ts, names[i], false, mode, is_fresh)) std::fwrite(ts.linebuf, 1, IREC_LEN, out);
        fault("written");
        fault("record");
        waitfor(WF_YIELD);
    }
    bool ok = std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fileno(out)) == 0;
    int e = errno;
    long size = std::ftell(out);
    s_fclose(out);
    out = nullptr;
    if (!ok) {
        trace(T_SERIOUS, "createdirlist", "write %s errno=%d %s", scratch, e, std::strerror(e));
        s_remove(scratch);
        return names.size();
    }
    fault("synced");
    if (s_rename(scratch, ts.listpath) != 0) {
        e = errno;
        trace(T_SERIOUS, "createdirlist", "rename %s errno=%d %s", scratch, e, std::strerror(e));
        s_remove(scratch);
        return names.size();
    }
    fault("renamed");
    if (size == 0) s_remove(ts.listpath);
    return names.size();
}

// The BID work of one message: register it, refile it, or report it as a
// duplicate (true: the caller deletes the file).
bool bid_work(taskstate_t& ts, bool check, int mode) {
    if (!ts.bid[0] || !indexbuild_hooks.bidnewfilename) return false;
    if (!check && mode == REBUILD_CHECKED) return false;
    char file[32];
    std::snprintf(file, sizeof file, "%s/%s", ts.dirname, ts.fname);
    ascii_upcase(file);
    const char* known = indexbuild_hooks.bidnewfilename(ts.bid, nullptr);
    if (known && mode == REBUILD_DUPES && !check) return true;
    if (!known) {
        if (indexbuild_hooks.bidrein) indexbuild_hooks.bidrein(ts.bid, file);
    } else {
        indexbuild_hooks.bidnewfilename(ts.bid, file);
    }
    return false;
}

void drop_message(taskstate_t& ts, SharedFile& file) {
    file.close();
    trace(T_SERIOUS, "add_dirlist", "%s>%s $%s", ts.sender, ts.dirname, ts.bid);
    xunlink(ts.mailpath);
}

// The index keeps six characters of the @ address, cut at '.' and '-'.
void cut_atbbs(char* atbbs) {
    atbbs[IREC_ATBBS_LEN] = 0;
    subst1(atbbs, '.', 0);
    subst1(atbbs, '-', 0);
}

// Reads message file name of the current directory into the mail fields,
// does its BID work and builds its record in `linebuf`. False when the file
// is skipped (in use, or not to be opened now) or deleted as unusable.
bool load_message(taskstate_t& ts, const char* name, bool check, int mode, bool keepcont) {
    if (std::strlen(name) != size_t(IREC_FNAME_LEN)) return false;
    if (!mask_replace(ts.dirmask, name, ts.mailpath, sizeof ts.mailpath, "add_dirlist")) return false;
    if (sema_state(ts.mailpath) != 0) {
        trace(T_REPORT, "add_dirlist", "sema_access");
        return false;
    }
    SharedFile file(ts.mailpath, "srt");
    if (!file) {
        // Left for a later rebuild: a file that cannot be opened now is not
        // known to be broken.
        trace(T_LOG, "add_dirlist", "text open %s", ts.mailpath);
        return false;
    }
    std::snprintf(ts.fname, sizeof ts.fname, "%s", name);
    ascii_upcase(ts.fname);
    char storedest[sizeof ts.storedest];
    std::memcpy(storedest, ts.storedest, sizeof storedest);
    const char cont = ts.mailflags[FLAG_CONT];

    char line[MAILFILE_LINEMAX];
    bool complete = mailfile_readline(file.get(), line, sizeof line) >= 0;
    mbsend_parse(complete ? line : "", PARSE_FILE);
    std::memcpy(ts.storedest, storedest, sizeof storedest);
    if (keepcont) ts.mailflags[FLAG_CONT] = cont;

    complete = complete && mailfile_readline(file.get(), line, sizeof line) >= 0;
    ts.erasemark = complete && line[0] == '*' ? line[1] : 0;
    complete = complete && mailfile_readline(file.get(), line, sizeof line) >= 0;
    ts.isread = uint8_t(complete && ts.dest[0] && std::strstr(line, ts.dest) != nullptr);
    complete = complete && mailfile_readline(file.get(), line, sizeof line) >= 0;
    if (!complete || !ts.dest[0] || ts.bytes == 0) {
        drop_message(ts, file);
        return false;
    }
    line[SUBJECT_KEEP] = 0;
    cut_blank(line);
    std::snprintf(ts.subject, sizeof ts.subject, "%.80s", line);
    cut_atbbs(ts.atbbs);
    if (bid_work(ts, check, mode)) {
        drop_message(ts, file);
        return false;
    }
    file.close();
    indexline_make(ts, ts.linebuf);
    return true;
}

// A newly stored bulletin also goes to the check list.
void new_bulletin(const taskstate_t& ts, bool check, uint32_t number) {
    if (check && !ts.usermail && indexbuild_hooks.checklist_add) indexbuild_hooks.checklist_add(ts.linebuf, number);
}

}  // namespace

DirNames::~DirNames() {
    if (block_) t_free(block_);
}

bool DirNames::add(const char* name) {
    if (count_ == slots_) {
        size_t grow = slots_ ? slots_ * 2 : DIRSORT_FIRST_SLOTS;
        char* b = static_cast<char*>(block_ ? t_realloc(block_, grow * DIRSORT_SLOT) : t_malloc(grow * DIRSORT_SLOT, "dsrt"));
        if (!b) return false;
        block_ = b;
        slots_ = grow;
    }
    char* slot = block_ + count_ * DIRSORT_SLOT;
    std::memset(slot, 0, DIRSORT_SLOT);
    for (int i = 0; i < DIRSORT_SLOT - 1 && name[i]; i++) slot[i] = ascii_toupper(name[i]);
    count_++;
    return true;
}

void DirNames::sort() {
    if (count_ > 1)
        std::qsort(block_, count_, DIRSORT_SLOT, [](const void* a, const void* b) {
            return std::memcmp(a, b, DIRSORT_SLOT);
        });
}

bool mask_replace(const char* mask, const char* name, char* dest, size_t size, const char* who) {
    const char* at = std::strstr(mask, DIRMASK_ALL);
    if (!at) {
        trace(T_FATAL, who, "mask %s", mask);
        return false;
    }
    int n = std::snprintf(dest, size, "%.*s%s%s", int(at - mask), mask, name, at + std::strlen(DIRMASK_ALL));
    if (n < 0 || size_t(n) >= size) return false;
    ascii_lowcase(dest);
    return true;
}

DirNames dirsort(const char* path, bool users) {
    lastfunc("dirsort");
    DirNames names;
    std::string dir = fsname(path);
    DirStream d(dir.c_str());
    if (!d.d) return names;
    while (const dirent* e = readdir(d.d)) {
        int len = int(std::strlen(e->d_name));
        bool keep = users ? (len >= USERDIR_MIN && len <= USERDIR_MAX && e->d_name[0] != '.' && is_directory_entry(dir, e))
                          : (len == IREC_FNAME_LEN && !is_directory_entry(dir, e));
        if (keep) {
            if (long(names.size()) + 1 >= DIRSORT_MAX) {
                trace(T_FATAL, "dirsort", "dir overflow");
                return DirNames();
            }
            if (!names.add(e->d_name)) return DirNames();
        }
        waitfor(WF_YIELD);
    }
    names.sort();
    return names;
}

int dirlist_ok() {
    lastfunc("dirlist_ok");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    size_t files = 0;
    return check_index(*ts, &files);
}

void createdirlist(int mode) {
    lastfunc("createdirlist");
    taskstate_t* ts = curstate();
    if (!ts) return;
    DirLock lock;
    if (!lock.take(ts->dirname, DIRLOCK_REBUILD_MS, [] { return false; })) return;
    ascii_lowcase(ts->dirmask);
    ascii_lowcase(ts->listpath);
    size_t files = 0;
    if (mode != REBUILD_CHECKED || !check_index(*ts, &files)) files = rebuild_index(*ts, mode);
    lock.release();
    if (files && boxparams.disable == 0) wdelay(REBUILD_PAUSE_MS);
}

uint32_t appenddirlist(bool check, const std::function<bool()>& place) {
    lastfunc("appenddirlist");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    const bool bulletin = !ts->usermail;
    DirLock lock;
    bool taken = lock.take(ts->dirname, DIRLOCK_APPEND_MS,
                           [bulletin] { return bulletin && (lock_test("sendlock") || boxparams.disable != 0); });
    if (!taken) return 0;
    if (!mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "appenddirlist")) return 0;
    if (place && !place()) return 0;

    FILE* index = s_fopen(ts->listpath, "sa+b");
    StreamGuard closer{index};
    // "swb" would empty an index that is there: it only creates a missing one.
    if (!index && filesize(ts->listpath) == 0 && !isdir(ts->listpath)) index = s_fopen(ts->listpath, "sw+b");
    if (!index) {
        trace(T_FATAL, "appenddirlist", "open %s", ts->listpath);
        return 0;
    }
    fault("opened");
    char fname[sizeof ts->fname];
    std::snprintf(fname, sizeof fname, "%s", ts->fname);
    const char cont = ts->mailflags[FLAG_CONT];
    long size = stream_size(index);
    if (size < 0 || size % IREC_LEN != 0) {
        // A record cut short: one rebuild from the files, the new message
        // included, replaces the damaged index in a single step.
        trace(T_SERIOUS, "appenddirlist", "kaputt %s", ts->listpath);
        s_fclose(index);
        index = nullptr;
        rebuild_index(*ts, REBUILD_CHECKED, {fname, cont});
        ts->mailflags[FLAG_CONT] = cont;
        index = s_fopen(ts->listpath, "sa+b");
        if (!index) {
            trace(T_FATAL, "appenddirlist", "open %s", ts->listpath);
            return 0;
        }
    }
    // A rebuild that ran since the file was written has listed it already:
    // it keeps that number and is not listed twice.
    bool listed = false;
    seek_fname(index, fname, listed, false);
    if (listed) {
        long at = std::ftell(index);
        if (!load_message(*ts, fname, check, REBUILD_CHECKED, true)) return 0;
        uint32_t number = uint32_t(at / IREC_LEN) + 1;
        new_bulletin(*ts, check, number);
        return number;
    }
    std::fseek(index, 0, SEEK_END);   // from reading to writing
    return add_dirlist(fname, index, check, REBUILD_CHECKED, true);
}

uint32_t add_dirlist(const char* name, FILE* index, bool check, int mode, bool keepcont) {
    lastfunc("add_dirlist");
    taskstate_t* ts = curstate();
    if (!ts || !index || !load_message(*ts, name, check, mode, keepcont)) return 0;
    bool written = std::fwrite(ts->linebuf, 1, IREC_LEN, index) == size_t(IREC_LEN);
    fault("written");
    written = std::fflush(index) == 0 && written;
    fault("flushed");
    if (!written) {
        trace(T_SERIOUS, "add_dirlist", "write errno=%d %s", errno, ts->mailpath);
        return 0;
    }
    long end = std::ftell(index);
    uint32_t number = end > 0 ? uint32_t(end / IREC_LEN) : 0;
    new_bulletin(*ts, check, number);
    return number;
}

}  // namespace tarn
