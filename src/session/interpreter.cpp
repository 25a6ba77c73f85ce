// The command loop and the dispatcher.
//
// cmdloop reads a line, cuts it at ";" and hands each piece to docommand,
// which matches the first word against the table and applies the rules of
// the row before it calls the handler: the refusal lists (restricted users,
// remote TELL, convers), the password rule of USERPW and the line feeds in
// front of the output. Unknown and refused commands count 5 errors, empty
// lines 1; a dispatched command clears the count, more than 30 end the loop.
#include "session/interpreter.h"

#include <cstdio>
#include <cstring>

#include "connection/cmdoptions.h"
#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/user.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "session/convers.h"
#include "session/runutil.h"
#include "session/settings.h"
#include "users/langtext.h"
#include "users/macros.h"
#include "users/msgtexts.h"
#include "util/textscan.h"

namespace tarn {

namespace {

command_tables_t tables;
const char* words[CMD_COUNT + 1] = {};

}  // namespace

void command_tables_install(const command_tables_t& given) {
    tables = given;
    for (int i = 0; i < CMD_COUNT; i++) words[i] = tables.rows ? tables.rows[i].word : nullptr;
}

const char* const* command_words() { return words; }

namespace {

// Adds to the error count without wrapping the 8-bit counter.
void count_errors(taskstate_t* ts, int n) {
    int sum = ts->errors + n;
    ts->errors = uint8_t(sum > 255 ? 255 : sum);
}

// The extra empty lines of the user (lf 0..5; LF_NONE means none and also
// no line feed after a command line).
int extra_lines(const user_t& u) { return u.lf == LF_NONE ? 0 : (u.lf > 5 ? 5 : u.lf); }

void put_lines(int n) {
    while (n-- > 0) putv('\n');
}

// The line feed that follows a command line, unless the user asked for none.
void put_commandlf(const user_t& u) {
    if (u.lf != LF_NONE) putv('\n');
}

// Prompt: the extra line feeds, the away notice and the expanded prompt.
void show_prompt(taskstate_t* ts) {
    put_lines(extra_lines(ts->user));
    if (ts->user.away) putf(ms(MS_AWAY), 0);
    char prompt[sizeof ts->user.prompt + 1];
    std::memcpy(prompt, ts->user.prompt, sizeof ts->user.prompt);
    prompt[sizeof ts->user.prompt] = 0;
    char expanded[MAKRO_LEN];
    putstr(expandmakro(prompt, expanded));
    flushout();
}

// The rules that refuse a command: its refusal lists (restricted users,
// remote TELL, convers) answer as an unknown command does; the password
// rule of USERPW has a text of its own.
enum refusal_t { REFUSED_NONE, REFUSED_BY_LIST, REFUSED_NEEDPW };

// Which rule refuses command n for the current task.
refusal_t refusal(const taskstate_t* ts, int n) {
    const command_t& c = tables.rows[n - 1];
    if ((c.flags & CF_NORESTRICTED) && (ts->user.status & STATUS_RESTRICT)) return REFUSED_BY_LIST;
    if ((c.flags & CF_NOTELL) && ts->job == J_TELL) return REFUSED_BY_LIST;
    if ((c.flags & CF_NOCONVERS) && ts->job == J_CONVERS) return REFUSED_BY_LIST;
    if ((c.flags & CF_NEEDPW) && boxparams.userpw >= 2 && !ts->priv && !ts->sysop) return REFUSED_NEEDPW;
    return REFUSED_NONE;
}

// The part of line that logs and the process list may show (line's first
// word matched command n, arg is behind it): without the code of a PRIV
// line, the value of a password setting of ALTER, and what the sysop table
// hides of its lines.
size_t shown_length(const char* line, int n, const char* arg) {
    if (n == CMD_PRIV) return size_t(arg - line);
    if (n == CMD_ALTER) return size_t(arg - line) + alter_shown(arg);
    if (n == CMD_NONE) return tables.sysop_shown ? tables.sysop_shown(line) : std::strlen(line);
    return std::strlen(line);
}

void shown_line(const char* line, int n, const char* arg, char* out, size_t size) {
    size_t keep = shown_length(line, n, arg);
    if (keep >= size) keep = size - 1;
    std::memcpy(out, line, keep);
    out[keep] = 0;
    cut_blank(out);
}

void log_command(const taskstate_t* ts, const char* shown) {
    trace(T_REPORT, ts->logincall, "%s", shown);
    if (ts->sysop) {
        char copy[CMD_LINEMAX + 1];
        tarn::fmt_text(copy, sizeof copy, "%s", shown);
        cmdlog(copy);
    }
}

// Cuts the line into buf (CMD_LINEMAX characters); the cursor-up sequence of
// a terminal repeats the previous command (the task's activity).
void take_line(const char* line, char (&buf)[CMD_LINEMAX + 1]) {
    size_t len = strnlen(line, CMD_LINEMAX);
    std::memcpy(buf, line, len);
    buf[len] = 0;
    if (std::strncmp(buf, "\x1b[A", 3) == 0 && current_task && current_task->activity[0])
        tarn::fmt_text(buf, sizeof buf, "%.*s", int(sizeof current_task->activity), current_task->activity);
}

char* trim(char* s) {
    while (*s && (unsigned char)*s <= ' ') s++;
    cut_blank(s);
    return s;
}

}  // namespace

void options(char* text) {
    taskstate_t* ts = curstate();
    if (!ts || !text) return;
    scanoptions(text);
    if (ts->optset >= 0 && ts->optset < OPTSETS) {
        setoptions();
        return;
    }
    ts->opts = ts->optplus;
    if (!ts->continuous && (ts->opts & optbit('C'))) ts->continuous = 1;
}

size_t command_shown(const char* line) {
    const char* arg = line;
    int n = tablematch(command_words(), &arg, 0);
    return shown_length(line, n, arg);
}

void put_commandlfs() {
    taskstate_t* ts = curstate();
    if (!ts) return;
    put_commandlf(ts->user);
    put_lines(extra_lines(ts->user));
}

listsink_t user_output() {
    return listsink_t{[](const char* text) { putstr(text); }, [] { return checkbreak() != 0; }};
}

void unknowncommand(const char* line) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    putf(ms(MS_UNKNOWNCMD), line);
    if (ts->user.helplevel) putf(ms(MS_UNKNOWNHINT), 0);
    count_errors(ts, CMD_ERROR_BAD);
}

int runcommand(int number, char* arg, const char* line) {
    taskstate_t* ts = curstate();
    if (!ts || !tables.rows || number < 1 || number > CMD_COUNT) return CMD_UNAVAILABLE;
    const command_t& c = tables.rows[number - 1];
    if (c.job >= 0) ts->job = c.job;
    ts->optset = c.optset;
    cmdcall_t call{number, c.word, arg, line};
    return c.handler(call);
}

int docommand(const char* input, int interactive) {
    lastfunc("docommand");
    taskstate_t* ts = curstate();
    if (!ts || !input) return 1;
    char buf[CMD_LINEMAX + 1];
    take_line(input, buf);
    char* line = trim(buf);

    // Match first: the activity and the logs must not show a password.
    const char* rest = line;
    int n = tablematch(command_words(), &rest, 0);
    char* arg = line + (rest - line);
    char shown[CMD_LINEMAX + 1];
    shown_line(line, n, arg, shown, sizeof shown);
    setactivity(shown);
    if (ts->quit) return 1;

    if (interactive && ts->user.echo && current_task->inkind == IO_LINK) {
        putstr(line);
        putv('\n');
    }
    if (!*line) {
        put_commandlf(ts->user);
        count_errors(ts, CMD_ERROR_EMPTY);
        return 1;
    }
    log_command(ts, shown);

    if (n == CMD_NONE) {
        // A word of no mailbox row goes to the run utilities, then to the
        // sysop's table.
        if (rundat(line)) {
            ts->errors = 0;
            return 0;
        }
        if (ts->sysop && tables.sysop && tables.sysop(line)) {
            ts->errors = 0;
            return 0;
        }
        unknowncommand(line);
        return 1;
    }

    const refusal_t refused = refusal(ts, n);
    const command_t& c = tables.rows[n - 1];
    if (!(c.flags & CF_NOLF)) {
        put_commandlf(ts->user);
        if (!(c.flags & CF_NOEXTRALF) && ts->job != J_CONVERS) put_lines(extra_lines(ts->user));
    }
    if (refused == REFUSED_BY_LIST) {
        putf(ms(MS_UNKNOWNCMD), line);
        count_errors(ts, CMD_ERROR_BAD);
        return 1;
    }
    if (refused == REFUSED_NEEDPW) {
        putf(ms(MS_NEEDPW), 0);
        return 1;
    }
    // The handler may change its argument; answers quote the line as typed.
    char typed[CMD_LINEMAX + 1];
    std::memcpy(typed, line, std::strlen(line) + 1);
    if (runcommand(n, arg, typed) == CMD_UNAVAILABLE) {
        unknowncommand(typed);
        return 1;
    }
    ts->errors = 0;
    return 0;
}

void cmdloop(int show_first) {
    lastfunc("cmdloop");
    taskstate_t* ts = curstate();
    if (!ts) return;
    ts->job = J_IDLE;
    bool due = show_first != 0;
    while (!ts->quit) {
        if (due) {
            show_prompt(ts);
            due = false;
        }
        if (inputwaiting()) {
            char line[CMD_INPUTMAX + 2] = "";
            getline(line, CMD_INPUTMAX, 0);
            ts->job = J_CMD;
            line[std::strcspn(line, "\r\n")] = 0;
            // Each piece between the ";" separators is a command of its own.
            char* piece = line;
            for (;;) {
                char* semi = std::strchr(piece, ';');
                if (semi) *semi = 0;
                docommand(piece, 1);
                if (!semi) break;
                piece = semi + 1;
            }
            ts->job = J_IDLE;
            ts->continuous = 0;
            settimeout(boxparams.usrtimeout);
            waitfor(WF_YIELD);
            due = !inputwaiting() || (ts->user.echo && current_task->inkind == IO_LINK);
        } else if (showwaiting(1)) {
            due = true;
        } else {
            wdelay_input(235);  // input ends the wait at once
        }
        if (ts->errors > CMD_ERRORLIMIT) break;
    }
}

}  // namespace tarn
