// The talk commands and the conversation mode. See convers.h.
#include "session/convers.h"

#include <cstring>

#include "app/cmd_talk.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int TEXT_MODE = 75, TEXT_LEFT = 76, TEXT_SYNTAX = 78;
constexpr int PARTNER_MAX = 9;
constexpr int TALK_PENDING_FIRST = 10, TALK_PENDING_SECOND = 15, TALK_FULL = 20;
constexpr const char* MODE_HELP = "/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>\n";

using partner_t = char[PARTNER_MAX + 1];

// The first word of text (upper-cased, at most 9 characters) into call;
// returns the text after it and its blanks, or null when there is none.
const char* split_call(const char* text, partner_t& call) {
    while (*text == ' ') text++;
    size_t n = std::strcspn(text, " ");
    tarn::fmt_text(call, sizeof call, "%.*s", int(n > size_t(PARTNER_MAX) ? PARTNER_MAX : n), text);
    ascii_upcase(call);
    const char* rest = text + n;
    while (*rest == ' ') rest++;
    return *rest ? rest : nullptr;
}

bool reachable(const char* call) { return std::strcmp(call, "ALL") == 0 || loggedin(call, 0, 0); }

bool is_call(const char* s) {
    char c[PARTNER_MAX + 1];
    tarn::fmt_text(c, sizeof c, "%s", s);
    return std::strlen(s) <= 6 && callok(c);
}

void send_to(const char* call, const char* text) {
    const taskstate_t* ts = curstate();
    talkresult(mbtalk(ts->logincall, call, text), call);
}

// The mode's header and the activity the user lists show.
void announce(taskstate_t* ts, const char* word, const char* partner) {
    putf(ms(TEXT_MODE), word, partner);
    char activity[40];
    tarn::fmt_text(activity, sizeof activity, "%s %s", word, partner);
    setactivity(activity);
    ts->job = J_CONVERS;
}

// "/T <call> [text]" and its synonyms.
void slash_talk(taskstate_t* ts, const char* word, const char* rest, partner_t& partner) {
    while (*rest && *rest != ' ') rest++;   // the rest of the letter word
    partner_t call;
    const char* text = split_call(rest, call);
    if (!call[0]) {
        putf(ms(TEXT_MODE), word, partner);
    } else if (!reachable(call)) {
        talkresult(0, call);
    } else if (text) {
        send_to(call, text);
    } else {
        std::memcpy(partner, call, sizeof partner);
        announce(ts, word, partner);
    }
}

// One line typed in the mode; false when it ends the mode.
bool mode_line(taskstate_t* ts, const char* word, char* line, partner_t& partner) {
    if (line[0] == '!' && line[1]) {
        docommand(line + 1, 0);
        announce(ts, word, partner);
        return true;
    }
    if (line[0] == '/' && ascii_isalpha((unsigned char)line[1])) {
        switch (ascii_toupper(line[1])) {
        case 'B':
        case 'Q':
            putf(ms(TEXT_LEFT), word);
            return false;
        case 'U':
        case 'W':
            listusers(1);
            return true;
        case 'C':
        case 'M':
        case 'S':
        case 'T':
            slash_talk(ts, word, line + 1, partner);
            return true;
        default:
            putf("%s", MODE_HELP);
            return true;
        }
    }
    if (line[0]) send_to(partner, line);
    return true;
}

void conversation(taskstate_t* ts, const char* word, partner_t& partner, char* buffer) {
    putf(ms(TEXT_MODE), word, partner);
    for (bool on = true; on && !ts->quit;) {
        showwaiting(0);
        if (inputwaiting()) {
            buffer[0] = 0;
            getline(buffer, CONVERS_LINE - 1, 1);
            buffer[std::strcspn(buffer, "\r\n")] = 0;
            on = mode_line(ts, word, buffer, partner);
        }
        flushout();
        settimeout(boxparams.usrtimeout);
        if (on) wdelay_input(CONVERS_PAUSE_MS);
    }
}

}  // namespace

void talkresult(int result, const char* call) {
    char c[PARTNER_MAX + 1];
    tarn::fmt_text(c, sizeof c, "%s", call ? call : "");
    ascii_upcase(c);
    if (result == 0) putf("*** %s: user not logged on.\n", c);
    else if (result == TALK_PENDING_FIRST || result == TALK_PENDING_SECOND) putf("*** %s: %d lines pending.\n", c, result);
    else if (result >= TALK_FULL) putf("*** %s: too many lines pending.\n", c);
}

int cmd_convers(cmdcall_t& call) {
    lastfunc("convers");
    taskstate_t* ts = curstate();
    if (!ts) return CMD_DONE;
    auto* buffer = static_cast<char*>(t_malloc(CONVERS_LINE, "conv"));
    if (!buffer) return CMD_DONE;
    partner_t partner;
    const char* text = split_call(call.arg, partner);
    ts->job = J_CONVERS;
    if (!partner[0] || !reachable(partner)) {
        if (partner[0] && is_call(partner)) talkresult(0, partner);
        else putf(ms(TEXT_SYNTAX), call.word);
    } else if (text) {
        send_to(partner, text);
    } else {
        conversation(ts, call.word, partner, buffer);
    }
    t_free(buffer);
    return CMD_DONE;
}

}  // namespace tarn
