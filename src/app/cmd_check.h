// CHECK and CHECKCOUNT: the newest bulletins of the whole mailbox from the
// check list (store/checklist.h).
#pragma once

#include "app/commands.h"

namespace tarn {

// CHECK [options] [range] [search text | "search text"]: the entries of the
// range, newest first. Without an argument and without option R it lists
// what arrived since the user's last-check time and sets this login's
// last-check time to now.
int cmd_check(cmdcall_t& call);

// CHECKCOUNT: the number of entries since this login's last-check time
// (language text 64).
int cmd_checkcount(cmdcall_t& call);

}  // namespace tarn
