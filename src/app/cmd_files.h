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

// Sends a text file to the user with paging; the user can stop it. limit 0:
// the whole file; limit < 0: the last -limit bytes from the first line start
// in them (the whole file when it is not longer); limit > 0: up to the first
// line end after limit characters. A missing line end at the end is added.
// Text 171 for an empty name, 170 when the file does not exist, 172 when it
// cannot be opened. Returns 1 when something was sent.
int send_textfile(const char* path, long limit);

// send_textfile of the last tail bytes.
int show_filetail(const char* path, long tail);

}  // namespace tarn
