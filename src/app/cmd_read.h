// READ, HEADER and KOPF: showing messages (store/readmail.h).
#pragma once

#include "app/commands.h"

namespace tarn {

// READ [board] [range] ["text"] [options]: the messages with their text.
int cmd_read(cmdcall_t& call);
// HEADER and KOPF: the same messages without their text.
int cmd_header(cmdcall_t& call);

}  // namespace tarn
