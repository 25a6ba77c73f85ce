// Moving through the messages: NEXT.
#pragma once

#include "app/commands.h"

namespace tarn {

// NEXT: READ of the message after the last one read (before it, with option R).
int cmd_next(cmdcall_t& call);

}  // namespace tarn
