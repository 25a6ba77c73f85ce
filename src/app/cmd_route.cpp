#include "app/cmd_route.h"

#include "connection/taskstate.h"
#include "post/hadrcmd.h"

namespace tarn {

namespace {

enum : int { SHOW_PATH = 1, SHOW_FIND = 2 };

int show(cmdcall_t& call, int mode) {
    options(call.arg);
    showpath(call.arg, mode, curstate()->opts, user_output());
    return CMD_DONE;
}

}  // namespace

int cmd_path(cmdcall_t& call) { return show(call, SHOW_PATH); }
int cmd_find(cmdcall_t& call) { return show(call, SHOW_FIND); }

int cmd_fwdcheck(cmdcall_t& call) {
    options(call.arg);
    fwdcheck(call.arg, curstate()->opts, user_output());
    return CMD_DONE;
}

}  // namespace tarn
