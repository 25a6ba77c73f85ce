// Commands that show configuration and log files and search them: CRONTAB,
// CONVAT, REJECT, CONVERT, SLOG, SWAPLOG, ERLOG, UNKNOWN, PWLOG, SFHOLD,
// RLOG and WLOG, PARAMETER (the lines of init.trn) and BIDLIST.
#pragma once

#include <cstdint>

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

// The file display of the log and configuration commands: with a search
// text (rest, leading blanks skipped) the lines of the file that match it as
// a pattern with the task's option letters, I (ignore case) unless I- was
// given; without one the last SHOWFILE_TAIL bytes of the file. The caller
// has taken the option letters out of the line already.
void showfile(const char* path, const char* rest);

// The task's option word with I (ignore case) unless the minus-set holds it.
uint32_t search_options();

}  // namespace tarn
