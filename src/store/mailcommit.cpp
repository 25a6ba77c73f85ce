#include "store/mailcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/commitjournal.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "util/mailname.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int PLACE_TRIES = 1000;   // names tried before a move is given up

int inflight = 0;            // saves between their move and their end
int unsynced = 0;            // unreported saves since the last sync
uint64_t written = 0;        // generation of the writes asked to be synced
uint64_t synced = 0;         // generation on disk
bool sync_due = false;       // a task is gathering a group commit

// The newest record of the directory's index is a floor of the names.
void floor_from_index(const char* listpath) {
    std::string path = fsname(listpath);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    char name[IREC_FNAME_LEN + 1] = "";
    if (::fstat(fd, &st) == 0 && st.st_size >= IREC_LEN &&
        ::pread(fd, name, IREC_FNAME_LEN, (st.st_size / IREC_LEN - 1) * IREC_LEN) == IREC_FNAME_LEN)
        time2f_floor(name);
    ::close(fd);
}

// Moves from to to unless to exists. 0, or -1 with errno (EEXIST: taken).
int move_noreplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

// One syncfs per file system that holds mail, queues or the home files.
void sync_all() {
    dev_t seen[4];
    int n = 0;
    const char* const dirs[] = {".", boxparams.infopath, boxparams.userpath, "fwd"};
    for (const char* dir : dirs) {
        std::string p = fsname(dir[0] ? dir : ".");
        int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        bool known = ::fstat(fd, &st) != 0;
        for (int i = 0; i < n && !known; i++) known = seen[i] == st.st_dev;
        if (!known) {
            if (::syncfs(fd) != 0) {
                int e = errno;
                trace(T_SERIOUS, "commit_sync", "syncfs %s errno=%d %s", p.c_str(), e, std::strerror(e));
            }
            seen[n++] = st.st_dev;
        }
        ::close(fd);
    }
}

// Clears the gathering mark also when its task is killed in the yield.
struct DueGuard {
    ~DueGuard() { sync_due = false; }
};

}  // namespace

bool commit_place(const char* staging) {
    lastfunc("commit_place");
    taskstate_t* ts = curstate();
    if (!ts || !staging) return false;
    journal_load();
    char listpath[sizeof ts->listpath];
    if (mask_replace(ts->dirmask, INDEX_FILE, listpath, sizeof listpath, "commit_place")) floor_from_index(listpath);
    const std::string from = fsname(staging);
    for (int i = 0; i < PLACE_TRIES; i++) {
        char name[MAILNAME_LEN + 1];
        std::snprintf(name, sizeof name, "%s", time2f(0));
        char path[sizeof ts->mailpath];
        if (!mask_replace(ts->dirmask, name, path, sizeof path, "commit_place")) return false;
        journal_add(name, path);
        if (move_noreplace(from, fsname(path)) == 0) {
            copyfield(ts->fname, name);
            copyfield(ts->mailpath, path);
            inflight++;
            return true;
        }
        int e = errno;
        if (e != EEXIST) {
            trace(T_SERIOUS, "savemail", "rename %s errno=%d %s", path, e, std::strerror(e));
            return false;
        }
        trace(T_SERIOUS, "savemail", "%s exists, next name", path);
    }
    return false;
}

void commit_end() {
    if (inflight > 0) inflight--;
    // No save between move and report: the journal's entries are settled.
    if (inflight == 0) journal_settle();
}

void commit_sync() {
    lastfunc("commit_sync");
    unsynced = 0;
    if (!boxparams.syncmail) return;
    const uint64_t mine = ++written;
    if (!in_task()) {
        sync_all();
        synced = written;
        return;
    }
    while (synced < mine) {
        if (sync_due) {
            waitfor(WF_YIELD);   // the gathering task syncs for this one too
            continue;
        }
        sync_due = true;
        {
            DueGuard guard;
            waitfor(WF_YIELD);   // the tasks of this round add their writes
        }
        const uint64_t covers = written;
        sync_all();
        synced = covers;
    }
}

void commit_later() {
    if (++unsynced >= COMMIT_BATCH) commit_sync();
}

void commit_reset() {
    inflight = unsynced = 0;
    written = synced = 0;
    sync_due = false;
    journal_reset();
}

}  // namespace tarn
