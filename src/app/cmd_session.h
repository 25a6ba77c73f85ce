// Commands of the session itself: QUIT, EXIT, LOGOUT and BYE, CT and QT
// (the user's check and quit times), SLEEP, IMPDEL, and the answers of other
// programs that arrive as command lines and are ignored.
#pragma once

#include "app/commands.h"

namespace tarn {

// QUIT (quit flag 2), EXIT and LOGOUT (1): the user's times are saved.
int cmd_quit(cmdcall_t& call);
// BYE: quit flag 1 and nothing else.
int cmd_bye(cmdcall_t& call);
// CT: the last-check time of the user and of this login become now.
int cmd_ct(cmdcall_t& call);
// QT: the user's times are saved with the last-quit time now.
int cmd_qt(cmdcall_t& call);
// SLEEP <seconds>: the session waits; without a number the syntax line.
int cmd_sleep(cmdcall_t& call);
// IMPDEL: the import file being executed is deleted when it is closed.
int cmd_impdel(cmdcall_t& call);
// The answers of other programs (#OK#, BIN-RX, ...): nothing to do.
int cmd_ignore(cmdcall_t& call);

// Reloads the user record, gives it this login's last-check time and the
// last-quit time now and saves it (QUIT, EXIT, LOGOUT, QT).
void save_usertimes();

}  // namespace tarn
