// The send commands. The type letter comes from the command word; the rest
// is the acceptance and saving flow of the message store.
#include "app/cmd_send.h"

#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/accept.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int TEXT_SENDSYNTAX = 85;

struct sendtype_t {
    const char* word;
    char type;
};
const sendtype_t send_types[] = {{"SEND", '?'}, {"SA", 'A'}, {"SB", 'B'}, {"SP", 'P'}};

}  // namespace

int cmd_send(cmdcall_t& call) {
    taskstate_t* ts = curstate();
    if (!ts) return CMD_UNAVAILABLE;
    char type = '?';
    for (const sendtype_t& t : send_types)
        if (std::strcmp(call.word, t.word) == 0) type = t.type;
    char* arg = call.arg;
    while (*arg == ' ') arg++;
    if (!*arg) {
        putf("%s", ms(TEXT_SENDSYNTAX));
        return CMD_DONE;
    }
    mailflags_reset(type);
    mbsend(arg, 1);
    return CMD_DONE;
}

}  // namespace tarn
