// ERASE, UNERASE, FORWARD, SETLIFETIME / LT, UNREAD, REPLY and COMMENT / FOLLOWUP: the commands that change
// stored messages, all through mbchange (store/erase.h).
#pragma once

#include "app/commands.h"

namespace tarn {

// ERASE [board] [range] ["text"] [-F]: marks the user's own messages erased.
int cmd_erase(cmdcall_t& call);
// UNERASE [board] [range]: restores erased messages.
int cmd_unerase(cmdcall_t& call);
// FORWARD [board] [range] @ address [-H] [-F]: gives messages a new @
// address and queues them for forwarding; -H also takes held ones (and
// releases them), -F rewrites the header of bulletins too.
int cmd_readdress(cmdcall_t& call);
// SETLIFETIME and LT [board] [range] #days: keeps messages days more days.
int cmd_setlifetime(cmdcall_t& call);
// TRANSFER and CP <board> <numbers> > <destination>: move or copy.
int cmd_transfer(cmdcall_t& call);
// UNREAD [board] [range]: clears the read mark of messages.
int cmd_unread(cmdcall_t& call);
// REPLY [board number]: answers the sender personally; COMMENT and FOLLOWUP
// answer to the message's board.
int cmd_reply(cmdcall_t& call);
int cmd_comment(cmdcall_t& call);

// READ -N's erase of the message just read (readmail_hooks.markerased).
int erase_after_read(char letter);

}  // namespace tarn
