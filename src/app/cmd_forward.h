// SF: starting a forward from a user's session.
#pragma once

#include "app/commands.h"

namespace tarn {

// SF [call|ALL]: with an argument (sysops only) the forward to a partner or
// to all; without one the user's own store-and-forward.
int cmd_sf(cmdcall_t& call);

}  // namespace tarn
