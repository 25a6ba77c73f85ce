// Evaluation of crontab.trn: the time fields, the entries and the job table.
#include "maint/crontab.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "maint/purge.h"
#include "util/textscan.h"

namespace tarn {

cron_hooks_t cron_hooks;

const char CRONTAB_DEFAULT[] =
    ";------------------------------------------\n"
    ";minute   hour  day month weekday   command\n"
    ";------------------------------------------\n"
    "*            *    *     *       *   minute\n"
    "*/5          *    *     *       *   fiveminute\n"
    "0,15,30,45   *    *     *       *   quarter\n"
    "0,30         *    *     *       *   halfhour\n"
    "1,31         *    *     *       *   beacon\n"
    "3,33         *    *     *       *   forward\n"
    "5            2    *     *       *   postfwd\n"
    "5            3    *     *       *   purge\n"
    "35           3    *     *       *   save\n"
    "5            4    *     *       0   reorg\n";

static_assert(sizeof CRONTAB_DEFAULT - 1 == 567, "default crontab.trn");

namespace {

constexpr int NUMBER_CAP = 100000;   // a number stops growing here (beyond every field)

// The jobs with a name of their own, as data.
struct cronjob_t {
    const char* word;                        // command word, lower case
    const char* task;                        // task name
    uint16_t flags;                          // newtask start flags
    void (*cron_hooks_t::*hook)(char*);      // the subsystem's task entry
    void (*builtin)(char*);                  // used while the hook is null
};

const cronjob_t cronjobs[] = {
    {"beacon", "Beacon", CRONJOB_FLAGS, &cron_hooks_t::beacon, nullptr},
    {"purge", "Purge", CRONJOB_FLAGS, &cron_hooks_t::purge, &mbpurge},
    {"forward", "Forward", CRONJOB_FWDFLAGS, &cron_hooks_t::forward, nullptr},
    {"postfwd", "Postfwd", CRONJOB_FLAGS, &cron_hooks_t::postfwd, nullptr},
};

// Reads the digits at p (moving p past them); the value stops at NUMBER_CAP.
int read_number(const char*& p) {
    int v = 0;
    for (; ascii_isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v < NUMBER_CAP) v = v * 10 + (*p - '0');
    return v;
}

// The value of the digits at p without moving p.
int peek_number(const char* p) { return read_number(p); }

bool is_file(const std::string& name) {
    struct stat st;
    return ::stat(fsname(name.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const char* name) {
    struct stat st;
    return ::stat(fsname(name).c_str(), &st) == 0;
}

// Task entry of a batch job: the parameter is the batch file's base name.
void batch_task(char* name) {
    lastfunc("cronbatch");
    if (cron_hooks.runbatch) cron_hooks.runbatch(name);
}

void sysinfo() {
    if (cron_hooks.sysinfo) cron_hooks.sysinfo();
    else trace(T_REPORT, "crontab", "sysinfo not available");
}

// Passes over the rest of a line that did not fit the buffer.
void skip_rest(FILE* f, const char* got) {
    if (std::strchr(got, '\n')) return;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {}
}

// Opens crontab.trn for reading; writes it with the default content when it
// does not exist. Null when it cannot be read (a file that exists is never
// overwritten).
FILE* open_crontab() {
    FILE* f = s_fopen(CRONTAB_FILE, "srt");
    if (f) return f;
    if (exists(CRONTAB_FILE)) {
        trace(T_SERIOUS, "crontab", "open %s", CRONTAB_FILE);
        return nullptr;
    }
    f = s_fopen(CRONTAB_FILE, "sw+t");
    if (!f) {
        trace(T_SERIOUS, "crontab", "create %s", CRONTAB_FILE);
        return nullptr;
    }
    std::fputs(CRONTAB_DEFAULT, f);
    std::fflush(f);
    trace(T_LOG, "cron", "crontab.trn generated");
    std::rewind(f);
    return f;
}

}  // namespace

int cron_field(const char* field, int value) {
    const char* p = field;
    for (;;) {
        if (p[0] == '*' && p[1] == 0) return 1;
        if (p[0] == '*' && p[1] == '/') {
            p += 2;
            if (!ascii_isdigit(static_cast<unsigned char>(*p))) return 0;
            int n = read_number(p);
            if (n > 0 && value % n == 0) return 1;
            if (*p != ',') return 0;
            p++;
            continue;
        }
        if (!ascii_isdigit(static_cast<unsigned char>(*p))) return 0;
        int a = read_number(p);
        if (*p == '-') {
            // The rest after the '-' begins with b itself, which lies in the
            // range: reading on from there finds only the items that follow.
            p++;
            if (a <= value && value <= peek_number(p)) return 1;
        } else if (*p == ',') {
            if (value == a) return 1;
            p++;
        } else {
            return value == a ? 1 : 0;
        }
    }
}

int cron_entry(const char* line, const struct tm& t, char* command) {
    unsigned char first = static_cast<unsigned char>(line[0]);
    if (!(first == '*' || ascii_isdigit(first)) || std::strlen(line) < CRONTAB_MINLEN) return CRON_COMMENT;
    char w[CRONTAB_WORDS][CRONTAB_WORDMAX + 1];
    int n = std::sscanf(line, "%50s %50s %50s %50s %50s %50s", w[0], w[1], w[2], w[3], w[4], w[5]);
    if (n < CRONTAB_WORDS) return CRON_SYNTAX;
    bool due = cron_field(w[0], t.tm_min) && cron_field(w[1], t.tm_hour) && cron_field(w[3], t.tm_mon + 1) &&
               cron_field(w[2], t.tm_mday) && cron_field(w[4], t.tm_wday);
    if (!due) return CRON_IDLE;
    std::memcpy(command, w[5], std::strlen(w[5]) + 1);
    return CRON_DUE;
}

int cron_reorg(const char* letters) {
    if (!cron_hooks.reorg) {
        trace(T_REPORT, "crontab", "reorg%s not available", letters);
        return 0;
    }
    return newtask(CRONJOB_FLAGS, 0, cron_hooks.reorg, letters);
}

int cron_batch(const char* name) {
    std::string base = name ? name : "";
    base = base.substr(0, base.find('.'));
    if (base.empty() || !is_file(base + ".bat")) return 0;
    if (!cron_hooks.runbatch) {
        trace(T_REPORT, "crontab", "%s.bat not run: no batch runner", base.c_str());
        return 0;
    }
    return newtask(TF_BACKGROUND, 0, &batch_task, base.c_str());
}

int cron_run(const char* command) {
    lastfunc("cron_run");
    for (const cronjob_t& job : cronjobs) {
        if (strcasecmp(command, job.word) != 0) continue;
        void (*entry)(char*) = cron_hooks.*job.hook ? cron_hooks.*job.hook : job.builtin;
        if (!entry) {
            trace(T_REPORT, "crontab", "%s not available", job.word);
            return 0;
        }
        return newtask(job.flags, 0, entry, job.task);
    }
    const size_t prefix = std::strlen(CRONTAB_REORG);
    if (strncasecmp(command, CRONTAB_REORG, prefix) == 0) return cron_reorg(command + prefix);
    return cron_batch(command);
}

void crontab(const struct tm& t) {
    lastfunc("crontab");
    if (t.tm_min == 0 && t.tm_hour == 0 && t.tm_mday == 1) sysinfo();
    FILE* f = open_crontab();
    if (!f) return;
    // Owned from here on, also when the task is killed while a job starts.
    struct Closer {
        FILE* f;
        ~Closer() { s_fclose(f); }
    } closer{f};
    char line[CRONTAB_LINEMAX + 1];
    for (int lineno = 1; std::fgets(line, sizeof line, f); lineno++) {
        skip_rest(f, line);
        char command[CRONTAB_WORDMAX + 1];
        switch (cron_entry(line, t, command)) {
        case CRON_SYNTAX: trace(T_SERIOUS, "crontab", "syntax line %d", lineno); break;
        case CRON_DUE: cron_run(command); break;
        default: break;
        }
    }
}

}  // namespace tarn
