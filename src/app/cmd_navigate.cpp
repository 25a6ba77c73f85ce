// NEXT: the message after the last one read, through the READ command.
#include "app/cmd_navigate.h"

#include <cstdio>

#include "connection/taskstate.h"
#include "kernel/startup.h"
#include "connection/cmdoptions.h"

namespace tarn {

int cmd_next(cmdcall_t& call) {
    taskstate_t* ts = curstate();
    options(call.arg);
    uint32_t number = ts->readnum;
    if (ts->opts & optbit('R')) {
        if (number > 1) number--;
    } else {
        number++;
    }
    const char* board = ts->readboard[0] ? ts->readboard : ts->curboard;
    char arg[48];
    tarn::fmt_text(arg, sizeof arg, "%.29s %u", board, unsigned(number));
    return runcommand(CMD_READ, arg, call.line);
}

}  // namespace tarn
