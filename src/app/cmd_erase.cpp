// The message-changing commands hand their argument to mbchange with their
// kind and the verbose flag set.
#include "app/cmd_erase.h"

#include "store/erase.h"

namespace tarn {

int cmd_erase(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_ERASE, 1);
    return CMD_DONE;
}

int cmd_unerase(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_UNERASE, 1);
    return CMD_DONE;
}

int cmd_readdress(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_FORWARD, 1);
    return CMD_DONE;
}

int cmd_transfer(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_TRANSFER, 1);
    return CMD_DONE;
}

int cmd_setlifetime(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_LIFETIME, 1);
    return CMD_DONE;
}

int cmd_unread(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_UNREAD, 1);
    return CMD_DONE;
}

int cmd_reply(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_REPLY, 1);
    return CMD_DONE;
}

int cmd_comment(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_COMMENT, 1);
    return CMD_DONE;
}

int erase_after_read(char letter) { return markerased(letter, 0, 0); }

}  // namespace tarn
