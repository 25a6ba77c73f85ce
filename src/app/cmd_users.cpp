// USERS and FINGER.
//
// One user's settings are shown by the short form of the settings display
// of the user settings.
#include "app/cmd_users.h"

#include <cstring>

#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "session/settings.h"
#include "users/userlist.h"

namespace tarn {

namespace {

constexpr int WHO_PLAIN = 1;   // listusers kinds
constexpr int WHO_LINKS = 2;

// True when text is one word that is a valid call sign.
bool single_call(const char* text) {
    char word[8];
    const char* rest = nexttoken(text, word, 7);
    return !*rest && callok(word);
}

}  // namespace

int cmd_users(cmdcall_t& call) {
    options(call.arg);
    char* arg = call.arg;
    while (*arg == ' ') arg++;
    cut_blank(arg);
    if (!*arg) {
        listusers(WHO_PLAIN);
        return CMD_DONE;
    }
    if (std::strcmp(arg, "*") == 0) {
        listusers(WHO_LINKS);
        return CMD_DONE;
    }
    if (single_call(arg)) {
        user_show(arg, 0);
        return CMD_DONE;
    }
    users_search(arg, curstate()->opts, user_output());
    return CMD_DONE;
}

}  // namespace tarn
