#include "forward/asciifwd.h"

#include <cstring>

#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "forward/emfile.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdmail.h"
#include "forward/fwdtask.h"
#include "post/queue.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "post/accept.h"
#include "store/indexrec.h"
#include "store/mailheader.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int ENTRYBUF = 100;

enum class State { send, delay, receive, prompt, done, end };

// The order is tied to command_types and to the word numbers tested in fwdcmd: "SP" is word 3 and
// so takes command_types[2], TYPE_PERSONAL. A new receive command must go before "F>" and shifts
// the numbers 6 and 7.
const char* const commands[] = {"SEND", "SB", "SP", "ST", "SA", "F>", ">", nullptr};
const char command_types[] = {TYPE_UNKNOWN, TYPE_BULLETIN, TYPE_PERSONAL, TYPE_NTS, TYPE_ACK};

const char* partner() {
    const taskstate_t* ts = curstate();
    return ts ? ts->logincall : "";
}

constexpr int ENTRIES_LOOKED_AT = 32;

// The first entry of the partner's queue of kind that was not deferred in
// this connection into entry; false when there is none.
bool next_entry(const char* call, char kind, char* entry, size_t size) {
    char buffer[ENTRIES_LOOKED_AT * ENTRYBUF];
    int n = getfwdlistentry(call, kind, ENTRIES_LOOKED_AT, buffer, sizeof buffer);
    const char* e = buffer;
    // The entries lie back to back, each with its terminating zero, so the step is the length plus
    // one.
    for (int i = 0; i < n; i++, e += std::strlen(e) + 1)
        if (!fwd_deferred(e)) {
            std::snprintf(entry, size, "%s", e);
            return true;
        }
    return false;
}

// Something of the queue of kind may be sent now.
bool queued(const char* call, char kind, int hourkind) {
    if (!isforwardtime(call, hourkind)) return false;
    char file[64];
    if (!queue_path(call, kind, file, sizeof file)) return false;
    // The other queues need an entry that is not deferred; for QK_MESSAGE it is enough that the
    // file can be opened.
    if (kind != QK_MESSAGE) {
        char entry[ENTRYBUF];
        return next_entry(call, kind, entry, sizeof entry);
    }
    FILE* f = s_fopen(file, "srt");
    if (!f) return false;
    s_fclose(f);
    return true;
}

// A mail received after a receive command.
void receive_mail(char type, const char* rest) {
    fwd_setstate(FS_ASCII_RXMAIL);
    mailflags_reset(type);
    if (mbsend(rest, 0)) fpara()->mailrx++;
    fwd_setstate(FS_ASCII_RECV);
    // A receive command ends the run of stray prompts even when mbsend returned 0 and no mail was
    // counted.
    fwdtask().strayprompts = 0;
}

State step_send(bool& sent) {
    fwd_setstate(FS_ASCII_SEND);
    setactivity("fwd_send");
    switch (fwdputfiles()) {
    case PF_SENT:
    // Staying in the send state calls fwdputfiles again, so a stopped run resumes with the
    // personal queue; only PF_NOTHING leads on to the delay.
    case PF_STOPPED: sent = true; return State::send;
    case PF_NOTHING: return State::delay;
    case PF_BUSY: fwd_putline("***send_2connects"); return State::end;
    default: fwd_putline("***send_error"); return State::end;
    }
}

State step_delay(int calling, bool sent, int& count, bool& userfwd) {
    fwd_setstate(FS_ASCII_SEND);
    setactivity("fwd_delay");
    taskstate_t* ts = curstate();
    // A task in fwdmode 2 gets through this step once: the first visit sets the flag and may still
    // send or hand over the turn, the second ends the session.
    if (userfwd) return State::done;
    if (ts->fwdmode == 2) userfwd = true;
    if (chkforward(partner())) return State::send;
    if (ts->fwdmode == 1 && sent) wdelay(FWD_LINGER_MS);
    // Each round checks the queues again before it waits. In fwdmode 1 a round takes 510 ms here
    // plus the 156 ms step pause, so 300 rounds last about 200 seconds.
    if (count < FWD_LINGER_ROUNDS && ts->fwdmode != 2 && sent) {
        count++;
        return State::delay;
    }
    // The turn is handed over only by the calling side, and only when fwd_others finds neither
    // receiving state for the partner; otherwise the session ends with "***done".
    if (fwd_others(partner(), FS_ASCII_RECV) || fwd_others(partner(), FS_ASCII_RXMAIL) || !calling) return State::done;
    fwd_putline("F>");
    return State::receive;
}

}  // namespace

int chkforward(const char* call) {
    lastfunc("chkforward");
    const taskstate_t* ts = curstate();
    if (ts && ts->fwdmode != 1) return scan_userfile(call, 1);
    return queued(call, QK_USER, FWDKIND_PERSONAL) || queued(call, QK_INFO, FWDKIND_BULLETIN) ||
                   queued(call, QK_MESSAGE, FWDKIND_BULLETIN)
               ? 1
               : 0;
}

int scan_fwdfile(char kind) {
    lastfunc("scan_fwdfile");
    fwdpartner_t* p = fpara();
    p->pending = 0;
    char entry[ENTRYBUF];
    // The head of the queue is read anew on each pass, so every entry must be either deleted or
    // deferred below, or the same one would come back forever.
    while (next_entry(partner(), kind, entry, sizeof entry)) {
        if (sendonemail(entry)) return PF_ERROR;
        if (!fwd_deferred(entry)) delfwdlistentry(entry);
        // Only a bulletin is interrupted; the caller then starts again with the personal queue and
        // comes back to the remaining bulletins later.
        if (curstate()->mailflags[FLAG_TYPE] == TYPE_BULLETIN && p->pending == 2) return PF_STOPPED;
        waitfor(WF_YIELD);
    }
    return PF_NOTHING;
}

int scan_userfile(const char* call, int test) {
    lastfunc("scan_userfile");
    if (!user_ufwd(call)[0]) return test ? 0 : PF_NOTHING;   // passive: the user fetches the mail
    char entry[ENTRYBUF];
    if (test) return getfwdlistentry(call, 'c', 1, entry, sizeof entry) ? 1 : 0;
    // Nothing is deleted in this loop. It advances because a mail that was dealt with is no longer
    // returned, and the empty start value lets the first entry through.
    char last[ENTRYBUF] = "";
    while (getfwdlistentry(call, 'x', 1, entry, sizeof entry) > 0) {
        // A mail that is still marked after its turn was skipped: it waits for the next forward.
        if (std::strcmp(entry, last) == 0) break;
        std::memcpy(last, entry, sizeof last);
        if (sendonemail(entry)) return PF_ERROR;
        waitfor(WF_YIELD);
    }
    return PF_NOTHING;
}

int fwdputfiles() {
    lastfunc("fwdputfiles");
    fwd_setstate(FS_ASCII_SEND);
    taskstate_t* ts = curstate();
    if (fwd_busy(partner())) return PF_BUSY;
    if (ts->fwdmode != 1) return scan_userfile(partner(), 0);
    // A queue that is not finished returns at once, so bulletins wait until the personal queue is
    // empty and the command file until both are.
    int r = scan_fwdfile(QK_USER);
    if (r != PF_NOTHING) return r;
    if (isforwardtime(partner(), FWDKIND_BULLETIN)) {
        r = scan_fwdfile(QK_INFO);
        if (r != PF_NOTHING) return r;
    }
    // The 0 of scan_emfile is PF_SENT and its 1 is PF_NOTHING, so a processed command file brings
    // the machine back to the send state for another look at the queues.
    if ((ts->opts & feature('D')) && isforwardtime(partner(), FWDKIND_OTHER)) return scan_emfile("fwd/m_");
    return r;
}

int fwdcmd() {
    lastfunc("fwdcmd");
    fwd_setstate(FS_ASCII_RECV);
    taskstate_t* ts = curstate();
    char line[FWD_RXLINE + 1];
    fwd_getline(line, FWD_RXLINE);
    const char* p = line;
    while (*p == ' ') p++;
    if (!*p) return FC_CONTINUE;
    trace(T_REPORT, ts->logincall, "%s", p);
    setactivity(p);
    if (*p == '[') return FC_CONTINUE;
    if (*p == '*') return FC_END;
    int word = tablematch(commands, &p, 1);
    if (word >= 1 && word <= 5) {
        receive_mail(command_types[word - 1], p);
        return FC_CONTINUE;
    }
    if (word == 6) return FC_TURN;
    // The sixth stray prompt is still taken; the seventh falls through to the syntax error and
    // ends the session. Blank lines in between do not reset the count.
    if (word == 7 && ++fwdtask().strayprompts <= FWD_STRAY_PROMPTS) return FC_CONTINUE;
    return FC_SYNTAX;
}

void ascii_fwdmachine(int calling) {
    lastfunc("ascii_fwdmachine");
    setactivity("fwd_loop");
    State s = calling ? State::send : State::prompt;
    bool sent = false, userfwd = false;
    int count = 0;
    while (s != State::end) {
        // Checked before each step because the steps wait, and the connection can go away
        // meanwhile.
        if (!current_task->channel) break;
        switch (s) {
        case State::send:
            s = step_send(sent);
            // The linger rounds start afresh after each sending phase, but not when step_delay
            // returns to itself.
            if (s == State::delay) count = 0;
            break;
        case State::delay: s = step_delay(calling, sent, count, userfwd); break;
        case State::receive:
            setactivity("fwd_rec");
            switch (fwdcmd()) {
            case FC_CONTINUE: s = State::prompt; break;
            case FC_TURN: s = State::delay; count = 0; break;
            case FC_END: s = State::end; break;
            default: fwd_putline("***syntax_error"); s = State::end; break;
            }
            break;
        case State::prompt:
            setactivity("fwd_pro");
            fwd_putline(">");
            s = State::receive;
            break;
        case State::done:
            fwd_putline("***done");
            s = State::end;
            break;
        case State::end: break;
        }
        wdelay(FWD_STEP_MS);
    }
    flushout();
    wdelay(FWD_END_MS);
}

}  // namespace tarn
