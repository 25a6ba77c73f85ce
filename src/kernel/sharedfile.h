// Shared files and named locks.
//
// Every file access goes through here: the caller names the file and gives a
// mode string ("s" shared or "l" long, then the open mode such as "rb",
// "r+b", "ab", "wb", "rt"). A semaphore on the file name decides: shared
// writers and appenders make conflicting requests wait, long holders make
// them fail at once; readers never make anybody wait. Open files are owned by
// the task that opened them and closed when it ends. Named locks ("sendlock",
// "purgereorg", ...) keep whole activities of different tasks apart.
#pragma once

#include <cstdio>
#include <string>

namespace tarn {

constexpr int SEMA_MAX = 40;
constexpr int NFILE = 20;
constexpr int NLOCKS = 60;
constexpr int SEMA_NAMELEN = 50;

enum : int { MODE_RD = 0, MODE_LRD, MODE_AP, MODE_LAP, MODE_WR, MODE_LWR };

// Options of a semaphore entry: delete the file when it is closed.
enum : int { SOPT_DELETE_ON_KILL = 1, SOPT_DELETE_ON_CLOSE = 2 };

int s_fmode(const char* mode);
// Takes a hold on name in mode; the index, or -1 when refused.
int sema_set(const char* name, int mode);
void s_clr(int index, int mode);
// 0 no semaphore, 3 held for writing, 2 for appending, 1 only readers.
int sema_state(const char* name);

FILE* s_fopen(const char* name, const char* mode);
// True when the current task's last shared open was refused by a semaphore
// (another task holds the file), not by the file system.
bool sema_refused();
int s_open(const char* name, const char* mode);
void s_fclose(FILE* f);
void s_close(int fd);
// The name a shared descriptor was opened under; "" for any other.
const char* s_fdname(int fd);
void s_fsetopt(FILE* f, int option);
void s_setopt(int fd, int option);
void s_closeall(int id);

int lock_set(const char* name);
int lock_test(const char* name);
// 1 when the current task itself holds the named lock.
int lock_mine(const char* name);
void lock_clr(const char* name);

// A named lock taken, when it is free, for one scope; given back at its end
// (also when the task is killed and unwinds). name must outlive it.
class NamedLock {
public:
    explicit NamedLock(const char* name) : name_(name), held_(lock_set(name) != 0) {}
    ~NamedLock() { release(); }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    bool held() const { return held_; }
    void release() {
        if (held_) lock_clr(name_);
        held_ = false;
    }

private:
    const char* name_;
    bool held_;
};

// The texts of the SEMAPHORES and open-file listings.
std::string listsemas();
std::string listfiles();
void s_init();

// Deletes a file once no semaphore holds it (waits ~100 ms at a time in a
// task). Returns the platform's result of the removal.
int s_remove(const char* name);
// Renames once neither name is held. Returns the platform's result.
int s_rename(const char* from, const char* to);

// The name as it reaches the file system: "\\" becomes "/", and everything
// below the home directory is lower case (the store is case-blind).
std::string fsname(const char* name);

// RAII owner of a shared stream: closes it through s_fclose.
class SharedFile {
public:
    SharedFile() = default;
    SharedFile(const char* name, const char* mode) : f_(s_fopen(name, mode)) {}
    ~SharedFile() { close(); }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    SharedFile(SharedFile&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    SharedFile& operator=(SharedFile&& o) noexcept {
        if (this != &o) {
            close();
            f_ = o.f_;
            o.f_ = nullptr;
        }
        return *this;
    }
    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    void close() { if (f_) { s_fclose(f_); f_ = nullptr; } }
    FILE* release() { FILE* f = f_; f_ = nullptr; return f; }

private:
    FILE* f_ = nullptr;
};

}  // namespace tarn
