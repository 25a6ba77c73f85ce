#include "util/fileutil.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int UNLINK_SLEEP_MS = 107;
constexpr int RENAME_FROM_SLEEP_MS = 124;
constexpr int RENAME_TO_SLEEP_MS = 125;
constexpr size_t COPY_PIECE = 8192;
constexpr uint32_t LOWSPACE_RESERVE_KIB = 1000;

// A task-memory block given back when the scope ends (also when the task is
// killed while it waits inside the scope).
class TaskBlock {
public:
    TaskBlock(size_t size, const char* name) : p_(t_malloc(size, name)) {}
    ~TaskBlock() { if (p_) t_free(p_); }
    TaskBlock(const TaskBlock&) = delete;
    TaskBlock& operator=(const TaskBlock&) = delete;
    char* get() const { return static_cast<char*>(p_); }

private:
    void* p_;
};

bool stat_path(const char* path, struct stat* st) { return ::stat(fsname(path).c_str(), st) == 0; }

// Waits until no task holds a semaphore on name; false outside a task while
// one is held (there is no one to wait for the holder).
bool wait_free(const char* name, int sleep_ms) {
    while (sema_state(name) != 0) {
        if (!in_task()) return false;
        wdelay(unsigned(sleep_ms));
    }
    return true;
}

}  // namespace

int xmkdir(const char* path) {
    lastfunc("xmkdir");
    size_t len = strnlen(path, MKDIR_PATH_MAX + 1);
    if (len > MKDIR_PATH_MAX) {
        trace(T_FATAL, "xmkdir", "path %s too long", path);
        len = MKDIR_PATH_MAX;
    }
    std::string name = fsname(std::string(path, len).c_str());
    while (name.size() > 1 && name.back() == '/') name.pop_back();   // "a/b/" is "a/b"

    int result = -1;
    for (size_t end = 1; end <= name.size(); end++) {
        if (end < name.size() && name[end] != '/') continue;
        std::string prefix = name.substr(0, end);
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            result = 0;
            continue;
        }
        if (::lstat(prefix.c_str(), &st) == 0) {
            xunlink(prefix.c_str());
            trace(T_SERIOUS, "xmkdir", "file %s erased", prefix.c_str());
        }
        result = ::mkdir(prefix.c_str(), 0777) == 0 ? 0 : -1;
    }
    return result;
}

int xunlink(const char* path) {
    lastfunc("xunlink");
    std::string name = fsname(path);
    if (!wait_free(name.c_str(), UNLINK_SLEEP_MS)) return -1;
    resetreadonly(name.c_str());
    return ::unlink(name.c_str()) == 0 ? 0 : -1;
}

int xrename(const char* from, const char* to) {
    lastfunc("xrename");
    std::string oldname = fsname(from), newname = fsname(to);
    for (;;) {
        bool old_held = sema_state(oldname.c_str()) != 0, new_held = sema_state(newname.c_str()) != 0;
        if (!old_held && !new_held) break;
        if (!in_task()) return -1;
        wdelay(old_held ? RENAME_FROM_SLEEP_MS : RENAME_TO_SLEEP_MS);
    }
    resetreadonly(oldname.c_str());
    if (::rename(oldname.c_str(), newname.c_str()) == 0) return 0;
    // Keep the old file unless its content has safely arrived.
    if (filecopy(oldname.c_str(), newname.c_str()) != 0) return -1;
    return xunlink(oldname.c_str());
}

int filecopy(const char* source, const char* dest) {
    lastfunc("filecopy");
    std::string from = fsname(source), to = fsname(dest);
    if (from == to) return -1;   // "swb" would empty the source
    SharedFile in(from.c_str(), "srb");
    if (!in) return -1;
    SharedFile out(to.c_str(), "swb");
    if (!out) return -1;
    TaskBlock buffer(COPY_PIECE, "fcpy");
    if (!buffer.get()) return -1;
    for (;;) {
        size_t got = std::fread(buffer.get(), 1, COPY_PIECE, in.get());
        if (got && std::fwrite(buffer.get(), 1, got, out.get()) != got) return -1;
        if (got < COPY_PIECE) break;
        waitfor(WF_YIELD);
    }
    if (std::ferror(in.get())) return -1;
    if (std::fflush(out.get()) != 0) return -1;
    return 0;
}

long filesize(const char* path) {
    lastfunc("filesize");
    struct stat st;
    return stat_path(path, &st) ? long(st.st_size) : 0;
}

namespace {

// The modification time on the mailbox's scale; never 0 for a file that
// exists, since 0 stands for a missing one.
int32_t mtime_of(const struct stat& st) {
    int32_t t = boxtime(st.st_mtime);
    return t ? t : 1;
}

}  // namespace

int32_t filetime(const char* path) {
    lastfunc("filetime");
    struct stat st;
    return stat_path(path, &st) ? mtime_of(st) : 0;
}

int32_t regfiletime(const char* path) {
    lastfunc("regfiletime");
    struct stat st;
    return stat_path(path, &st) && S_ISREG(st.st_mode) ? mtime_of(st) : 0;
}

int setfiletime(const char* path, int32_t time) {
    lastfunc("setfiletime");
    if (time == 0) return 0;
    struct timespec stamps[2];
    stamps[0].tv_sec = stamps[1].tv_sec = time_t(systime(time));
    stamps[0].tv_nsec = stamps[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, fsname(path).c_str(), stamps, 0) == 0 ? 1 : 0;
}

int isdir(const char* path) {
    lastfunc("isdir");
    size_t len = std::strlen(path);
    if (len >= 2 && std::strcmp(path + len - 2, "..") == 0) return 1;
    struct stat st;
    return stat_path(path, &st) && S_ISDIR(st.st_mode) ? 1 : 0;
}

char* defext(char* name, char* extension) {
    static char withext[256];
    lastfunc("defext");
    ascii_lowcase(name);
    ascii_lowcase(extension);
    if (std::strchr(name, '.')) return name;
    fmt_text(withext, sizeof withext, "%s.%s", name, extension);
    return withext;
}

int lowspace(uint32_t bytes) {
    lastfunc("lowspace");
    return diskfree(".", 0) < bytes / 1024 + LOWSPACE_RESERVE_KIB ? 1 : 0;
}

bool read_text_line(FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        line += char(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

}  // namespace tarn
