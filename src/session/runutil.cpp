// The table of run utilities: loading runutil.trn, finding a typed word,
// and the RUNUTILS listing. Running a utility is runutil_run.cpp.
#include "session/runutil.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"

namespace tarn {

runutil_hooks_t runutil_hooks;

namespace {

constexpr int RUNLINE_MAX = 255;   // longer lines of runutil.trn are cut

runutil_t* table = nullptr;
int count = 0;

// The table survives only while task memory still knows its block (a
// kernel reset between tests forgets every block).
bool table_alive() {
    if (!table) return false;
    for (const auto& e : memblocks)
        if (e.ptr == table) return true;
    table = nullptr;
    count = 0;
    return false;
}

void free_table() {
    if (table_alive()) t_free(table);
    table = nullptr;
    count = 0;
}

// The next physical line of f (at most RUNLINE_MAX characters, the rest of
// a longer one is passed over; a NUL byte ends the text, not the line);
// false at the end of the file.
bool readline(FILE* f, char (&line)[RUNLINE_MAX + 2]) {
    int c, len = 0;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (len < RUNLINE_MAX) line[len++] = char(c);
    }
    line[len] = 0;
    return any;
}

bool is_comment(const char* line) { return line[0] == ';'; }

// The command word at p into entry: upper case, at most RUNUTIL_NAMELEN
// characters, the first "*" (not in front) marking the abbreviation.
// Returns the position behind the word.
const char* take_name(const char* p, runutil_t& entry) {
    while (*p == ' ') p++;
    int len = 0, star = -1;
    for (; (unsigned char)*p > ' '; p++) {
        if (*p == '*') {
            if (star < 0) star = len;
            continue;
        }
        if (len < RUNUTIL_NAMELEN) entry.name[len++] = ascii_toupper(*p);
    }
    entry.name[len] = 0;
    entry.minlen = uint16_t(star > 0 && star < len ? star : len);
    return p;
}

// The description: the rest of the line with its option words blanked out,
// its leading blanks skipped for words of at most 9 characters.
void take_description(char* rest, runutil_t& entry) {
    if (std::strlen(entry.name) <= 9)
        while (*rest == ' ') rest++;
    copyfield(entry.description, rest);
    cut_blank(entry.description);
}

}  // namespace

void runutil_parse(char* line, runutil_t& entry) {
    entry = runutil_t{};
    cut_blank(line);
    char* rest = line + (take_name(line, entry) - line);
    rest = nextword(rest, entry.program, RUNUTIL_PROGLEN);
    uint32_t plus = 0, minus = 0;
    scanoptionwords(rest, &plus, &minus);
    entry.flags = plus;
    take_description(rest, entry);
}

void runutils() {
    lastfunc("runutils");
    free_table();
    SharedFile f(RUNUTIL_FILE, "srt");
    if (!f) return;
    char line[RUNLINE_MAX + 2];
    int lines = 0;
    while (readline(f.get(), line))
        if (!is_comment(line)) lines++;
    if (lines) {
        table = static_cast<runutil_t*>(t_malloc(sizeof(runutil_t) * size_t(lines), "*run"));
        if (!table) return;
        std::rewind(f.get());
        while (count < lines && readline(f.get(), line))
            if (!is_comment(line)) runutil_parse(line, table[count++]);
    }
    f.close();
    trace(T_REPORT, "runutils", "%d runutils activated", count);
    taskstate_t* ts = curstate();
    if (ts && ts->logincall[0] && count) putf("%d runutils.\n", count);
}

int runutil_count() { return table_alive() ? count : 0; }

const runutil_t* runutil_entry(int index) {
    return index >= 0 && index < runutil_count() ? &table[index] : nullptr;
}

const runutil_t* runutil_find(const char* word) {
    size_t len = word ? std::strlen(word) : 0;
    if (!len) return nullptr;
    for (int i = 0; i < runutil_count(); i++) {
        const runutil_t& e = table[i];
        if (len >= e.minlen && std::strncmp(e.name, word, len) == 0) return &e;
    }
    return nullptr;
}

void runutil_reset() { free_table(); }

namespace {

// The word as RUNUTILS shows it: the optional part in parentheses.
void shown_name(const runutil_t& e, char (&out)[RUNUTIL_NAMELEN + 3]) {
    size_t len = std::strlen(e.name);
    if (e.minlen < len)
        std::snprintf(out, sizeof out, "%.*s(%s)", int(e.minlen), e.name, e.name + e.minlen);
    else
        std::snprintf(out, sizeof out, "%s", e.name);
}

void put_flags(uint32_t flags) {
    for (const char* letter = RUNUTIL_FLAGORDER; *letter; letter++) putv(flags & optbit(*letter) ? '1' : '0');
}

}  // namespace

int cmd_runutils(cmdcall_t& call) {
    lastfunc("runutil_list");
    taskstate_t* ts = curstate();
    int n = runutil_count();
    if (!n) {
        putstr("No runutils active.\n");
        return CMD_DONE;
    }
    options(call.arg);
    const uint32_t opts = ts ? ts->optplus : 0;
    const bool longform = opts & optbit('L');
    putf("%-14s", "Command");
    if (longform) putf(" %-19s %s", "External program", RUNUTIL_FLAGORDER);
    putv('\n');
    for (int i = 0; i < n && !checkbreak(); i++) {
        const runutil_t& e = table[i];
        if ((e.flags & optbit('S')) && !(opts & optbit('S'))) continue;
        if ((opts & optbit('I')) && !(e.flags & optbit('I'))) continue;
        char name[RUNUTIL_NAMELEN + 3];
        shown_name(e, name);
        putf("%-14s ", name);
        if (longform) {
            putf("%-19s ", e.program);
            put_flags(e.flags);
        }
        putf("  %s\n", e.description);
    }
    putf("%d runutils active\n", n);
    return CMD_DONE;
}

}  // namespace tarn
