// Commands that show configuration and log files and search them: CRONTAB,
// CONVAT, REJECT, CONVERT, SLOG, SWAPLOG, ERLOG, UNKNOWN, PWLOG, SFHOLD,
// RLOG and WLOG, PARAMETER (the lines of init.trn) and BIDLIST.
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr long SHOWFILE_TAIL = 2500;   // bytes shown of the end of a file

// The file of the command (its table row), with the option letters: the
// lines that match the search text, or without one the end of the file.
int cmd_showfile(cmdcall_t& call);
// WLOG <call>: the forward log "fwd/wlog/r_<call>.trn" of a partner.
int cmd_wlog(cmdcall_t& call);

// PARAMETER <pattern>: the matching lines of init.trn.
int cmd_parameter(cmdcall_t& call);
// BIDLIST: the bulletin-ID database listings with the option letters.
int cmd_bidlist(cmdcall_t& call);

// Sends the last `tail` bytes of a text file, from the first line start in
// them, with paging; the user can stop it. Text 170 when it does not exist,
// text 172 when it cannot be opened. Returns 1 when something was shown.
int show_filetail(const char* path, long tail);

}  // namespace tarn
