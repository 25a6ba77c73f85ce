// Rules on the current task's message: may the mailbox answer it
// automatically, and may the user still read and send bulletins today.
//
// Both rules need data of subsystems that sit above the message store (the
// hierarchical-address database, the user database, the language texts);
// they reach it through mailpolicy_hooks, installed by those subsystems.
#pragma once

#include <cstdint>

namespace tarn {

struct mailpolicy_hooks_t {
    // Time of the newest routing line seen from call as a mailbox, 0 when the
    // address database does not know it as one. Not installed: nothing known.
    int32_t (*hadr_lasttime)(const char* call) = nullptr;
    // The logged-in user's status and the bytes counted against today's
    // quota; false when no user record is available. Not installed: no quota.
    bool (*user_quota)(uint16_t* status, uint32_t* quotaused) = nullptr;
    // Prints language text 79 (with the quota) and text 80 to the user.
    void (*quota_texts)(int userquota) = nullptr;
};
extern mailpolicy_hooks_t mailpolicy_hooks;

// 1 when an automatic reply (unknown-user notice, acknowledgement) may go to
// the sender of the task's message: a personal mail to a user, from a valid
// call that is not the addressee and no known mailbox, whose title is no
// automatic one ("UNKNOWN", "HOLD", "CP ", "New cal").
int autoreply_ok();
// 1 when the user has used up the daily quota (parameter `userquota` in
// kilobytes) with the bytes of earlier logins and this one; the quota texts
// are then printed. 0 without a quota, for the sysop and for status 1.
int quotaexceeded();

}  // namespace tarn
