// PW, SYSOP, PRIV, MD2 and MD5: the table's entries into the password checks.
#include "app/cmd_auth.h"

#include <cstring>

#include "users/password.h"

namespace tarn {

int cmd_pwcheck(cmdcall_t& call) {
    cmd_pw(call.arg);
    return CMD_DONE;
}

int cmd_sysopcheck(cmdcall_t& call) {
    cmd_sysop(call.arg);
    return CMD_DONE;
}

int cmd_privcheck(cmdcall_t& call) {
    cmd_priv(call.arg);
    return CMD_DONE;
}

int cmd_mdcheck(cmdcall_t& call) {
    cmd_md(std::strcmp(call.word, "MD2") == 0 ? MD_2 : MD_5);
    return CMD_DONE;
}

}  // namespace tarn
