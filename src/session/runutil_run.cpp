// Running a run utility for the current user: the rights and flag checks,
// rundat.trn, the program run with an argument vector, and the delivery of
// the output files it leaves.
//
// The program word of runutil.trn names a file below the home directory
// (lower-cased as every name there); a path that leaves the home directory
// is not run. A file that is an executable with its own interpreter line or
// binary header runs directly; any other (the batch files of old
// installations) runs as "/bin/sh <file> <arguments>". Either way the
// user's argument text only ever reaches the program as separate argument
// words: no shell ever reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_files.h"
#include "session/import.h"
#include "session/runutil.h"
#include "connection/runext.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr const char* SHELL = "/bin/sh";

// The agreed output files of one run, in the order rundat.trn names them.
struct outputs_t {
    std::string text, binary, import, usercmd, autobin, yapp;
};

bool has(const runutil_t& u, char letter) { return (u.flags & optbit(letter)) != 0; }

std::string new_tempname() {
    char name[MAILNAME_LEN + 1];
    copyfield(name, time2f(0));
    return std::string("temp/") + ascii_lowcase(name);
}

outputs_t make_names() {
    outputs_t o;
    for (std::string* s : {&o.text, &o.binary, &o.import, &o.usercmd, &o.autobin, &o.yapp}) *s = new_tempname();
    return o;
}

// A text field of a record for a line of rundat.trn: at most its width, and
// without control bytes, so that no field can add a line of its own.
template <size_t N>
std::string field(const char (&f)[N]) {
    std::string s(f, strnlen(f, N));
    for (char& c : s)
        if ((unsigned char)c < ' ') c = ' ';
    return s;
}

std::string clean(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if ((unsigned char)c < ' ') c = ' ';
    return s;
}

// rundat.trn: the caller and the output file names for the program. A file
// that cannot be written is left out; the program still runs.
void write_rundat(const taskstate_t* ts, const outputs_t& o, const char* line) {
    FILE* f = s_fopen(RUNDAT_FILE, "swt");
    if (!f) return;
    s_fsetopt(f, SOPT_DELETE_ON_KILL);
    const user_t& u = ts->user;
    const std::string call = field(u.call), mybbs = field(u.mybbs), name = field(u.name), speech = field(u.speech),
                      via = field(u.via);
    std::fprintf(f, "%s %s %s %s %d %d %d %d %s\n", call.c_str(), mybbs.c_str(), name.c_str(), speech.c_str(),
                 int(ts->priv), int(ts->sysop), int(u.status), int(u.helplevel), via.c_str());
    std::fprintf(f, "call       %s\n", call.c_str());
    std::fprintf(f, "mybbs      %s\n", mybbs.c_str());
    std::fprintf(f, "name       %s\n", name.c_str());
    std::fprintf(f, "language   %s\n", speech.c_str());
    std::fprintf(f, "password   %d\n", int(ts->priv));
    std::fprintf(f, "sysop      %d\n", int(ts->sysop));
    std::fprintf(f, "status     %d\n", int(u.status));
    std::fprintf(f, "helplevel  %d\n", int(u.helplevel));
    std::fprintf(f, "digi       %s\n", via.c_str());
    std::fprintf(f, "txt_output %s\n", o.text.c_str());
    std::fprintf(f, "bin_output %s\n", o.binary.c_str());
    std::fprintf(f, "imp_output %s\n", o.import.c_str());
    std::fprintf(f, "user_imp   %s\n", o.usercmd.c_str());
    std::fprintf(f, "cmdline    %s\n", clean(line).c_str());
    std::fprintf(f, "login_time %ld\n", long(ts->logintime));
    std::fprintf(f, "board      %s\n", field(ts->curboard).c_str());
    std::fprintf(f, "abinoutput %s\n", o.autobin.c_str());
    std::fprintf(f, "yappoutput %s\n", o.yapp.c_str());
    s_fclose(f);
}

// The program's file below the home directory; "" for a path that leaves it.
std::string program_path(const char* program) {
    std::string p = fsname(program);
    if (p.empty() || p[0] == '/') return std::string();
    for (size_t from = 0; from <= p.size();) {
        size_t to = p.find('/', from);
        if (to == std::string::npos) to = p.size();
        if (p.compare(from, to - from, "..") == 0) return std::string();
        from = to + 1;
    }
    return "./" + p;
}

// An executable that the system can start by itself: it begins with an
// interpreter line or the ELF header.
bool runs_by_itself(const std::string& path) {
    if (access(path.c_str(), X_OK) != 0) return false;
    char head[4] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return (n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0);
}

// The argument words of the user's text: up to its first "|", ">" or "<"
// (what once would have been a pipe or a redirection), split at blanks.
void add_arguments(const char* text, std::vector<std::string>& argv) {
    std::string args(text, std::strcspn(text, "|><"));
    size_t i = 0;
    while (i < args.size()) {
        while (i < args.size() && (unsigned char)args[i] <= ' ') i++;
        size_t start = i;
        while (i < args.size() && (unsigned char)args[i] > ' ') i++;
        if (i > start) argv.push_back(args.substr(start, i - start));
    }
}

// The argument vector of the entry's program; empty when the program is no
// regular file below the home directory (traced).
std::vector<std::string> program_argv(const runutil_t& u, const char* args) {
    std::string path = program_path(u.program);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        trace(T_SERIOUS, "rundat", "no program %s", u.program);
        return {};
    }
    std::vector<std::string> argv;
    if (!runs_by_itself(path)) argv.push_back(SHELL);
    argv.push_back(path);
    if (!has(u, 'C')) add_arguments(args, argv);
    return argv;
}

bool nonempty(const std::string& path) { return filesize(path.c_str()) > 0; }

// Sends the file's bytes unchanged, then deletes it.
void send_raw(const std::string& path) {
    FILE* f = s_fopen(path.c_str(), "lrb");
    if (!f) return;
    s_fsetopt(f, SOPT_DELETE_ON_CLOSE);
    int c;
    for (long n = 1; (c = std::fgetc(f)) != EOF; n++) {
        putraw(c);
        if (n % 256 == 0) waitfor(WF_YIELD);
    }
    s_fclose(f);
}

void send_with(int (*transfer)(const char*), const char* kind, const std::string& path) {
    if (transfer) {
        transfer(path.c_str());
        return;
    }
    putf("%s output not sent: no %s transfer here.\n", kind, kind);
    xunlink(path.c_str());
}

// The command file becomes the task's input: its lines run as the user's
// next commands, and it is deleted once read. A task that already reads or
// writes a file (an import, a remote TELL) does not take it.
void take_commands(taskstate_t* ts, const std::string& path) {
    task_t* tk = current_task;
    if (tk->inkind == IO_FILE || tk->outkind == IO_FILE) {
        xunlink(path.c_str());
        return;
    }
    FILE* f = s_fopen(path.c_str(), "lrt");
    if (!f) return;
    s_fsetopt(f, SOPT_DELETE_ON_CLOSE);
    ts->infile = f;
    ts->saveinkind = uint8_t(tk->inkind);
    tk->inkind = IO_FILE;
}

void deliver(taskstate_t* ts, const outputs_t& o) {
    if (nonempty(o.text)) {
        send_textfile(o.text.c_str(), 0);
        xunlink(o.text.c_str());
    }
    if (nonempty(o.binary)) send_raw(o.binary);
    if (nonempty(o.autobin)) send_with(runutil_hooks.send_autobin, "AutoBIN", o.autobin);
    if (nonempty(o.yapp)) send_with(runutil_hooks.send_yapp, "YAPP", o.yapp);
    if (nonempty(o.usercmd)) take_commands(ts, o.usercmd);
    if (nonempty(o.import)) startimport(o.import.c_str());
}

}  // namespace

int rundat(const char* line) {
    lastfunc("rundat");
    taskstate_t* ts = curstate();
    if (!ts || !line || !current_task || runutil_count() == 0) return 0;

    // The word (a longer one is no utility's) and the argument text.
    const char* p = line;
    while (*p == ' ') p++;
    size_t len = 0;
    while ((unsigned char)p[len] > ' ') len++;
    if (len == 0 || len > size_t(RUNUTIL_NAMELEN)) return 0;
    char word[RUNUTIL_NAMELEN + 1];
    std::memcpy(word, p, len);
    word[len] = 0;
    ascii_upcase(word);
    const char* rest = p + len;
    while (*rest == ' ') rest++;
    char args[RUNUTIL_ARGMAX + 1];
    copyfield(args, rest);

    const runutil_t* found = runutil_find(word);
    if (!found) return 0;
    const runutil_t u = *found;   // a NEW during the run replaces the table
    const bool tell = ts->job == J_TELL;
    if (has(u, 'S') && !ts->sysop) {
        if (!tell) return 0;
        putf(ms(81), "");
        return 1;
    }
    if (!has(u, 'I') && tell) {
        putf(ms(81), line);
        return 1;
    }
    if (has(u, 'P') && !ts->priv && !ts->sysop) return 0;

    const bool quiet = has(u, 'Q');
    const bool outputs = !quiet || has(u, 'D');
    outputs_t o;
    if (outputs) o = make_names();
    if (!quiet) write_rundat(ts, o, line);
    std::vector<std::string> argv = program_argv(u, args);
    putv('\n');
    if (argv.empty()) {
        putf("%s: program not available.\n", u.name);
        return 1;
    }
    if (runprogram_captured(argv) < 0) trace(T_SERIOUS, "rundat", "can't run %s", u.program);
    if (outputs) deliver(ts, o);
    return 1;
}

}  // namespace tarn
