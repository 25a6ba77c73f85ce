// The command table, the command loop and the dispatcher.
//
// cmdloop reads a line, cuts it at ";" and hands each piece to docommand,
// which matches the first word against the table and applies the rules of
// the row before it calls the handler: the refusal lists (restricted users,
// remote TELL, convers), the password rule of USERPW and the line feeds in
// front of the output. Unknown and refused commands count 5 errors, empty
// lines 1; a dispatched command clears the count, more than 30 end the loop.
#include "app/commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_alter.h"
#include "app/cmd_auth.h"
#include "app/cmd_check.h"
#include "app/cmd_dir.h"
#include "app/cmd_erase.h"
#include "app/cmd_files.h"
#include "app/cmd_forward.h"
#include "app/cmd_help.h"
#include "app/cmd_send.h"
#include "app/cmd_info.h"
#include "app/cmd_login.h"
#include "app/cmd_navigate.h"
#include "app/cmd_purge.h"
#include "app/cmd_read.h"
#include "app/cmd_route.h"
#include "app/cmd_session.h"
#include "app/cmd_status.h"
#include "app/cmd_talk.h"
#include "app/cmd_users.h"
#include "session/convers.h"
#include "session/runutil.h"
#include "app/sysopcmd.h"
#include "session/tellping.h"
#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "connection/cmdoptions.h"
#include "users/macros.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "session/settings.h"
#include "connection/user.h"

namespace tarn {

namespace {

// Row helpers: a handler with its rules, job code and option set.
constexpr int16_t NOJOB = -1, NOSET = -1;
constexpr uint16_t TELL_CONV = CF_NOTELL | CF_NOCONVERS;
constexpr uint16_t QUITRULES = CF_NOLF | CF_NOTELL | CF_NOCONVERS;
// A remote TELL arrives in a mail whose sender nobody can verify, and runs
// logged in as that sender: the commands that change stored mail or start a
// forward are refused to it as NAME and MYBBS are. (ALTER runs: within a
// TELL it only shows a few settings and changes nothing.)
constexpr uint16_t CHANGES = CF_NOTELL;

}  // namespace

const command_t commands[CMD_COUNT] = {
    /*  1 */ {"ALTER", cmd_alter, 0, NOJOB, NOSET},
    /*  2 */ {"DIR", cmd_dir, 0, J_SEARCH, OPT_IDIR},
    /*  3 */ {"LIST", cmd_list, 0, J_SEARCH, OPT_ILIST},
    /*  4 */ {"SEND", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  5 */ {"SA", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  6 */ {"SB", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  7 */ {"SP", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  8 */ {"READ", cmd_read, CF_NOLF, J_READ, OPT_IREAD},
    /*  9 */ {"TALK", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 10 */ {"WRITE", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 11 */ {"WALL", cmd_wall, CF_NORESTRICTED | TELL_CONV, NOJOB, NOSET},
    /* 12 */ {"ERASE", cmd_erase, CHANGES | CF_NEEDPW, NOJOB, NOSET},
    /* 13 */ {"FORWARD", cmd_readdress, CHANGES, NOJOB, NOSET},
    /* 14 */ {"TRANSFER", cmd_transfer, CF_NORESTRICTED | CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 15 */ {"REPLY", cmd_reply, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /* 16 */ {"HELP", cmd_help, CF_NOTELL, NOJOB, NOSET},
    /* 17 */ {"?", cmd_help, CF_NOTELL, NOJOB, NOSET},
    /* 18 */ {"HEADER", cmd_header, 0, J_READ, OPT_IREAD},
    /* 19 */ {"KOPF", cmd_header, 0, NOJOB, OPT_IREAD},
    /* 20 */ {"CHECK", cmd_check, 0, J_SEARCH, OPT_CHECK},
    /* 21 */ {"CD", cmd_cd, 0, NOJOB, NOSET},
    /* 22 */ {"QUIT", cmd_quit, QUITRULES, NOJOB, NOSET},
    /* 23 */ {"CT", cmd_ct, TELL_CONV, NOJOB, NOSET},
    /* 24 */ {"QT", cmd_qt, TELL_CONV, NOJOB, NOSET},
    /* 25 */ {"BYE", cmd_bye, QUITRULES, NOJOB, NOSET},
    /* 26 */ {"MSG", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 27 */ {"MYBBS", cmd_mybbs, CF_NOTELL, NOJOB, NOSET},
    /* 28 */ {"NEXT", cmd_next, CF_NOTELL, NOJOB, NOSET},
    /* 29 */ {"NH", cmd_mybbs, CF_NOTELL, NOJOB, NOSET},
    /* 30 */ {"USERS", cmd_users, 0, NOJOB, NOSET},
    /* 31 */ {"TIME", cmd_time, 0, NOJOB, NOSET},
    /* 32 */ {"DATE", cmd_time, 0, NOJOB, NOSET},
    /* 33 */ {"AKTUELL", cmd_aktuell, 0, NOJOB, NOSET},
    /* 34 */ {"PATH", cmd_path, 0, NOJOB, NOSET},
    /* 35 */ {"CONVERS", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 36 */ {"CHAT", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 37 */ {"UNERASE", cmd_unerase, CHANGES | CF_NEEDPW, NOJOB, NOSET},
    /* 38 */ {"SETLIFETIME", cmd_setlifetime, CHANGES, NOJOB, NOSET},
    /* 39 */ {"LT", cmd_setlifetime, CHANGES, NOJOB, NOSET},
    /* 40 */ {"STATUS", cmd_status, 0, NOJOB, NOSET},
    /* 41 */ {"LOG", cmd_log, 0, NOJOB, NOSET},
    /* 42 */ {"INFO", cmd_info, 0, NOJOB, NOSET},
    /* 43 */ {"VERSION", cmd_version, 0, NOJOB, NOSET},
    /* 44 */ {"BIDLIST", cmd_bidlist, 0, NOJOB, NOSET},
    /* 45 */ {"PS", cmd_ps, 0, NOJOB, OPT_PS},
    /* 46 */ {"SEMAPHORES", cmd_semaphores, 0, NOJOB, NOSET},
    /* 47 */ {"MEM", cmd_mem, 0, NOJOB, NOSET},
    /* 48 */ {"PW", cmd_pwcheck, CF_NOEXTRALF | TELL_CONV, NOJOB, NOSET},
    /* 49 */ {"SYSOP", cmd_sysopcheck, CF_NOEXTRALF | CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 50 */ {"PRIV", cmd_privcheck, TELL_CONV | CF_NEEDPW, NOJOB, NOSET},
    /* 51 */ {"WHOAMI", cmd_whoami, 0, NOJOB, NOSET},
    /* 52 */ {"QUOTA", cmd_quota, 0, NOJOB, NOSET},
    /* 53 */ {"PURGE", cmd_purge, CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 54 */ {"PARAMETER", cmd_parameter, 0, NOJOB, NOSET},
    /* 55 */ {"FIND", cmd_find, 0, NOJOB, NOSET},
    // Answers of other programs that arrive as command lines: ignored.
    /* 56 */ {"#OK#", cmd_ignore, 0, NOJOB, NOSET},
    /* 57 */ {"BIN-RX", cmd_ignore, 0, NOJOB, NOSET},
    /* 58 */ {"BIN-TX", cmd_ignore, 0, NOJOB, NOSET},
    /* 59 */ {"(BIN-RX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 60 */ {"(BIN-TX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 61 */ {"(YAPP-RX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 62 */ {"(YAPP-TX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 63 */ {"(DIDADIT-RX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 64 */ {"(DIDADIT-TX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 65 */ {"<GP>:", cmd_ignore, 0, NOJOB, NOSET},
    /* 66 */ {"(WPP)", cmd_ignore, 0, NOJOB, NOSET},
    /* 67 */ {"CRONTAB", cmd_showfile, 0, NOJOB, NOSET},
    /* 68 */ {"CONVAT", cmd_showfile, 0, NOJOB, NOSET},
    /* 69 */ {"REJECT", cmd_showfile, 0, NOJOB, NOSET},
    /* 70 */ {"CONVERT", cmd_showfile, 0, NOJOB, NOSET},
    /* 71 */ {"NAME", cmd_name, CF_NOTELL, NOJOB, NOSET},
    /* 72 */ {"EXIT", cmd_quit, QUITRULES, NOJOB, NOSET},
    /* 73 */ {"F>", cmd_fwdprompt, CF_NOTELL, NOJOB, NOSET},
    /* 74 */ {"FINGER", cmd_users, 0, NOJOB, NOSET},
    /* 75 */ {"SLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 76 */ {"SWAPLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 77 */ {"ERLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 78 */ {"UNKNOWN", cmd_showfile, 0, NOJOB, NOSET},
    /* 79 */ {"SLEEP", cmd_sleep, CF_NOTELL, NOJOB, NOSET},
    /* 80 */ {"SF", cmd_sf, CHANGES, NOJOB, NOSET},
    /* 81 */ {"MAN", cmd_help, CF_NOTELL, NOJOB, NOSET},
    /* 82 */ {"COMMENT", cmd_comment, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /* 83 */ {"FOLLOWUP", cmd_comment, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /* 84 */ {"LOGOUT", cmd_quit, QUITRULES, NOJOB, NOSET},
    /* 85 */ {"PWLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 86 */ {"CP", cmd_transfer, CF_NORESTRICTED | CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 87 */ {"SFHOLD", cmd_showfile, 0, NOJOB, NOSET},
    /* 88 */ {"FWDCHECK", cmd_fwdcheck, 0, NOJOB, NOSET},
    /* 89 */ {"MD2", cmd_mdcheck, TELL_CONV | CF_NEEDPW, NOJOB, NOSET},
    /* 90 */ {"MD5", cmd_mdcheck, TELL_CONV | CF_NEEDPW, NOJOB, NOSET},
    /* 91 */ {"RLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 92 */ {"CHECKCOUNT", cmd_checkcount, 0, NOJOB, NOSET},
    /* 93 */ {"RUNUTILS", cmd_runutils, 0, NOJOB, NOSET},
    /* 94 */ {"TELL", cmd_tell, 0, NOJOB, NOSET},
    /* 95 */ {"PING", cmd_ping, 0, NOJOB, NOSET},
    /* 96 */ {"UNREAD", cmd_unread, CHANGES, NOJOB, NOSET},
    /* 97 */ {"IMPDEL", cmd_impdel, CF_NOTELL, NOJOB, NOSET},
    /* 98 */ {"CMDLIST", cmd_cmdlist, 0, NOJOB, NOSET},
    /* 99 */ {"WLOG", cmd_wlog, 0, NOJOB, NOSET},
};

const char* const* command_words() {
    static const char* words[CMD_COUNT + 1] = {};
    if (!words[0])
        for (int i = 0; i < CMD_COUNT; i++) words[i] = commands[i].word;
    return words;
}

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
    if (ts->user.away) putf(ms(91), 0);
    char prompt[sizeof ts->user.prompt + 1];
    std::memcpy(prompt, ts->user.prompt, sizeof ts->user.prompt);
    prompt[sizeof ts->user.prompt] = 0;
    char expanded[MAKRO_LEN];
    putstr(expandmakro(prompt, expanded));
    flushout();
}

// Which rule refuses command n for the current task: 0 none, 81 for the
// refusal lists, 167 for the password rule.
int refusal(const taskstate_t* ts, int n) {
    const command_t& c = commands[n - 1];
    if ((c.flags & CF_NORESTRICTED) && (ts->user.status & STATUS_RESTRICT)) return 81;
    if ((c.flags & CF_NOTELL) && ts->job == J_TELL) return 81;
    if ((c.flags & CF_NOCONVERS) && ts->job == J_CONVERS) return 81;
    if ((c.flags & CF_NEEDPW) && boxparams.userpw >= 2 && !ts->priv && !ts->sysop) return 167;
    return 0;
}

// The part of line that logs and the process list may show (line's first
// word matched command n, arg is behind it): without the code of a PRIV
// line, the value of a password setting of ALTER, and what the sysop table
// hides of its lines.
size_t shown_length(const char* line, int n, const char* arg) {
    if (n == CMD_PRIV) return size_t(arg - line);
    if (n == CMD_ALTER) return size_t(arg - line) + alter_shown(arg);
    if (n == CMD_NONE) return sysop_shown(line);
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
    putf(ms(81), line);
    if (ts->user.helplevel) putf(ms(82), 0);
    count_errors(ts, CMD_ERROR_BAD);
}

int runcommand(int number, char* arg, const char* line) {
    taskstate_t* ts = curstate();
    if (!ts || number < 1 || number > CMD_COUNT) return CMD_UNAVAILABLE;
    const command_t& c = commands[number - 1];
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
        if (ts->sysop && sysopcmd(line)) {
            ts->errors = 0;
            return 0;
        }
        unknowncommand(line);
        return 1;
    }

    const int refused = refusal(ts, n);
    const command_t& c = commands[n - 1];
    if (!(c.flags & CF_NOLF)) {
        put_commandlf(ts->user);
        if (!(c.flags & CF_NOEXTRALF) && ts->job != J_CONVERS) put_lines(extra_lines(ts->user));
    }
    if (refused == 81) {
        putf(ms(81), line);
        count_errors(ts, CMD_ERROR_BAD);
        return 1;
    }
    if (refused == 167) {
        putf(ms(167), 0);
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

void emptytempdir() {
    lastfunc("emptytempdir");
    mkdir("temp", 0755);
    // Names first, deletions after: the directory is not changed under readdir.
    std::vector<std::string> names;
    if (DIR* d = opendir("temp")) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    int deleted = 0;
    for (const std::string& name : names) {
        std::string path = "temp/" + name;
        // The program's own files are lower case and may be held by a
        // semaphore; anything else was put there from outside.
        bool own = true;
        for (char c : name)
            if (c != ascii_tolower(c)) own = false;
        if ((own ? s_remove(path.c_str()) : std::remove(path.c_str())) == 0) deleted++;
    }
    if (deleted) trace(T_LOG, "emptytempdir", "Cleaned temp directory");
    mkdir("temp", 0755);
}

}  // namespace tarn
