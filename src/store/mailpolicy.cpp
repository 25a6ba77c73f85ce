#include "store/mailpolicy.h"

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "util/callsign.h"

namespace tarn {

mailpolicy_hooks_t mailpolicy_hooks;

namespace {

// Titles of messages the mailbox itself generates or that replies would loop on.
const char* const automatic_titles[] = {"UNKNOWN", "HOLD", "CP ", "New cal"};
constexpr uint16_t STATUS_NO_QUOTA = 1;

bool automatic_title(const char* subject) {
    // Only the beginning is compared, and case matters: "HOLDING" counts as automatic, "hold" does
    // not.
    for (const char* prefix : automatic_titles)
        if (std::strncmp(subject, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

bool valid_call(const char* call) {
    char copy[sizeof taskstate_t::sender];
    size_t len = strnlen(call, sizeof copy);
    // Without a terminating zero inside the field's size the call is refused, so the copy below
    // always includes its end.
    if (len >= sizeof copy) return false;
    std::memcpy(copy, call, len + 1);
    return callok(copy) != 0;
}

}  // namespace

int autoreply_ok() {
    lastfunc("autoreply_ok");
    const taskstate_t* ts = curstate();
    if (!ts) return 0;
    if (automatic_title(ts->subject)) return 0;
    if (!valid_call(ts->sender)) return 0;
    if (std::strcmp(ts->sender, ts->dest) == 0) return 0;
    if (!ts->usermail || ts->mailflags[0] != 'P') return 0;
    if (mailpolicy_hooks.hadr_lasttime && mailpolicy_hooks.hadr_lasttime(ts->sender) != 0) return 0;
    return 1;
}

int quotaexceeded() {
    lastfunc("quotaexceeded");
    const taskstate_t* ts = curstate();
    if (boxparams.userquota == 0 || !ts || ts->sysop) return 0;
    uint16_t status = 0;
    uint32_t used = 0;
    if (!mailpolicy_hooks.user_quota || !mailpolicy_hooks.user_quota(&status, &used)) return 0;
    if (status == STATUS_NO_QUOTA) return 0;
    int64_t total = int64_t(used) + ts->txbytes + ts->rxbytes;
    // A quota of 100 allows 100000 bytes: a total of exactly 100000 still passes, 100001 does not.
    if (int64_t(boxparams.userquota) * 1000 >= total) return 0;
    if (mailpolicy_hooks.quota_texts) mailpolicy_hooks.quota_texts(boxparams.userquota);
    return 1;
}

}  // namespace tarn
