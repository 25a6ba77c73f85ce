// ALTER and the commands that are one of its keywords: NAME, QUOTA, MYBBS
// and NH. Each applies to the login user's own record.
#pragma once

#include "app/commands.h"

namespace tarn {

// ALTER [keyword [value]]: without argument the settings display; a
// sysop may name another user first ("ALTER <call> <keyword> <value>").
int cmd_alter(cmdcall_t& call);
// NAME <name>: ALTER NAME.
int cmd_name(cmdcall_t& call);
// QUOTA [kB]: ALTER QUOTA.
int cmd_quota(cmdcall_t& call);
// MYBBS and NH <mailbox>: ALTER FORWARD; without argument text 83.
int cmd_mybbs(cmdcall_t& call);

}  // namespace tarn
