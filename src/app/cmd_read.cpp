// READ, HEADER and KOPF hand their argument to the reader of the message
// store; NEXT (cmd_navigate.cpp) reaches READ through the command table.
#include "app/cmd_read.h"

#include "store/readmail.h"

namespace tarn {

int cmd_read(cmdcall_t& call) {
    mbread(call.arg, READ_TEXT);
    return CMD_DONE;
}

int cmd_header(cmdcall_t& call) {
    mbread(call.arg, READ_HEADERS);
    return CMD_DONE;
}

}  // namespace tarn
