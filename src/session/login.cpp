// Login and logout of a mailbox task (see login.h).
//
// mblogin runs its checks in a fixed order, because each depends on what
// the one before set up: the sysop mark of the port decides the MAXLOGINS
// and status checks, the forward mode decides whether the user part runs at
// all, and the automatic sysop list is read only after the refusals, so that
// it cannot lift them. Every refusal leaves the login call empty; the caller
// then logs out (which does nothing) and ends the task.
#include "session/login.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "post/genmail.h"
#include "connection/logbook.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "link/l2link.h"
#include "link/loginlimit.h"
#include "util/callsign.h"
#include "store/loginchecks.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/password.h"
#include "session/settings.h"
#include "users/textfile.h"
#include "connection/user.h"
#include "users/userdb.h"

namespace tarn {

login_hooks_t login_hooks;

namespace {

constexpr int FMT_LASTLOGIN = 12;        // dd.mm.yyyy hh:mm:ss
constexpr int LOGIN_CALLMAX = 8;         // characters of a typed call
constexpr int LOGIN_PWMAX = 9;           // characters of a typed TTY password
constexpr const char* ISSUE_FILE = "issue.trn";
// The answer when the user files cannot be opened (the log names the file).
constexpr const char* TEXT_NOUSERFILE = "\nSorry, the user file cannot be opened. Please try again later.\n";

bool port_is(const char* port, const char* name) { return strcasecmp(port, name) == 0; }

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

int extra_lines(const user_t& u) { return u.lf == LF_NONE ? 0 : (u.lf > 5 ? 5 : u.lf); }

void put_lines(int n) {
    while (n-- > 0) putv('\n');
}

// Leading and trailing blanks off, in place.
char* trim(char* s) {
    while (*s == ' ' || *s == '\t') s++;
    cut_blank(s);
    return s;
}

// ---- getlogin ----

void show_issue() {
    SharedFile f(ISSUE_FILE, "srt");
    if (!f) return;
    int c;
    while ((c = std::fgetc(f.get())) != EOF) putv(c);
}

// The TTY password check. A user without a TTY password, or whose logins
// are refused (status 2), cannot log in this way: an empty password never
// matches.
bool ttypw_matches(const char* call, const char* typed) {
    user_t u{};
    if (!loaduser(call, u, 0)) return false;
    if (u.status & STATUS_NOLOGIN) return false;
    char stored[sizeof u.ttypw + 1] = {};
    std::memcpy(stored, u.ttypw, sizeof u.ttypw);
    return stored[0] && std::strcmp(stored, typed) == 0;
}

// ---- mblogin ----

void reset_counters(taskstate_t* ts) {
    ts->logintime = utcnow();
    ts->txbytes = ts->rxbytes = 0;
    ts->txmails = ts->rxmails = 0;
    ts->framecount = 0;
    ts->readnum = uint32_t(-1);
    ts->quit = 0;
    ts->errors = 0;
}

// The user record of the login, created for a new call.
void load_user(taskstate_t* ts) {
    user_t& u = ts->user;
    if (!loaduser(ts->logincall, u, 1)) {
        u = user_t{};
        user_defaults(ts->logincall, u);
    }
    u.logins++;
    if (!msg_isspeech(u.speech)) set_text(u.speech, msg_callspeech(ts->logincall));
    msg_invalidate();
    std::memset(ts->incomingbid, 0, sizeof ts->incomingbid);
    if (!u.lastcheck) u.lastcheck = ts->logintime;
    ts->lastcheck = u.lastcheck;
}

int16_t forward_mode(const char* call, int type, const char* port) {
    if (port_is(port, "Import")) return 0;
    switch (type) {
    case LT_USER: return login_partner(call) ? 1 : 0;
    case LT_SECONDCALL: return login_partner(call) ? 1 : 2;
    case LT_FORWARD: return 1;
    default: return 0;
    }
}

void refuse(taskstate_t* ts, const char* why) {
    trace(T_REPORT, "mblogin", "%s - login rejected - %s", ts->logincall, why);
    ts->logincall[0] = 0;
}

// Status 4: the user is told, the sysop gets a notice, the next login is
// refused with status 2.
void refuse_status4(taskstate_t* ts) {
    trace(T_REPORT, "mblogin", "%s - connect rejected - status 4 - request sent", ts->logincall);
    readtext("cstat4");
    flushout();
    ts->user.status = STATUS_NOLOGIN;
    char cmd[GENMAIL_LINEMAX], text[GENMAIL_LINEMAX];
    std::snprintf(cmd, sizeof cmd, "SP %s < %s NEW_USER: %s", boxparams.sysopcall, boxparams.boxcall,
                  genmail_value(ts->logincall).c_str());
    std::snprintf(text, sizeof text, "User: %s - Status 4.\n", genmail_value(ts->logincall).c_str());
    genmail(cmd, text);
    saveuser(ts->user);
    ts->logincall[0] = 0;
}

// The login password of the user, when one is due. False: refused.
bool check_userpw(taskstate_t* ts, int type) {
    const user_t& u = ts->user;
    // A front end's client has no terminal to answer a challenge with: its
    // login was the TTY password.
    if (type == LT_INTERNAL || boxparams.userpw >= 3 || ts->sysop || frontend_port(ts->uplink)) return true;
    if (static_cast<unsigned char>(u.password[0]) <= static_cast<unsigned char>(PW_DISABLED)) return true;
    if (u.loginpwtype > PWTYPE_MD5) return true;
    if (u.pwline) {
        putstr("Password: ");
        char skipped[81];
        getline(skipped, 80, 1);
    }
    char password[sizeof u.password + 1] = {};
    std::memcpy(password, u.password, sizeof u.password);
    int ok = userpw_check(u.loginpwtype, password);
    std::memset(password, 0, sizeof password);
    if (inputwaiting() == 13) getv();
    if (!ok) {
        pwlog(ts->logincall, ts->uplink, "userpw failure");
        ts->logincall[0] = 0;
        return false;
    }
    ts->priv = 1;
    return true;
}

// The home-mailbox lines of the greeting.
void greet_mybbs(taskstate_t* ts) {
    const user_t& u = ts->user;
    if (!u.mybbs[0]) {
        putf(ms(72), 0);
        return;
    }
    if (isownbox(u.mybbs) == 1 && ts->logintime - int32_t(u.mybbstime) > MYBBS_REFRESH_AGE &&
        login_hooks.refresh_mybbs)
        login_hooks.refresh_mybbs(ts->logincall, u.mybbs);
}

void greet(taskstate_t* ts) {
    const user_t& u = ts->user;
    putf("\nTarnmail %s (DOS)", VERSION);
    if (boxparams.callformat) putstr(" (CB) ");
    if (!readtext("ctext")) putv('\n');
    if (u.helplevel == 2) readtext("cnew");
    put_lines(extra_lines(u));
    if (boxparams.asklogin && interactive()) askuser();
    aktuell(0);
    if (boxparams.userpw >= 2 && static_cast<unsigned char>(u.password[0]) <= static_cast<unsigned char>(PW_DISABLED) &&
        !ts->sysop) {
        readtext("pwonly");
        putv('\n');
    }
    if (u.name[0]) putf(ms(68), u.name);
    if (u.helplevel) putf(ms(69), int(u.helplevel), int(u.lines));
    if (u.lastlogin) putf(ms(70), timestr(u.lastlogin, FMT_LASTLOGIN));
    else putf(ms(71), 0);
    greet_mybbs(ts);
    put_lines(extra_lines(u));
}

// The reject list keeps room for its closing blank.
void normalise_reject(user_t& u) {
    constexpr size_t REJECT_KEEP = 78;
    size_t len = strnlen(u.reject, sizeof u.reject);
    if (len > REJECT_KEEP) len = REJECT_KEEP;
    u.reject[len] = 0;
    if (len && u.reject[len - 1] != ' ') {
        u.reject[len] = ' ';
        u.reject[len + 1] = 0;
    }
}

// The user's login command line, piece by piece between the commas.
void run_logincommands(taskstate_t* ts) {
    char line[sizeof ts->user.command + 1] = {};
    std::memcpy(line, ts->user.command, sizeof ts->user.command);
    char* piece = line;
    while (piece) {
        char* comma = std::strchr(piece, ',');
        if (comma) *comma++ = 0;
        docommand(piece, 0);
        ts->quit = 0;
        settimeout(boxparams.usrtimeout);
        piece = comma;
    }
}

// Steps of a user's login; false when it was refused.
bool user_login(taskstate_t* ts, int type, const char* port) {
    user_t& u = ts->user;
    if (samedate(u.lastlogin, ts->logintime)) u.quotaused = 0;
    trace(T_REPORT, "mblogin", "%s %s", ts->logincall, port);
    if (!ts->sysop && boxparams.maxlogins > 0 && ts->countlogin &&
        loggedin(ts->logincall, 0, 1) >= boxparams.maxlogins) {
        refuse(ts, "maxlogin");
        return false;
    }
    if ((u.status & STATUS_NOLOGIN) && !ts->sysop) {
        refuse(ts, "status 2");
        return false;
    }
    if ((u.status & STATUS_REJECT) && ts->fwdmode != 1) {
        refuse_status4(ts);
        return false;
    }
    if (autosysop()) ts->sysop = 1;
    if (!check_userpw(ts, type)) return false;
    greet(ts);
    normalise_reject(u);
    u.lastlogin = ts->logintime;
    saveuser(u);
    // An internal login (the sysop's CALL, a remote TELL) runs no login
    // commands: they would run in the other call's name unasked.
    // Nor does a front end's login: its output has no reader.
    if (type != LT_INTERNAL && !port_is(port, "Import") && !frontend_port(port) && u.command[0])
        run_logincommands(ts);
    return true;
}

// The away mark: ended by its time, or on the user's word.
void check_away(taskstate_t* ts) {
    user_t& u = ts->user;
    if (!u.away) return;
    int32_t end = u.awayend;
    if (end && end <= utcnow()) {
        u.away = 0;
        return;
    }
    if (!interactive()) return;
    putstr("\nNote: You are currently marked as away, disable now? (Y/N):");
    char answer[5];
    getline(answer, 4, 1);
    char first = ascii_toupper(trim(answer)[0]);
    if (first == 'Y' || first == 'J') u.away = 0;
}

// ---- new-user questions ----

// A name, QTH or zip typed in capitals only or starting in lower case is
// written with a capital and the rest in lower case.
void tidy_case(char* s) {
    bool lower = false;
    for (char* p = s; *p; p++)
        if (*p >= 'a' && *p <= 'z') lower = true;
    if (!(s[0] >= 'a' && s[0] <= 'z') && lower) return;
    ascii_lowcase(s);
    s[0] = ascii_toupper(s[0]);
}

// Stores an answer as ALTER would, for a mailbox whose settings service is
// not installed. False when the value is refused.
bool store_answer(user_t& u, const char* keyword, const char* value) {
    char v[LOGIN_ASKMAX + 1];
    set_text(v, value);
    size_t len = std::strlen(v);
    if (!len) return false;
    if (!std::strcmp(keyword, "NAME")) {
        if (len >= sizeof u.name) return false;
        tidy_case(v);
        set_text(u.name, v);
        u.nameset = 1;
    } else if (!std::strcmp(keyword, "QTH")) {
        if (len >= sizeof u.qth) return false;
        tidy_case(v);
        set_text(u.qth, v);
        u.qthset = 1;
    } else if (!std::strcmp(keyword, "ZIP")) {
        if (len >= sizeof u.zip) return false;
        tidy_case(v);
        set_text(u.zip, v);
        u.zipset = 1;
    } else if (!std::strcmp(keyword, "MYBBS")) {
        ascii_upcase(v);
        if (addrtype(v) != 1) return false;
        set_text(u.mybbs, v);
        u.mybbsok = 1;
        u.mybbstime = utcnow();
    } else if (!std::strcmp(keyword, "H")) {
        int level = std::atoi(v);
        if (level < 0 || level > 2) return false;
        u.helplevel = uint16_t(level);
    } else {
        return false;
    }
    return true;
}

void apply_setting(taskstate_t* ts, const char* keyword, const char* value) {
    char v[LOGIN_ASKMAX + 1];
    set_text(v, value);
    if (login_hooks.alter) login_hooks.alter(keyword, v, ts->logincall);
    else store_answer(ts->user, keyword, v);
}

struct question_t {
    const char* prompt;
    const char* keyword;
    const char* (*field)(const user_t& u);
};

const question_t questions[] = {
    {"\nName     : ", "NAME", [](const user_t& u) -> const char* { return u.name; }},
    {"\nQTH      : ", "QTH", [](const user_t& u) -> const char* { return u.qth; }},
    {"\nZIP-Code : ", "ZIP", [](const user_t& u) -> const char* { return u.zip; }},
    {"HomeBBS  : ", "MYBBS", [](const user_t& u) -> const char* { return u.mybbs; }},
};

void ask_quota(taskstate_t* ts) {
    user_t& u = ts->user;
    if (!boxparams.userquota || u.helplevel != 2 || u.status == STATUS_NOQUOTA) return;
    putstr("If you want to switch off the userquota (READ/SEND)\nlimitation, answer 'yes'. The system will "
           "send an automatically\ngenerated mail to the sysop informing him/her about your request.\nYes/No:");
    char answer[5];
    getline(answer, 4, 1);
    if (ascii_toupper(trim(answer)[0]) != 'Y') return;
    uint8_t sysop = ts->sysop;
    ts->sysop = 1;   // the help level is a setting the user may not lower to 1 alone
    apply_setting(ts, "H", "1");
    ts->sysop = sysop;
    std::string call = genmail_value(ts->logincall), name = genmail_value(u.name);
    char cmd[GENMAIL_LINEMAX], text[GENMAIL_LINEMAX];
    std::snprintf(cmd, sizeof cmd, "SP %s < %s NO_QUOTA: %s(%s)", boxparams.sysopcall, boxparams.boxcall,
                  call.c_str(), name.c_str());
    std::snprintf(text, sizeof text, "User : %s Name: %s Home-bbs: %s\n No userquota.\n", call.c_str(),
                  name.c_str(), genmail_value(u.mybbs).c_str());
    genmail(cmd, text);
}

// ---- mblogout ----

void save_logout_record(taskstate_t* ts) {
    FILE* f = s_fopen(USERS_FILE, "sr+b");
    if (!f) {
        trace(T_SERIOUS, "mblogout", "no access to userfile");
        return;
    }
    s_fclose(f);
    user_t u{};
    if (!loaduser(ts->logincall, u, 0)) {
        trace(T_SERIOUS, "mblogout", "no user %s", ts->logincall);
        return;
    }
    u.quotaused += ts->txbytes + ts->rxbytes;
    u.lastlogin = ts->logintime;
    saveuser(u);
    ts->user = u;
}

const char* reason_word(int reason, bool shortform) {
    switch (reason) {
    case LOGOUT_KILL: return "kill";
    case LOGOUT_DISCONNECT: return shortform ? "disc" : "disconnect";
    default: return "logout";
    }
}

// A station on a link types its password unseen: a telnet client is asked
// to leave its local echo off meanwhile.
void hide_typing(bool on) {
    if (current_task && current_task->inkind == IO_LINK) l2hideinput(current_task->channel, on);
}

// The network address of a station on a link ("" for none): failed logins
// of an address are limited (link/loginlimit.h).
std::string station_address() {
    l2peer_t peer{};
    if (current_task && current_task->inkind == IO_LINK) l2peer(current_task->channel, peer);
    return peer.netaddr;
}

}  // namespace

int ttypw_check(const char* call, const char* password, const char* port) {
    char c[LOGIN_CALLBUF];
    std::snprintf(c, sizeof c, "%s", call ? call : "");
    if (!callok(c)) return TTYPW_WRONG;
    wdelay(loginlimit_wait(c));   // a call being guessed is checked slowly
    if (ttypw_matches(c, password ? password : "")) return TTYPW_OK;
    if (!userdb.available) return TTYPW_NOUSERFILE;
    pwlog(c, port, "tty login failure");
    return TTYPW_WRONG;
}

void ttypw_failed(const char* call, const char* addr) {
    char c[LOGIN_CALLBUF];
    std::snprintf(c, sizeof c, "%s", call ? call : "");
    // A caller with a password to guess waits longer after every failure.
    const unsigned delay = loginlimit_failed(callok(c) ? c : "", addr);
    if (!loginlimit_locked(addr)) wdelay(delay);
}

int getlogin(char* call, int pwflag, const char* port) {
    lastfunc("getlogin");
    call[0] = 0;
    show_issue();
    putf("\n\nTarnmail-Mailbox %s (DOS)%s\n", VERSION, boxparams.callformat ? " (CB)" : "");
    const std::string addr = pwflag ? station_address() : "";
    bool nouserfile = false;
    for (int tries = 0; tries < LOGIN_TRIES; tries++) {
        if (loginlimit_locked(addr.c_str())) {
            putstr(LOGIN_LOCKED_TEXT);
            break;
        }
        putf("\n%s login: ", boxparams.boxcall);
        char typed[LOGIN_CALLMAX + 2] = {};
        getline_cut(typed, LOGIN_CALLMAX, 1);
        char* p = ascii_upcase(trim(typed));
        int star = 0;
        if (*p == '*') {
            star = 1;
            p++;
        }
        if (!pwflag && !std::strcmp(p, ".")) p = boxparams.sysopcall;
        std::snprintf(call, LOGIN_CALLBUF, "%s", p);
        bool ok = callok(call) != 0;
        if (pwflag) {
            putstr("password: ");
            hide_typing(true);
            char password[LOGIN_PWMAX + 2] = {};
            getline_cut(password, LOGIN_PWMAX, 1);
            hide_typing(false);
            const int checked = ok ? ttypw_check(call, password, port) : TTYPW_WRONG;
            std::memset(password, 0, sizeof password);
            nouserfile = checked == TTYPW_NOUSERFILE;
            if (nouserfile) break;
            ok = checked == TTYPW_OK;
        }
        if (ok) {
            loginlimit_succeeded(addr.c_str());
            return star ? 2 : 1;
        }
        putstr("\nlogin incorrect.\n");
        if (pwflag) ttypw_failed(call, addr.c_str());
        else wdelay(LOGIN_FAILDELAY_MS);
    }
    putstr(nouserfile ? TEXT_NOUSERFILE : "\nsorry.\n\n");
    wdelay(LOGIN_SORRYDELAY_MS);
    call[0] = 0;
    return 0;
}

void mblogin(const char* call, int type, const char* port) {
    lastfunc("mblogin");
    taskstate_t* ts = curstate();
    if (!ts) return;
    if (ts->logincall[0]) mblogout(LOGOUT_KILL);
    lastfunc("mblogin");
    if (!port || !port[0]) port = boxparams.boxcall;
    char login[sizeof ts->logincall];
    std::snprintf(login, sizeof login, "%s", call ? call : "");
    ascii_upcase(login);
    set_text(ts->logincall, login);
    set_text(ts->curboard, login);
    reset_counters(ts);
    if (port[1] >= 'a' && port[1] <= 'z') ts->sysop = 1;
    if (ts->sysop && login_hooks.disk_warning) login_hooks.disk_warning();
    ts->countlogin = ts->remoteaddr[0] ? 0 : 1;
    load_user(ts);
    if (!userdb.available) {
        putstr(TEXT_NOUSERFILE);
        refuse(ts, "user file");
        return;
    }
    ts->fwdmode = forward_mode(login, type, port);
    set_text(ts->uplink, port);
    set_text(ts->user.via, port);
    if (ts->fwdmode) ts->htmlmode = 0;
    else if (!user_login(ts, type, port)) return;
    ts->user.lastlogin = ts->logintime;
    check_away(ts);
    saveuser(ts->user);
}

void mblogout(int reason) {
    taskstate_t* ts = curstate();
    if (!ts || !ts->logincall[0] || !ts->logintime) return;
    lastfunc("mblogout");
    bool userlogin = ts->fwdmode == 0;
    save_logout_record(ts);
    if (reason == LOGOUT_NORMAL && userlogin) {
        readtext("qtext");
        flushout();
    }
    if (!port_is(ts->uplink, "Import") && !port_is(ts->uplink, "Mailsv") && !port_is(ts->uplink, "Pocsag"))
        logbook();
    if (ts->sysop && !port_is(ts->uplink, "POP3") && !port_is(ts->uplink, "SMTP")) {
        char text[] = "******** Logout";
        cmdlog(text);
    }
    if (ts->fwdmode) fwd_trace("---- ", reason_word(reason, false), '-');
    trace(T_REPORT, "mblogout", "%s (%s)", ts->logincall, reason_word(reason, true));
    if (reason == LOGOUT_NORMAL && userlogin) wdelay(LOGOUT_DELAY_MS);
    ts->logincall[0] = 0;
    ts->curboard[0] = 0;
    if (current_task) current_task->cputicks = 0;
}

int login_partner(const char* call) { return fwd_index(call) >= 0 ? 1 : 0; }

namespace {

// The questions for what the record lacks, each asked until it is set.
// False when the input ended.
bool ask_missing(taskstate_t* ts) {
    // The settings service reloads the record: what this login changed so far goes first.
    if (login_hooks.alter) saveuser(ts->user);
    readtext("cein");
    for (const question_t& q : questions) {
        for (int tries = 0; !q.field(ts->user)[0] && tries < LOGIN_ASKTRIES; tries++) {
            putstr(q.prompt);
            char answer[LOGIN_ASKMAX + 2] = {};
            if (!getline(answer, LOGIN_ASKMAX, 1)) return false;
            char* value = trim(answer);
            if (*value) apply_setting(ts, q.keyword, value);
        }
    }
    return true;
}

}  // namespace

void askuser() {
    lastfunc("askuser");
    taskstate_t* ts = curstate();
    if (!ts) return;
    if (ts->user.name[0] && ts->user.mybbs[0]) return;
    // Answers that ALTER would only show are not asked for (USERPW without
    // a password login: the "pwonly" text follows and says why).
    if (!alter_showonly(ts) && !ask_missing(ts)) return;
    ask_quota(ts);
}

void login_install() {
    task_hooks.logout = &mblogout;
    password_hooks.readtext = &readtext;
}

}  // namespace tarn
