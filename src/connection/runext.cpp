#include "connection/runext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "connection/userio.h"
#include "kernel/childproc.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

runext_hooks_t runext_hooks;

namespace {

// A unique empty file below "temp" (lower case, as every name below the
// home directory); "" when none can be made.
std::string temp_name() {
    static unsigned counter = 0;
    for (int tries = 0; tries < 100; tries++) {
        std::string name = "temp/rx" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".tmp";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return name;
        }
    }
    return std::string();
}

// Sends a file's content to the user as text.
void send_file(const std::string& name) {
    FILE* f = s_fopen(name.c_str(), "srt");
    if (!f) return;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        putstr(line);
        if (checkbreak()) break;
    }
    s_fclose(f);
}

int run_interactive(const char* command) {
    if (!runext_hooks.terminal_release || !runext_hooks.terminal_release()) {
        putstr("no console terminal\n");  // a link user or a headless mailbox gets no shell here
        return -1;
    }
    int rc;
    if (!*command) {
        printf("Type EXIT to return to Tarnmail...\n");
        fflush(stdout);
        rc = t_runprogram({{"/bin/sh", "-i"}, "=inherit", "", ""});
    } else {
        rc = t_runprogram({{"/bin/sh", "-c", command}, "=inherit", "", ""});
        printf("\r-- press a key --");
        fflush(stdout);
    }
    runext_hooks.terminal_take();
    if (*command) {
        getkey();
        printf("\r              \r");
        fflush(stdout);
    }
    return rc;
}

// Runs spec with its standard output and error output in two temp files
// and sends both to the user: always (show_always), or only after a
// successful run.
int run_into_files(platform::SpawnSpec spec, const std::string& out, const std::string& err, bool show_always) {
    waitfor(WF_YIELD);
    int rc = t_runprogram(spec);
    chdir_home();
    waitfor(WF_YIELD);
    if (rc == 0 || show_always) {
        send_file(out);
        waitfor(WF_YIELD);
        send_file(err);
    }
    s_remove(out.c_str());
    s_remove(err.c_str());
    return rc;
}

int run_captured(const char* command) {
    if (!*command) return 0;
    std::string out = temp_name(), err = temp_name();
    if (out.empty() || err.empty()) {
        trace(T_SERIOUS, "runext", "no temp file");
        return -1;
    }
    // The command's own output goes to the first file, what the interpreter
    // itself prints to the second, as the sysop's shell command has always done.
    std::string line = std::string(command) + " >" + out;
    return run_into_files({{"/bin/sh", "-c", line}, "", err, "=stdout"}, out, err, false);
}

}  // namespace

int runext(const char* command, int mode) {
    lastfunc("runext");
    if (!command) command = "";
    if (mode != RUNEXT_INTERACTIVE && !*command) return 0;
    if (runext_hooks.before) runext_hooks.before();
    int rc = mode == RUNEXT_INTERACTIVE ? run_interactive(command) : run_captured(command);
    chdir_home();
    if (runext_hooks.after) runext_hooks.after();
    return rc;
}

int runprogram_captured(const std::vector<std::string>& argv) {
    lastfunc("runprogram_captured");
    if (argv.empty() || argv[0].empty()) return -1;
    std::string out = temp_name(), err = temp_name();
    if (out.empty() || err.empty()) {
        trace(T_SERIOUS, "runprogram_captured", "no temp file");
        return -1;
    }
    if (runext_hooks.before) runext_hooks.before();
    int rc = run_into_files({argv, "", out, err}, out, err, true);
    if (runext_hooks.after) runext_hooks.after();
    return rc;
}

}  // namespace tarn
