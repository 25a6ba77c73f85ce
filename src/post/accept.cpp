// The acceptance flow. wantmail is a sequence of rules in a fixed order;
// each refusal copies its reason into the answer and gives its result.
// Between the groups of rules the task yields, so many tasks can offer
// mail at once; only the BID being received is shared between them (the
// incoming slots of store/bid.h).
#include "post/accept.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/hadr.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "store/boardcomplete.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "store/convert.h"
#include "util/fileutil.h"
#include "store/loginchecks.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "store/mailpolicy.h"
#include "store/reject.h"
#include "post/savemail.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

accept_hooks_t accept_hooks;

namespace {

constexpr const char* SYSOP_DEST = "SYSOP";
constexpr int BIDSLOT = 0;             // the incoming slot of a SEND
constexpr int INPUT_LINEMAX = 80;
constexpr char CTRL_Z = 0x1A;          // ends a text anywhere
constexpr size_t ROUTE_INLINE = 37;    // a longer partner list goes on a line of its own
constexpr int TEXT_NOTALLOWED = 1, TEXT_STAYS = 2, TEXT_NOROUTE = 3, TEXT_TITLE = 4, TEXT_MAILFOR = 5,
              TEXT_ENTERTEXT = 6, TEXT_ROUTE = 12, TEXT_VIA = 14;
constexpr int TEXT_NOSTORE = 0;   // no mail can be stored right now


bool uplink_is(const taskstate_t& ts, const char* name) { return strcasecmp(ts.uplink, name) == 0; }
bool mailserver_uplink(const taskstate_t& ts) { return uplink_is(ts, "SMTP") || uplink_is(ts, "NNTP"); }

bool validcall(const char* s) {
    char c[16];
    std::snprintf(c, sizeof c, "%s", s);
    return std::strlen(s) <= 6 && callok(c);
}

// A refusal: the reason into the answer, the result back.
char refuse(char* answer, const char* reason, char result = 'R') {
    if (answer) std::snprintf(answer, ANSWER_MAX + 1, "%s", reason);
    return result;
}

// The answer line to a forward partner, or the user's line.
void answer_line(const char* word, const char* reason) {
    char up[ANSWER_MAX + 1];
    copyfield(up, reason);
    ascii_upcase(up);
    char line[64];
    if (up[0]) std::snprintf(line, sizeof line, "%s - %s", word, up);
    else std::snprintf(line, sizeof line, "%s", word);
    if (accept_hooks.fwd_answer) {
        accept_hooks.fwd_answer(line);
        return;
    }
    putf("%s\n", line);
    flushout();
}

// Passes over the title and text of a mail an import file offers and the
// mailbox refuses, up to its end line "nnnn" (or Ctrl-Z, or the end of the
// file), so that none of its lines is taken for a command.
void skip_import_text() {
    char line[TEXT_LINEMAX + 1];
    bool linestart = true;
    while (getline(line, TEXT_LINEMAX, 0)) {
        if (std::strchr(line, CTRL_Z)) return;
        if (linestart && std::strcmp(line, "nnnn\n") == 0) return;
        size_t n = std::strlen(line);
        linestart = n > 0 && line[n - 1] == '\n';
    }
}

// One refusal answer: an import's trace, a partner's line, a user's text.
// An import goes on after a mail that is refused for good (NO, REJ: a
// duplicate BID, say), so that one such mail does not keep the rest of the
// file from ever being imported; one that is to come later (LATER) ends
// the import, and the file is taken again as a whole.
void answer(const char* word, const char* reason, const char* importtext, bool later) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    const char* r = reason ? reason : "";
    if (!later && uplink_is(*ts, "Import")) {
        trace(T_SERIOUS, "mbsend", importtext, r);
        skip_import_text();
        return;
    }
    if (uplink_is(*ts, "Import") || (later && uplink_is(*ts, "Mailsv"))) {
        trace(T_FATAL, "mbsend", importtext, r);
        return;
    }
    if (ts->fwdmode != 0) {
        answer_line(word, r);
        return;
    }
    if (r[0]) putf("No, %s\n", r);
}

// The home mailbox of a user destination, without creating a record.
bool home_of(const char* call, char* out, size_t size) {
    user_t u;
    out[0] = 0;
    if (!loaduser(call, u, 0)) return false;
    u.mybbs[sizeof u.mybbs - 1] = 0;
    std::snprintf(out, size, "%s", u.mybbs);
    return out[0] != 0;
}

// The routing result for dest, leaving the task's address as it was.
int route_of(taskstate_t& ts, const char* dest) {
    char at[sizeof ts.atbbs], list[sizeof ts.fwdlist];
    copyfield(at, ts.atbbs);
    copyfield(list, ts.fwdlist);
    int r = weiterleiten(1, dest);
    copyfield(ts.atbbs, at);
    copyfield(ts.fwdlist, list);
    return r;
}

// A one-character board is only for the sysop and forward partners.
bool short_board_refused(taskstate_t& ts, char* answer, char* result) {
    if (std::strlen(ts.storedest) != 1 || ts.sysop || ts.fwdmode == 1) return false;
    if (ts.fwdmode == 0) {
        putf(ms(TEXT_NOTALLOWED), ts.dest);
        *result = refuse(answer, "");
    } else {
        *result = refuse(answer, "board not wanted");
    }
    return true;
}

// The refusal rules, in their fixed order, up to the choice of the board;
// each refusal leaves its reason in the answer buffer.
char check_rules(taskstate_t& ts, char* answer, char a, bool& u) {
    const char type = ts.mailflags[FLAG_TYPE];
    const bool user_entry = ts.fwdmode == 0;
    const bool sf_entry = ts.fwdmode == 2;
    if (ts.bid[0] && bid_known(ts.bid)) return refuse(answer, "BID already received", '-');
    if (!bid_available()) {   // the BID could be neither checked nor kept
        if (!user_entry || uplink_is(ts, "Import")) return refuse(answer, "BID database not available", 'L');
        putf("%s", ms(TEXT_NOSTORE));
        return refuse(answer, "", 'L');
    }
    if (ts.bid[0] && bid_intmp(ts.bid)) return refuse(answer, "already receiving BID", '=');
    if (std::strcmp(ts.sender, ts.logincall) != 0 && (sf_entry || (user_entry && !ts.sysop)))
        return refuse(answer, "only from login call");
    if (!ts.sender[0]) return refuse(answer, "no sender");
    if (type == TYPE_NTS) return refuse(answer, "NTS not supported");
    if (type == TYPE_ACK && user_entry && !ts.sysop) return refuse(answer, "SA not allowed");
    if (!ts.dest[0]) return refuse(answer, "destination missing");
    // A proposal announces its size: one too large is refused before it is sent.
    if (ts.fwdmode == 1 && ts.bytes > message_size_limit()) return refuse(answer, "too large", '-');

    waitfor(WF_YIELD);
    if (u) {
        char home[sizeof ts.atbbs];
        bool known = home_of(ts.dest, home, sizeof home);
        if (user_entry && !uplink_is(ts, "Import") && !ts.atbbs[0] && !known) return refuse(answer, "user unknown");
    }
    if (boxparams.userpw >= 2 && (boxparams.holdtime == 0 || !std::strchr("HLPO", a ? a : 'x')) &&
        (user_entry || sf_entry) && !ts.priv && !ts.sysop && route_of(ts, ts.dest) != ROUTE_LOCAL)
        return refuse(answer, "only local messages");

    waitfor(WF_YIELD);
    if (type == TYPE_BULLETIN && ts.fwdmode != 1 && quotaexceeded()) return refuse(answer, "user quota exceeded", 'L');
    if (diskfull()) return refuse(answer, "disk is full", 'L');

    waitfor(WF_YIELD);
    if (!u)
        while (lock_test("sendlock") || boxparams.disable)
            if (wdelay(SENDLOCK_RETRY_MS)) break;
    if (a == 'G' && ((std::strcmp(ts.dest, boxparams.sysopcall) != 0 && std::strcmp(ts.dest, SYSOP_DEST) != 0) || ts.atbbs[0]) &&
        std::strcmp(ts.logincall, boxparams.boxcall) != 0)
        return refuse(answer, "only message to SYSOP without AX25PW");
    if (a == 'R') return refuse(answer, "not wanted");

    waitfor(WF_YIELD);
    if (type != TYPE_BULLETIN && ts.atbbs[0] && addrtype(ts.atbbs) != 1 && std::strcmp(ts.dest, SYSOP_DEST) != 0)
        return refuse(answer, "invalid address");
    if (type == TYPE_BULLETIN && u) return refuse(answer, "bulletin to user");

    waitfor(WF_YIELD);
    if (!validcall(ts.sender)) return refuse(answer, "invalid source call");
    if (std::strcmp(ts.storedest, SYSOP_DEST) == 0 && boxparams.sysopcall[0]) {
        char at[sizeof ts.atbbs];
        copyfield(at, ts.atbbs);
        if (at[0]) expand_hadr(at, 3);
        // The own call alone counts as this mailbox too, also when the
        // address database does not know the own full address.
        if (!at[0] || strcasecmp(at, boxparams.boxadress) == 0 || isownbox(ts.atbbs) == 1) {
            u = true;
            copyfield(ts.dest, boxparams.sysopcall);
            copyfield(ts.storedest, boxparams.sysopcall);
            ts.mailflags[FLAG_TYPE] = TYPE_PERSONAL;
            ts.usermail = 1;
        }
    }

    waitfor(WF_YIELD);
    char result = 0;
    if (short_board_refused(ts, answer, &result)) return result;
    if (boxparams.nounknownroute && ts.fwdmode == 1 && ts.mailflags[FLAG_TYPE] != TYPE_BULLETIN &&
        route_of(ts, ts.dest) == ROUTE_UNKNOWN) {
        add_unknown();
        return refuse(answer, "unknown @region");
    }
    return 0;
}

// After the rules: the board-name conversion (for personal mail only when
// it is homed here), the short-board and wanted-board checks, the target
// directory, the lifetime, and the conversion of a bulletin's @ area.
char prepare_directory(taskstate_t& ts, char* answer, bool u) {
    int lifetime = CVT_NOLIFETIME;
    bool convert_it = !u;
    if (u) {
        char home[sizeof ts.atbbs];
        home_of(ts.storedest, home, sizeof home);
        convert_it = home[0] && strcasecmp(home, boxparams.boxadress) == 0;
    }
    if (convert_it) convert(ts.storedest, &lifetime);
    char result = 0;
    if (answer && short_board_refused(ts, answer, &result)) return result;
    if (!testmaildirectory()) return refuse(answer, "board not wanted");

    waitfor(WF_YIELD);
    if (selectdir(ts.storedest, ts.sysop || ts.fwdmode != 0) == SELECT_NONE || xmkdir(ts.dirpath) != 0) {
        trace(T_SERIOUS, "wantmail", "mkdir %s error", ts.dirpath);
        return refuse(answer, "invalid board name");
    }
    if (lifetime != CVT_NOLIFETIME && lifetime >= 0) ts.lifetime_eff = int16_t(lifetime);
    compute_lifetime(0);
    if (ts.mailflags[FLAG_TYPE] == TYPE_BULLETIN && addrtype(ts.atbbs) == 2 && ts.fwdmode != 1) {
        if (ts.fwdmode == 0) convat(ts.atbbs, [](const char* line) { putstr(line); });
        else convat(ts.atbbs);
    }
    return '+';
}

// After a refusal with 'R': the BID becomes known, the refusal is logged.
void after_refusal(taskstate_t& ts, const char* answer) {
    if (ts.bid[0] && !bid_known(ts.bid)) bidrein(ts.bid, ts.dest);
    rejlog(answer && answer[0] ? answer : "-");
}

// Reads one line of input (at most max characters) without its line end.
// False when the input has ended.
bool read_input(char* buf, int max) {
    int more = getline(buf, max, 1);
    return more != 0 && !(buf[0] == 0 && inputwaiting() == 0 && curstate() && curstate()->quit);
}

// Tells a user where a mail will be routed.
void route_report(taskstate_t& ts, int f) {
    if (f == ROUTE_LOCAL && !isownbox(ts.atbbs)) {
        putf("%s", ms(TEXT_STAYS));
    } else if (f == ROUTE_UNKNOWN) {
        putf("%s", ms(TEXT_NOROUTE));
    } else if (f == ROUTE_PARTNERS || f == ROUTE_ACTIVE) {
        putf(ms(TEXT_ROUTE), ts.atbbs);
        putf("%s", ms(TEXT_VIA));
        if (std::strlen(ts.fwdlist) > ROUTE_INLINE) putf(":\n");
        putstr(ts.fwdlist);
        putv('\n');
    }
}

// Asks a user for the lifetime of a mail, where the mailbox asks for it.
void ask_lifetime(taskstate_t& ts) {
    const bool bulletin = ts.mailflags[FLAG_TYPE] == TYPE_BULLETIN;
    if (!interactive() || ts.lifetime != 0 || !(boxparams.ltquery == 2 || (boxparams.ltquery == 1 && bulletin))) return;
    do {
        putf("\nLifetime (1-999) #");
        char line[INPUT_LINEMAX + 1];
        if (!read_input(line, INPUT_LINEMAX)) return;
        const char* p = line;
        while (*p == ' ') p++;
        if (*p == '#') p++;
        if (std::strcmp(p, "0") == 0) {
            ts.lifetime = 0;
            return;
        }
        long v = ascii_isdigit((unsigned char)*p) ? std::strtol(p, nullptr, 10) : -1;
        ts.lifetime = int16_t(v < 0 || v > 30000 ? -1 : v);
        if (ts.lifetime > 0) compute_lifetime(0);
    } while (ts.lifetime < 1 || ts.lifetime > 999);
}

// Asks for the title until one is given; false when the user aborted.
bool ask_title(taskstate_t& ts) {
    while (!ts.subject[0] || std::strlen(ts.subject) < 2) {
        putf("%s", ms(TEXT_TITLE));
        char line[INPUT_LINEMAX + 1];
        if (!read_input(line, INPUT_LINEMAX)) return false;
        putv('\n');
        if (std::strchr(line, 0x1A) || std::strchr(line, 0x18)) return false;
        if (std::strlen(line) >= 2) copyfield(ts.subject, line);
    }
    return true;
}

void text_prompt(taskstate_t& ts) {
    if (mailserver_uplink(ts)) return;
    putf(ms(TEXT_MAILFOR), ts.dest);
    if (ts.atbbs[0]) putf("@ %s ", ts.atbbs);
    putf(ms(TEXT_ENTERTEXT), user_namefmt(ts.dest, 1));
}

// Destination "M" or "E" from a forward partner: title and text are read
// and passed over; nothing is stored.
void special_destination(taskstate_t& ts) {
    char line[TEXT_LINEMAX + 1];
    if (!ts.subject[0] && read_input(line, INPUT_LINEMAX)) copyfield(ts.subject, line);
    while (getline(line, TEXT_LINEMAX, 0) && line[0]) {
        if (std::strchr(line, CTRL_Z)) break;
        waitfor(WF_YIELD);
    }
    save_em();
}

}  // namespace

void mailflags_reset(char type) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    for (int i = 0; i < int(sizeof ts->mailflags); i++) ts->mailflags[i] = FLAG_UNSET;
    ts->mailflags[FLAG_TYPE] = type ? type : TYPE_UNKNOWN;
}

char fwd_mapping(char r) {
    const taskstate_t* ts = curstate();
    if (!ts) return r;
    if (ts->fwdmode == 0) return r == '+' ? '+' : '-';
    if (ts->opts & FEATURE_R) return r;
    switch (r) {
    case '=':
    case 'L': return (ts->opts & FEATURE_F) ? '=' : '-';
    case 'R':
    case 'E': return '-';
    case 'H': return '+';
    default: return r;
    }
}

char wantmail_rule(char* answer) {
    lastfunc("wantmail");
    taskstate_t* ts = curstate();
    if (!ts) return '-';
    if (answer) answer[0] = 0;
    bool u = validcall(ts->dest);
    const char a = searchreject();
    char r = 0;
    if (answer) r = check_rules(*ts, answer, a, u);
    if (!r) r = prepare_directory(*ts, answer, u);
    if (r == 'R') after_refusal(*ts, answer);
    return r;
}

char wantmail(char* answer) { return fwd_mapping(wantmail_rule(answer)); }

void putno(const char* reason) { answer("NO", reason, "bad import file, %s", false); }
void putrej(const char* reason) { answer("REJ", reason, "bad import file, %s", false); }
void putlater(const char* reason) { answer("LATER", reason, "failed to import, %s", true); }

void putok() {
    const taskstate_t* ts = curstate();
    if (!ts || ts->fwdmode == 0) return;
    answer_line("OK", "");
}

void compute_lifetime(int days) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    if (ts->lifetime != 0 && (ts->lifetime < ts->lifetime_eff || (days == 0 && ts->sysop))) ts->lifetime_eff = ts->lifetime;
    else if (days != 0 && days < ts->lifetime_eff) ts->lifetime_eff = int16_t(days);
    if (ts->lifetime_eff < ts->minlife) ts->lifetime_eff = ts->minlife;
}

void save_em() {
    lastfunc("save_em");
    taskstate_t* ts = curstate();
    if (!ts || !ts->bid[0] || bid_known(ts->bid) || std::strlen(ts->subject) > size_t(EM_TITLE_MAX)) return;
    ascii_upcase(ts->subject);
    if (std::strcmp(ts->dest, "M") == 0) {
        char address[HADR_ADRLEN + 1];
        const char* rest = nextword(ts->subject, address, HADR_ADRLEN);
        int32_t t = int32_t(std::atol(rest));
        bidrein(ts->bid, BID_REMERASE);
        if (utcnow() - t > MYBBS_NOTICE_MAXAGE) return;
        if (accept_hooks.set_mybbs) {
            accept_hooks.set_mybbs(ts->sender, address, t, ts->bid);
        } else {
            char buf[HADR_ADRLEN + 1];
            copyfield(buf, address);
            user_mybbs(ts->sender, buf, sizeof buf, 1);
        }
    } else if (std::strcmp(ts->dest, "E") == 0 && accept_hooks.remote_erase) {
        char bid[BID_LEN + 1];
        nextword(ts->subject, bid, BID_LEN);
        accept_hooks.remote_erase(bid, "THEBOX", ts->sender, ts->logincall);
    }
}

int mbsend(const char* line, int setboard) {
    lastfunc("mbsend");
    taskstate_t* ts = curstate();
    if (!ts || !line) return 0;
    waitfor(WF_YIELD);
    mbsend_parse(line, PARSE_SEND);
    if (!ts->usermail && ts->fwdmode == 0) {
        boardcomplete(ts->dest, sizeof ts->dest);
        if (!ts->dest[0]) {
            // An abbreviation of several boards: an import passes over the
            // mail, so that none of its lines is taken for a command.
            if (uplink_is(*ts, "Import")) skip_import_text();
            return 0;
        }
        copyfield(ts->storedest, ts->dest);
    }
    update_mail();

    char reason[ANSWER_MAX + 1] = "";
    char r = wantmail(reason);
    switch (r) {
    case '-': putno(reason); return 0;
    case '=': putlater(reason); return 0;
    case 'R': putrej(reason); return 0;
    case '+':
        if (ts->bid[0] && bid_intmp(ts->bid)) {
            putno("already receiving BID");
            return 0;
        }
        bid_tmpset(ts->bid, BIDSLOT);
        putok();
        break;
    default:
        bid_tmpset(ts->bid, BIDSLOT);
        break;
    }
    // From here on the incoming slot is ours; it is given back on every way out.
    struct SlotGuard {
        ~SlotGuard() { bid_tmpclear(BIDSLOT); }
    } slot;

    if (ts->fwdmode == 1 && (std::strcmp(ts->dest, "M") == 0 || std::strcmp(ts->dest, "E") == 0)) {
        special_destination(*ts);
        return 1;
    }
    int f = weiterleiten(1, ts->storedest);
    if (setboard) std::snprintf(ts->curboard, sizeof ts->curboard, "%.29s", ts->boardpath);
    if (ts->fwdmode != 0) {
        char title[INPUT_LINEMAX + 1];
        if (!read_input(title, INPUT_LINEMAX)) return 0;
        copyfield(ts->subject, title);
    } else {
        if (!mailserver_uplink(*ts)) route_report(*ts, f);
        ask_lifetime(*ts);
        if (!ask_title(*ts)) return 0;
        text_prompt(*ts);
    }
    waitfor(WF_YIELD);
    if (wantmail(nullptr) != '+') {
        if (ts->fwdmode == 0) putf("%s", ms(10));
        return 0;
    }
    return savemail() != 0 ? 1 : 0;
}

}  // namespace tarn
