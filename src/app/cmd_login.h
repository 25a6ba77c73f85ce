// Commands over the data of the login: LOG (the log book) and AKTUELL (the
// news text).
#pragma once

#include "app/commands.h"

namespace tarn {

// LOG [options] [call|text|date]: the log book (users/logextract.h).
int cmd_log(cmdcall_t& call);
// AKTUELL: the news text whatever its age, or text 67 when there is none.
int cmd_aktuell(cmdcall_t& call);

}  // namespace tarn
