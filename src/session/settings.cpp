// User settings: the ALTER keyword table and its handlers, the settings
// display, the home mailbox and the new-call chains.
//
// mbalter loads the record into a working copy, finds the keyword, applies
// the two refusal lists (remote TELL requests, USERPW without password
// login), runs the keyword's handler and saves. Each handler takes the
// value as typed and answers with the keyword's own texts; an invalid value
// leaves the record as it was. The home mailbox goes through set_mybbs for
// every source of such information, so that the rule "only newer
// information replaces what the user set" holds in one place.
#include "session/settings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/hadr.h"
#include "post/hadrcmd.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/password.h"
#include "users/userdb.h"
#include "users/userlist.h"

namespace tarn {

settings_hooks_t settings_hooks;

namespace {

constexpr const char* SYSOP_ONLY = "Sysop only.\n";
constexpr const char* NO_PASSWORD = "Error: no password set.\n";
constexpr const char* SYNTAX_UFWD = "Syntax: ALTER UFWD <path>|PASSIVE|OFF\n";
constexpr const char* SYNTAX_BINMODE = "Syntax: ALTER BINMODE AUTOBIN | YAPP\n";
constexpr const char* SYNTAX_PWTYPE = "Syntax: ALTER LOGINPWTYPE PLOVER | MD2 | MD5 | INACTIVE\n";
constexpr const char* SYNTAX_DIRFORMAT = "Syntax: ALTER DIRFORMAT 0|1\n";
constexpr const char* SYNTAX_SETUSER = "Syntax: SETUSER <call> <option> <value>\n";
constexpr int EXPAND_LEVEL = 2;        // complete addresses given without '.'
constexpr int MAXPACLEN_OPEN = 256;    // maxpaclen at which 0 (default) is allowed
constexpr int SETUSER_LINEMAX = 255;
constexpr int QUOTA_KBMAX = int(UINT32_MAX / 1024);  // kilobytes that fit the byte counter

// One ALTER being applied.
struct alter_t {
    taskstate_t* ts;
    user_t& u;          // the working copy of the record
    char* value;        // the text after the keyword, trailing blanks removed
    int key;
    bool own;           // u is the caller's own record
    bool sysop;
    bool relang = false;  // the language changed: look it up again afterwards
};

using alterfn_t = void (*)(alter_t& a);

// Keyword flags: usable (for display only) inside a remote TELL request;
// usable with USERPW 2 or more without a password login.
enum : uint8_t { KF_TELL = 1, KF_NOPW = 2 };

struct keyword_t {
    const char* word;
    alterfn_t apply;
    uint8_t flags;
};

// --- small helpers -------------------------------------------------------------

// The usual decimal conversion: leading blanks, a sign, digits; 0 for text.
int number(const char* s) {
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool same_text(const char* a, const char* b) {
    while (*a && ascii_toupper(*a) == ascii_toupper(*b)) a++, b++;
    return ascii_toupper(*a) == ascii_toupper(*b);
}

bool is_off(const char* v) { return std::strcmp(v, "0") == 0 || same_text(v, "OFF"); }

// Bounded copy into a record field (the field keeps its terminating zero).
template <size_t N>
void setfield(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N - 1));
}

bool has_password(const user_t& u) { return static_cast<unsigned char>(u.password[0]) > PW_DISABLED; }

// The call part of an address in a buffer of the caller's.
void callpart(const char* address, char (&out)[10]) {
    std::strncpy(out, atcall(address), sizeof out - 1);
    out[sizeof out - 1] = 0;
}

// A value for a generated mail: ";" and control characters become blanks,
// so that no value can add a command or end the text.
std::string mailvalue(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out)
        if (c == ';' || static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    return out;
}

// Names, QTHs and zip codes typed all in capitals or starting in lower case
// become "Capitalised"; anything else keeps the case the user chose.
void namecase(char* s) {
    if (!*s) return;
    bool capitals = true;
    for (const char* p = s; *p; p++)
        if (*p < 'A' || *p > 'Z') capitals = false;
    if (!capitals && !(*s >= 'a' && *s <= 'z')) return;
    ascii_lowcase(s);
    s[0] = ascii_toupper(s[0]);
}

bool refuse_unless(bool allowed, const char* text = SYSOP_ONLY) {
    if (!allowed) putf("%s", text);
    return !allowed;
}

// --- the keyword handlers ---------------------------------------------------------

void alter_command(alter_t& a) {
    ascii_upcase(a.value);
    if (std::strlen(a.value) > ALTER_COMMANDMAX) return (void)putf(ms(125), 0);
    if (a.value[0] == 'Q') return (void)putf(ms(126), 0);
    setfield(a.u.command, a.value);
    putf(ms(127), a.u.command);
}

void alter_speech(alter_t& a) {
    ascii_upcase(a.value);
    char code[8];
    std::strncpy(code, msg_callspeech(a.value), sizeof code - 1);
    code[sizeof code - 1] = 0;
    if (std::strcmp(code, "??") == 0 || a.ts->job == J_TELL) {
        putf(ms(150), 0);
        putstr(msg_list().c_str());
        return;
    }
    setfield(a.u.speech, code);
    a.relang = true;
    putf(ms(149), a.u.speech);
}

// FORWARD and MYBBS: "[-L] address [time]".
void alter_home(alter_t& a) {
    taskstate_t* ts = a.ts;
    uint32_t plus = ts->optplus, minus = ts->optminus;
    scanoptions(a.value);
    bool unchecked = (ts->optplus & optbit('L')) != 0;
    ts->optplus = plus;
    ts->optminus = minus;
    char address[ALTER_ADDRMAX + 1];
    const char* rest = nexttoken(a.value, address, ALTER_ADDRMAX);
    while (static_cast<unsigned char>(*rest) > ' ') rest++;  // the rest of an overlong address
    int32_t time = number(rest);
    if (time < 0) time = 0;
    if (address[0] && ts->job != J_TELL) {
        if (!alter_mybbs(a.u, address, !unchecked, time)) putf(ms(124), 0);
    } else if (a.u.mybbs[0]) {
        putf(ms(122), a.u.mybbs);
    } else {
        putf(ms(123), 0);
    }
}

void alter_helplevel(alter_t& a) {
    int n = number(a.value);
    if (n < 0 || n > 2) return (void)putf(ms(133), 0);
    a.u.helplevel = uint16_t(n);
    putf(ms(134), n);
}

void alter_lines(alter_t& a) {
    int n = number(a.value);
    if (n == 0) {
        a.u.lines = 0;
        putf(ms(139), 0);
    } else if (n >= 4) {
        a.u.lines = uint16_t(clamp(n, 4, UINT16_MAX));
        putf(ms(140), int(a.u.lines));
    } else {
        putf(ms(141), 0);
    }
}

void alter_default(alter_t& a) {
    if (refuse_unless(a.sysop || a.ts->priv)) return;
    putf(ms(142), 0);
    char question[PUTF_MAX];
    tarn::fmt_text(question, sizeof question, "%.200s", ms(143));
    if (yesno(question) != 1) return;
    putf(ms(144), 0);
    char call[sizeof a.u.call];
    std::memcpy(call, a.u.call, sizeof call);
    user_defaults(call, a.u);
    a.u.status = 0;
}

void alter_name(alter_t& a) {
    if (std::strlen(a.value) > ALTER_NAMEMAX) return (void)putf(ms(145), 0);
    namecase(a.value);
    setfield(a.u.name, a.value);
    a.u.nameset = 1;
    putf(ms(146), a.u.name);
}

void alter_prompt(alter_t& a) {
    if (std::strlen(a.value) > ALTER_PROMPTMAX) return (void)putf(ms(128), 0);
    setfield(a.u.prompt, a.value[0] ? a.value : boxparams.defprompt);
    putf(ms(129), 0);
}

void alter_reject(alter_t& a) {
    ascii_upcase(a.value);
    if (std::strlen(a.value) > ALTER_REJECTMAX) return (void)putf(ms(147), 0);
    char list[sizeof a.u.reject];
    tarn::fmt_text(list, sizeof list, " %s ", a.value);
    setfield(a.u.reject, list);
    putf(ms(148), a.value);
}

void alter_ttypw(alter_t& a) {
    if (refuse_unless(a.sysop || a.u.ttypw[0])) return;
    if (std::strlen(a.value) > ALTER_TTYPWMAX) return (void)putf("TTYPW may only have up to 8 characters.\n");
    setfield(a.u.ttypw, a.value);
    putf(a.value[0] ? "TTYPW ok.\n" : "TTYPW disabled.\n");
}

void clear_password(user_t& u) {
    std::memset(u.password, 0, sizeof u.password);
    u.loginpwtype = u.sfpwtype = u.pwline = 0;
}

// PW: "disable", "off" or empty, or one more piece of the password.
void alter_pw(alter_t& a) {
    user_t& u = a.u;
    const char* v = a.value;
    bool disabled = u.password[0] == PW_DISABLED;
    if (same_text(v, "DISABLE")) {
        clear_password(u);
        u.password[0] = PW_DISABLED;
    } else if ((boxparams.userpw != 0 && !disabled) || a.sysop) {
        size_t had = strnlen(u.password, sizeof u.password - 1), piece = std::strlen(v);
        if (had + piece > ALTER_PWMAX) {
            putf(ms(130), 0);
        } else if (!*v || same_text(v, "OFF")) {
            clear_password(u);
            putf(ms(131), 0);
            pwlog(a.ts->logincall, a.ts->uplink, "Password removed.");
        } else {
            if (disabled) {
                std::memset(u.password, 0, sizeof u.password);
                had = 0;
            }
            std::memcpy(u.password + had, v, piece);
            u.password[had + piece] = 0;
            putf("Using %s-PW for login, %s-PW for S&F. ", pw_name(u.loginpwtype), pw_name(u.sfpwtype));
            putf(ms(132), int(had + piece));
            char event[48];
            tarn::fmt_text(event, sizeof event, "pw appended (len %d -> %d)", int(had), int(had + piece));
            pwlog(a.ts->logincall, a.ts->uplink, event);
        }
    } else {
        putf("%s", SYSOP_ONLY);
    }
    if (u.password[0] == PW_DISABLED) putf("Password disabled.\n");
}

void alter_lf(alter_t& a) {
    int n = number(a.value);
    if (n < -1 || n > 5) return (void)putf(ms(135), 0);
    a.u.lf = n < 0 ? LF_NONE : uint16_t(n);
    if (a.u.lf == 0) putf(ms(136), 0);
    else if (a.u.lf == 1) putf(ms(137), 1);
    else if (a.u.lf == LF_NONE) putf("Really no linefeeds.\n");
    else putf(ms(138), int(a.u.lf));
}

void alter_nothing(alter_t&) {}

// The option masks IDIR .. PS.
void alter_opts(alter_t& a) {
    static const char* const names[OPT_SETS] = {"Info-Dir",  "User-Dir",  "Info-List", "User-List",
                                                "Info-Read", "User-Read", "Check",     "PS"};
    int set = a.key - AK_IDIR;
    uint32_t& mask = a.u.opts[set];
    const char* v = a.value;
    size_t len = std::strlen(v);
    if (len == 1 || std::strchr(v, '-') || std::strchr(v, '+')) {
        // One letter on or off: "X", "X-", "+X", "-X".
        char letter = 0;
        bool off = false;
        if (ascii_isalpha(v[0])) {
            letter = v[0];
            off = v[1] == '-';
        } else if ((v[0] == '-' || v[0] == '+') && ascii_isalpha(v[1])) {
            letter = v[1];
            off = v[0] == '-';
        }
        if (letter) mask = off ? (mask & ~optbit(letter)) : (mask | optbit(letter));
    } else if (len > 1) {
        mask = 0;
        for (const char* p = v; *p; p++)
            if (ascii_isalpha(*p)) mask |= optbit(*p);
    }
    putf(ms(119), opts_letters(mask));
    putstr(names[set]);
    putf(ms(120), 0);
}

void alter_status(alter_t& a) {
    if (refuse_unless(a.sysop)) return;
    if (a.value[0]) a.u.status = uint16_t(clamp(number(a.value), 0, UINT16_MAX));
    putf(ms(151), a.u.call, int(a.u.status));
}

void alter_quota(alter_t& a) {
    taskstate_t* ts = a.ts;
    if (a.sysop && a.value[0]) {
        int kb = clamp(number(a.value), 0, QUOTA_KBMAX);
        a.u.quotaused = uint32_t(kb) * 1024u;
        if (a.own) ts->txbytes = ts->rxbytes = 0;
        putf(ms(152), kb);
        return;
    }
    uint64_t bytes = a.u.quotaused;
    if (a.own) bytes += uint64_t(ts->txbytes) + ts->rxbytes;
    putf(ms(153), int(bytes / 1024));
    if (boxparams.userquota) putf(ms(154), int(boxparams.userquota));
}

void alter_nopurge(alter_t& a) {
    if (refuse_unless(a.sysop || (boxparams.nopurge & 2))) return;
    a.u.nopurge = number(a.value) != 0;
    putf(a.u.nopurge ? "NOPURGE 1 (purge disabled)\n" : "NOPURGE 0 (purge enabled)\n");
}

void alter_pwline(alter_t& a) {
    if (refuse_unless(has_password(a.u), NO_PASSWORD)) return;
    a.u.pwline = number(a.value) != 0;
    putf("PWLINE %d\n", int(a.u.pwline));
}

void alter_readlock(alter_t& a) {
    if (refuse_unless(a.sysop || boxparams.readlock)) return;
    int n = number(a.value);
    if (n < 0 || n > 2) return (void)putf("Syntax: ALTER READLOCK 0..2\n");
    a.u.readlock = uint8_t(n);
    putf("READLOCK %d\n", n);
}

void alter_echo(alter_t& a) {
    a.u.echo = number(a.value) != 0;
    putf(a.u.echo ? "ECHO 1 (ON).\n" : "ECHO 0 (OFF).\n");
}

void alter_delete(alter_t& a) {
    if (refuse_unless(a.sysop && !a.own)) return;
    char call[sizeof a.u.call];
    std::memcpy(call, a.u.call, sizeof call);
    std::memset(a.u.call, 0, sizeof a.u.call);
    putf("%s deleted.\n", call);
}

void alter_fdelay(alter_t& a) {
    int n = number(a.value);
    if (n < 0 || n > ALTER_FDELAYMAX) return (void)putf("Syntax: FDELAY 0..60\n");
    a.u.fdelay = uint16_t(n);
    putf("FDELAY %d min\n", n);
}

void alter_fhold(alter_t& a) {
    if (refuse_unless(a.sysop)) return;
    a.u.fhold = number(a.value) != 0;
    putf("FHOLD %d\n", int(a.u.fhold));
}

void alter_rlimit(alter_t& a) {
    if (refuse_unless(a.sysop)) return;
    a.u.rlimit = number(a.value) != 0;
    putf("RLIMIT %d\n", int(a.u.rlimit));
}

void alter_ufwd(alter_t& a) {
    const char* v = a.value;
    size_t len = std::strlen(v);
    if (same_text(v, "PASSIV") || same_text(v, "PASSIVE")) {
        std::memset(a.u.ufwd, 0, sizeof a.u.ufwd);
        a.u.ufwd[0] = UFWD_PASSIVE;
        putf("User-FWD: PASSIVE.\n");
    } else if (same_text(v, "OFF")) {
        std::memset(a.u.ufwd, 0, sizeof a.u.ufwd);
        a.u.ufwd[0] = UFWD_OFF;
        putf("User-FWD: OFF.\n");
    } else if (len < ALTER_UFWDMIN || len > ALTER_UFWDMAX || std::strchr(v, '.')) {
        putf("%s", SYNTAX_UFWD);
    } else if (isownbox(a.u.mybbs) != 1) {
        putf("MYBBS is not set to %s\n", boxparams.boxadress);
    } else {
        setfield(a.u.ufwd, v);
        putf("User-FWD connect path set to \"%s\"\n", a.u.ufwd);
    }
}

void alter_binmode(alter_t& a) {
    if (same_text(a.value, "AUTOBIN")) a.u.binmode = 0;
    else if (same_text(a.value, "YAPP")) a.u.binmode = 1;
    else return (void)putf("%s", SYNTAX_BINMODE);
    putf("Binary parts of mails will be sent using the %s protocol.\n", a.u.binmode ? "YAPP" : "AutoBIN");
}

void alter_paclen(alter_t& a) {
    if (refuse_unless(a.sysop || boxparams.paclen)) return;
    if (!a.value[0]) return (void)putf("Paclen %i\n", int(a.u.paclen));
    int n = number(a.value);
    int lo = boxparams.minpaclen, hi = boxparams.maxpaclen;
    bool ok = (n >= lo && n <= hi) || (n == 0 && hi == MAXPACLEN_OPEN) || (a.sysop && n >= 0 && n <= MAXPACLEN_OPEN);
    if (!ok) {
        putf("Valid range for Paclen is %i-%i.\n", lo, hi);
        if (hi == MAXPACLEN_OPEN) putf("Disable with 0.\n");
        return;
    }
    a.u.paclen = uint16_t(n);
    putf("Paclen %i\n", n);
}

void alter_fbbcheckmode(alter_t& a) {
    a.u.fbbcheckmode = number(a.value) != 0;
    putf(a.u.fbbcheckmode ? "FBBCheckmode 1 (ON).\n" : "FBBCheckmode 0 (OFF).\n");
}

// LOGINPWTYPE and SFPWTYPE.
void alter_pwtype(alter_t& a) {
    if (refuse_unless(has_password(a.u), NO_PASSWORD)) return;
    int type = pw_type(a.value);
    if (type == PWTYPE_INVALID) return (void)putf("%s", SYNTAX_PWTYPE);
    bool login = a.key == AK_LOGINPWTYPE;
    (login ? a.u.loginpwtype : a.u.sfpwtype) = uint8_t(type);
    if (type == PWTYPE_INACTIVE) putf(login ? "AX25-login-password inactive.\n" : "S&F-password inactive.\n");
    else putf(login ? "Password-type for AX25-logins set to %s.\n" : "Password-type for S&F set to %s.\n", pw_name(type));
}

// NEWCALL and NOTIFICATION: a call of at most 6 characters, or none.
bool other_call(alter_t& a) {
    ascii_upcase(a.value);
    return a.value[0] && std::strcmp(a.value, a.u.call) != 0;
}

bool valid_call(char* v) { return std::strlen(v) <= 6 && callok(v); }

void alter_newcall(alter_t& a) {
    if (!other_call(a)) {
        setfield(a.u.newcall, "");
        putf("New call removed.\n");
    } else if (valid_call(a.value)) {
        setfield(a.u.newcall, a.value);
        trace(T_LOG, "mbalter", "%s newcall %s", a.u.call, a.u.newcall);
        putf("New call %s stored.\n", a.u.newcall);
    } else {
        putf("New call invalid.\n");
    }
}

void alter_notification(alter_t& a) {
    if (!other_call(a)) {
        setfield(a.u.notify, "");
        putf("Notification disabled.\n");
    } else if (valid_call(a.value)) {
        setfield(a.u.notify, a.value);
        putf("Notification enabled for call %s.\n", a.u.notify);
    } else {
        putf("Notification call invalid.\n");
    }
}

void alter_dirformat(alter_t& a) {
    int n = number(a.value);
    if (n != 0 && n != 1) return (void)putf("%s", SYNTAX_DIRFORMAT);
    a.u.dirformat = uint8_t(n);
    putf("Dirformat %d saved.\n", n);
}

void alter_away(alter_t& a) {
    const char* v = a.value;
    if (std::strlen(v) > ALTER_AWAYMAX) {
        a.u.away = 0;
        putf("Away message too long.\n");
    } else if (is_off(v)) {
        a.u.away = 0;
        putf("Away function disabled.\n");
    } else if (*v) {
        setfield(a.u.awaymsg, v);
        a.u.away = 1;
        a.u.awayend = 0;
        putf("Away function enabled with this message:\n");
        putstr(a.u.awaymsg);
        putv('\n');
    }
}

// QTH and ZIP: a text set by the user, which the white pages leave alone.
template <size_t N>
void set_usertext(alter_t& a, char (&field)[N], uint8_t& setflag, const char* toolong, const char* answer) {
    if (std::strlen(a.value) > N - 1) return (void)putf("%s", toolong);
    namecase(a.value);
    setfield(field, a.value);
    setflag = 1;
    putf(answer, field);
}

void alter_qth(alter_t& a) { set_usertext(a, a.u.qth, a.u.qthset, "QTH too long\n", "QTH set: %s\n"); }
void alter_zip(alter_t& a) { set_usertext(a, a.u.zip, a.u.zipset, "Zip-Code too long\n", "Zip-Code set: %s\n"); }

void alter_awayend(alter_t& a) {
    if (!a.u.away) return (void)putf("Away is disabled, no away endtime set.\n");
    if (is_off(a.value)) {
        a.u.awayend = 0;
        putf("Away endtime disabled.\n");
        return;
    }
    int32_t t = parsedate(a.value);
    a.u.awayend = t;
    if (t > 0) putf("Away endtime set: %s\n", timestr(t, 2));
}

// In table order: abbreviations select the first keyword they begin.
const keyword_t keywords[ALTER_KEYWORDS] = {
    {"COMMAND", alter_command, KF_NOPW},
    {"SPEECH", alter_speech, KF_TELL | KF_NOPW},
    {"FORWARD", alter_home, KF_TELL},
    {"HELPLEVEL", alter_helplevel, KF_NOPW},
    {"LINES", alter_lines, KF_NOPW},
    {"DEFAULT", alter_default, 0},
    {"NAME", alter_name, KF_NOPW},
    {"PROMPT", alter_prompt, KF_NOPW},
    {"REJECT", alter_reject, KF_NOPW},
    {"TTYPW", alter_ttypw, 0},
    {"PW", alter_pw, 0},
    {"LF", alter_lf, KF_NOPW},
    {"UMLAUT", alter_nothing, KF_TELL | KF_NOPW},
    {"IDIR", alter_opts, 0},
    {"UDIR", alter_opts, 0},
    {"ILIST", alter_opts, 0},
    {"ULIST", alter_opts, 0},
    {"IREAD", alter_opts, 0},
    {"UREAD", alter_opts, 0},
    {"CHECK", alter_opts, 0},
    {"PS", alter_opts, 0},
    {"STATUS", alter_status, 0},
    {"QUOTA", alter_quota, KF_TELL | KF_NOPW},
    {"NOPURGE", alter_nopurge, 0},
    {"PWLINE", alter_pwline, 0},
    {"READLOCK", alter_readlock, 0},
    {"ECHO", alter_echo, KF_TELL | KF_NOPW},
    {"MYBBS", alter_home, KF_TELL},
    {"DELETE", alter_delete, 0},
    {"FDELAY", alter_fdelay, KF_TELL | KF_NOPW},
    {"FHOLD", alter_fhold, 0},
    {"RLIMIT", alter_rlimit, 0},
    {"UFWD", alter_ufwd, 0},
    {"BINMODE", alter_binmode, KF_TELL | KF_NOPW},
    {"PACLEN", alter_paclen, 0},
    {"FBBCHECKMODE", alter_fbbcheckmode, 0},
    {"LOGINPWTYPE", alter_pwtype, 0},
    {"SFPWTYPE", alter_pwtype, 0},
    {"NEWCALL", alter_newcall, 0},
    {"DIRFORMAT", alter_dirformat, KF_NOPW},
    {"AWAY", alter_away, 0},
    {"QTH", alter_qth, KF_NOPW},
    {"ZIP", alter_zip, KF_NOPW},
    {"AWAYENDTIME", alter_awayend, 0},
    {"NOTIFICATION", alter_notification, 0},
    {"HTTPSURFACE", alter_nothing, 0},
};

// Adds to the task's error count without wrapping the 8-bit counter.
void count_errors(taskstate_t* ts, int n) {
    int sum = ts->errors + n;
    ts->errors = uint8_t(sum > 255 ? 255 : sum);
}

// The first word of text when it is a valid call (into call); the position
// behind it and its blanks, or null.
const char* leading_call(const char* text, char (&call)[8]) {
    const char* rest = nexttoken(text, call, 7);
    if (!call[0]) return nullptr;
    if (*rest && rest[-1] != ' ') return nullptr;  // a longer word, or a control character in it
    return callok(call) ? rest : nullptr;
}

// With USERPW 2 or more, settings are changed only after a password login.
bool needs_pwlogin(const taskstate_t* ts) { return boxparams.userpw >= 2 && !ts->priv && !ts->sysop; }

}  // namespace

bool alter_showonly(const taskstate_t* ts) { return ts->job == J_TELL || needs_pwlogin(ts); }

const char* const* alter_words() {
    static const char* words[ALTER_KEYWORDS + 1] = {};
    if (!words[0])
        for (int i = 0; i < ALTER_KEYWORDS; i++) words[i] = keywords[i].word;
    return words;
}

const char* opts_letters(uint32_t mask) {
    static char letters[33];
    int n = 0;
    for (int bit = 0; bit < 32; bit++)
        if (mask & (1u << bit)) letters[n++] = char('A' + bit);
    letters[n] = 0;
    return letters;
}

int mbalter(const char* keyword, char* arg, const char* call) {
    lastfunc("mbalter");
    taskstate_t* ts = curstate();
    if (!ts || !arg || !call) return 0;
    char valid[8];
    tarn::fmt_text(valid, sizeof valid, "%.7s", call);
    if (std::strlen(call) > 6 || !callok(valid)) return 0;  // no record for what is no call
    user_t u;
    if (!loaduser(valid, u, 1)) return 0;
    while (*arg == ' ') arg++;
    if (!keyword && !*arg) {
        user_show(u.call, 1);
        return 1;
    }
    int key;
    char* value = arg;
    if (keyword) {
        const char* k = keyword;
        key = tablematch(alter_words(), &k, 0);
    } else {
        key = tablematch(alter_words(), &value, 0);
        if (key) value += blanklen(value);
    }
    uint8_t flags = key ? keywords[key - 1].flags : KF_TELL | KF_NOPW;
    bool tell = ts->job == J_TELL;
    if (tell && !(flags & KF_TELL)) {
        putf(ms(121), 0);
        count_errors(ts, ALTER_TELLERRORS);
        return 1;
    }
    if (needs_pwlogin(ts) && !(flags & KF_NOPW)) {
        putf(ms(168), 0);
        return 1;
    }
    const bool showonly = alter_showonly(ts);
    // Shown, never changed. Without a keyword the value names the user to
    // show, which only shows anyway (others are changed by the sysop only).
    if (showonly && (key || tell)) value[0] = 0;
    cut_blank(value);

    if (!key) {
        char other[8];
        const char* rest = leading_call(value, other);
        if (rest && *rest && ts->sysop && !tell) {
            setuser(value);
        } else if (rest && !*rest) {
            user_show(other, 1);
        } else {
            putf(ms(121), 0);
        }
        return 1;
    }

    alter_t a{ts, u, value, key, std::strcmp(u.call, ts->logincall) == 0, ts->sysop != 0};
    keywords[key - 1].apply(a);
    if (showonly) return 1;
    saveuser(u);
    if (key == AK_DELETE) ucache_clear();
    if (a.own) ts->user = u;
    if (a.relang) msg_invalidate();
    return 1;
}

void setuser(const char* argument) {
    lastfunc("setuser");
    char line[SETUSER_LINEMAX + 1];
    tarn::fmt_text(line, sizeof line, "%.*s", SETUSER_LINEMAX, argument ? argument : "");
    char call[8];
    const char* rest = leading_call(line, call);
    if (!rest || !*rest) return (void)putf("%s", SYNTAX_SETUSER);
    // The log gets the change without a password it may carry.
    trace(T_REPORT, "setuser", "%.*s", int(alter_shown(rest)), rest);
    char change[SETUSER_LINEMAX + 1];
    std::strcpy(change, rest);
    if (!mbalter(nullptr, change, call)) putf(ms(118), call);
    msg_invalidate();
}

size_t alter_shown(const char* argument) {
    if (!argument) return 0;
    const char* p = argument;
    while (*p == ' ') p++;
    char call[8];
    const char* afterCall = leading_call(p, call);
    if (afterCall && *afterCall) p = afterCall;
    const char* k = p;
    int key = tablematch(alter_words(), &k, 0);
    if (key != AK_PW && key != AK_TTYPW) return std::strlen(argument);
    const char* end = p;
    while (*end && *end != ' ' && *end != '=') end++;
    return size_t(end - argument);
}

// --- home mailbox ------------------------------------------------------------

int alter_mybbs(user_t& u, const char* address, int check, int32_t time) {
    lastfunc("alter_mybbs");
    taskstate_t* ts = curstate();
    char a[ALTER_ADDRMAX + 1];
    tarn::fmt_text(a, sizeof a, "%.*s", ALTER_ADDRMAX, address ? address : "");
    ascii_upcase(a);
    const char* bid = nullptr;
    char newbid[13] = "";
    if (check) {
        subst(a, '-', 0);
        if (addrtype(a) != 1) return 0;
        expand_hadr(a, EXPAND_LEVEL);
        char part[10];
        callpart(a, part);
        if (std::strcmp(part, u.call) == 0) return 0;
        std::strncpy(newbid, bid_new(), sizeof newbid - 1);
        bid = newbid;
    }
    if (!set_mybbs(u.call, a, time, bid, ts ? ts->logincall : "", 0, nullptr)) return 0;
    char call[sizeof u.call];
    std::memcpy(call, u.call, sizeof call);
    loaduser(call, u, 1);
    putf(ms(92), a);
    if (bid) putf(ms(93), 0);
    listsink_t out{[](const char* text) { putstr(text); }, [] { return checkbreak() != 0; }};
    showpath(a, 1, 0, out);
    return 1;
}

int set_mybbs(const char* call, const char* address, int32_t time, const char* bid, const char* origin,
              int hops, const char* name) {
    lastfunc("set_mybbs");
    char c[8] = "";
    if (call) tarn::fmt_text(c, sizeof c, "%.7s", call);
    if (!call || std::strlen(call) > 6 || !callok(c)) {
        trace(T_LOG, "set_mybbs", "call %s", call ? call : "");
        return 0;
    }
    char adr[ALTER_ADDRMAX + 2] = "";
    if (address) tarn::fmt_text(adr, sizeof adr, "%.*s", ALTER_ADDRMAX + 1, address);
    ascii_upcase(adr);
    if (addrtype(adr) != 1) {
        trace(T_REPORT, "set_mybbs", "hadr %s@%s", c, adr);
        return 0;
    }
    char b[13] = "";
    if (bid && *bid) {
        size_t len = std::strlen(bid);
        if (len < 10 || len > 12) {
            trace(T_SERIOUS, "set_mybbs", "BID %.40s", bid);
            return 0;
        }
        std::memcpy(b, bid, len + 1);
        ascii_upcase(b);
    }
    user_t u;
    if (!loaduser(c, u, 1)) return 0;
    int32_t now = utcnow();
    if (u.mybbstime > now) u.mybbstime = now;
    if (time > now) time = now;
    // Older or equal information never replaces a home mailbox its user set.
    if (time && time <= u.mybbstime && u.mybbsok) return 1;
    char newpart[10], oldpart[10];
    callpart(adr, newpart);
    callpart(u.mybbs, oldpart);
    bool wanted = true;
    if (time && std::strcmp(newpart, oldpart) == 0) wanted = now - u.mybbstime >= MYBBS_REFRESH;
    bool leaves = std::strcmp(oldpart, boxparams.boxcall) == 0 && std::strcmp(newpart, boxparams.boxcall) != 0;
    if (time && u.mybbsok && leaves) {
        char cmd[100], text[300];
        tarn::fmt_text(cmd, sizeof cmd, "SP %s < %s Warning: MYBBS set to %s", c, boxparams.boxcall, newpart);
        tarn::fmt_text(text, sizeof text,
                       "Your home-bbs was set to %s.\nOrigin: %s ID: %s Date: %s\n\nPlease check if this is correct!\n",
                       mailvalue(adr).c_str(), mailvalue(origin).substr(0, 40).c_str(), b, timestr(time, 2));
        if (settings_hooks.genmail) settings_hooks.genmail(cmd, text);
        // A user with a real password decides about moving away.
        if (strnlen(u.password, sizeof u.password) > 3) wanted = false;
    }
    if (!wanted) return 1;
    u.mybbstime = time ? time : now;
    setfield(u.mybbs, std::strlen(adr) >= sizeof u.mybbs ? newpart : adr);
    u.mybbsok = 1;
    if (std::strcmp(newpart, boxparams.boxcall) != 0 && static_cast<unsigned char>(u.ufwd[0]) > UFWD_OFF) {
        std::memset(u.ufwd, 0, sizeof u.ufwd);
        u.ufwd[0] = UFWD_PASSIVE;
    }
    saveuser(u);
    if (!b[0] || !settings_hooks.propagate) return 1;
    const taskstate_t* ts = curstate();
    const char* login = ts ? ts->logincall : "";
    wpmybbs_t wp{};
    setfield(wp.call, c);
    setfield(wp.bid, b);
    setfield(wp.address, adr);
    setfield(wp.deliverer, login);
    setfield(wp.origin, origin ? origin : "");
    wp.hops = int16_t(clamp(hops + 1, INT16_MIN, INT16_MAX));
    wp.time = u.mybbstime;
    setfield(wp.zip, u.zip);
    setfield(wp.qth, u.qth);
    if (name && *name) setfield(wp.name, name);
    else if (origin && std::strcmp(origin, login) == 0 && u.name[0] && u.nameset) setfield(wp.name, u.name);
    settings_hooks.propagate(wp);
    return 1;
}

int get_newcall(const char* call, char* out) {
    lastfunc("get_newcall");
    if (!call || !out) return 0;
    char start[8];
    tarn::fmt_text(start, sizeof start, "%.6s", call);
    ascii_upcase(start);
    std::strcpy(out, start);
    if (std::strlen(call) > 6) return 0;
    int replaced = 0;
    user_t u;
    for (int i = 0; i < NEWCALL_MAXHOPS; i++) {
        char probe[8];
        std::strcpy(probe, out);
        if (!callok(probe) || !loaduser(probe, u, 1) || !u.newcall[0]) break;
        tarn::fmt_text(out, sizeof u.newcall, "%.6s", u.newcall);
        replaced++;
        if (std::strcmp(out, start) == 0) {
            trace(T_SERIOUS, "get_newcall", "loop %s", start);
            return 0;
        }
    }
    if (replaced > 0 && replaced < NEWCALL_MAXHOPS) return 1;
    std::strcpy(out, start);
    return 0;
}

// --- the settings display -------------------------------------------------------

void user_show(const char* call, int full) {
    lastfunc("user_show");
    const taskstate_t* ts = curstate();
    user_t u;
    if (!call || !loaduser(call, u, 0)) return (void)putf(ms(118), call ? call : "");
    bool sysop = ts && ts->sysop;
    bool privileged = sysop || (ts && std::strcmp(u.call, ts->logincall) == 0);
    putf(ms(95), u.call);
    if (u.newcall[0] || sysop) putf("New callsign..(A NE).%s\n", u.newcall[0] ? u.newcall : "none");
    putf(ms(96), u.mybbsok ? "@" : "?", u.mybbs);
    if (u.mybbstime) putf(" (%s)", timestr(u.mybbstime, 12));
    putv('\n');
    if (full) {
        putf(ms(97), u.reject[0] ? u.reject + 1 : "");
        putf(ms(98), u.prompt);
        putf(ms(99), u.command);
        putf(ms(100), u.name);
        putf("QTH...........(A QT).%s\n", u.qth);
        putf("ZIP-Code.......(A Z).%s\n", u.zip);
        putf(ms(101), u.speech);
        putf(ms(102), int(u.lines));
        putf(ms(103), int(u.helplevel));
        if (u.lf == LF_NONE) putf("Linefeeds..(A LF).-1\n");
        else putf(ms(104), int(u.lf));
        for (int set = OPT_IDIR; set < OPT_PS; set++) putf(ms(105 + set), opts_letters(u.opts[set]));
        putf("PS-Options.(A PS).%s\n", opts_letters(u.opts[OPT_PS]));
        if (privileged) {
            putf("FHold.........(A FH).%-20d", int(u.fhold));
            putf("FWD-Delay..(A FD).%d min\n", int(u.fdelay));
        } else {
            putf("FWD-Delay.....(A FD).%d min\n", int(u.fdelay));
        }
        putstr("User-Forward..(A UF).");
        if (u.ufwd[0] == UFWD_PASSIVE) putstr("passive\n");
        else if (u.ufwd[0] == UFWD_OFF) putstr("off\n");
        else putf("%s\n", u.ufwd);
        if (u.dirformat) putf("Dirformat.....(A DI).%d\n", int(u.dirformat));
        if (u.paclen && (boxparams.paclen || sysop)) putf("Paclen........(A PA).%i\n", int(u.paclen));
        if (privileged) {
            int pwlen = u.password[0] == PW_DISABLED ? -1 : int(strnlen(u.password, sizeof u.password));
            putf("Status........(A ST).%-20d", int(u.status));
            putf("No-Purge...(A NO).%d\n", int(u.nopurge));
            putf("Passwordlen...(A PW).%-20d", pwlen);
            putf("TTYPWlen..(A TTY).%d\n", int(strnlen(u.ttypw, sizeof u.ttypw)));
            if (has_password(u)) {
                putf("Login-pwtype..(A LO).%-20s", pw_name(u.loginpwtype));
                putf("S&F-pwtype.(A SF).%s\n", pw_name(u.sfpwtype));
                putf("PW-Line......(A PWL).%d\n", int(u.pwline));
            }
            putf("Readlock.....(A REA).%-20d", int(u.readlock));
            putf("FBBCheckmode (A FBB).%d\n", int(u.fbbcheckmode));
            putf("Binmode........(A B).%s", u.binmode == 1 ? "Yapp    " : "AutoBIN ");
            putf("            HTTP-Surface.........%d\n", int(u.httpsurface));
            putf("Away...........(A A).%-20d", int(u.away));
            if (u.away && u.awayend) putf("Awayend.(A AWAYE).%s\n", timestr(u.awayend, 2));
            else putv('\n');
            if (u.away && u.awaymsg[0]) putf("Away Message: %s\n", u.awaymsg);
            if (u.notify[0] || sysop) putf("Notification.(A NOT).%s\n", u.notify[0] ? u.notify : "off");
        }
    } else {
        putf(ms(113), u.name);
    }
    const char* last = ms(94);
    char lastlogin[40] = "";
    if (u.lastlogin) {
        if (u.lastcheck) putf(ms(114), timestr(u.lastcheck, 12));
        if (u.lastquit) putf(ms(115), timestr(u.lastquit, 12));
        tarn::fmt_text(lastlogin, sizeof lastlogin, "%s", timestr(u.lastlogin, 12));
        last = lastlogin;
    }
    putf(ms(116), last);
    if (u.via[0] && u.lastlogin) putf("  via %s", u.via);
    putv('\n');
    putf(ms(117), int(u.logins), int(u.received), int(u.read), int(u.sent));
}

}  // namespace tarn
