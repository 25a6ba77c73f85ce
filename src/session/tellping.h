// TELL and PING: remote services that travel as personal mails.
//
// PING <bbs> mails a request to "PING @ <bbs>"; the mailbox that stores it
// answers with a mail quoting the request. TELL <bbs> <command> mails a
// request to "T @ <bbs>" whose title is the command; the mailbox that stores
// it (with TELLMODE 2) runs the command once as the request's sender, with
// the commands that cannot work remotely refused, and mails back what it
// printed. Both answers are import files in "temp" ending with "nnnn" and
// "impdel".
//
// Everything copied into an answer comes from outside (the request's lines,
// the output of the command): before it is written into the import file,
// which runs with the mailbox's own rights, every line that the text reader
// would take for an end, an abort or an attachment is defused.
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr int TELL_COMMAND_MAX = 46;   // longest command a TELL request carries
constexpr const char* TELL_BOARD = "T";
constexpr const char* PING_BOARD = "PING";

// The user commands PING and TELL.
int cmd_ping(cmdcall_t& call);
int cmd_tell(cmdcall_t& call);

// Task entries of the answers; they run as copies of the saving task's state
// and find the saved request in its mail fields.
void pingresp(char* port);
void tellresp(char* port);

// Starts the answer task for a request just saved to board ("T" or "PING").
void tellping_responder(const char* board);

}  // namespace tarn
