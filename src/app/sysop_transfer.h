// The sysop's file transfers: a file of the mailbox PC sent to the sysop's
// station or received from it, as text, with AutoBIN or with YAPP.
//
// The file is the first word of the argument; it must stay below the home
// directory (inside_home), any other name is answered as a file that cannot
// be opened.
#pragma once

#include "app/commands.h"

namespace tarn {

// WTEXT <file>: lines until "/EX" or Ctrl-Z are stored as the file.
int scmd_wtext(cmdcall_t& call);
// RPRG, RBIN <file>: the file sent with AutoBIN.
int scmd_rbin(cmdcall_t& call);
// WPRG, WBIN <file>: a file received with AutoBIN.
int scmd_wbin(cmdcall_t& call);
// RYAPP <file>: the file sent with YAPP.
int scmd_ryapp(cmdcall_t& call);
// WYAPP <file>: a file received with YAPP.
int scmd_wyapp(cmdcall_t& call);

}  // namespace tarn
