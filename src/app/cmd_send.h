// SEND, SA, SB and SP: a user writes a message.
#pragma once

#include "app/commands.h"

namespace tarn {

// The send commands: the command's type letter ('?' for SEND, which lets
// the destination decide), then the send dialogue on the argument; without
// an argument language text 85.
int cmd_send(cmdcall_t& call);

}  // namespace tarn
