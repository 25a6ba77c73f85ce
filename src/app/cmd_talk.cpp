// WALL: a line to every logged-in user.
#include "app/cmd_talk.h"

#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/startup.h"
#include "users/langtext.h"
#include "users/msgtexts.h"

namespace tarn {

int cmd_wall(cmdcall_t& call) {
    if (!*call.arg) {
        putf(ms(MS_WALLSYNTAX), 0);
        return CMD_DONE;
    }
    mbtalk(curstate()->logincall, "ALL", call.arg);
    return CMD_DONE;
}

}  // namespace tarn
