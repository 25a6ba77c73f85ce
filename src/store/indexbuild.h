// Index building: checking a directory's list.trn against its message
// files, rebuilding it, and appending the record of a newly stored message.
//
// list.trn is derived data: it can always be made again from the message
// files of its directory. Every rebuild and every append of a directory runs
// under the directory's semaphore (named by `dirname`), so one task at a
// time writes a directory's index.
//
// Crash safety. A rebuild writes list.$$$ completely, flushes and syncs it
// and renames it over list.trn in one step, so that a crash at any moment
// leaves the old or the new index, never a mix and never none; a stale
// list.$$$ is simply overwritten by the next rebuild. An append writes the
// whole 128-byte record with a single write; an index whose length is no
// multiple of 128 (a record cut by a crash or a full disk) is replaced by
// one rebuild that includes the new message. A record that a rebuild has
// made since the message file was written is not appended a second time.
// Message files are never touched by a rebuild except those it finds
// unusable (no destination, no size, fewer than four lines), which it
// deletes; a file it cannot open now is only left out.
//
// A rebuild leaves out every message file that some task holds. A saver
// therefore holds a read semaphore on the new file (sema_set with MODE_LRD,
// which does not stand in the way of its own writes) from its creation until
// writelines has patched line 1, and gives it back before appenddirlist;
// otherwise a rebuild in between could find the size still "!!!" and delete
// the file as never completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace tarn {

constexpr const char* INDEX_FILE = "list.trn";
constexpr const char* INDEX_SCRATCH = "list.$$$";
constexpr const char* DIRMASK_ALL = "*.*";
constexpr int DIRSORT_SLOT = 8;             // 7 characters and a NUL
constexpr long DIRSORT_MAX = 1000000;       // names of one directory
constexpr unsigned DIRLOCK_REBUILD_MS = 521;
constexpr unsigned DIRLOCK_APPEND_MS = 270;
constexpr unsigned REBUILD_PAUSE_MS = 332;

// Modes of createdirlist: what happens to the bulletin IDs of the messages.
enum : int {
    REBUILD_CHECKED = 0,   // only when the index is invalid; no BID work
    REBUILD_DUPES = 1,     // always; unknown BIDs registered, duplicates deleted (REORG X)
    REBUILD_REFILE = 2,    // always; every BID registered with this location (REORG F)
};

// Hooks of the subsystems above. Null: that part of the work is left out.
struct indexbuild_hooks_t {
    // BID database: the file text of a known BID, or null when unknown; with
    // update set, the text is replaced by it first.
    const char* (*bidnewfilename)(const char* bid, const char* update) = nullptr;
    // BID database: registers an unknown BID with its file text.
    int (*bidrein)(const char* bid, const char* file) = nullptr;
    // Check list: appends the record of a newly stored bulletin, given its
    // number in its board.
    void (*checklist_add)(const char* record, uint32_t number) = nullptr;
    // Test hook: called at every step of a rebuild or append that changes a
    // file ("record", "synced", "renamed", "opened", "written", "flushed").
    void (*fault)(const char* point) = nullptr;
};
extern indexbuild_hooks_t indexbuild_hooks;

// What rebuilds found since the counters were cleared: message files that
// their index did not list, and records whose file was gone. Each rebuild
// that finds any traces the counts and the first names (level 1, "reorg").
struct index_mismatch_t {
    unsigned long unlisted = 0;
    unsigned long fileless = 0;
};
extern index_mismatch_t index_mismatches;

// The sorted names of a directory: slots of DIRSORT_SLOT bytes in one
// task-memory block, given back when the list goes out of scope.
class DirNames {
public:
    DirNames() = default;
    ~DirNames();
    DirNames(const DirNames&) = delete;
    DirNames& operator=(const DirNames&) = delete;
    DirNames(DirNames&& o) noexcept : block_(o.block_), count_(o.count_), slots_(o.slots_) { o.block_ = nullptr; o.count_ = o.slots_ = 0; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const char* operator[](size_t i) const { return block_ + i * DIRSORT_SLOT; }
    // Adds a name (cut to 7 characters); false when memory ran out.
    bool add(const char* name);
    void sort();

private:
    char* block_ = nullptr;
    size_t count_ = 0;
    size_t slots_ = 0;
};

// dest (size bytes) = mask with its "*.*" replaced by name, lower case.
// False when the mask has no "*.*" (level-3 trace "mask %s" under the name
// who) or the result does not fit.
bool mask_replace(const char* mask, const char* name, char* dest, size_t size, const char* who);

// The names in a directory, upper-cased and sorted by byte value: without
// users the message files (names of exactly 7 characters that are not
// directories), with users the user directories (4 to 6 characters). Empty
// when there is none, the directory is missing, or on overflow (level-3
// trace "dir overflow").
DirNames dirsort(const char* path, bool users);

// 1 when the current directory's list.trn (`listpath`) holds exactly one
// valid record per message file of `dirmask`, in order.
int dirlist_ok();

// Rebuilds the current directory's index when it is invalid, or always for
// a mode other than REBUILD_CHECKED.
void createdirlist(int mode);

// Appends the record of the task's message `fname` to its directory's index
// and returns the new number of records (the message's number), 0 when
// nothing was appended. With check, a bulletin goes to the check list and
// its BID is registered. place, when given, first puts the message file
// into the directory under the directory's semaphore (it sets `fname` and
// `mailpath`), so that names and records keep one order; false from it
// appends nothing.
uint32_t appenddirlist(bool check, const std::function<bool()>& place = nullptr);

// Builds the record of message file name of the current directory and
// writes it at the index's current position. Returns the record count of
// the index afterwards, 0 when the file was skipped or deleted as unusable.
// keepcont keeps the task's Cont flag (a new file does not carry it yet).
uint32_t add_dirlist(const char* name, FILE* index, bool check, int mode, bool keepcont);

}  // namespace tarn
