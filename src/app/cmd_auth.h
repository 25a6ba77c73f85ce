// The commands of the password checks: PW, SYSOP, PRIV, MD2 and MD5.
#pragma once

#include "app/commands.h"

namespace tarn {

// PW: the user's own password with USERPW 3, else as SYSOP.
int cmd_pwcheck(cmdcall_t& call);
// SYSOP [off]: the sysop check, or "off" clears the sysop mark.
int cmd_sysopcheck(cmdcall_t& call);
// PRIV <code>: the one-time code of pwlist.trn gives the sysop mark.
int cmd_privcheck(cmdcall_t& call);
// MD2, MD5: the digest sysop checks.
int cmd_mdcheck(cmdcall_t& call);

}  // namespace tarn
