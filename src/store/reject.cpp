// The reject rules. A rule is parsed into a plain record and tested against
// the task's mail fields; which actions apply to the entry (user, forward,
// entered here) is a table, so the order of the tests is the order of the
// file and of the table's columns.
#include "store/reject.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/mailfile.h"
#include "util/textscan.h"
#include "users/pattern.h"

namespace tarn {

namespace {

// Each letter here needs its case in applies; one without a case would parse, then be logged as
// invalid and its rule skipped.
constexpr const char* ACTIONS = "RGFHLP";

// Copies at most N - 1 characters and adds the terminator itself, so text need not end at len and
// an overlong value is cut.
template <size_t N>
void take(char (&field)[N], const char* text, size_t len) {
    size_t n = len < N - 1 ? len : N - 1;
    std::memcpy(field, text, n);
    field[n] = 0;
}

bool is_uplink(const taskstate_t& ts, const char* name) { return strcasecmp(ts.uplink, name) == 0; }

// Whether the rule's action concerns this entry.
bool applies(char action, const taskstate_t& ts) {
    // The mark comes from curstate, not from ts, so ts has to be the current task's own state.
    const bool auth = reject_authenticated() != 0;
    const bool here = ts.rxfrom[0] == 0 || ts.fwdmode == 2;
    switch (action) {
    case 'R': return true;
    // Without authentication both G and F apply at fwdmode 2, only G at 0 and only F at 1.
    case 'G': return (ts.fwdmode == 0 || ts.fwdmode == 2) && !auth;
    case 'F': return (ts.fwdmode == 1 || ts.fwdmode == 2) && !auth;
    case 'H': return true;
    case 'L': return here;
    case 'P': return here && !auth && !is_uplink(ts, "Import");
    default:
        trace(T_LOG, "searchreject", "action %c invalid", action);
        return false;
    }
}

bool match_one(const char* pattern, const char* value) {
    char text[96];
    std::snprintf(text, sizeof text, "%s\n", value);
    return pattern_test(pattern, text, PATTERN_FRESH_OPTIONS) != 0;
}

// A pattern item: '!' negates, '(' makes a list (where allowed).
bool match_item(const char* item, const char* value, bool lists) {
    // The negation is taken off first and applied once to the final result: "!(A,B" holds only
    // when neither A nor B matches.
    bool negate = item[0] == '!';
    if (negate) item++;
    bool hit = false;
    if (lists && item[0] == '(') {
        char copy[REJECT_PATTERNMAX + 1];
        std::snprintf(copy, sizeof copy, "%s", item + 1);
        char* p = copy;
        // Ends at the first hit, after the last comma or after REJECT_LISTMAX pieces; empty pieces
        // are skipped but count towards that limit.
        for (int n = 0; n < REJECT_LISTMAX && p && !hit; n++) {
            char* comma = std::strchr(p, ',');
            if (comma) *comma = 0;
            if (*p && match_one(p, value)) hit = true;
            p = comma ? comma + 1 : nullptr;
        }
    } else {
        hit = match_one(item, value);
    }
    return negate ? !hit : hit;
}

// All marked conditions must hold. A rule with no bit set would hold for every mail, which is why
// searchreject skips a rule when parse_rej returns 0.
bool conditions_hold(const rejrule_t& r, const taskstate_t& ts) {
    if ((r.found & REJ_SENDER) && !match_item(r.sender, ts.sender, true)) return false;
    if ((r.found & REJ_DEST) && !match_item(r.dest, ts.dest, true)) return false;
    if ((r.found & REJ_BID) && !match_item(r.bid, ts.bid, true)) return false;
    if (r.found & REJ_AT) {
        // The cut is made on a copy, because the task's full address is still needed after the
        // test.
        char at[sizeof ts.atbbs];
        std::snprintf(at, sizeof at, "%s", ts.atbbs);
        subst1(at, '.', 0);
        if (!match_item(r.at, at, false)) return false;
    }
    if ((r.found & REJ_TYPE) && ascii_toupper(r.type) != ascii_toupper(ts.mailflags[0])) return false;
    return true;
}

}  // namespace

int reject_authenticated() {
    const taskstate_t* ts = curstate();
    return ts && (ts->priv || ts->sysop) ? 1 : 0;
}

int parse_rej(rejrule_t& rule, const char* line) {
    rule = rejrule_t{};
    if (!line) return 0;
    char buf[REJECT_LINEMAX + 1];
    size_t n = std::strcspn(line, ";\n\r\x1a");
    take(buf, line, n);
    if (std::strlen(buf) < 3 || buf[0] == ';') return 0;
    char action = ascii_toupper(buf[0]);
    if (!std::strchr(ACTIONS, action) || action == 0) {
        trace(T_LOG, "parse_rej", "invalid rej-action: %s", buf);
        return 0;
    }
    rule.action = action;
    const char* p = buf + 1;
    while (*p) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        size_t len = std::strcspn(p, " \t");
        // "!<pattern" and "<!pattern" both negate; the pattern keeps the '!'.
        const bool negated = p[0] == '!' && len > 1;
        // A lone "!" fails the length test, becomes an item of its own and is ignored like other
        // unknown items.
        const char item = negated ? p[1] : p[0];
        char value[REJECT_PATTERNMAX + 2];
        // Both spellings give the same value: "!<ABC" drops two characters and puts "!" back,
        // "<!ABC" drops only the "<", and each leaves "!ABC".
        std::snprintf(value, sizeof value, "%s%.*s", negated ? "!" : "", int(len - (negated ? 2 : 1)), p + (negated ? 2 : 1));
        const size_t vlen = std::strlen(value);
        switch (item) {
        // A second item of the same kind replaces the first; the two are not combined.
        case '<': take(rule.sender, value, vlen); rule.found |= REJ_SENDER; break;
        case '>': take(rule.dest, value, vlen); rule.found |= REJ_DEST; break;
        case '$': take(rule.bid, value, vlen); rule.found |= REJ_BID; break;
        case '@': take(rule.at, value, vlen); rule.found |= REJ_AT; break;
        case '.':
            if (vlen >= 1) {
                rule.type = value[0];
                rule.found |= REJ_TYPE;
            }
            break;
        default: break;
        }
        p += len;
    }
    return rule.found;
}

void rejlog(const char* reason) {
    const taskstate_t* ts = curstate();
    if (!ts) return;
    char line[200];
    // An unset type is shown as '?', since a zero byte would end the log line at its first
    // character.
    std::snprintf(line, sizeof line, "%c %-6s>%-8s@%.22s~%-6s$%-12s %s", ts->mailflags[0] ? ts->mailflags[0] : '?',
                  ts->sender, ts->dest, ts->atbbs, ts->rxfrom, ts->bid, reason ? reason : "-");
    tracelog(REJECTLOG_FILE, line);
}

char searchreject() {
    lastfunc("searchreject");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    SharedFile f(REJECT_FILE, "srt");
    if (!f) return 0;
    char line[REJECT_LINEMAX + 2];
    // The first rule that fits decides, so a narrow rule has to stand above a broader one. The
    // file is opened anew for each call.
    while (mailfile_readline(f.get(), line, sizeof line) >= 0) {
        rejrule_t rule;
        if (!parse_rej(rule, line)) continue;
        if (!applies(rule.action, *ts)) continue;
        if (conditions_hold(rule, *ts)) return rule.action;
    }
    return 0;
}

}  // namespace tarn
