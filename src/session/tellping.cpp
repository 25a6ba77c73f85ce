#include "session/tellping.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "post/genmail.h"
#include "session/import.h"
#include "session/login.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/hadr.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "store/erase.h"
#include "util/fileutil.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr uint16_t RESPONDER_FLAGS = TF_COPY | TF_BACKGROUND;   // a copy of the saving task
constexpr int HEADLINE_MAX = 298;
constexpr int REPLY_MAX = 38;
constexpr char CTRL_X = 24, CTRL_Z = 26;
// The one text line of a request: the store keeps no mail without text.
constexpr const char* PING_TEXT = "Ping request";
constexpr const char* TELL_TEXT = "Tell request";

// ------------------------------------------------------------ requests

// Where the answer is to go: the user's own home mailbox, else this one.
const char* reply_address(const taskstate_t* ts) {
    return ts->user.mybbsok && ts->user.mybbs[0] ? ts->user.mybbs : boxparams.boxcall;
}

// The target must be a mailbox the address database has heard of, and the
// routing must reach it for addressee.
bool reachable(taskstate_t* ts, const char* addressee) {
    return hadr_lasttime(ts->atbbs) != 0 && weiterleiten(0, addressee) != ROUTE_UNKNOWN;
}

void confirm(const char* address) {
    putf(ms(7), 2, address);
    putstr(" ");
    putstr(ms(8));
}

// The word of arg (at most the width of an address) into the task's @
// address, upper case; returns what follows it.
char* take_address(taskstate_t* ts, char* arg, char (&typed)[HDR_ATBBS_MAX + 1]) {
    while (*arg == ' ') arg++;
    char* rest = arg;
    while ((unsigned char)*rest > ' ') rest++;   // a longer word is cut
    size_t len = std::min(size_t(rest - arg), size_t(HDR_ATBBS_MAX));
    std::memcpy(typed, arg, len);
    typed[len] = 0;
    while (*rest == ' ') rest++;
    ascii_upcase(typed);
    copyfield(ts->atbbs, typed);
    return rest;
}

// ------------------------------------------------------------ answers

// A line of outside text made safe for an import file: the bytes that end or
// abort a text become blanks, and a line the text reader would act on (an
// end mark, a "/" command such as /AB or /EX, an attachment, a binary
// header) gets a blank in front.
std::string defused(std::string line) {
    for (char& c : line)
        if (c == CTRL_X || c == CTRL_Z || c == '\r') c = ' ';
    std::string text = line.substr(0, line.find('\n'));
    if (text == "nnnn" || text == "NNNN" || !text.compare(0, 1, "/") || !text.compare(0, 8, ".attach ") ||
        !text.compare(0, 5, "#BIN#") || strncasecmp(text.c_str(), "***end", 6) == 0)
        return std::string(" ") + line;
    return line;
}

void skiplines(FILE* f, int n) {
    std::string line;
    while (n-- > 0 && read_text_line(f, line)) {}
}

// A new name in "temp" for an answer or a scratch file.
std::string tempname() {
    char name[MAILNAME_LEN + 1];
    copyfield(name, time2f(0));
    return std::string("temp/") + ascii_lowcase(name);
}

std::string lowered(const char* path) {
    std::string p = path;
    for (char& c : p) c = ascii_tolower(c);
    return p;
}

// The saved request: its header line parsed into the mail fields; null when
// it cannot be read or its sender is no call.
FILE* open_request(taskstate_t* ts) {
    FILE* f = s_fopen(lowered(ts->mailpath).c_str(), "sr");
    if (!f) return nullptr;
    char head[HEADLINE_MAX + 2] = "";
    if (!std::fgets(head, sizeof head, f)) head[0] = 0;
    mbsend_parse(head, PARSE_FILE);
    if (!callok(ts->sender)) {
        s_fclose(f);
        return nullptr;
    }
    skiplines(f, 2);   // the forward line and the readers line
    return f;
}

// The import file of an answer, closed with the end mark and imported.
void finish_answer(FILE* answer, const std::string& name) {
    std::fputs("\nnnnn\nimpdel\n", answer);
    s_fclose(answer);
    startimport(name.c_str());
}

bool address_char(char c) { return ascii_isalnum((unsigned char)c) || c == '.' || c == '#' || c == '-' || c == '_'; }

// The reply address of a TELL title: after its first "@", without leading
// blanks, at most REPLY_MAX characters, up to the first character that has
// no place in a mailbox address (so that no blank, ";" or "<" can add a
// word to the SEND line of the answer). "" without "@".
std::string title_reply(const char* title) {
    const char* at = std::strchr(title, '@');
    if (!at) return std::string();
    at++;
    while (*at == ' ') at++;
    std::string reply;
    for (; address_char(*at) && reply.size() < size_t(REPLY_MAX); at++) reply += *at;
    return reply;
}

// Runs command once as the request's sender with the task's output in out.
void run_remote(taskstate_t* ts, const char* command, FILE* out, const char* port) {
    task_t* tk = current_task;
    ts->logincall[0] = 0;   // the saving task's login is not this task's to end
    mblogin(ts->sender, LT_INTERNAL, port);
    if (!ts->logincall[0]) return;   // the sender may not log in here
    msg_invalidate();
    divert_output(out);
    ts->sysop = 0;
    ts->priv = 0;   // no rights of the saving task carry over
    ts->job = J_TELL;
    docommand(command, 0);
    flushout();
    tk->inkind = ts->saveinkind;
    tk->outkind = ts->saveoutkind;
    ts->outfile = nullptr;
}

}  // namespace

int cmd_ping(cmdcall_t& call) {
    lastfunc("send_ping");
    taskstate_t* ts = curstate();
    char* arg = call.arg;
    while (*arg == ' ') arg++;
    if (!*arg) {
        putstr("Syntax: PING <bbs>\n");
        return CMD_DONE;
    }
    char typed[HDR_ATBBS_MAX + 1];
    take_address(ts, arg, typed);
    if (!reachable(ts, PING_BOARD)) {
        putf(ms(18), typed);
        return CMD_DONE;
    }
    char cmdline[81], title[96];
    tarn::fmt_text(cmdline, sizeof cmdline, "SP PING @%s <%s", ts->atbbs, ts->logincall);
    tarn::fmt_text(title, sizeof title, "@ %s\n%s", reply_address(ts), PING_TEXT);
    mkboard("/", PING_BOARD, true);
    genmail(cmdline, title);
    confirm(typed);
    return CMD_DONE;
}

int cmd_tell(cmdcall_t& call) {
    lastfunc("send_tell");
    taskstate_t* ts = curstate();
    if (boxparams.tellmode == 0) {
        putf(ms(165), "TELL");
        return CMD_DONE;
    }
    char* arg = call.arg;
    while (*arg == ' ') arg++;
    if (!*arg) {
        putstr("Syntax: TELL <bbs> <remote-command>\n");
        return CMD_DONE;
    }
    char typed[HDR_ATBBS_MAX + 1];
    char* command = take_address(ts, arg, typed);
    cut_blank(command);
    if (!*command) {
        putstr(ms(10));
        return CMD_DONE;
    }
    if (std::strlen(command) > size_t(TELL_COMMAND_MAX)) {
        putstr(ms(125));
        return CMD_DONE;
    }
    if (!reachable(ts, TELL_BOARD)) {
        putf(ms(18), typed);
        return CMD_DONE;
    }
    ascii_upcase(command);
    if (char* at = std::strchr(command, '@')) *at = 0;
    char cmdline[121], title[136];
    tarn::fmt_text(cmdline, sizeof cmdline, "SP T @%s <%s", ts->atbbs, ts->logincall);
    tarn::fmt_text(title, sizeof title, "%s  @ %s\n%s", command, reply_address(ts), TELL_TEXT);
    mkboard("/", TELL_BOARD, true);
    genmail(cmdline, title);
    confirm(typed);
    return CMD_DONE;
}

void pingresp(char*) {
    lastfunc("pingresp");
    taskstate_t* ts = curstate();
    if (!ts) return;
    FILE* request = open_request(ts);
    if (!request) return;
    const std::string name = tempname();
    FILE* answer = s_fopen(name.c_str(), "swt");
    if (!answer) {
        trace(T_SERIOUS, "pingresp", "can't open %s", name.c_str());
        s_fclose(request);
        return;
    }
    std::fprintf(answer, "SP %s ", ts->sender);
    std::fprintf(answer, "\nRe: * Ping server *\nPING for Tarnmail\nPinged at %-19.19sz\n\n",
                 timestr(utcnow() - localoffset(), 12));
    std::fprintf(answer, "PING> S%c %s @ %s\n", ts->mailflags[FLAG_TYPE], ts->dest, ts->atbbs);
    std::string line;
    while (read_text_line(request, line)) {
        std::string safe = defused(line);
        if (safe.back() != '\n') safe += '\n';
        std::fprintf(answer, "PING> %s", safe.c_str());
    }
    s_fclose(request);
    markerased(ERASE_SERVICE, 0, 0);
    std::fputs("\nEnd of ping - I'm alive.\n", answer);
    finish_answer(answer, name);
}

void tellresp(char* port) {
    lastfunc("tellresp");
    taskstate_t* ts = curstate();
    if (!ts) return;
    FILE* request = open_request(ts);
    if (!request) return;
    std::string title;
    read_text_line(request, title);
    s_fclose(request);
    title = title.substr(0, title.find_first_of("\r\n"));
    if (title.find('@') == std::string::npos) return;
    copyfield(ts->atbbs, title_reply(title.c_str()).c_str());
    char command[HDR_SUBJECT_MAX + 1];
    copyfield(command, title.substr(0, title.find('@')).c_str());
    cut_blank(command);
    char sender[sizeof ts->sender];
    copyfield(sender, ts->sender);
    if (ts->atbbs[0] && weiterleiten(0, sender) == ROUTE_UNKNOWN) ts->atbbs[0] = 0;

    const std::string name = tempname();
    FILE* answer = s_fopen(name.c_str(), "sw+b");
    if (!answer) {
        trace(T_SERIOUS, "tellresp", "can't open %s", name.c_str());
        return;
    }
    if (ts->atbbs[0]) std::fprintf(answer, "SP %s @%s\n", sender, ts->atbbs);
    else std::fprintf(answer, "SP %s \n", sender);
    std::fprintf(answer, "TELL-Response de %s: %s\n", boxparams.boxcall, command);
    std::fprintf(answer, "%s\n", std::string(54, '-').c_str());
    const std::string outname = tempname();
    FILE* out = s_fopen(outname.c_str(), "sw+b");
    if (!out) {
        trace(T_SERIOUS, "tellresp", "can't open %s", outname.c_str());
        s_fclose(answer);
        s_remove(name.c_str());
        return;
    }
    markerased(ERASE_SERVICE, 0, 0);
    if (command[0]) run_remote(ts, command, out, port);
    s_fclose(out);
    if (FILE* in = s_fopen(outname.c_str(), "sr+b")) {
        std::string line;
        while (read_text_line(in, line)) std::fputs(defused(line).c_str(), answer);
        s_fclose(in);
    }
    s_remove(outname.c_str());
    finish_answer(answer, name);
}

void tellping_responder(const char* board) {
    if (!board) return;
    if (std::strcmp(board, TELL_BOARD) == 0) newtask(RESPONDER_FLAGS, 0, &tellresp, "Tellresp");
    else if (std::strcmp(board, PING_BOARD) == 0) newtask(RESPONDER_FLAGS, 0, &pingresp, "Pingresp");
}

}  // namespace tarn
