// The command table's entry into the help texts.
#include "app/cmd_help.h"

#include "users/help.h"

namespace tarn {

int cmd_help(cmdcall_t& call) {
    help(call.arg);
    return CMD_DONE;
}

}  // namespace tarn
