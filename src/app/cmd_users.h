// USERS and FINGER: who is logged in, and the search over the user database.
#pragma once

#include "app/commands.h"

namespace tarn {

// Nothing: the logged-in users; "*": the same with the connected-to calls;
// a call: that user's settings; anything else: the USERS search listing.
int cmd_users(cmdcall_t& call);

}  // namespace tarn
