// PATH, FIND and FWDCHECK: what the address database knows of a mailbox.
#pragma once

#include "app/commands.h"

namespace tarn {

int cmd_path(cmdcall_t& call);
int cmd_find(cmdcall_t& call);
int cmd_fwdcheck(cmdcall_t& call);

}  // namespace tarn
