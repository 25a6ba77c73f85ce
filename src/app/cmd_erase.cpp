// The message-changing commands hand their argument to mbchange with their
// kind and the verbose flag set.
#include "app/cmd_erase.h"

#include "store/erase.h"

namespace tarn {

namespace {

int change(cmdcall_t& call, int kind) {
    mbchange(call.arg, kind, 1);
    return CMD_DONE;
}

}  // namespace

int cmd_erase(cmdcall_t& call) { return change(call, CHANGE_ERASE); }
int cmd_unerase(cmdcall_t& call) { return change(call, CHANGE_UNERASE); }
int cmd_readdress(cmdcall_t& call) { return change(call, CHANGE_FORWARD); }
int cmd_transfer(cmdcall_t& call) { return change(call, CHANGE_TRANSFER); }
int cmd_setlifetime(cmdcall_t& call) { return change(call, CHANGE_LIFETIME); }
int cmd_unread(cmdcall_t& call) { return change(call, CHANGE_UNREAD); }
int cmd_reply(cmdcall_t& call) { return change(call, CHANGE_REPLY); }
int cmd_comment(cmdcall_t& call) { return change(call, CHANGE_COMMENT); }

int erase_after_read(char letter) { return markerased(letter, 0, 0); }

}  // namespace tarn
