#include "app/sysop_transfer.h"

#include "app/sysopcmd.h"
#include "connection/userio.h"
#include "util/textscan.h"
#include "transfer/autobin.h"
#include "transfer/textxfer.h"
#include "transfer/yapp.h"
#include "users/langtext.h"

namespace tarn {

namespace {

enum class direction { send, receive };

// Runs one transfer of the file named by the argument's first word.
int transfer(filetransfer& x, const char* arg, direction d) {
    char name[XFER_PATHMAX + 1];
    while (*arg == ' ') arg++;
    nexttoken(arg, name, XFER_PATHMAX);
    // inside_home also returns 0 for an empty name, hence the separate test: a missing name is not
    // refused here but reaches setfile as an empty string.
    if (name[0] && !inside_home(name)) {
        putf(ms(XT_CANNOTOPEN), name);
        return CMD_DONE;
    }
    x.setfile(name);
    if (d == direction::send)
        x.send();
    else
        x.receive();
    return CMD_DONE;
}

}  // namespace

int scmd_wtext(cmdcall_t& call) {
    textxfer x;
    return transfer(x, call.arg, direction::receive);
}

int scmd_rbin(cmdcall_t& call) {
    autobin x;
    return transfer(x, call.arg, direction::send);
}

int scmd_wbin(cmdcall_t& call) {
    autobin x;
    return transfer(x, call.arg, direction::receive);
}

int scmd_ryapp(cmdcall_t& call) {
    yapp x;
    return transfer(x, call.arg, direction::send);
}

int scmd_wyapp(cmdcall_t& call) {
    yapp x;
    return transfer(x, call.arg, direction::receive);
}

}  // namespace tarn
