#include "session/import.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "session/usersession.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/childproc.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/process.h"
#include "store/mailcommit.h"

namespace tarn {

namespace {

constexpr uint16_t IMPORT_FLAGS = TF_MAILBOX | TF_BACKGROUND;
constexpr const char* SHELL = "/bin/sh";

bool is_file(const std::string& name) {
    struct stat st;
    return stat(fsname(name.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int startimport(const char* path) {
    lastfunc("startimport");
    return newtask(IMPORT_FLAGS, 0, &mbimport, path);
}

void mbimport(char* path) {
    lastfunc("mbimport");
    task_t* tk = current_task;
    taskstate_t* ts = curstate();
    if (!tk || !ts) return;
    tk->outkind = IO_NONE;
    ts->saveinkind = IO_NONE;
    ts->infile = s_fopen(path, "lrt");
    if (!ts->infile) {
        trace(T_SERIOUS, "mbimport", "fopen %s", path);
        return;
    }
    tk->inkind = IO_FILE;
    while (lock_test("sendlock")) {
        setactivity("wait sendlock");
        wdelay(SENDLOCK_WAIT_MS);
    }
    usersession(boxparams.boxcall, "Import", "");
    // Its mails are on disk before the file can go (IMPDEL).
    commit_sync();
    // A refused or cut-short login leaves the file open.
    if (ts->infile) {
        s_fclose(ts->infile);
        ts->infile = nullptr;
    }
    tk->inkind = IO_NONE;
}

int runbatch(const char* name) {
    lastfunc("runbatch");
    std::string base = name ? name : "";
    base = base.substr(0, base.find('.'));
    if (base.empty()) return -1;
    std::string bat = base + ".bat";
    if (!is_file(bat)) return -1;
    trace(T_REPORT, "runbatch", "%s", bat.c_str());
    // The script runs as a child; the scheduler keeps running meanwhile, so
    // the watchdog needs no longer limit for it.
    platform::SpawnSpec spec;
    spec.argv = {SHELL, fsname(bat.c_str())};
    spec.stdout_path = fsname((base + ".out").c_str());
    spec.stderr_path = fsname((base + ".err").c_str());
    int status = t_runprogram(spec);
    std::string imp = base + ".imp";
    if (is_file(imp)) startimport(imp.c_str());
    return status;
}

}  // namespace tarn
