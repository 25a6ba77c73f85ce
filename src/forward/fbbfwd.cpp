#include "forward/fbbfwd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "forward/asciifwd.h"
#include "forward/fbbproposal.h"
#include "forward/fbbtransfer.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdmail.h"
#include "forward/fwdtask.h"
#include "post/queue.h"
#include "forward/scanheader.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "link/l2link.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "post/accept.h"
#include "util/callsign.h"
#include "store/erase.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int ENTRY_MAX = 80;
constexpr int ENTRY_MIN = 9;
constexpr int TITLE_KEPT = 79;
constexpr uint32_t PREPARED_SIZE = 80;
constexpr char REPLY_FAILED = 'c', REPLY_FF = 'a', REPLY_FQ = 'b', REPLY_REFUSED = 'd';

// The own block: its queue entries, the partner's answer, and whether one
// of its mails went out resumed from an offset.
struct ownblock_t {
    char entry[FBB_BLOCK_MAX][ENTRY_MAX + 1] = {};
    int count = 0;
    char answer[FBB_ANSWERLINE + 1] = "";
    bool resumed = false;
};

const char* partner() { return curstate()->logincall; }

// The 0 lets a caller report and leave in one statement; reply_proposal discards it with the comma
// operator and returns REPLY_FAILED instead.
int fail(const char* text) {
    fwd_putline(text);
    flushout();
    return 0;
}

// True when the mail is addressed to one particular box, that is, when the call part of the
// address is a valid callsign. prepare_mail locks only such mails.
bool at_is_box(const taskstate_t& ts) {
    if (!ts.atbbs[0]) return false;
    char call[10];
    std::snprintf(call, sizeof call, "%s", atcall(ts.atbbs));
    return callok(call) != 0;
}

void unlock_mail(const char* path) {
    // A lock held by another task is left alone, so this may be called for mails that were never
    // locked here.
    if (lock_mine(path)) lock_clr(path);
}

// Reads one line of the partner (without its line end); what goes beyond
// FBB_LINE_LIMIT characters is read and dropped, so an overlong line stays
// one line. The trace gets at most FWD_RXLINE characters.
constexpr size_t FBB_LINE_LIMIT = 1024;
std::string read_line() {
    std::string line;
    int c;
    // A negative value means the input has ended. What was read so far is returned, possibly an
    // empty line, so a caller that loops must check the channel itself.
    while ((c = getv_or_end()) >= 0 && c != '\r') {
        if (c == '\n' && line.empty()) continue;   // the LF of a CR LF line end
        if (line.size() < FBB_LINE_LIMIT) line += char(c);
    }
    fwd_trace("", line.substr(0, FWD_RXLINE).c_str(), 'R');
    settimeout(boxparams.fwdtimeout);
    return line;
}

// Adds the entries of the queue of kind to the block, skipping those the
// partner wants later.
void collect(ownblock_t& b, char kind) {
    // Four times as many entries as a block holds are fetched, so deferred ones at the head of the
    // queue do not keep later ones out.
    char buffer[(FBB_BLOCK_MAX * 4) * (ENTRY_MAX + 1)];
    int n = getfwdlistentry(partner(), kind, FBB_BLOCK_MAX * 4, buffer, sizeof buffer);
    const char* e = buffer;
    for (int i = 0; i < n && b.count < FBB_BLOCK_MAX; i++, e += std::strlen(e) + 1) {
        if (fwd_deferred(e)) continue;
        std::snprintf(b.entry[b.count++], ENTRY_MAX + 1, "%.*s", ENTRY_MAX, e);
    }
}

// A prepared line of the white-pages exchange ("M @ WW < N0BBS $BID
// data"), not a queued mail.
bool is_prepared(const char* e) { return e[0] && e[1] == ' '; }

// Loads a prepared line as an empty bulletin whose title is the data after
// its BID word.
void load_prepared(const char* e) {
    taskstate_t* ts = curstate();
    mailflags_reset(TYPE_BULLETIN);
    mbsend_parse(e, PARSE_FILE);
    // Set again after the parse, so that the type is a bulletin whatever the parse made of the
    // line.
    ts->mailflags[FLAG_TYPE] = TYPE_BULLETIN;
    // A prepared line has no mail file to measure, so it is given this fixed size.
    ts->bytes = PREPARED_SIZE;
    // With "M @ WW < N0BBS $BID data" the title becomes "data"; a line without '$' gives an empty
    // title.
    const char* p = std::strchr(e, '$');
    while (p && *p && *p != ' ') p++;
    while (p && *p == ' ') p++;
    std::snprintf(ts->subject, sizeof ts->subject, "%.*s", TITLE_KEPT, p ? p : "");
}

// Whether the entry's mail may be offered (traced when not).
bool entry_ok(const char* e) {
    // A prepared line is its own content, so there is no path or file to check.
    if (is_prepared(e)) return true;
    if (std::strlen(e) < size_t(ENTRY_MIN)) {
        trace(T_SERIOUS, "fbb:tx_proposal", "trash: %s", e);
        return false;
    }
    if (!setfullpath(e)) {
        trace(T_SERIOUS, "fbb:tx_proposal", "dir %s", board_aus_path(e));
        return false;
    }
    FILE* f = s_fopen(curstate()->mailpath, "lrb");
    if (!f) {
        trace(T_REPORT, "fbb:tx_proposal", "mailfile not existing");
        return false;
    }
    int ok = scanheader(f, *fpara());
    s_fclose(f);
    return ok != 0;
}

void drop_entry(const char* e) {
    taskstate_t* ts = curstate();
    if (ts->fwdmode == FWDMODE_PARTNER) {
        trace(T_REPORT, "fbb:tx_proposal", "fwd del: %s", e);
    } else {
        if (setfullpath(e)) markerased(ERASE_FORWARDED, 0, 0);
        trace(T_REPORT, "fbb:tx_proposal", "fwd erased: %s", e);
    }
    delfwdlistentry(e);
}

// Fills the block with entries whose mail may be offered now.
void fill_block(ownblock_t& b) {
    taskstate_t* ts = curstate();
    for (;;) {
        b.count = 0;
        if (ts->fwdmode == FWDMODE_PARTNER) {
            collect(b, QK_USER);
            if (b.count < FBB_BLOCK_MAX && isforwardtime(partner(), FWDKIND_BULLETIN)) collect(b, QK_INFO);
            if (b.count < FBB_BLOCK_MAX && (ts->opts & feature('D')) && isforwardtime(partner(), FWDKIND_OTHER))
                collect(b, QK_MESSAGE);
        } else {
            collect(b, 'x');
        }
        bool bad = false;
        for (int i = 0; i < b.count; i++)
            if (!entry_ok(b.entry[i])) {
                drop_entry(b.entry[i]);
                bad = true;
            }
        if (!bad) return;
    }
}

// Loads the entry's mail into the task's fields for its proposal line.
bool load_entry(const char* e) {
    taskstate_t* ts = curstate();
    if (is_prepared(e)) {
        load_prepared(e);
        return true;
    }
    if (!setfullpath(e) || !parse_headerline()) return false;
    // The proposal line needs a BID, so a mail without one gets a new one in the task's fields
    // here.
    if (!ts->bid[0]) {
        const char* bid = bid_new();
        copyfield(ts->bid, bid ? bid : "");
        trace(T_LOG, "fbb:tx_proposal", "gen newbid $%s %s>%s", ts->bid, ts->sender, ts->dest);
    }
    return true;
}

int tx_proposal(ownblock_t& b) {
    lastfunc("fbb:tx_proposal");
    b.count = 0;
    b.answer[0] = 0;
    b.resumed = false;
    if (fwd_busy(partner()) || !chkforward(partner())) return 0;
    fill_block(b);
    if (b.count == 0) {
        wdelay(FBB_EMPTY_MS);
        return 0;
    }
    fbb_blocksum_t sum;
    sum.crc = curstate()->opts & feature('D');
    int sent = 0;
    for (int i = 0; i < b.count; i++) {
        if (!load_entry(b.entry[i])) continue;
        std::memmove(b.entry[sent], b.entry[i], sizeof b.entry[i]);
        char line[FBB_PROPLINE + 1];
        fbb_proposal_line(line, sizeof line);
        fwd_putline(line);
        sum.add_line(line);
        sent++;
    }
    b.count = sent;
    if (!sent) return 0;
    char check[8], end[16];
    sum.format(check);
    std::snprintf(end, sizeof end, "F> %s", check);
    fwd_putline(end);
    std::snprintf(b.answer, sizeof b.answer, "%s", read_line().c_str());
    return sent;
}

// The offset the partner asked for that is taken: 0 once the partner has
// refused a resumed stream from us. Such a partner takes the whole message
// sent from 0 in answer to its request, so it gets that at once rather than
// another failed transfer.
int32_t offset_taken(int32_t asked) {
    if (!asked || !fpara()->resumerefused) return asked;
    trace(T_LOG, "fbb:tx_mails", "%s: offset %ld not taken, sent from 0", partner(), long(asked));
    return 0;
}

// The partner's error line after our block, in which a mail went out
// resumed: it does not take our resumed streams (an FBB mailbox compares
// more of the stream head than the stream has and answers "*** Checksum
// error (Binary file has been changed.)"). Its later requests to resume are
// answered from 0. The entries of the block stay queued.
void note_refused_resume(const std::string& error) {
    fpara()->resumerefused = utcnow();
    trace(T_LOG, "fbb:tx_mails", "%s: resumed stream refused (%.60s), its offsets are answered from 0", partner(),
          error.c_str());
}

// Opens the entry's mail for sending and loads its header and title.
// 0 error (told), 1 ready.
int prepare_mail(const char* e) {
    taskstate_t* ts = curstate();
    if (is_prepared(e)) {
        load_prepared(e);
        return 1;
    }
    if (!setfullpath(e)) return 0;
    FILE* f = s_fopen(ts->mailpath, "lrb");
    if (!f) {
        trace(T_SERIOUS, "fbb:tx_mails", "open mailfile error");
        return 0;
    }
    char line[MAILFILE_LINEMAX];
    mailfile_readline(f, line, sizeof line);
    mbsend_parse(line, PARSE_FILE);
    // The lock can be decided only after the first parse, which supplies the address that
    // at_is_box looks at.
    if (at_is_box(*ts) && !lock_mine(ts->mailpath)) {
        while (!lock_set(ts->mailpath)) {
            // The file is closed while another task holds the lock and opened again afterwards; a
            // mail that has vanished by then ends the preparation.
            s_fclose(f);
            wdelay(FBB_MAILLOCK_MS);
            f = s_fopen(ts->mailpath, "lrb");
            if (!f) return 0;
        }
        // The header was read before the lock was held, so it is read and parsed again in case the
        // previous holder changed it.
        std::rewind(f);
        mailfile_readline(f, line, sizeof line);
        mbsend_parse(line, PARSE_FILE);
    }
    // A second line that starts with '*' marks the mail as erased.
    if (mailfile_readline(f, line, sizeof line) < 0 || line[0] == '*') {
        s_fclose(f);
        unlock_mail(ts->mailpath);
        return fail("*** msg is erased");
    }
    // Of these two lines the first is skipped; the second, the fourth of the file, is the title.
    mailfile_readline(f, line, sizeof line);
    mailfile_readline(f, line, sizeof line);
    s_fclose(f);
    std::snprintf(ts->subject, sizeof ts->subject, "%.*s", TITLE_KEPT, line);
    if (ts->mailflags[FLAG_TYPE] != TYPE_BULLETIN) {
        // The counter stops at FLAG_PROP_MAX instead of wrapping; the flags are written out so
        // that the count outlasts this session.
        if (ts->mailflags[FLAG_PROP] < FLAG_PROP_MAX) ts->mailflags[FLAG_PROP]++;
        writemailflags();
    }
    return 1;
}

int tx_mails(fbbxfer_t& x, ownblock_t& b) {
    lastfunc("fbb:tx_mails");
    if (std::strncmp(b.answer, "FS ", 3) != 0) return fail("*** received status prompt invalid");
    const char* a = b.answer + 3;
    for (int i = 0; i < b.count; i++) {
        char activity[40];
        std::snprintf(activity, sizeof activity, "fwd: tx mail %d/%d", i + 1, b.count);
        setactivity(activity);
        x.offset = 0;
        if (!*a) return fail("*** fbbstatus too short");
        const char c = *a++;
        const int kind = fbb_answer_kind(c);
        if (kind == FA_INVALID) return fail("*** invalid fbbstatus character");
        if (c == '!' || c == 'A') x.offset = offset_taken(fbb_answer_offset(a));
        if (kind == FA_SEND) {
            if (x.offset) b.resumed = true;
            if (!prepare_mail(b.entry[i])) return 0;
            fbb_announce("tx");
            waitfor(WF_YIELD);
            if (!tx_onemail(x)) {
                unlock_mail(curstate()->mailpath);
                return fail("*** internal error sending mail");
            }
        }
        waitfor(WF_YIELD);
    }
    return 1;
}

// Settles the entries of the own block by the partner's answer.
void erase_forwarded(ownblock_t& b) {
    lastfunc("fbb:eraseforwarded");
    taskstate_t* ts = curstate();
    const char* a = std::strlen(b.answer) > 3 ? b.answer + 3 : "";
    for (int i = 0; i < b.count; i++) {
        const char c = *a ? *a++ : '=';
        if (c == '!' || c == 'A') fbb_answer_offset(a);
        if (is_prepared(b.entry[i])) {
            delfwdlistentry(b.entry[i]);
            continue;
        }
        if (!setfullpath(b.entry[i]) || !parse_headerline()) {
            trace(T_SERIOUS, "fbb:eraseforwarded", "open mailfile error");
            return;
        }
        bool remove = true;
        switch (c) {
        case '-': case 'N': fwdproc_reply('-'); break;
        case 'E': case 'R': fwdproc_reply('R'); break;
        case '=': case 'L':
            // Not now: the entry stays queued and is not proposed again in this connection.
            fwd_defer(b.entry[i]);
            remove = false;
            break;
        default: fwdproc_reply('+'); break;
        }
        if (remove && ts->fwdmode == FWDMODE_PARTNER) delfwdlistentry(b.entry[i]);
        unlock_mail(ts->mailpath);
        waitfor(WF_YIELD);
    }
    b.count = 0;
}

// The answer character for one proposal line of the partner; slot k of
// the table is taken when it is accepted.
std::string answer_for(const char* line, fbbtable_t& t, int& k) {
    taskstate_t* ts = curstate();
    if (std::strlen(line) > size_t(FBB_PROPLINE) || !parse_proposal(line)) return "E";
    char reason[ANSWER_MAX + 1];
    char c = wantmail(reason);
    if (c != ACCEPT_OK && c != ACCEPT_HOLD) return std::string(1, c);
    if (bid_intmp(ts->bid)) return "=";
    bid_tmpset(ts->bid, k);
    std::snprintf(t.line[k], sizeof t.line[k], "%s", line);
    t.offset[k] = 0;
    t.fragment[k] = 0;
    std::string a(1, c);
    if (ts->opts & FEATURE_B1) {
        uint16_t n = 0;
        int32_t off = check_fragment(ts->bid, n);
        if (off > 0) {
            t.offset[k] = off;
            t.fragment[k] = n;
            a = "!" + std::to_string(off);
        }
    }
    k++;
    return a;
}

// Reads the partner's block and answers it: the accepted count, or one of
// REPLY_FF, REPLY_FQ, REPLY_FAILED, REPLY_REFUSED (the partner gave up with
// an error line, which goes to error).
int reply_proposal(fbbtable_t& t, std::string& error) {
    lastfunc("fbb:reply_proposal");
    taskstate_t* ts = curstate();
    std::memset(&t, 0, sizeof t);
    fbb_blocksum_t sum;
    sum.crc = ts->opts & feature('D');
    std::string answer = "FS ";
    int k = 0;
    for (int lines = 0;; lines++) {
        if (!current_task->channel) return REPLY_FAILED;
        const std::string text = read_line();
        const char* line = text.c_str();
        if (std::strncmp(line, "F>", 2) == 0) {
            if (lines == 0) return fail("*** empty proposal"), REPLY_FAILED;
            if (line[2] == ' ') {
                char* endp = nullptr;
                unsigned long v = std::strtoul(line + 3, &endp, 16);
                if (endp == line + 3 || !sum.matches(v))
                    return fail(sum.crc ? "*** proposal CRCthp error" : "*** proposal checksum error"), REPLY_FAILED;
            } else if (ts->opts & FEATURE_D1) {
                return fail("*** CRC missing"), REPLY_FAILED;
            }
            fwd_putline(answer.c_str());
            flushout();
            return k;
        }
        if (lines == 0 && std::strncmp(line, "FF", 2) == 0) return REPLY_FF;
        if (lines == 0 && std::strncmp(line, "FQ", 2) == 0) return REPLY_FQ;
        if (line[0] == '*' && line[1] == '*' && line[2] == '*') {
            error = text;
            return REPLY_REFUSED;
        }
        if (lines >= FBB_BLOCK_MAX) return fail("*** too many lines in proposal"), REPLY_FAILED;
        sum.add_line(line);
        answer += answer_for(line, t, k);
    }
}

enum class State { tx_proposal, tx_mails, waiting, rx_proposal, rx_mails, error, end };

struct machine_t {
    fbbxfer_t x;
    ownblock_t own;
    fbbtable_t table{};
    // Starts as true so that a side with nothing to send answers FF first and lets the partner
    // propose.
    bool partnerproposed = true;
    // Set after one pass through the waiting state; if there is still no mail on the next pass,
    // the session ends with FQ.
    bool waited = false;
    int received = 0;   // accepted proposals of the partner's last block

    State step_tx_proposal() {
        fwd_setstate(FS_FBB_PROPOSE);
        setactivity("fwd: tx proposal");
        int count = 0;
        if (chkforward(partner())) count = tx_proposal(own);
        if (count > 0) {
            waited = false;
            return State::tx_mails;
        }
        // FF hands over the turn. It is not sent in reply to the partner's own FF: then both sides
        // are empty and the waiting state decides.
        if (partnerproposed) {
            fwd_putline("FF");
            waited = false;
            return State::rx_proposal;
        }
        return State::waiting;
    }

    State step_tx_mails() {
        fwd_setstate(FS_FBB_SEND);
        setactivity("fwd: tx mails");
        return tx_mails(x, own) ? State::rx_proposal : State::error;
    }

    bool mail_waiting() { return chkforward(partner()) && !fwd_busy(partner()); }

    State step_waiting() {
        fwd_setstate(FS_FBB_WAIT);
        setactivity("fwd: waiting");
        if (waited || curstate()->fwdmode != FWDMODE_PARTNER) {
            wdelay(FBB_WAIT_MS);
        } else if (!(fpara()->options & feature('U'))) {
            for (int m = FBB_LINGER_ROUNDS; m >= 1; m--) {
                wdelay(FBB_LINGER_MS - unsigned(m));
                if (!current_task->channel || mail_waiting()) break;
            }
        }
        if (waited && !mail_waiting()) {
            fwd_setstate(FS_FBB_END);
            setactivity("fwd: finished");
            fwd_putline("FQ");
            return State::end;
        }
        wdelay(FBB_WAIT_MS);
        waited = true;
        return State::tx_proposal;
    }

    State step_rx_proposal() {
        fwd_setstate(FS_FBB_RXPROPOSAL);
        setactivity("fwd: rx proposal");
        std::string error;
        int r = reply_proposal(table, error);
        if (r == REPLY_REFUSED && own.resumed) note_refused_resume(error);
        State next;
        if (r == REPLY_FF) {
            partnerproposed = false;
            next = State::tx_proposal;
        } else if (r == REPLY_FQ) {
            setactivity("fwd: rx FQ");
            next = State::end;
        } else if (r == REPLY_FAILED || r == REPLY_REFUSED) {
            return State::error;
        } else {
            partnerproposed = true;
            received = r;
            next = State::rx_mails;
        }
        if (own.count > 0) erase_forwarded(own);
        return next;
    }

    State step_rx_mails() {
        fwd_setstate(FS_FBB_RECV);
        setactivity("fwd: rx mails");
        return rx_mails(x, received, table) ? State::tx_proposal : State::error;
    }

    void run(int calling) {
        State s = calling ? State::tx_proposal : State::rx_proposal;
        while (s != State::end) {
            if (!current_task->channel) break;
            switch (s) {
            case State::tx_proposal: s = step_tx_proposal(); break;
            case State::tx_mails: s = step_tx_mails(); break;
            case State::waiting: s = step_waiting(); break;
            case State::rx_proposal: s = step_rx_proposal(); break;
            case State::rx_mails: s = step_rx_mails(); break;
            case State::error:
                // The partner gets a line starting with "***", which reply_proposal on the other
                // side takes as giving up.
                fwd_setstate(FS_FBB_ERROR);
                setactivity("fwd: error");
                fwd_putline("*** FBB forwarding error");
                s = State::end;
                break;
            case State::end: break;
            }
            wdelay(FBB_STEP_MS);
        }
    }

    // Locks of an own block that was never settled are given back.
    void release() {
        for (int i = 0; i < own.count; i++)
            if (setfullpath(own.entry[i])) unlock_mail(curstate()->mailpath);
        // All slots are cleared, whether used or not, so that a broken transfer does not leave a
        // BID reserved and the mail put off with '=' later.
        for (int k = 0; k < FBB_BLOCK_MAX; k++) bid_tmpclear(k);
    }
};

}  // namespace

void fbb_fwdmachine(int calling) {
    lastfunc("fbb:fwdmachine");
    setactivity("fwd: start");
    // Compressed blocks go out byte for byte: no line-end widening of a
    // telnet connection in text mode.
    if (current_task->channel) l2textmode(current_task->channel, false);
    // The block, table and transfer buffers live on the heap and not on the stack of the task.
    auto m = std::make_unique<machine_t>();
    m->run(calling);
    // Runs however the machine ended, also after a lost connection, and needs the own block as the
    // last step left it.
    m->release();
    // A changed guard text means that something wrote beyond its bounds in the transfer state;
    // this must be checked before the object is freed.
    if (std::strcmp(m->x.guard, FBB_GUARD) != 0) trace(T_FATAL, "fbb", "sig broken");
    m.reset();
    flushout();
    setactivity("fwd: terminating");
    wdelay(FBB_END_MS);
}

}  // namespace tarn
