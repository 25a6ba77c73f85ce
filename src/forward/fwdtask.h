// The forward side of a task: the forward state shown by STATUS FORWARD
// (kept in the task's job code), the partner's identifier data that only a
// forward needs (software type and version, the password answer), and the
// busy test that keeps two forwards with one partner apart.
//
// The partner's feature letters live in the task's option word (`opts`:
// bit n for letter 'A' + n, FEATURE_B1 for "B1".."B4", FEATURE_D1 for
// "D1".."D4"); the authenticated flag is the task's `priv`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

// Forward states.
enum : int {
    FS_NONE = 0, FS_SETUP = 1, FS_ASCII_SEND = 2, FS_ASCII_MAIL = 3, FS_ASCII_RECV = 4, FS_ASCII_RXMAIL = 5,
    FS_FBB_PROPOSE = 6, FS_FBB_SEND = 7, FS_FBB_WAIT = 8, FS_FBB_RXPROPOSAL = 9, FS_FBB_RECV = 10,
    FS_FBB_END = 11, FS_FBB_ERROR = 12,
};

constexpr uint32_t FEATURE_B1 = 1u << 26;
constexpr uint32_t FEATURE_D1 = 1u << 27;
// The bit of a feature letter.
constexpr uint32_t feature(char letter) { return 1u << (letter - 'A'); }

// Software types of a partner's identifier.
enum : int {
    SOFT_TARNMAIL = 0, SOFT_THEBOX = 2, SOFT_FBB = 3, SOFT_RLI = 4, SOFT_DP = 6, SOFT_WINGT = 7, SOFT_OTHER = 8,
};

constexpr int FWD_PWANSWER = 40;   // the kept password answer or expected answer

struct fwdtask_t {
    int softtype = SOFT_OTHER;
    int version = 0;
    long padoffset = -1;           // offset into the pad file from the partner's challenge, -1 none
    char pwanswer[FWD_PWANSWER] = {};  // calling side: our answer; called side: the expected one
    int strayprompts = 0;          // stray ">" lines received in a row
    std::vector<std::string> deferred;  // entries the partner answered "later" in this connection
};

// The forward data of the current task (cleared by fwdtask_clear).
fwdtask_t& fwdtask();
void fwdtask_clear();

// Queue entries the partner wants later: they stay queued and are not
// offered again during this connection.
void fwd_defer(const char* entry);
bool fwd_deferred(const char* entry);

// The current task's forward state (0 without mailbox state).
int fwd_state();
void fwd_setstate(int state);
// The number of other tasks logged in as call whose forward state is state.
int fwd_others(const char* call, int state);
// True when another task already forwards with call (states 1-3 and 6-10),
// or two or more other tasks of call have no forward activity.
bool fwd_busy(const char* call);

}  // namespace tarn
