// The session of one login (see usersession.h).
//
// A closed mailbox (DISABLE, or SFONLY for anyone but a forward partner)
// still answers: it tells the caller so, lets the sysop's call in, and lets
// anyone else try the sysop challenge with one line; only the sysop mark
// that the challenge gives opens it. Imports are never closed out.
#include "session/usersession.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "session/login.h"
#include "connection/beep.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/password.h"

namespace tarn {

boxuser_link_t boxuser_link;

namespace {

bool is_import(const char* port) { return strcasecmp(port, "Import") == 0; }

bool partner(const char* call) { return login_partner(call) != 0; }

bool access_open(const char* call, const char* port) {
    bool enabled = !boxparams.disable || is_import(port);
    bool sfonly_ok = !boxparams.sfonly || is_import(port) || partner(call);
    return enabled && sfonly_ok;
}

bool starts_with(const char* line, const char* word) { return strncasecmp(line, word, std::strlen(word)) == 0; }

// The one line a caller may type at a closed mailbox: a sysop challenge.
void sysop_challenge() {
    char line[SYSOPLINE_MAX + 2] = {};
    getline(line, int(SYSOPLINE_MAX), 1);
    const char* p = line;
    while (*p == ' ') p++;
    if (starts_with(p, "pw") || starts_with(p, "sy")) getpw();
    else if (starts_with(p, "md2")) md_sysop(MD_2);
    else if (starts_with(p, "md5")) md_sysop(MD_5);
}

bool same_call(const char* a, const char* b) { return a[0] && strcasecmp(a, b) == 0; }

// The login type by the listen call the caller connected to; -1: refused.
int login_type(const char* tocall) {
    const char(*mycall)[10] = boxparams.mycall;
    if (!tocall[0] || same_call(mycall[0], tocall) || same_call(mycall[3], tocall)) return LT_USER;
    if (same_call(mycall[1], tocall)) return LT_SECONDCALL;
    if (boxparams.sfonly) return -1;
    if (same_call(mycall[2], tocall)) return LT_THIRDCALL;
    return -1;
}

// Copies the next blank-separated word of *text into out (at most max
// characters; the rest of the word is skipped).
void take_word(const char** text, char* out, size_t max) {
    const char* p = *text;
    while (*p == ' ') p++;
    size_t n = 0;
    for (; *p && *p != ' '; p++)
        if (n < max) out[n++] = *p;
    out[n] = 0;
    *text = p;
}

}  // namespace

void usersession(const char* call, const char* port, const char* tocall) {
    lastfunc("usersession");
    taskstate_t* ts = curstate();
    if (!ts || !call) return;
    if (!port) port = "";
    std::snprintf(ts->tocall, sizeof ts->tocall, "%s", tocall ? tocall : "");
    ascii_upcase(ts->tocall);
    std::snprintf(ts->user.speech, sizeof ts->user.speech, "%s", msg_callspeech(call));
    msg_invalidate();

    if (!access_open(call, port)) {
        putf(ms(73), boxparams.boxcall);
        if (!same_call(boxparams.sysopcall, call)) {
            sysop_challenge();
            if (!ts->sysop) return;
        }
    }
    char login[LOGIN_CALLBUF];
    std::snprintf(login, sizeof login, "%s", call);
    if (!callok(login)) return;
    int type = login_type(ts->tocall);
    if (type < 0) return;

    mblogin(login, type, port);
    if (ts->logincall[0]) {
        if (!ts->fwdmode) cmdloop(1);
        else if (login_hooks.fwdsession) login_hooks.fwdsession();
        else trace(T_LOG, "usersession", "%s: no forward service", ts->logincall);
    }
    mblogout(LOGOUT_NORMAL);
}

void boxusertask(char* connecttext) {
    lastfunc("boxusertask");
    taskstate_t* ts = curstate();
    if (!ts) return;
    if (boxuser_link.flushin) boxuser_link.flushin();
    const char* p = connecttext ? connecttext : "";
    char call[7], port[10], downlink[10];
    take_word(&p, call, sizeof call - 1);
    take_word(&p, port, sizeof port - 1);
    take_word(&p, downlink, sizeof downlink - 1);
    size_t calllen = 0;   // the call is its leading letters and digits ("N0CALL-5" is N0CALL)
    while (ascii_isalnum(static_cast<unsigned char>(call[calllen]))) calllen++;
    call[calllen] = 0;
    // A port name from the link is always upper case: the ports whose second
    // letter is small ("Console", "Import") are the mailbox's own and give
    // the sysop mark.
    ascii_upcase(port);
    std::snprintf(current_task->downlink, sizeof current_task->downlink, "%s", downlink);
    beep(BEEP_CONNECT);
    std::snprintf(current_task->name, sizeof current_task->name, "%s", call);
    char tocall[sizeof ts->tocall] = "";
    if (boxuser_link.tocall) boxuser_link.tocall(tocall, sizeof tocall);
    usersession(call, port, tocall);
    if (boxuser_link.disconnect) boxuser_link.disconnect(ts->quit != 2);
    if (boxuser_link.flushin) boxuser_link.flushin();
    beep(BEEP_DISCONNECT);
}

}  // namespace tarn
