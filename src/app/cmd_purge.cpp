// PURGE. Each named directory is purged under "purgereorg", so that it never
// runs beside the full purge or a reorganisation; after a board the check
// list is compacted by a task of its own.
#include "app/cmd_purge.h"

#include <strings.h>

#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "maint/purge.h"
#include "store/maildir.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr const char* TEXT_DISABLED = "Purge disabled.\n";
constexpr const char* TEXT_LOCKED = "PURGE/REORG semaphore set. Retry later!\n";
constexpr const char* TEXT_STARTED = "PURGE (whole file system) started.\n";
// These texts serve as putf formats: 35 and 159 for one string, 160 for three ints. A changed text
// must keep those placeholders.
constexpr int TEXT_NODIR = 35, TEXT_PURGING = 159, TEXT_COUNTS = 160;

char* trimmed(char* s) {
    while (*s == ' ') s++;
    cut_blank(s);
    return s;
}

// The directories named in text (upper case, words), one after another.
void purge_named(taskstate_t* ts, char* text) {
    purge_counters_t counters;
    bool lastboard = false;
    for (char* word = text; *word;) {
        char* next = skip(word);
        int found = selectdir(word, ts->sysop != 0);
        lastboard = false;
        if (found == SELECT_NONE) {
            putf(ms(TEXT_NODIR), word);
        } else {
            // Taken anew for each directory and released after it, so other tasks can get it
            // between two names; when it cannot be set, the loop ends.
            if (!lock_set(PURGE_LOCK)) break;
            putf(ms(TEXT_PURGING), ts->boardpath);
            // The copy keeps the path fixed for purgeboard should the task's selected directory
            // change meanwhile.
            char path[sizeof ts->boardpath];
            std::memcpy(path, ts->boardpath, sizeof path);
            lastboard = !ts->usermail;
            if (purgeboard(path, counters) == PURGE_DISABLED) putf("%s", TEXT_DISABLED);
            lock_clr(PURGE_LOCK);
        }
        word = next;
    }
    if (!lastboard) return;
    putf(ms(TEXT_COUNTS), int(counters.all), int(counters.era), int(counters.lt));
    purgecheck_start();
}

}  // namespace

int cmd_purge(cmdcall_t& call) {
    lastfunc("cmd_purge");
    taskstate_t* ts = curstate();
    if (!ts) return CMD_UNAVAILABLE;
    if (boxparams.nopurge & NOPURGE_ALL) {
        putf("%s", TEXT_DISABLED);
        return CMD_DONE;
    }
    // This only tests and takes no lock, so purge_named still has to set PURGE_LOCK itself.
    if (lock_test(PURGE_LOCK) || lock_test(PURGE_SENDLOCK)) {
        putf("%s", TEXT_LOCKED);
        return CMD_DONE;
    }
    // Trimming and upcasing work on this copy, not on call.arg; null counts as empty, and text
    // beyond PURGE_ARG_MAX characters is cut.
    char text[PURGE_ARG_MAX + 1];
    std::snprintf(text, sizeof text, "%s", call.arg ? call.arg : "");
    char* arg = trimmed(text);
    // Only a lone A or a starts the full purge; in "A TEST" it is a directory name.
    if (strcasecmp(arg, "A") == 0) {
        putf("%s", TEXT_STARTED);
        purge_start();
        return CMD_DONE;
    }
    if (!*arg) {
        std::snprintf(text, sizeof text, "%s", ts->logincall);
        // arg may stand behind skipped blanks, so it returns to the start of text, where the login
        // call now is.
        arg = text;
    }
    ascii_upcase(arg);
    purge_named(ts, arg);
    return CMD_DONE;
}

}  // namespace tarn
