#include "app/sysop_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/runutil.h"
#include "app/sysopcmd.h"
#include "connection/params.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "post/hadrcmd.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "maint/purge.h"
#include "store/beacon.h"
#include "connection/cmdoptions.h"
#include "store/convert.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int KILL_REASON = 1;

// Works in place: the result points into the caller's buffer, so it lives no longer than that
// buffer.
char* trimmed(char* s) {
    while (*s == ' ') s++;
    cut_blank(s);
    return s;
}

bool given(char letter) { return (curstate()->optplus & optbit(letter)) != 0; }

// BEACON <text>: one frame per address line; the lines are counted also
// when there is no link to send them.
int beacon_frames(const char* text) {
    SharedFile f(BEACON_FILE, "srt");
    if (!f) return 0;
    int frames = 0;
    char line[BEACON_LINEREAD + 2];
    while (std::fgets(line, sizeof line, f.get())) {
        // The rest of a longer line is no address line of its own.
        if (!std::strchr(line, '\n')) {
            // fgets takes at most 81 characters, so 80 and the line feed fit whole. Of a line of
            // 100 characters the last 19 are dropped here; the end of the file also stops the
            // loop, for a last line without a line feed.
            int c;
            while ((c = std::fgetc(f.get())) != EOF && c != '\n') {}
        }
        rm_crlf(line);
        cut_blank(line);
        if (!line[0]) continue;
        if (beacon_hooks.sendui) beacon_hooks.sendui(line, text);
        frames++;
    }
    return frames;
}

}  // namespace

int scmd_reorg(cmdcall_t& call) {
    if (!sysop_hooks.reorg) return CMD_UNAVAILABLE;
    // The lock is only tested here, not taken, and before the hook is called, so a refused REORG
    // starts nothing.
    if (lock_test(PURGE_LOCK)) {
        putstr("PURGE/REORG semaphore set. Retry later!\n");
        return CMD_DONE;
    }
    putstr("REORG invoked.\n");
    sysop_hooks.reorg(trimmed(call.arg));
    return CMD_DONE;
}

int scmd_postfwd(cmdcall_t&) {
    if (!sysop_hooks.postfwd) return CMD_UNAVAILABLE;
    putstr("POSTFWD invoked.\n");
    sysop_hooks.postfwd();
    return CMD_DONE;
}

int scmd_beacon(cmdcall_t& call) {
    char* text = trimmed(call.arg);
    if (!*text) {
        newtask(SYSOPJOB_FLAGS, 0, &mailbeacon, "Beacon");
        putstr("Beacon processing started.\n");
        return CMD_DONE;
    }
    // With a text the frames are sent within the sysop's own task, so the count is known when the
    // answer is printed. It is 0 when the beacon file cannot be opened.
    putf("%d beacon frames sent.\n", beacon_frames(text));
    return CMD_DONE;
}

int scmd_shutdown(cmdcall_t& call) {
    options(call.arg);
    if (given('R')) sys.restart_on_exit = true;
    char reason[sizeof sys.shutdown_reason];
    tarn::fmt_text(reason, sizeof reason, "shutdown by %s", curstate()->logincall);
    shutdown(reason);
    return CMD_DONE;
}

int scmd_new(cmdcall_t& call) {
    options(call.arg);
    // Kept in a local because optplus gains further letters below.
    const bool quiet = given('Q');
    const listsink_t out = user_output();
    loadparams();
    initfwdlist(&out);
    if (!quiet) {
        taskstate_t* ts = curstate();
        ts->optplus |= optbit('C') | optbit('F') | optbit('S');
        ts->opts = ts->optplus;
        putstr("HADR Statistics:\n");
        browse_hadr("", ts->opts, out);
    }
    cvtload([](const char* text) { putstr(text); });
    runutils();
    msg_dealloc(1);
    return CMD_DONE;
}

int scmd_kill(cmdcall_t& call) {
    char* p = trimmed(call.arg);
    if (!ascii_isdigit(static_cast<unsigned char>(*p)) || std::atoi(p) == 0) {
        putstr("Syntax: KILL <task-id>\n");
        return CMD_DONE;
    }
    // Each number in turn, up to a 0 (or a word that is no number).
    for (char* word = p; *word;) {
        char* next = skip(word);
        // KILL 12 7 0 5 tries 12 and 7 and stops at the 0, so 5 is left alone. An id that cannot
        // be killed prints its line and the loop goes on.
        int id = std::atoi(word);
        if (id == 0) break;
        if (!killtask(id, KILL_REASON)) putstr("kill: own task ID or task not found.\n");
        word = next;
    }
    return CMD_DONE;
}

int scmd_monitor(cmdcall_t& call) {
    // The option words are taken first, so that the digit test below meets the task id.
    options(call.arg);
    char* arg = trimmed(call.arg);
    if (!ascii_isdigit(static_cast<unsigned char>(*arg))) {
        putstr("Syntax: MONITOR [-iords] <task-id>\n");
        return CMD_DONE;
    }
    taskstate_t* ts = curstate();
    ts->continuous = 1;
    monitor(std::atoi(arg), ts->optplus);
    return CMD_DONE;
}

int scmd_test(cmdcall_t& call) {
    char* arg = trimmed(call.arg);
    if (ascii_toupper(arg[0]) == 'S') trace(T_FATAL, "test", "abort");
    return CMD_DONE;
}

// DISABLE and ENABLE switch the mailbox. "disable" is also the key of the
// setting, so DISABLE with a value ("disable 0") sets it as any key typed
// with a value does, instead of disabling whatever the value says. Other
// words after DISABLE are ignored, as they always were.
int scmd_disable(cmdcall_t& call) {
    bool disable = std::strcmp(call.word, "DISABLE") == 0;
    const char* value = trimmed(call.arg);
    if (disable && ascii_isdigit(static_cast<unsigned char>(value[0]))) disable = std::atoi(value) != 0;
    putstr(disable ? "Box disabled\n" : "Box enabled\n");
    boxparams.disable = disable ? 1 : 0;
    parsave();
    return CMD_DONE;
}

int scmd_note(cmdcall_t& call) {
    trace(T_LOG, "note", "%s", trimmed(call.arg));
    return CMD_DONE;
}

int scmd_macro(cmdcall_t&) { return CMD_DONE; }

}  // namespace tarn
