// ERASE, UNERASE, FORWARD, SETLIFETIME, UNREAD and HOLD: selecting the
// messages (mbchange) and marking them (markerased, hold). See erase.h.
#include "store/erase.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/lifetime.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/maildir.h"
#include "store/readdress.h"
#include "store/readmail.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

erase_hooks_t erase_hooks;

namespace {

// Letters of the erase log and their bits in parameter `eraselog`.
struct logbit_t {
    char letter;
    int bit;
};
constexpr logbit_t LOGBITS[] = {
    {ERASE_SYSOP_GLOBAL, 1}, {ERASE_REMOTE, 1}, {ERASE_REMOTE_FOREIGN, 1}, {ERASE_LOG_SYSOP, 2},
    {ERASE_OWNER, 4},        {ERASE_FORWARDED, 8}, {ERASE_LOG_UNERASE, 16}, {ERASE_TRANSFER, 32},
    {ERASE_SERVICE, 64},
};

// Remote erases obeyed: never, always, only when the BID holds the sender's call.
enum : int { REMERASE_NEVER = 0, REMERASE_ALWAYS = 1, REMERASE_OWNBID = 2 };

constexpr int NOTICE_LINEMAX = 80;   // the erase request's command line

bool given(const taskstate_t* ts, char letter) { return (ts->optplus & optbit(letter)) != 0; }

void upper_name(const taskstate_t* ts, char* name) {
    tarn::fmt_text(name, INDEX_NAMELEN + 1, "%s", ts->fname);
    ascii_upcase(name);
}

// Sets byte 14 of the record named name in the index at path to mark. The
// record's board name must occur in board (check list) when board is given.
// 1 when written, 0 when not found, -1 when the index cannot be opened.
int mark_record(const char* path, const char* name, char mark, const char* board) {
    return index_update(path, name, [&](char* rec) {
        if (board) {
            char own[IREC_DIRNAME_LEN + 1];
            std::memcpy(own, rec + IREC_DIRNAME, IREC_DIRNAME_LEN);
            own[IREC_DIRNAME_LEN] = 0;
            cut_blank(own);
            // A bulletin of the same name in another board is not this message.
            if (!own[0] || !strcasestr(board, own)) return false;
        }
        rec[IREC_MARK] = mark;
        return true;
    });
}

// The three header lines of the message file (without line ends); false
// when the file cannot be read.
bool read_header(const char* path, char (*lines)[MAILFILE_LINEMAX + 1], int count) {
    SharedFile f(path, "srb");
    if (!f) return false;
    for (int i = 0; i < count; i++)
        if (mailfile_readline(f.get(), lines[i], MAILFILE_LINEMAX + 1) < 0) return false;
    return true;
}

// The sysop confirms a global erase of somebody else's message.
bool confirm_global(const taskstate_t* ts, char c) {
    if (c != ERASE_SYSOP_GLOBAL || !ts->sysop || std::strcmp(ts->sender, ts->logincall) == 0) return true;
    putf("\aWarning:\n");
    putf("Don't erase in foreign boxes without a strict reason!\n");
    return yesno("Do you really want to erase this message globally") == 1;
}

// Whether a remote erase by w is obeyed, and the letter it is logged with.
bool remote_obeyed(const taskstate_t* ts, const char* w, char& c) {
    if (c != ERASE_REMOTE) return true;
    bool own = w[0] && std::strstr(ts->bid, w) != nullptr;
    if (!own) c = ERASE_REMOTE_FOREIGN;
    if (boxparams.remerase == REMERASE_NEVER) return false;
    if (boxparams.remerase == REMERASE_OWNBID) return own;
    return true;
}

// Asks the neighbours to erase the bulletin too: a routing-protocol E
// record for the white-pages partners and the system message for the
// partners of THEBOX, both under a new notice BID. The login call never
// gets the command line back.
void erase_request(taskstate_t* ts, char c) {
    const char* fresh = mailheader_hooks.bid_new ? mailheader_hooks.bid_new() : nullptr;
    if (!fresh || !fresh[0]) return;
    char notice[HDR_BID_MAX + 1];
    copyfield(notice, fresh);
    char area[sizeof ts->atbbs];
    copyfield(area, ts->atbbs);
    subst1(area, '.', 0);
    char reason[4];
    tarn::fmt_text(reason, sizeof reason, "#%c", c);
    if (erase_hooks.wp_erase) erase_hooks.wp_erase(area, boxparams.boxcall, notice, ts->bid, ts->logincall, 1, reason);
    if (erase_hooks.emfile) {
        char line[NOTICE_LINEMAX + 1];
        tarn::fmt_text(line, sizeof line, "E @ THEBOX < %s $%s %s", boxparams.boxcall, notice, ts->bid);
        erase_hooks.emfile(line, ts->logincall, ERASE_NOTICE_FILE, ERASE_NOTICE_KIND, ERASE_NOTICE_ADDRESS);
    }
}

}  // namespace

int eraselog_bit(char c) {
    for (const logbit_t& b : LOGBITS)
        if (b.letter == c) return b.bit;
    return 0;
}

void eraselog(char c, const char* w) {
    const taskstate_t* ts = curstate();
    if (!ts) return;
    if (c == ' ') c = ERASE_LOG_UNERASE;
    if (c == ERASE_OWNER && ts->sysop) c = ERASE_LOG_SYSOP;
    int bit = eraselog_bit(c);
    if (bit && !(boxparams.eraselog & bit)) return;
    waitfor(WF_YIELD);
    char line[ERASELOG_LINEMAX + 1];
    tarn::fmt_text(line, sizeof line, "%6s: #%c %6s>%-8s %s %.40s", w, c, ts->sender, ts->dest, ts->bid, ts->subject);
    line[ERASELOG_LINEMAX] = 0;
    tracelog(ERASELOG_FILE, line);
    waitfor(WF_YIELD);
}

int markerased(char c, int unerase, int flag2) {
    lastfunc("markerased");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    char w[IREC_SENDER_LEN + 1];
    tarn::fmt_text(w, sizeof w, "%.6s", c == ERASE_REMOTE ? ts->sender : ts->logincall);
    if (!confirm_global(ts, c)) return 0;
    ascii_lowcase(ts->mailpath);
    char name[INDEX_NAMELEN + 1];
    upper_name(ts, name);

    // Line 1 gives sender, bid and flags; lines 2 and 3 and the title follow.
    char lines[4][MAILFILE_LINEMAX + 1] = {};
    const bool header_read = read_header(ts->mailpath, lines, 4);
    // The flags of line 1 are written only when every place was marked.
    bool flags_ok = header_read;
    // A '*' in the forward line: at least one partner has the message.
    const bool sent = header_read && std::strchr(lines[1], '*') != nullptr;
    if (header_read) {
        mbsend_parse(lines[0], PARSE_FILE);
        cut_blank(lines[3]);
        tarn::fmt_text(ts->subject, sizeof ts->subject, "%.79s", lines[3]);
    }
    char letter = c;
    if (header_read && (boxparams.eraselog || c == ERASE_REMOTE)) {
        if (lines[1][0] == '*' && !unerase) return 0;
        bool obeyed = remote_obeyed(ts, w, letter);
        eraselog(unerase ? ' ' : letter, w);
        if (!obeyed) return 0;
    } else if (!remote_obeyed(ts, w, letter)) {
        return 0;
    }
    const char mark = unerase ? IREC_VISIBLE_MARK : letter;

    // The check list first: a board message, unless T without flag2. A
    // mailbox without a check list (one is made by the next REORG) has no
    // entry to mark; one that is there but cannot be opened is a fault.
    if (!ts->usermail && !(letter == ERASE_TRANSFER && !flag2)) {
        int r = mark_record(CHECK_FILE, name, mark, ts->mailpath);
        if (r < 0 && filetime(CHECK_FILE)) trace(T_SERIOUS, "merase", "check");
        if (r != 1) flags_ok = false;
    }
    waitfor(WF_YIELD);

    // Line 2: dots of its own length, '*' and the letter in front. It is
    // what the forward queues and the purge go by, so it is marked whenever
    // the file could be read, whatever the check list said.
    if (header_read) {
        char* fwd = lines[1];
        size_t len = std::strlen(fwd);
        std::memset(fwd, MAILFILE_PAD, len);
        if (!unerase && len >= 2) {
            fwd[0] = '*';
            fwd[1] = letter;
        }
        if (!mailfile_patchline(ts->mailpath, 2, fwd)) flags_ok = false;
    }
    waitfor(WF_YIELD);

    int r = mark_record(ts->listpath, name, mark, nullptr);
    if (r < 0) trace(T_REPORT, "merase", "%s", ts->listpath);
    if (r == 0) trace(T_REPORT, "merase", "not found %s", ts->mailpath);
    waitfor(WF_YIELD);

    ts->erasemark = unerase ? 0 : letter;
    ts->mailflags[FLAG_ERASE] = unerase ? FLAG_UNSET : letter;
    if (!unerase && letter == ERASE_FORWARDED) ts->mailflags[FLAG_HOLD] = 'F';
    if (flags_ok && r == 1) writemailflags();
    const bool by_author = std::strcmp(ts->sender, ts->logincall) == 0 || letter == ERASE_SYSOP_GLOBAL;
    if (!unerase && sent && by_author && ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN &&
        (letter == ERASE_OWNER || letter == ERASE_SYSOP_GLOBAL))
        erase_request(ts, letter);
    return 1;
}

int hold() {
    taskstate_t* ts = curstate();
    if (!ts || !parse_headerline()) return 0;
    char& h = ts->mailflags[FLAG_HOLD];
    if (!given(ts, 'U')) {
        if (h != FLAG_UNSET) return 0;
        h = 'X';
    } else {
        if (h == FLAG_UNSET) return 0;
        h = FLAG_UNSET;
    }
    writemailflags();
    if (h == FLAG_UNSET && erase_hooks.requeue) erase_hooks.requeue();
    return 1;
}

namespace {

// Splits the argument at the kind's separator into name and value, before
// the messages are selected: the argument keeps its first word only.
void split_value(char* argument, char sep, char* value) {
    char* s = std::strchr(argument, sep);
    const char* v = "";
    if (s) {
        *s = 0;
        v = s + 1;
        while (*v == ' ') v++;
        skip(argument);
    } else {
        v = skip(argument);
        if (*v == sep) v++;
        while (*v == ' ') v++;
    }
    tarn::fmt_text(value, CHANGE_VALUEMAX + 1, "%.60s", v);
    cut_blank(value);   // where option words were blanked out
}

// Result of one change: changed, passed over, the command ends, or the
// command ends with 0 and without its report.
enum : int { STEP_SKIP = 0, STEP_DONE = 1, STEP_STOP = -1, STEP_FAIL = -2 };

// FORWARD changes bulletins, messages for a mailbox and messages to SYSOP.
bool readdressable(const taskstate_t* ts, const char* value) {
    return ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN || addrtype(value) == 1 || std::strcmp(ts->dest, "SYSOP") == 0;
}

// FORWARD of one message: a held one only with option H, which releases it.
int readdress(taskstate_t* ts, const char* value) {
    char& h = ts->mailflags[FLAG_HOLD];
    if (h != FLAG_UNSET && !given(ts, 'H')) return STEP_SKIP;
    copyfield(ts->atbbs, value);
    if (h != FLAG_UNSET) {
        h = FLAG_UNSET;
        writemailflags();
    }
    change_address(value);
    return STEP_DONE;
}

// TRANSFER of one message: the destination must be one the user may send
// to; a failed transfer ends the command (text 161).
int transfer_one(taskstate_t* ts, const char* value, bool verbose) {
    if (!value[0]) {
        if (verbose) putf("%s", ms(27));
        return STEP_FAIL;
    }
    // The parse below loads the target's fields; the transfer takes the
    // message's directory kind.
    const uint8_t userdir = ts->usermail;
    mbsend_parse(value, PARSE_ADDRESS);
    const bool allowed = testmaildirectory() && selectdir(ts->storedest, ts->sysop != 0) != SELECT_NONE &&
                         (std::strlen(ts->storedest) != 1 || ts->sysop);
    if (!allowed) {
        if (verbose) putf(ms(1), ts->storedest);
        return STEP_FAIL;
    }
    ts->usermail = userdir;
    char target[CHANGE_VALUEMAX + 1];
    tarn::fmt_text(target, sizeof target, "%s", value);
    const int r = erase_hooks.transfer ? erase_hooks.transfer(target) : 0;
    if (r == 1) return STEP_DONE;
    if (r != 0) return STEP_SKIP;
    if (verbose) putf(ms(161), ts->dest);
    return STEP_FAIL;
}

int change_one(taskstate_t* ts, int kind, const char* value, bool verbose) {
    const bool erased = ts->erasemark != 0;
    switch (kind) {
    case CHANGE_ERASE:
        if (erased) return STEP_SKIP;
        return markerased(given(ts, 'F') ? ERASE_SYSOP_GLOBAL : ERASE_OWNER, 0, 0) ? STEP_DONE : STEP_SKIP;
    case CHANGE_UNERASE:
        if (!erased) return STEP_SKIP;
        return markerased(' ', 1, 0) ? STEP_DONE : STEP_SKIP;
    case CHANGE_FORWARD:
        if (erased || !readdressable(ts, value)) return STEP_SKIP;
        return readdress(ts, value);
    case CHANGE_LIFETIME:
        if (erased) return STEP_SKIP;
        marklifetime(std::atoi(value));
        return STEP_DONE;
    case CHANGE_UNREAD:
        if (!ts->isread) return STEP_SKIP;
        markread(1);
        return STEP_DONE;
    case CHANGE_HOLD:
        return hold() ? STEP_DONE : STEP_SKIP;
    case CHANGE_TRANSFER:
        return transfer_one(ts, value, verbose);
    case CHANGE_REPLY:
    case CHANGE_COMMENT:
        mbreply(kind == CHANGE_COMMENT ? 1 : 0);
        return STEP_DONE;
    default:
        return STEP_STOP;
    }
}

const char* action_word(int kind) {
    switch (kind) {
    case CHANGE_ERASE: return ms(20);
    case CHANGE_UNERASE: return ms(21);
    case CHANGE_FORWARD: return ms(22);
    case CHANGE_TRANSFER: return ms(26);
    case CHANGE_LIFETIME: return ms(24);
    case CHANGE_UNREAD: return "unread";
    default: return "";
    }
}

void report(int kind, int count) {
    if (kind == CHANGE_REPLY || kind == CHANGE_COMMENT) {
        if (!count) putf("%s", ms(31));
        return;
    }
    if (kind == CHANGE_HOLD) {
        if (count == 1) putf("%s", ms(162));
        else if (count > 1) putf(ms(163), count);
        else putf("%s", ms(31));
        return;
    }
    if (count == 1) putf(ms(29), action_word(kind));
    else if (count > 1) putf(ms(30), count, action_word(kind));
    else putf("%s", ms(31));
}

// The value of SETLIFETIME: "0" ... "999"; a negative one is refused.
bool lifetime_value(const char* value, bool verbose) {
    if (!value[0]) {
        if (verbose) putf("%s", ms(25));
        return false;
    }
    if (std::atoi(value) < 0) {
        if (verbose) putf("Lifetime must be 0...999, not %s\n", value);
        return false;
    }
    return true;
}

// The addressee the routing of FORWARD works for: the board or user the
// command names (its last path component), else the one read last or the
// current one.
void forward_addressee(const taskstate_t* ts, const char* name, char (&who)[sizeof taskstate_t::dest]) {
    const char* dir = name[0] ? name : ts->rangeflag ? ts->curboard : ts->readboard;
    const char* slash = std::strrchr(dir, '/');
    copyfield(who, slash ? slash + 1 : dir);
    ascii_upcase(who);
}

// The address of FORWARD: it must have a route. value becomes the address
// as the routing completed it, `fwdlist` the forward line of the changed
// messages (padded with '.' to its 168 characters).
bool forward_value(taskstate_t* ts, const char* name, char* value, bool verbose) {
    address_word(value);
    if (!value[0]) {
        if (verbose) putf("%s", ms(23));
        return false;
    }
    if (std::strlen(value) >= sizeof ts->atbbs) value[sizeof ts->atbbs - 2] = 0;
    copyfield(ts->atbbs, value);
    char who[sizeof ts->dest];
    forward_addressee(ts, name, who);
    if (!erase_hooks.route || !erase_hooks.route(who)) {
        if (verbose) putf(ms(18), ts->atbbs);
        return false;
    }
    tarn::fmt_text(value, CHANGE_VALUEMAX + 1, "%s", ts->atbbs);
    const size_t n = strnlen(ts->fwdlist, MAILFILE_FWDLINE_LEN);
    std::memset(ts->fwdlist + n, MAILFILE_PAD, size_t(MAILFILE_FWDLINE_LEN) - n);
    ts->fwdlist[MAILFILE_FWDLINE_LEN] = 0;
    return true;
}

}  // namespace

int mbchange(char* argument, int kind, int verbose) {
    lastfunc("mbchange");
    taskstate_t* ts = curstate();
    if (!ts || !argument) return 0;
    char search[CHANGE_SEARCHMAX + 1] = "";
    char value[CHANGE_VALUEMAX + 1] = "";
    const char sep = kind == CHANGE_FORWARD ? '@' : kind == CHANGE_TRANSFER ? '>' : '#';
    scanrange(argument);
    scanoptions(argument);
    if (quotedstr(argument, search, CHANGE_SEARCHMAX)) ts->rangeflag = 1;
    ascii_upcase(argument);
    split_value(argument, sep, value);
    if (kind == CHANGE_LIFETIME && !lifetime_value(value, verbose)) return 0;
    if (kind == CHANGE_FORWARD && !forward_value(ts, argument, value, verbose != 0)) return 0;
    const bool answer = kind == CHANGE_REPLY || kind == CHANGE_COMMENT;

    char name[sizeof ts->curboard];
    tarn::fmt_text(name, sizeof name, "%s", argument);
    if (!ts->rangeflag) {
        if (!ts->readnum || !ts->readboard[0] || name[0]) {
            if (verbose) putf("%s", ms(19));
            return 0;
        }
        tarn::fmt_text(name, sizeof name, "%s", ts->readboard);
        ts->rangefirst = ts->rangelast = ts->readnum;
    }
    if (!name[0]) tarn::fmt_text(name, sizeof name, "%s", ts->curboard);

    int changed = 0;
    FILE* index = preparedir(name, verbose != 0);
    if (index) {
        tarn::fmt_text(ts->curboard, sizeof ts->curboard, "%.29s", ts->boardpath);
        const bool userdir = ts->usermail != 0;
        std::fseek(index, 0, SEEK_END);
        const uint32_t n = uint32_t(std::ftell(index) / IREC_LEN);
        uint32_t first = ts->rangefirst, last = ts->rangelast;
        if (first == 0) {
            first = last >= n ? 1 : n - last + 1;
            last = n;
        }
        if (last > n) last = n;
        if (std::strstr(ts->dirmask, "*.*") == nullptr) {
            // Level 3 ends the task: the index is closed first.
            s_fclose(index);
            trace(T_FATAL, "mbchange", "mask %s", ts->dirmask);
            return 0;
        }
        char rec[IREC_LEN + 1];
        for (uint32_t i = first; index && i >= 1 && i <= last; i++) {
            std::fseek(index, long(i - 1) * IREC_LEN, SEEK_SET);
            if (std::fread(rec, 1, IREC_LEN, index) != size_t(IREC_LEN)) break;
            rec[IREC_CRLF] = 0;
            if (search[0] && !stristr(rec, search)) continue;
            char fname[INDEX_NAMELEN + 1];
            std::memcpy(fname, rec, INDEX_NAMELEN);
            fname[INDEX_NAMELEN] = 0;
            parse_indexline(rec);
            s_fclose(index);
            index = nullptr;
            ts->usermail = userdir;
            if (mask_replace(ts->dirmask, fname, ts->mailpath, sizeof ts->mailpath, "mbchange")) {
                tarn::fmt_text(ts->fname, sizeof ts->fname, "%s", fname);
                if (!answer && !ownmail()) {
                    if (!changed) {
                        if (verbose) putf("%s", ms(28));
                        return 0;
                    }
                } else {
                    int step = change_one(ts, kind, value, verbose != 0);
                    if (step == STEP_FAIL) {
                        ts->usermail = userdir;
                        return 0;
                    }
                    if (step == STEP_STOP) break;
                    changed += step;
                }
            }
            waitfor(WF_YIELD);
            if (checkbreak()) break;
            index = s_fopen(ts->listpath, "srb");
        }
        if (index) s_fclose(index);
        ts->usermail = userdir;
    }
    if (verbose) report(kind, changed);
    return changed;
}

namespace {

// The newest check-list record of a bulletin with the BID bid into rec.
bool find_bulletin(const char* bid, char* rec) {
    SharedFile f(CHECK_FILE, "srb");
    if (!f) return false;
    std::fseek(f.get(), 0, SEEK_END);
    for (long n = std::ftell(f.get()) / IREC_LEN; n > 0; n--) {
        std::fseek(f.get(), (n - 1) * IREC_LEN, SEEK_SET);
        if (std::fread(rec, 1, IREC_LEN, f.get()) != size_t(IREC_LEN)) return false;
        rec[IREC_LEN] = 0;
        if (rec[IREC_OPEN] == CHECK_VOID_MARK) continue;
        char own[IREC_BID_LEN + 1];
        std::memcpy(own, rec + IREC_BID, IREC_BID_LEN);
        own[IREC_BID_LEN] = 0;
        cut_blank(own);
        if (own[0] && strcasecmp(own, bid) == 0) return true;
    }
    return false;
}

// Erases the bulletin of record rec with letter L in the current task.
int erase_record(taskstate_t* ts, char* rec) {
    char board[IREC_DIRNAME_LEN + 1], fname[INDEX_NAMELEN + 1];
    std::memcpy(board, rec + IREC_DIRNAME, IREC_DIRNAME_LEN);
    board[IREC_DIRNAME_LEN] = 0;
    cut_blank(board);
    std::memcpy(fname, rec, INDEX_NAMELEN);
    fname[INDEX_NAMELEN] = 0;
    FILE* index = preparedir(board, false);
    if (!index) return 0;
    s_fclose(index);
    parse_indexline(rec);
    if (ts->erasemark) return 0;
    if (!mask_replace(ts->dirmask, fname, ts->mailpath, sizeof ts->mailpath, "remerase")) return 0;
    tarn::fmt_text(ts->fname, sizeof ts->fname, "%s", fname);
    return markerased(ERASE_REMOTE, 0, 0);
}

}  // namespace

int remote_erase(const char* bid, const char*, const char* sender, const char*) {
    lastfunc("remote_erase");
    taskstate_t* ts = curstate();
    if (!ts || !bid || !bid[0]) return 0;
    char rec[IREC_LEN + 1];
    if (!find_bulletin(bid, rec)) {
        trace(T_LOG, "remerase", "%.12s from %.6s unknown", bid, sender ? sender : "");
        return 0;
    }
    // The erase runs on the task's mail fields; the received message's come back.
    auto* saved = static_cast<taskstate_t*>(t_malloc(sizeof(taskstate_t), "reme"));
    if (!saved) return 0;
    std::memcpy(saved, ts, sizeof *ts);
    int done = erase_record(ts, rec);
    convmsg_t* queue = ts->convqueue;
    std::memcpy(ts, saved, sizeof *ts);
    ts->convqueue = queue;
    t_free(saved);
    return done;
}

}  // namespace tarn
