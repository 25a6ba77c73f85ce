#include "forward/sid.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdtask.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/password.h"
#include "connection/user.h"

namespace tarn {

namespace {

constexpr int PLOVER_GROUPS = 6;
constexpr int LOGINDATE_DIGITS = 10;
constexpr int TEXT_NOPADFILE = 172;

struct softname_t {
    const char* name;
    int type;
};
// Searched from the top, and the first name found anywhere in the identifier wins, so the order
// decides when a line contains two of them.
const softname_t softnames[] = {
    {"PLOVER", SOFT_TARNMAIL}, {"TARNMAIL", SOFT_TARNMAIL}, {"THEBOX", SOFT_THEBOX}, {"DP", SOFT_DP},
    {"FBB", SOFT_FBB},         {"RLI", SOFT_RLI},           {"WINGT", SOFT_WINGT},   {"WINBOX", SOFT_WINGT},
};

bool isdigit_c(char c) { return c >= '0' && c <= '9'; }

// A partner that refused our login says so on a line of its own ("login
// incorrect.", "Invalid password") and prompts for the login again without a
// line end; waiting on for its identifier would hold the connection until
// the partner's own login time limit ends it.
bool login_refused(const char* line) {
    static const char* const subjects[] = {"login", "password"};
    static const char* const verdicts[] = {"incorrect", "invalid", "denied", "refused", "failed", "wrong"};
    bool subject = false, verdict = false;
    for (const char* s : subjects) subject = subject || strcasestr(line, s);
    for (const char* v : verdicts) verdict = verdict || strcasestr(line, v);
    return subject && verdict;
}

// The partner's forward password, when it has one of the schemes 0..2 (a
// type of 100 or more, or a switched-off password, is none).
bool partner_password(const taskstate_t& ts, char* out, size_t size) {
    const user_t& u = ts.user;
    out[0] = 0;
    if (u.sfpwtype >= PWTYPE_INACTIVE) return false;
    // The unsigned comparison keeps characters above 127 from looking negative and being taken for
    // a disabled password. An empty password is caught here too, as its first byte is 0.
    if (static_cast<unsigned char>(u.password[0]) <= static_cast<unsigned char>(PW_DISABLED)) return false;
    // The stored field may be filled to its last byte without a terminator, hence the bounded
    // length and the callers' buffers of one byte more.
    size_t n = strnlen(u.password, sizeof u.password);
    if (n >= size) n = size - 1;
    std::memcpy(out, u.password, n);
    out[n] = 0;
    return n > 0;
}

// Wipes a password copy when the scope ends.
struct Wipe {
    char* p;
    size_t n;
    ~Wipe() { std::memset(p, 0, n); }
};

bool file_exists(const char* name) {
    FILE* f = s_fopen(name, "srb");
    if (!f) return false;
    s_fclose(f);
    return true;
}

// The called side's challenge of the pad-file scheme: the login time.
void logintime_digits(char* out, size_t size) {
    struct tm t{};
    const taskstate_t* ts = curstate();
    secs_to_tm(int64_t(ts ? ts->logintime : 0) + localoffset(), &t);
    // Day, month, year, hour and minute in local time: 5 March 1998, 14:07 gives "0503981407". The
    // calling side's fwd_privauswert picks its pairs by these positions, so the order must match
    // there.
    std::snprintf(out, size, "%02d%02d%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_hour, t.tm_min);
}

// The calling side's pad-file answer: the code at the kept offset.
void pad_answer(const char* padfile, char* out, size_t size) {
    out[0] = 0;
    const fwdtask_t& f = fwdtask();
    FILE* pad = s_fopen(padfile, "srb");
    if (!pad) {
        trace(T_LOG, "putsid", "%s", ms(TEXT_NOPADFILE));
        return;
    }
    char code[PAD_CODELEN + 1] = {};
    // The offset was stored by fwd_privauswert. A negative offset, a failed seek or a short read
    // gives a text beginning with '*', by which putsid knows that there is no code to send.
    if (f.padoffset >= 0 && std::fseek(pad, f.padoffset, SEEK_SET) == 0 &&
        std::fread(code, 1, PAD_CODELEN, pad) == size_t(PAD_CODELEN))
        std::snprintf(out, size, "%s", code);
    else
        std::snprintf(out, size, "*** no logintime");
    std::memset(code, 0, sizeof code);
    s_fclose(pad);
}

// Six groups of five characters, one of them (chosen at random) the
// answer, every other character a random one of the password.
void plover_groups(const char* answer, const char* password, char* out, size_t size) {
    // The password must not be empty, since its length is the range for the random index;
    // partner_password has made sure of that.
    size_t pwlen = std::strlen(password);
    uint32_t which = pw_random(PLOVER_GROUPS);
    size_t n = 0;
    // The bound leaves room for a blank, a whole group and the terminator, so a group is never cut
    // in half. All six need 6 * 5 + 5 = 35 characters.
    for (int g = 0; g < PLOVER_GROUPS && n + PLOVER_COUNT + 2 < size; g++) {
        if (g) out[n++] = ' ';
        for (int i = 0; i < PLOVER_COUNT; i++)
            out[n++] = uint32_t(g) == which ? answer[i] : password[pw_random(uint32_t(pwlen))];
    }
    out[n] = 0;
}

// The password part of the own identifier.
void password_part(int calling, char* out, size_t size) {
    // An empty result means that no password part is sent. The calling side only passes on what
    // sidauswert prepared; the called side makes a new challenge and keeps the expected answer in
    // f.pwanswer.
    out[0] = 0;
    taskstate_t* ts = curstate();
    fwdtask_t& f = fwdtask();
    char pad[32];
    padfile_name(pad, sizeof pad);
    if (file_exists(pad)) {
        if (calling) pad_answer(pad, out, size);
        else logintime_digits(out, size);
        return;
    }
    char password[sizeof ts->user.password + 1];
    Wipe w{password, sizeof password};
    if (!partner_password(*ts, password, sizeof password)) return;
    int type = ts->user.sfpwtype;
    if (type > PWTYPE_MD5) return;
    if (calling) {
        // Without a challenge from the partner there is nothing to answer.
        if (!f.pwanswer[0]) return;
        if (type == PWTYPE_PLOVER) plover_groups(f.pwanswer, password, out, size);
        else std::snprintf(out, size, "%s", f.pwanswer);
        return;
    }
    if (type == PWTYPE_PLOVER) {
        char numbers[PLOVER_NUMBERS];
        pw_challenge(password, numbers, sizeof numbers, f.pwanswer);
        // putsid puts its own single blank before the password part, so leading ones are dropped.
        const char* p = numbers;
        while (*p == ' ') p++;
        std::snprintf(out, size, "%s", p);
    } else {
        md_challenge(type == PWTYPE_MD2 ? MD_2 : MD_5, password, out, f.pwanswer);
    }
}

void refuse_line(const char* line, const char* logged) {
    fwd_putline(line);
    flushout();
    taskstate_t* ts = curstate();
    if (logged) pwlog(ts->logincall, ts->uplink, logged);
}

// Five numbers of a Plover challenge; false when the text is not one.
bool plover_numbers(const char* text, int* n) {
    int used = 0;
    // %n does not count towards the result of sscanf, so 5 means that all the numbers were read.
    // Text after the fifth number is ignored.
    return std::sscanf(text, "%d %d %d %d %d%n", &n[0], &n[1], &n[2], &n[3], &n[4], &used) == 5 && used > 0;
}

}  // namespace

// The features are the capitals after the last '-' before ']', while the version follows the first
// '-'. "[FBB-5.15-AB1FHMR$]" gives A, B, F, H, M and R with FEATURE_B1, and version 51, as only
// the first digit after the point counts.
bool sid_parse(const char* line, sidinfo_t& out) {
    out = sidinfo_t{};
    const char* open = std::strchr(line, '[');
    if (!open) return false;
    const char* close = std::strchr(open, ']');
    if (!close || !std::memchr(open, '$', size_t(close - open))) return false;
    // Starting at the last dash keeps capitals in the name or version from counting as features.
    // Without a dash the search ends at '[' and the whole text is scanned.
    const char* dash = close;
    while (dash > open && *dash != '-') dash--;
    for (const char* p = dash; p < close; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            out.features |= feature(c);
            // The digits 1 to 4 all set the same bit, so "B2" counts as B1. Reading p[1] stays
            // inside the line because p is before the ']'.
            if ((c == 'B' || c == 'D') && p[1] >= '1' && p[1] <= '4') out.features |= c == 'B' ? FEATURE_B1 : FEATURE_D1;
        }
    }
    char upper[FWD_RXLINE + 1];
    std::snprintf(upper, sizeof upper, "%.*s", int(close - open), open);
    ascii_upcase(upper);
    out.softtype = SOFT_OTHER;
    for (const softname_t& s : softnames)
        if (std::strstr(upper, s.name)) {
            out.softtype = s.type;
            break;
        }
    if (const char* d = std::strchr(upper, '-')) {
        // Needs a digit, one character of any kind and another digit: "1.9" becomes 19. Anything
        // else leaves the version 0.
        if (isdigit_c(d[1]) && d[2] && isdigit_c(d[3])) out.version = 10 * (d[1] - '0') + (d[3] - '0');
    }
    return true;
}

void sid_features(uint32_t f, char* out) {
    size_t n = 0;
    if (f & feature('A')) out[n++] = 'A';
    if (f & feature('B')) {
        out[n++] = 'B';
        if (f & FEATURE_B1) out[n++] = '1';
    }
    if (f & feature('D')) {
        out[n++] = 'D';
        if (f & FEATURE_D1) out[n++] = '1';
    }
    if (f & feature('F')) out[n++] = 'F';
    // 'H' is sent whatever the partner offered. The longest result, "AB1D1FHMRW", takes 11 bytes
    // with its terminator.
    out[n++] = 'H';
    for (char c : {'M', 'R', 'W'})
        if (f & feature(c)) out[n++] = c;
    out[n] = 0;
}

void padfile_name(char* name, int size) {
    const taskstate_t* ts = curstate();
    std::snprintf(name, size_t(size), "%s.pwd", ts ? ts->logincall : "");
    ascii_lowcase(name);
}

void putsid(int calling) {
    lastfunc("putsid");
    taskstate_t* ts = curstate();
    if (!ts) return;
    char features[16];
    // The calling side answers from ts->opts, which sidauswert must have filled from the partner's
    // line before.
    if (calling) sid_features(ts->opts, features);
    else std::snprintf(features, sizeof features, "%s", SID_CALLED_FEATURES);
    char pw[80];
    password_part(calling, pw, sizeof pw);
    char line[160];
    if (pw[0] == '*') {   // no code to answer with: the partner is told instead
        std::snprintf(line, sizeof line, "%s%s$]", SID_PREFIX, features);
        fwd_putline(line);
        fwd_putline(pw);
    } else {
        std::snprintf(line, sizeof line, "%s%s$]%s%s", SID_PREFIX, features, pw[0] ? " " : "", pw);
        putstr(line);
        putv('\n');
        // The password part stays out of the trace file.
        std::snprintf(line, sizeof line, "%s%s$]", SID_PREFIX, features);
        fwd_trace("", line, 'S');
    }
    std::memset(pw, 0, sizeof pw);
    std::memset(line, 0, sizeof line);
    flushout();
}

int sidauswert() {
    lastfunc("sidauswert");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    char line[FWD_RXLINE + 1];
    for (int i = 0; i < SID_LINES; i++) {
        getline(line, FWD_RXLINE, 1);
        settimeout(boxparams.fwdtimeout);
        const char* p = line;
        // Prompt characters, and the blank a telnet login prompt leaves, go first.
        while (*p == '>' || *p == ' ') p++;
        if (*p != '[' || !std::strchr(p, '$')) {
            fwd_trace("", line, 'R');
            if (login_refused(line)) {
                trace(T_LOG, "sidauswert", "%s: login refused: %s", ts->logincall, line);
                return 0;
            }
            continue;
        }
        const char* close = std::strchr(p, ']');
        char sidonly[FWD_RXLINE + 1];
        std::snprintf(sidonly, sizeof sidonly, "%.*s", close ? int(close - p + 1) : int(std::strlen(p)), p);
        fwd_trace("", sidonly, 'R');
        ts->priv = 0;
        if (close && close[1] == ' ') {
            char pad[32];
            padfile_name(pad, sizeof pad);
            int ok = file_exists(pad) ? fwd_privauswert(close + 2, pad) : fwd_pwauswert(close + 2);
            std::memset(line, 0, sizeof line);
            if (!ok) return 0;
        }
        sidinfo_t info;
        sid_parse(sidonly, info);
        ts->opts = info.features;
        fwdtask().softtype = info.softtype;
        fwdtask().version = info.version;
        return 1;
    }
    // A partner that never sent its identifier (commonly it took the
    // mailbox for a user prompt and is typing commands) is told why the
    // forward ends, and the sysop finds the reason in the log.
    trace(T_LOG, "sidauswert", "%s: no identifier in %d lines", ts->logincall, SID_LINES);
    fwd_putline("*** no system identifier received");
    flushout();
    return 0;
}

int fwd_pwauswert(const char* text) {
    lastfunc("fwd_pwauswert");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    ts->priv = 0;
    fwdtask_t& f = fwdtask();
    char password[sizeof ts->user.password + 1];
    Wipe w{password, sizeof password};
    // In FS_SETUP this side made the connection, so the text is a challenge; otherwise it is the
    // reply to the challenge that putsid sent.
    bool calling = fwd_state() == FS_SETUP;
    if (!partner_password(*ts, password, sizeof password) || ts->user.sfpwtype > PWTYPE_MD5) {
        // No password on this side and none sent is accepted, but priv remains 0.
        if (!text[0]) return 1;
        // What came may be a password answer: only its length is logged.
        trace(T_REPORT, "fwd_pwauswert", "str of %zu characters", std::strlen(text));
        refuse_line("*** no password expected", nullptr);
        return 0;
    }
    if (!text[0]) {
        refuse_line("*** password expected", "fwd pw empty");
        return 0;
    }
    int type = ts->user.sfpwtype;
    if (calling) {   // the partner's challenge to us
        if (type == PWTYPE_PLOVER) {
            int n[PLOVER_COUNT];
            if (!plover_numbers(text, n)) {
                refuse_line("*** pw request string invalid", "fwd pw failure");
                return 0;
            }
            size_t len = std::strlen(password);
            for (int i = 0; i < PLOVER_COUNT; i++) {
                // The numbers count from 1. With a password of 20 characters, "3 1 7 2 20" picks
                // indexes 2, 0, 6, 1 and 19, while 0 or 21 is refused before it can read outside
                // the password.
                if (n[i] < 1 || size_t(n[i]) > len) {
                    refuse_line("*** pw value out of range", "fwd pw failure");
                    return 0;
                }
                f.pwanswer[i] = password[n[i] - 1];
            }
            f.pwanswer[PLOVER_COUNT] = 0;
        } else {
            // MD_CHALLENGE includes the terminator, so the ']' belongs at MD_CHALLENGE - 2. The
            // length is tested first, which keeps that index inside the text.
            if (text[0] != '[' || std::strlen(text) < MD_CHALLENGE - 1 || text[MD_CHALLENGE - 2] != ']') {
                refuse_line("*** pw request string invalid", "fwd pw failure");
                return 0;
            }
            char input[MD_DIGITS + sizeof password + 1];
            Wipe wi{input, sizeof input};
            // The digest is taken over the challenge digits followed directly by the password,
            // without the brackets.
            std::snprintf(input, sizeof input, "%.*s%s", MD_DIGITS, text + 1, password);
            md_digest(type == PWTYPE_MD2 ? MD_2 : MD_5, input, f.pwanswer);
        }
    } else {         // the answer to our challenge
        // An empty pwanswer means that no challenge is pending, and any reply is then refused. A
        // digest matches in either letter case.
        bool ok = f.pwanswer[0] &&
                  (type == PWTYPE_PLOVER ? pw_answered(f.pwanswer, text) != 0 : strcasecmp(f.pwanswer, text) == 0);
        // Cleared whether the reply was right or wrong, so one challenge allows one attempt.
        std::memset(f.pwanswer, 0, sizeof f.pwanswer);
        if (!ok) {
            refuse_line("*** pw failure", "fwd pw failure");
            return 0;
        }
    }
    ts->priv = 1;
    return 1;
}

int fwd_privauswert(const char* text, const char* padfile) {
    lastfunc("fwd_privauswert");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    ts->priv = 0;
    if (fwd_state() != FS_SETUP) {   // the answer to our login time
        // The length must match exactly before priv_check looks at the code.
        if (std::strlen(text) != size_t(PAD_CODELEN) || !priv_check(text, padfile)) {
            refuse_line("*** priv failure", "fwd priv failure");
            return 0;
        }
    } else {                         // the partner's login time
        // Text before the digits is skipped, but the ten digits must then follow without a gap.
        const char* p = text;
        while (*p && !isdigit_c(*p)) p++;
        int digits = 0;
        while (isdigit_c(p[digits])) digits++;
        if (digits < LOGINDATE_DIGITS) {
            refuse_line("*** no priv logindate", "fwd priv failure");
            return 0;
        }
        auto two = [&](int at) { return (p[at] - '0') * 10 + (p[at + 1] - '0'); };
        // Only day, hour and minute choose the place in the pad: "0503981407" gives 5, 14 and 7.
        // pad_answer reads the code there when putsid runs.
        fwdtask().padoffset = pad_offset(two(0), two(6), two(8));
    }
    ts->priv = 1;
    return 1;
}

}  // namespace tarn
