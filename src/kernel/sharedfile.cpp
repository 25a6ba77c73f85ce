// Shared files: semaphores on file names, the table of open files with their
// owner tasks, and named locks.
//
// The handle table has NFILE slots; Linux descriptors are larger than the
// slot numbers, so every slot records its descriptor and is found by it.
#include "kernel/sharedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

// One entry for each file name that is held. count is indexed by the MODE_ values and tells how
// many holds of each mode are active; an empty name marks a free entry.
struct sema_t {
    char name[SEMA_NAMELEN + 1];
    uint8_t count[6];
    uint8_t option;
};

// One open file. sema is an index into semas, so the slot must be freed no later than its hold, or
// it could point at a reused entry.
struct handle_t {
    int sema = -1;            // -1 = free slot
    int mode = 0;
    int owner = -1;
    int fd = -1;
    FILE* stream = nullptr;   // null for a plain descriptor
};

struct lock_t {
    char name[SEMA_NAMELEN + 1];
    int owner;
};

sema_t semas[SEMA_MAX];
handle_t handles[NFILE];
lock_t locks[NLOCKS];
int fopens, fopens_max, hopens, hopens_max;

const char* const mode_names[6] = {"Rd", "LRd", "Ap", "LAp", "Wr", "LWr"};

bool sema_free(const sema_t& s) { return s.name[0] == 0; }

bool any_count(const sema_t& s) {
    for (int i = 0; i < 6; i++)
        if (s.count[i]) return true;
    return false;
}

// Names are compared without case: they are file names of a case-blind store.
int sema_find(const char* name) {
    for (int i = 0; i < SEMA_MAX; i++)
        if (!sema_free(semas[i]) && strncasecmp(semas[i].name, name, SEMA_NAMELEN) == 0) return i;
    return -1;
}

void set_refused(bool value) {
    if (current_task) current_task->semarefused = value;
}

int handle_of_stream(FILE* f) {
    for (int i = 0; i < NFILE; i++)
        if (handles[i].sema >= 0 && handles[i].stream == f) return i;
    return -1;
}

// Streams are passed over, so the descriptor inside a FILE is not found here; such a file must be
// closed through s_fclose.
int handle_of_fd(int fd) {
    for (int i = 0; i < NFILE; i++)
        if (handles[i].sema >= 0 && !handles[i].stream && handles[i].fd == fd) return i;
    return -1;
}

// An open that failed for another reason than a missing file (no right,
// read-only file system, a directory in its place, no space) is logged
// with the file's name and the system's text; errno stays for the caller.
// The semaphore taken for the open is given back.
void open_failed(const char* who, const char* name, int sema, int mode) {
    const int e = errno;
    if (e != ENOENT) trace(T_SERIOUS, who, "%s: %s", name, std::strerror(e));
    s_clr(sema, mode);
    errno = e;
}

int free_handle() {
    for (int i = 0; i < NFILE; i++)
        if (handles[i].sema < 0) return i;
    return -1;
}

// Common first steps of both opens: the name check, the read-only
// attribute and the semaphore. Returns the semaphore index or -1.
int open_sema(const char* name, const char* mode, const char* who, int* modeout) {
    if (!name || !*name) {
        trace(T_SERIOUS, who, "fname empty");
        return -1;
    }
    // Anything but a plain read clears the read-only attribute first.
    const char* r = strpbrk(mode, "rR");
    if (!(r && r[1] != '+')) resetreadonly(fsname(name).c_str());
    int md = s_fmode(mode);
    int idx = sema_set(name, md);
    if (idx < 0) {
        set_refused(true);
        return -1;
    }
    set_refused(false);
    *modeout = md;
    return idx;
}

void record_handle(int slot, int sema, int mode, int fd, FILE* stream, int* count, int* max) {
    handles[slot] = {sema, mode, current_tid, fd, stream};
    if (++*count > *max) *max = *count;
}

// Closes the entry at slot: returns the name to delete when the option asks
// for it ("" otherwise).
std::string close_slot(int slot, bool task_end) {
    handle_t& h = handles[slot];
    sema_t& s = semas[h.sema];
    // The name is copied now because s_clr wipes the entry when the last hold goes.
    std::string name = s.name;
    bool remove = s.option == SOPT_DELETE_ON_CLOSE || (task_end && s.option == SOPT_DELETE_ON_KILL);
    if (h.stream) {
        if (fclose(h.stream) != 0) trace(T_SERIOUS, "s_fclose", "fclose %s errno=%d", name.c_str(), errno);
        if (fopens == 0) trace(T_SERIOUS, "s_fclose", "fopens=0");
        else fopens--;
    } else {
        if (close(h.fd) != 0) trace(T_SERIOUS, "s_close", "_close %s errno=%d", name.c_str(), errno);
        if (hopens == 0) trace(T_SERIOUS, "s_close", "hopens=0");
        else hopens--;
    }
    // The slot is freed before the caller deletes the file, since s_remove can let other tasks run
    // while it waits.
    int sema = h.sema, mode = h.mode;
    h = {-1, 0, -1, -1, nullptr};
    s_clr(sema, mode);
    if (!remove) return std::string();
    // Still held by others: the last one to close deletes it.
    int still = sema_find(name.c_str());
    // Example: two readers share a file with delete-on-kill. The first is killed, the option rises
    // to delete-on-close, and the ordinary close of the second then deletes the file.
    if (still >= 0) {
        semas[still].option = SOPT_DELETE_ON_CLOSE;
        return std::string();
    }
    return name;
}

// A task that is being killed closes its files by unwinding: that counts as
// the end of the owner task for the delete-on-kill option.
bool closing_by_kill() { return current_task && current_task->unwinding; }

// The option belongs to the semaphore and so applies to each holder of the name. It can only rise:
// delete-on-kill after delete-on-close changes nothing.
void setopt_slot(int slot, int option) {
    sema_t& s = semas[handles[slot].sema];
    if (option > s.option) s.option = uint8_t(option);
}

}  // namespace

// Turns the start of the mode string into a MODE_ value. A long mode is its shared mode plus one:
// "sab" gives MODE_AP, and "lr+b" gives MODE_WR first and then MODE_LWR.
int s_fmode(const char* mode) {
    int md = -1;
    if (mode && (mode[0] == 's' || mode[0] == 'l')) {
        switch (mode[1]) {
        case 'r': md = mode[2] == '+' ? MODE_WR : MODE_RD; break;
        case 'a': md = MODE_AP; break;
        case 'w': md = MODE_WR; break;
        }
        if (md >= 0 && mode[0] == 'l') md++;
    }
    if (md < 0) trace(T_ABORT, "s_fmode", "mode syntax %s", mode ? mode : "(null)");
    return md < 0 ? MODE_RD : md;
}

// Grants or refuses a hold. A long writer turns everyone away, a long appender turns away
// appenders and writers, and a shared writer or appender makes the request wait. Readers do not
// stand in the way, not even of a long writer.
int sema_set(const char* name, int mode) {
    for (;;) {
        // Looked up afresh on each pass, because during the wait the entry may have been freed or
        // taken over by another name.
        int i = sema_find(name);
        if (i < 0) {
            for (i = 0; i < SEMA_MAX && !sema_free(semas[i]); i++) {}
            if (i == SEMA_MAX) {
                trace(T_ABORT, "sema_set", "semas full");
                return -1;
            }
            sema_t& s = semas[i];
            memset(&s, 0, sizeof s);
            std::strncpy(s.name, name, SEMA_NAMELEN);
            s.count[mode]++;
            return i;
        }
        sema_t& s = semas[i];
        if (s.count[MODE_LWR]) return -1;
        if (mode >= MODE_AP && s.count[MODE_LAP]) {
            trace(T_REPORT, "sema_set", "longappend %s", name);
            return -1;
        }
        if (!s.count[MODE_WR] && !s.count[MODE_AP]) {
            s.count[mode]++;
            return i;
        }
        // A shared writer or appender holds it: wait for it, unless this
        // task cannot wait (scheduler context or a raised lock).
        if (!in_task() || wdelay(mode <= MODE_LRD ? 528 : 529)) return -1;
    }
}

// Gives back one hold. When no count is left the whole entry is cleared, option included, so a
// delete option lasts no longer than the holds.
void s_clr(int index, int mode) {
    if (index < 0 || index >= SEMA_MAX || sema_free(semas[index])) {
        trace(T_FATAL, "s_clr", "%d: no such handle", index);
        return;
    }
    sema_t& s = semas[index];
    if (mode < 0 || mode > 5 || s.count[mode] == 0) {
        trace(T_SERIOUS, "s_clr", "%s: mode %d not set", s.name, mode);
    } else {
        s.count[mode]--;
    }
    if (!any_count(s)) memset(&s, 0, sizeof s);
}

// Reports the strongest hold and treats shared and long alike: with two readers and one appender
// it is 2.
int sema_state(const char* name) {
    int i = sema_find(name);
    if (i < 0) return 0;
    const sema_t& s = semas[i];
    if (s.count[MODE_WR] || s.count[MODE_LWR]) return 3;
    if (s.count[MODE_AP] || s.count[MODE_LAP]) return 2;
    return 1;
}

bool sema_refused() { return current_task && current_task->semarefused; }

FILE* s_fopen(const char* name, const char* mode) {
    int md;
    int idx = open_sema(name, mode, "s_fopen", &md);
    if (idx < 0) return nullptr;
    std::string openmode = std::string(mode + 1) + "e";  // close on exec
    FILE* f = fopen(fsname(name).c_str(), openmode.c_str());
    if (!f) {
        open_failed("s_fopen", name, idx, md);
        return nullptr;
    }
    int slot = free_handle();
    if (slot < 0) {
        fclose(f);
        s_clr(idx, md);
        trace(T_FATAL, "s_fopen", "handle busy %s", name);
        return nullptr;
    }
    record_handle(slot, idx, md, fileno(f), f, &fopens, &fopens_max);
    return f;
}

int s_open(const char* name, const char* mode) {
    int md;
    int idx = open_sema(name, mode, "s_open", &md);
    if (idx < 0) return -1;
    int fd = -1;
    const std::string fspath = fsname(name);
    const char* path = fspath.c_str();
    const bool plus = mode[1] && mode[2] == '+';
    switch (md) {
    case MODE_AP:
    case MODE_LAP:
        fd = open(path, O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd >= 0) lseek(fd, 0, SEEK_END);
        break;
    case MODE_WR:
    case MODE_LWR:
        if (plus) {
            fd = open(path, O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                struct stat st;
                // An existing file that cannot be opened is never replaced
                // by an empty one.
                const int e = errno;
                if (stat(path, &st) == 0 && st.st_size != 0) {
                    errno = e;
                    open_failed("s_open", name, idx, md);
                    return -1;
                }
                fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            }
        } else {
            fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        break;
    default:
        fd = open(path, O_RDONLY | O_CLOEXEC);
        break;
    }
    if (fd < 0) {
        open_failed("s_open", name, idx, md);
        return -1;
    }
    int slot = free_handle();
    if (slot < 0) {
        close(fd);
        s_clr(idx, md);
        trace(T_FATAL, "s_open", "handle busy %s", name);
        return -1;
    }
    record_handle(slot, idx, md, fd, nullptr, &hopens, &hopens_max);
    return fd;
}

void s_fclose(FILE* f) {
    if (!f) {
        trace(T_SERIOUS, "s_fclose", "file not open");
        return;
    }
    int slot = handle_of_stream(f);
    if (slot < 0) {
        trace(T_SERIOUS, "s_fclose", "no sema set");
        return;
    }
    std::string del = close_slot(slot, closing_by_kill());
    if (!del.empty()) s_remove(del.c_str());
}

void s_close(int fd) {
    if (fd < 0) {
        trace(T_SERIOUS, "s_close", "file not open");
        return;
    }
    int slot = handle_of_fd(fd);
    if (slot < 0) {
        trace(T_SERIOUS, "s_close", "no sema set");
        return;
    }
    std::string del = close_slot(slot, closing_by_kill());
    if (!del.empty()) s_remove(del.c_str());
}

const char* s_fdname(int fd) {
    int slot = fd < 0 ? -1 : handle_of_fd(fd);
    return slot < 0 ? "" : semas[handles[slot].sema].name;
}

void s_fsetopt(FILE* f, int option) {
    if (!f) {
        trace(T_FATAL, "s_fsetopt", "%c, no file", option + '0');
        return;
    }
    int slot = handle_of_stream(f);
    if (slot < 0) {
        trace(T_SERIOUS, "s_fsetopt", "no sema set");
        return;
    }
    setopt_slot(slot, option);
}

void s_setopt(int fd, int option) {
    int slot = handle_of_fd(fd);
    if (slot < 0) {
        trace(T_SERIOUS, "s_setopt", "no sema set");
        return;
    }
    setopt_slot(slot, option);
}

// Ends the claims of a task: its files are closed as at task end, so both delete options apply,
// and then its locks are freed. Unlike in lock_clr, id need not be the current task.
void s_closeall(int id) {
    for (int i = 0; i < NFILE; i++) {
        if (handles[i].sema < 0 || handles[i].owner != id) continue;
        std::string del = close_slot(i, true);
        if (!del.empty()) s_remove(del.c_str());
    }
    for (auto& l : locks)
        if (l.name[0] && l.owner == id) l.name[0] = 0;
}

// Does not wait: 0 means that the name is already locked, even by the current task itself, or that
// the table is full. A second call by the holder therefore fails.
int lock_set(const char* name) {
    if (lock_test(name)) return 0;
    for (auto& l : locks) {
        if (l.name[0]) continue;
        std::strncpy(l.name, name, SEMA_NAMELEN);
        l.name[SEMA_NAMELEN] = 0;
        l.owner = current_tid;
        return 1;
    }
    return 0;
}

// Lock names are compared with case, unlike file names, and up to SEMA_NAMELEN characters.
int lock_test(const char* name) {
    for (auto& l : locks)
        if (l.name[0] && strncmp(l.name, name, SEMA_NAMELEN) == 0) return 1;
    return 0;
}

int lock_mine(const char* name) {
    for (auto& l : locks)
        if (l.name[0] && l.owner == current_tid && strncmp(l.name, name, SEMA_NAMELEN) == 0) return 1;
    return 0;
}

// Frees the lock only when the current task owns it; for another task's lock or an unknown name
// nothing happens.
void lock_clr(const char* name) {
    for (auto& l : locks)
        if (l.name[0] && l.owner == current_tid && strncmp(l.name, name, SEMA_NAMELEN) == 0) l.name[0] = 0;
}

std::string listsemas() {
    std::string out = "#   Rd LRd  Ap LAp  Wr LWr  O Name\n";
    char line[160];
    for (int i = 0; i < SEMA_MAX; i++) {
        const sema_t& s = semas[i];
        if (sema_free(s)) continue;
        std::snprintf(line, sizeof line, "%-3d", i);
        out += line;
        for (int m = 0; m < 6; m++) {
            std::snprintf(line, sizeof line, "%2d  ", s.count[m]);
            out += line;
        }
        std::snprintf(line, sizeof line, " %d %.50s\n", s.option, s.name);
        out += line;
    }
    std::snprintf(line, sizeof line, "\nfopens=%d (max=%d), hopens=%d (max=%d).\n", fopens, fopens_max, hopens,
                  hopens_max);
    out += line;
    for (const auto& l : locks) {
        if (!l.name[0]) continue;
        std::snprintf(line, sizeof line, "tid=%d lock=\"%.50s\"\n", l.owner, l.name);
        out += line;
    }
    return out;
}

std::string listfiles() {
    std::string out = "Desc P Sema Mode Task Owner    Name\n";
    char line[160];
    for (int i = 0; i < NFILE; i++) {
        const handle_t& h = handles[i];
        if (h.sema < 0) continue;
        // A star marks a stream and a blank a plain descriptor.
        std::snprintf(line, sizeof line, "%3d  %c%4d%5s%5d  %-8.8s %.50s\n", h.fd, h.stream ? '*' : ' ', h.sema,
                      mode_names[h.mode], h.owner, t_name(h.owner), semas[h.sema].name);
        out += line;
    }
    std::snprintf(line, sizeof line, "\nNFILE=%d SEMA_MAX=%d\n", NFILE, SEMA_MAX);
    out += line;
    return out;
}

// Empties the tables without closing anything, so it belongs before the first open. The handles
// are set one by one because a sema of 0 would mean that semaphore 0 is in use.
void s_init() {
    memset(semas, 0, sizeof semas);
    for (auto& h : handles) h = {-1, 0, -1, -1, nullptr};
    memset(locks, 0, sizeof locks);
    fopens = fopens_max = hopens = hopens_max = 0;
}

// Waits until the name is not held at all, readers included. When the task cannot wait, the file
// is removed all the same; descriptors still open on it keep their data until they are closed.
int s_remove(const char* name) {
    while (sema_state(name) != 0) {
        if (!in_task() || wdelay(100)) break;
    }
    return remove(fsname(name).c_str());
}

int s_rename(const char* from, const char* to) {
    // Both names are tested again after each wait, since one may be taken while the other is
    // waited for.
    while (sema_state(from) != 0 || sema_state(to) != 0) {
        if (!in_task() || wdelay(100)) break;
    }
    return rename(fsname(from).c_str(), fsname(to).c_str());
}

std::string fsname(const char* name) {
    std::string out = name ? name : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    // Below the home directory every name is lower case; an absolute path
    // elsewhere (a sysop's choice) is left as it is.
    size_t from = 0;
    // sys.home ends with a slash, so the comparison stops at a directory boundary: with the home
    // "/srv/Box/", "/srv/Box/Info/A.TXT" becomes "/srv/Box/info/a.txt", while "/srv/Boxes/A" stays
    // as it is.
    if (!out.empty() && out[0] == '/') {
        size_t homelen = strlen(sys.home);
        if (homelen == 0 || out.compare(0, homelen, sys.home) != 0) return out;
        from = homelen;
    }
    for (size_t i = from; i < out.size(); i++) out[i] = char(tolower((unsigned char)out[i]));
    return out;
}

}  // namespace tarn
