#include "app/sysop_io.h"

#include <cstdio>
#include <cstring>

#include "session/import.h"
#include "app/sysopcmd.h"
#include "connection/runext.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int NAMEMAX = 79;   // characters of an import or batch name

char* trimmed(char* s) {
    while (*s == ' ') s++;
    cut_blank(s);
    return s;
}

bool reads_or_writes_file(const task_t* tk) { return tk->inkind == IO_FILE || tk->outkind == IO_FILE; }

// The open mode of the export file for the option letters A and B.
const char* export_mode(uint32_t letters) {
    bool append = letters & optbit('A'), binary = letters & optbit('B');
    if (append) return binary ? "sab" : "sat";
    return binary ? "swb" : "swt";
}

}  // namespace

void sysimport(const char* name) {
    lastfunc("sysimport");
    task_t* tk = current_task;
    taskstate_t* ts = curstate();
    if (!tk || !ts) return;
    char file[NAMEMAX + 1];
    while (*name == ' ') name++;
    nexttoken(name, file, NAMEMAX);
    if (!file[0]) {
        putstr("Syntax: IMPORT <filename>\n");
        return;
    }
    if (reads_or_writes_file(tk)) {
        // Inside an import or an export the file is imported by a task of
        // its own, after the batch file of that name (if any) has run.
        if (char* ext = stristr(file, ".imp")) *ext = 0;
        if (inside_home(file)) runbatch(file);
        return;
    }
    char extension[] = "imp";
    const char* path = defext(file, extension);
    FILE* f = inside_home(path) ? s_fopen(path, "lrb") : nullptr;
    if (!f) {
        putstr("import: file not found.\n");
        return;
    }
    ts->infile = f;
    ts->saveinkind = uint8_t(tk->inkind);
    tk->inkind = IO_FILE;
}

int scmd_import(cmdcall_t& call) {
    sysimport(call.arg);
    return CMD_DONE;
}

int scmd_export(cmdcall_t& call) {
    lastfunc("export");
    task_t* tk = current_task;
    taskstate_t* ts = curstate();
    char* arg = trimmed(call.arg);
    if (!*arg) {
        putstr("Syntax: EXPORT <filename> <box-command>\n");
        return CMD_DONE;
    }
    // Already exporting, or an import that has somebody to answer.
    if (tk->outkind == IO_FILE || (tk->inkind == IO_FILE && tk->outkind != IO_NONE)) return CMD_DONE;
    char* rest = leading_options(arg);
    const uint32_t letters = ts->optplus;
    char name[EXPORT_NAMEMAX + 1];
    while (*rest == ' ') rest++;
    rest = nexttoken(rest, name, EXPORT_NAMEMAX);
    FILE* f = name[0] && inside_home(name) ? s_fopen(name, export_mode(letters)) : nullptr;
    if (!f) {
        putf("export: can't open %s\n", name);
        return CMD_DONE;
    }
    s_fsetopt(f, SOPT_DELETE_ON_KILL);
    divert_output(f);
    if (letters & optbit('U')) ts->sysop = 0;
    rest = trimmed(rest);
    if (*rest) docommand(rest, 0);
    ts->sysop = 1;
    return CMD_DONE;
}

int scmd_oshell(cmdcall_t& call) {
    const task_t* tk = current_task;
    const char* command = trimmed(call.arg);
    // Interactive only at the console, whose terminal can be handed over; a
    // sysop on a link gets the command's output (and no shell of its own:
    // it would take the console's terminal).
    int mode = RUNEXT_CAPTURE;
    if (!reads_or_writes_file(tk) && boxparams.dosinput && tk->inkind == IO_WINDOW) mode = RUNEXT_INTERACTIVE;
    runext(command, mode);
    return CMD_DONE;
}

int scmd_batch(cmdcall_t& call) {
    char name[NAMEMAX + 1];
    nexttoken(trimmed(call.arg), name, NAMEMAX);
    if (name[0] && inside_home(name)) runbatch(name);
    return CMD_DONE;
}

}  // namespace tarn
