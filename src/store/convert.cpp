// Board-name conversion (convert.trn) and @-address conversion (convat.trn).
//
// Rules are tried in file order. A rule without lifetime renames whatever it
// matches; a rule with a lifetime applies only to bulletins and only when all
// its conditions hold, and may keep the name and set only the lifetime. A
// from-name that matched ends the search either way, except that a failed
// condition lets the next rule try.
#include "store/convert.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "util/textscan.h"
#include "connection/user.h"

namespace tarn {

convert_hooks_t convert_hooks;

namespace {

constexpr size_t SHORT_BOARD = 6;   // the forward protocols cut board names to 6
constexpr size_t PREFIX_STAR = 2;   // a '*' at this index or later ends a prefix

cvtrule_t* rules = nullptr;
int rulecount = 0;

// Reads a line of at most max characters; the rest of a longer line is
// passed over. CR LF removed.
bool read_line(FILE* f, char* buf, int size) {
    if (!std::fgets(buf, size, f)) return false;
    size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {}
    }
    rm_crlf(buf);
    return true;
}

void forget_table() {
    if (!rules) return;
    bool known = false;
    for (const auto& e : memblocks) known |= e.ptr == rules;
    if (known) t_free(rules);
    else std::free(rules);   // the task-memory table was reset under it
    rules = nullptr;
}

// Parses one line into a rule; false for a comment, an empty line or a rule
// without both names.
bool parse_rule(char* line, cvtrule_t& r) {
    if (line[0] == ';') return false;
    if (char* semi = std::strchr(line, ';')) *semi = 0;
    cut_blank(line);
    if (!line[0]) return false;
    ascii_upcase(line);
    std::memset(&r, 0, sizeof r);
    const char* p = nextword(line, r.from, CVT_NAMELEN);
    p = nextword(p, r.to, CVT_NAMELEN);
    r.lifetime = CVT_NOLIFETIME;
    if (*p) {
        char life[CVT_LIFELEN + 1];
        p = nextword(p, life, CVT_LIFELEN);
        r.lifetime = int16_t(std::atoi(life));
        if (*p) std::snprintf(r.cond, sizeof r.cond, "%s", p);
    }
    return r.from[0] && r.to[0];
}

// The pattern language, or literal text when it is not installed.
bool pattern_holds(const char* pattern, const char* value) {
    char text[128];
    std::snprintf(text, sizeof text, "%s\n", value);
    if (convert_hooks.pattern_test) return convert_hooks.pattern_test(pattern, text) != 0;
    return stristr(text, pattern) != nullptr;
}

// True when word occurs in title as a whole word.
bool has_word(const char* title, const char* word) {
    size_t wl = std::strlen(word);
    if (!wl) return false;
    for (const char* p = std::strstr(title, word); p; p = std::strstr(p + 1, word)) {
        bool starts = p == title || p[-1] == ' ';
        bool ends = p[wl] == 0 || p[wl] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

bool from_user(const taskstate_t& ts) { return ts.fwdmode == 0 || ts.fwdmode == 2; }

// One condition word.
bool condition_holds(const char* word, const taskstate_t& ts, const char* title) {
    switch (word[0]) {
    case '$': if (!word[1]) return ts.fwdmode != 0; break;
    case '%': if (!word[1]) return from_user(ts); break;
    case '&':
        if (!word[1]) {
            bool nopw = ts.user.password[0] == 0 || ts.user.password[0] == PW_DISABLED;
            return from_user(ts) && nopw && ts.user.sfpwtype != 'd';
        }
        break;
    case '<': return pattern_holds(word + 1, ts.sender);
    case '@': {
        char at[SHORT_BOARD + 1];
        size_t n = strnlen(ts.atbbs, SHORT_BOARD);
        std::memcpy(at, ts.atbbs, n);
        at[n] = 0;
        subst(at, '.', 0);
        return pattern_holds(word + 1, at);
    }
    case '~': return has_word(title, word + 1);
    default: break;
    }
    return pattern_holds(word, title);
}

// All conditions of a rule; an empty text holds.
bool conditions_hold(const char* cond, const taskstate_t& ts, const char* title) {
    char copy[CVT_CONDLEN + 1];
    std::snprintf(copy, sizeof copy, "%s", cond);
    int offs[SPLIT_MAXWORDS];
    int words = splitwords(copy, offs);
    for (int i = 0; i < words; i++)
        if (!condition_holds(copy + offs[i], ts, title)) return false;
    return true;
}

bool from_matches(const char* from, const char* name) {
    if (from[0] == '*') return true;
    if (std::strcmp(from, name) == 0) return true;
    const char* star = std::strchr(from, '*');
    if (!star || size_t(star - from) < PREFIX_STAR) return false;
    return std::strncmp(name, from, size_t(star - from)) == 0;
}

// A 6-character name the store does not know, completed from the board tree.
void complete_short(char* name) {
    if (std::strlen(name) != SHORT_BOARD) return;
    if (convert_hooks.dir_exists && convert_hooks.dir_exists(name)) return;
    if (!convert_hooks.board_count || !convert_hooks.board_path) return;
    int boards = convert_hooks.board_count();
    for (int i = 0; i < boards; i++) {
        const char* path = convert_hooks.board_path(i);
        if (!path) continue;
        const char* slash = std::strchr(path, '/');
        const char* own = slash ? slash + 1 : path;
        size_t len = std::strlen(own);
        if (len <= SHORT_BOARD || len > size_t(CVT_NAMELEN) || strncasecmp(own, name, SHORT_BOARD) != 0) continue;
        std::memcpy(name, own, len + 1);
        ascii_upcase(name);
        return;
    }
}

}  // namespace

void cvtload(const std::function<void(const char*)>& say) {
    lastfunc("cvtload");
    FILE* f = s_fopen(CONVERT_FILE, "srt");
    rulecount = 0;
    forget_table();
    if (!f) return;
    rules = static_cast<cvtrule_t*>(t_malloc(sizeof(cvtrule_t) * CVT_MAXRULES, "*cvt"));
    if (rules) {
        char line[CVT_LINEMAX + 2];
        while (rulecount < CVT_MAXRULES && read_line(f, line, sizeof line))
            if (parse_rule(line, rules[rulecount])) rulecount++;
    }
    s_fclose(f);
    if (rules && rulecount == 0) forget_table();
    else if (rules) {
        void* shrunk = t_realloc(rules, sizeof(cvtrule_t) * size_t(rulecount));
        if (shrunk) rules = static_cast<cvtrule_t*>(shrunk);
    }
    trace(T_REPORT, "cvtload", "%d convert", rulecount);
    const taskstate_t* ts = curstate();
    if (say && ts && ts->logincall[0]) {
        char text[32];
        std::snprintf(text, sizeof text, "%d convert.\n", rulecount);
        say(text);
    }
}

int convert(char* name, int* lifetime) {
    lastfunc("convert");
    const taskstate_t* ts = curstate();
    if (!name) return 0;
    complete_short(name);
    if (!rules || !ts) return 0;
    char title[sizeof ts->subject];
    std::snprintf(title, sizeof title, "%s", ts->subject);
    ascii_upcase(title);
    int result = 0;
    for (int i = 0; i < rulecount; i++) {
        const cvtrule_t& r = rules[i];
        if (!from_matches(r.from, name)) continue;
        result = 1;
        if (r.lifetime == CVT_NOLIFETIME) {
            // A to-name beginning with '*' keeps the name.
            if (r.to[0] != '*') std::snprintf(name, CVT_NAMELEN + 1, "%s", r.to);
            return 1;
        }
        if (ts->mailflags[0] != 'B' || !conditions_hold(r.cond, *ts, title)) continue;
        if (r.to[0] != '*') {
            std::snprintf(name, CVT_NAMELEN + 1, "%s", r.to);
            if (lifetime) *lifetime = r.lifetime;
        } else if (r.from[0] != '*') {
            if (lifetime) *lifetime = r.lifetime;
        }
        return 1;
    }
    return result;
}

void convat(char* address, const std::function<void(const char*)>& say) {
    lastfunc("convat");
    if (!address) return;
    FILE* f = s_fopen(CONVAT_FILE, "srt");
    if (!f) return;
    const taskstate_t* ts = curstate();
    char line[CVT_LINEMAX + 2];
    while (read_line(f, line, sizeof line)) {
        if (char* semi = std::strchr(line, ';')) *semi = 0;
        cut_blank(line);
        const char* p = line;
        while (*p == ' ') p++;
        if (std::strlen(p) < 2) continue;
        char from[CVT_ADDRLEN + 1];
        p = nextword(p, from, CVT_ADDRLEN);
        if (strcasecmp(from, address) != 0 || std::strlen(p) >= size_t(CVT_ADDRLEN + 1)) continue;
        char to[CVT_ADDRLEN + 1];
        nextword(p, to, CVT_ADDRLEN);
        if (!to[0]) continue;   // a line without a new address changes nothing
        ascii_upcase(to);
        if (say && ts && ts->fwdmode == 0) {
            char text[2 * CVT_ADDRLEN + 24];
            std::snprintf(text, sizeof text, "Converting: %s -> %s\n", address, to);
            say(text);
        }
        std::memcpy(address, to, std::strlen(to) + 1);
    }
    s_fclose(f);
}

int cvt_count() { return rulecount; }

const cvtrule_t* cvt_rules() { return rules; }

void cvt_reset() {
    forget_table();
    rulecount = 0;
}

}  // namespace tarn
