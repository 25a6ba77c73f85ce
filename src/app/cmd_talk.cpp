// WALL and the printing of waiting conversation messages.
#include "app/cmd_talk.h"

#include <cstdio>
#include <cstring>

#include "app/cmd_dir.h"

#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/startup.h"
#include "users/langtext.h"

namespace tarn {

namespace {

// A mail notice was queued with the one-byte sender 0x01: "*\x01*: sender number".
constexpr char NOTICE_MARK = 0x01;
constexpr int NOTICE_TEXT = 5;

// The new mail itself is listed from the user's own directory.
void show_notice(const char* text) {
    char sender[CONVTEXT];
    unsigned long number = 0;
    if (std::sscanf(text + NOTICE_TEXT, "%99s %lu", sender, &number) != 2) return;
    putstr("*SYSTEM*: ");
    putf(ms(9), sender, int(number));
    taskstate_t* ts = curstate();
    if (!ts) return;
    tarn::fmt_text(ts->curboard, sizeof ts->curboard, "%s", ts->logincall);
    putv('\n');
    ts->optset = OPT_IDIR;
    char argument[16];
    tarn::fmt_text(argument, sizeof argument, "%lu", number);
    dircommand(argument, false);
}

}  // namespace

int cmd_wall(cmdcall_t& call) {
    if (!*call.arg) {
        putf(ms(90), 0);
        return CMD_DONE;
    }
    mbtalk(curstate()->logincall, "ALL", call.arg);
    return CMD_DONE;
}

int mailnotice(const char* call, const char* text) {
    const char sender[2] = {NOTICE_MARK, 0};
    return mbtalk(sender, call, text);
}

int showwaiting(int linefeed) {
    char text[CONVTEXT];
    int shown = 0;
    while (convtake(text)) {
        text[CONVTEXT - 1] = 0;
        if (!shown++ && linefeed) putv('\n');
        if (text[1] == NOTICE_MARK && std::strlen(text) > size_t(NOTICE_TEXT))
            show_notice(text);
        else
            putf("%s\n", text);
    }
    return shown ? 1 : 0;
}

}  // namespace tarn
