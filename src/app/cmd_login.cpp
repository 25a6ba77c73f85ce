#include "app/cmd_login.h"

#include "users/logextract.h"
#include "users/textfile.h"

namespace tarn {

int cmd_log(cmdcall_t& call) {
    logextract(call.arg);
    return CMD_DONE;
}

int cmd_aktuell(cmdcall_t&) {
    aktuell(1);
    return CMD_DONE;
}

}  // namespace tarn
