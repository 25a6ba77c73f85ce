// W2, UWIN, TWIN, TNC and CFGFLEX: the sysop commands of the console and of
// the link drivers, and the tasks they start.
#include "app/sysop_console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/deskcmds.h"
#include "session/login.h"
#include "connection/tablematch.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/drivers.h"
#include "link/l2link.h"
#include "util/fileutil.h"

namespace tarn {

namespace {

constexpr uint16_t CONSOLEWIN_FLAGS = TF_MAILBOX | TF_WINDOW | TF_FRONT;   // 7
constexpr uint16_t TASKSWIN_FLAGS = TF_MAILBOX | TF_WINDOW;                // 3
constexpr uint16_t CFGFLEX_FLAGS = TF_MAILBOX | TF_BACKGROUND;             // 9
constexpr const char* CFGFLEX_FILE = "cfgflex.trn";
constexpr const char* CFGFLEX_OUT = "cfgflex.out";
constexpr int CFGFLEX_CALLMAX = 29;
constexpr int CFGFLEX_LINEMAX = 299;
constexpr int CFGFLEX_DELAYS = 100;
constexpr unsigned CFGFLEX_DELAY_MS = 226;
constexpr unsigned CFGFLEX_TIMEOUT_MIN = 1;
constexpr int L2_OWNCALL = 16;
constexpr uint16_t L2TRACE_ALL = 0xFFFF;
constexpr int L2TRACE_BITS = 16;

// The window "Users" or "Tasks": the list anew every interval, until the
// window is closed (Alt-F3) or the mailbox ends.
void listwindow(void (*show)(), unsigned interval_ms) {
    while (!sys.shutdown_req) {
        wclear();
        show();
        window_flush();
        wdelay(interval_ms);
    }
}

// A headless mailbox starts no window task: nobody could see the window or
// close it, and the task would hold its slot (W2 also a sysop login) until
// the mailbox ends.
bool no_console() {
    if (!console_headless()) return false;
    putstr("no console screen\n");
    return true;
}

}  // namespace

void userswintask(char*) {
    lastfunc("userswin");
    listwindow([] { listusers(1); }, USERSWIN_MS);
}

void taskswintask(char* param) {
    lastfunc("taskswin");
    char letters[60];
    const char* rest = param ? std::strchr(param, ' ') : nullptr;
    std::snprintf(letters, sizeof letters, "%s", rest ? rest + 1 : "");
    options(letters);
    listwindow([] { listprocess(curstate() ? curstate()->opts : 0); }, TASKSWIN_MS);
}

int scmd_w2(cmdcall_t&) {
    if (no_console()) return CMD_DONE;
    newtask(CONSOLEWIN_FLAGS, 0, &consolelogintask, boxparams.sysopcall);
    return CMD_DONE;
}

int scmd_uwin(cmdcall_t&) {
    if (no_console()) return CMD_DONE;
    newtask(CONSOLEWIN_FLAGS, 0, &userswintask, "Users");
    return CMD_DONE;
}

int scmd_twin(cmdcall_t& call) {
    if (no_console()) return CMD_DONE;
    // The parameter is the task's name and so its window's title: "Tasks"
    // and the option letters.
    char param[64];
    const char* letters = call.arg;
    while (*letters == ' ') letters++;
    std::snprintf(param, sizeof param, *letters ? "Tasks %.50s" : "Tasks", letters);
    newtask(TASKSWIN_FLAGS, 0, &taskswintask, param);
    return CMD_DONE;
}

// ---- TNC ----------------------------------------------------------------

namespace {

const char* const tnc_words[] = {"TRACE", "TXDELAY", "MODE", nullptr};
enum { TNC_NONE, TNC_TRACE, TNC_TXDELAY, TNC_MODE };

void tnc_trace(const char* value) {
    if (value[0] == '-') {
        l2trace = L2TRACE_ALL;
    } else if (value[0] >= '0' && value[0] <= '9' && std::atoi(value) < L2TRACE_BITS) {
        l2trace = uint16_t(1u << std::atoi(value));
    } else {
        l2trace = 0;
        putstr("TRACE off\n");
        return;
    }
    putf("TRACE 0x%04X\n", l2trace);
}

// TXDELAY <10 ms units> [port]: to the driver whose radio port that is (0 first).
void tnc_txdelay(const char* rest) {
    char* end = nullptr;
    long value = std::strtol(rest, &end, 10);
    if (end == rest || value < 0 || value > 255) {
        putstr("Syntax: tnc txdelay <0..255> [port]\n");
        return;
    }
    while (*end == ' ') end++;
    const int port = *end ? std::atoi(end) : 0;
    if (l2d_set_param(port, "txdelay", int(value))) putf("TXDELAY %ld\n", value);
    else putstr("TXDELAY: no link driver here sets it (AGWPE: set it in the soundmodem).\n");
}

void tnc_mode() {
    std::string report = l2d_report();
    putstr(report.empty() ? "No link driver.\n" : report.c_str());
}

}  // namespace

int scmd_tnc(cmdcall_t& call) {
    char* p = call.arg;
    while (*p == ' ') p++;
    switch (tablematch(tnc_words, &p, 0)) {
    case TNC_TRACE: tnc_trace(p); break;
    case TNC_TXDELAY: tnc_txdelay(p); break;
    case TNC_MODE: tnc_mode(); break;
    default: putstr("Syntax: tnc trace <value>\n"); break;
    }
    return CMD_DONE;
}

// ---- CFGFLEX ------------------------------------------------------------

namespace {

// Sends the file to the node character by character; the line feeds sent.
int send_config(FILE* f) {
    int lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        l2flushin();
        settimeout(CFGFLEX_TIMEOUT_MIN);
        waitfor(WF_SLICE);
        putv(c);
        if (c == '\n') lines++;
    }
    putv('\n');
    putv('\n');
    return lines;
}

// The node's answers until as many prompts as lines were sent (or an error).
void collect_answers(int prompts) {
    trace(T_REPORT, "cfgflex", "receive %s", CFGFLEX_OUT);
    SharedFile out(CFGFLEX_OUT, "lwt");
    setactivity("RX cfg_result");
    if (!out) return;
    char line[CFGFLEX_LINEMAX + 2];
    while (prompts > 0) {
        getline(line, CFGFLEX_LINEMAX, 1);
        if (std::strncmp(line, "=>", 2) == 0) prompts--;
        if (std::strncmp(line, "***", 3) == 0) prompts = 0;
        std::fprintf(out.get(), "%s\n", line);
    }
}

}  // namespace

void cfgflex(char* param) {
    lastfunc("cfgflex");
    char call[CFGFLEX_CALLMAX + 1];
    std::snprintf(call, sizeof call, "%.29s", param ? param : "");
    trace(T_REPORT, "cfgflex", "connect %s", call);
    settimeout(CFGFLEX_TIMEOUT_MIN);
    setactivity("Connect");
    char own[L2_OWNCALL];
    std::snprintf(own, sizeof own, "%.9s", boxparams.mycall[1]);
    if (!makeconn(own, call)) return;
    l2bind();
    if (taskstate_t* ts = curstate()) ts->logincall[0] = 0;
    if (filesize(CFGFLEX_FILE) > 0) {
        trace(T_REPORT, "cfgflex", "sending %s", CFGFLEX_FILE);
        int lines = 0;
        {
            SharedFile in(CFGFLEX_FILE, "lrt");
            setactivity("TX cfg_file");
            if (in) lines = send_config(in.get());
        }
        collect_answers(lines);
    }
    setactivity("Delay");
    for (int i = 0; i < CFGFLEX_DELAYS; i++) {
        wdelay(CFGFLEX_DELAY_MS);
        l2flushin();
    }
    mblogout(LOGOUT_NORMAL);
    l2disconnect(1);
}

int scmd_cfgflex(cmdcall_t& call) {
    char* call_text = call.arg;
    while (*call_text == ' ') call_text++;
    if (*call_text && filesize(CFGFLEX_FILE) > 0) {
        putstr("Flexnet configuration upload started.\n");
        newtask(CFGFLEX_FLAGS, 0, &cfgflex, call_text);
    } else {
        putstr("Syntax: CFGFLEX <flexcall> (cfgflex.trn must exist)\n");
    }
    return CMD_DONE;
}

}  // namespace tarn
