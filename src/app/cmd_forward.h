// SF: starting a forward from a user's session; F>: the session becomes an
// incoming forward.
#pragma once

#include "app/commands.h"

namespace tarn {

// SF [call|ALL]: with an argument (sysops only) the forward to a partner or
// to all; without one the user's own store-and-forward.
int cmd_sf(cmdcall_t& call);

// F>: the logged-in user forwards to us (forward mode 2) until the end.
int cmd_fwdprompt(cmdcall_t& call);

}  // namespace tarn
