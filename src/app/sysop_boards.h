// The sysop's commands on the board tree and on stored messages: LIFETIME,
// MKBOARD, RMBOARD, MVBOARD and HOLD.
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr int MKBOARD_MAINMAX = 29;   // characters of MKBOARD's first word
constexpr int BOARDWORD_MAX = 19;     // characters of the other board words

// LIFETIME <board> [<maximum> [<minimum>]]: shows or sets a board's lifetimes.
int scmd_lifetime(cmdcall_t& call);
// MKBOARD <main> <sub>, MKBOARD main/sub, MKBOARD /main.
int scmd_mkboard(cmdcall_t& call);
// RMBOARD <main> <sub>, RMBOARD <main>.
int scmd_rmboard(cmdcall_t& call);
// MVBOARD <old main> <board> <new main>.
int scmd_mvboard(cmdcall_t& call);
// HOLD [-u] <board or call> <range>: holds messages, or releases them (U).
int scmd_hold(cmdcall_t& call);

}  // namespace tarn
