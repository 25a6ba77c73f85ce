// The check made before a queued mail is offered to a partner: size,
// binary and 7PLUS parts the partner does not take, a bulletin that came
// from it, a missing bulletin ID, a forward loop, an age beyond
// `oldestfwd`. A mail that is held gets its hold letter, the hold log
// line and its flags written back.
#pragma once

#include <cstdio>

#include "post/fwdconfig.h"

namespace tarn {

// 1 when the mail of `mailpath` (file open at its start) may be offered to
// partner p now; the task's mail fields then hold its header line.
int scanheader(FILE* file, const fwdpartner_t& p);

// Whether binary parts may go to the task's partner (any: for any type of
// mail, else only for a personal one with feature 'B').
bool fwd_binok(int any);

}  // namespace tarn
