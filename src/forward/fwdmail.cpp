#include "forward/fwdmail.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdquality.h"
#include "forward/fwdtask.h"
#include "post/queue.h"
#include "forward/scanheader.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "store/erase.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/readmail.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr char CTRL_Z = 26;
constexpr int ADDRESSEE_SHORT = 6;

// The at address names a mailbox (a call), not a region.
bool at_is_box(const taskstate_t& ts) {
    if (!ts.atbbs[0]) return false;
    char call[10];
    std::snprintf(call, sizeof call, "%s", atcall(ts.atbbs));
    return callok(call) != 0;
}

// In this mode the offer carries no at address, and a mail that was sent counts as finished
// whatever its address.
bool user_forward(const taskstate_t& ts) { return ts.fwdmode != 1; }

// The mail is done for this partner and its erase mark says forwarded.
void mark_forwarded() { markerased(ERASE_FORWARDED, 0, 0); }

void unlock_mail(const char* path) {
    // Clears the lock only when this task holds it, so calling it for a mail that was never locked
    // does no harm to another task's lock.
    if (lock_mine(path)) lock_clr(path);
}

// Copies the text from the file's position to the link; a binary part is
// sent with its handshake. Returns the bytes sent.
long send_text(FILE* f, const taskstate_t& ts) {
    long sent = 0, pos = std::ftell(f);
    int c, last = '\n';
    while ((c = std::fgetc(f)) != EOF) {
        // pos is the offset of the character just read, so the seek puts it back before sendbin
        // takes over. A binstart of 0 means there is no binary part.
        if (ts.binstart && pos >= long(ts.binstart)) {
            std::fseek(f, pos, SEEK_SET);
            sendbin(f, ts.mailpath);
            return sent;
        }
        // Carriage returns are dropped but still counted in pos, which must match file offsets:
        // "ab", CR, LF moves pos by 4 and sent by 3.
        if (c == '\r') {
            pos++;
            continue;
        }
        putv(c);
        last = c;
        sent++;
        pos++;
        if (c == '\n') {
            // Renewed with each line, so a long mail does not run into the idle deadline while it
            // is still moving.
            settimeout(boxparams.fwdtimeout);
            waitfor(WF_SLICE);
        }
    }
    // The Ctrl-Z must start a line of its own. last begins as a line end, so an empty text gets
    // none added.
    if (last != '\n') putv('\n');
    return sent;
}

// Sends title, text and end of an accepted mail.
void send_mail(FILE* f, taskstate_t& ts, fwdpartner_t& p) {
    char title[MAILFILE_LINEMAX];
    // With no title left in the file an empty line is sent, because the partner takes the first
    // line as the title.
    if (mailfile_readline(f, title, sizeof title) < 0) title[0] = 0;
    fwd_putline(title);
    if (fwdtask().softtype == SOFT_THEBOX) flushout();
    fwd_trace("---- ", "[text file]", '-');
    fwd_setstate(FS_ASCII_MAIL);
    // The clock starts after the title, so the quality sample covers the text alone.
    int32_t start = utcnow();
    long bytes = send_text(f, ts);
    long seconds = long(utcnow() - start);
    // The counter that fwdproc_reply checks is kept for mails other than bulletins and stops at
    // FLAG_PROP_MAX.
    if (ts.mailflags[FLAG_TYPE] != TYPE_BULLETIN) {
        if (ts.mailflags[FLAG_PROP] < FLAG_PROP_MAX) ts.mailflags[FLAG_PROP]++;
        writemailflags();
    }
    if (!ts.binstart) {
        putv(CTRL_Z);
        putv('\n');
    }
    flushout();
    fwd_setstate(FS_ASCII_SEND);
    ts.txmails++;
    fwd_quality(p, bytes, seconds);
}

}  // namespace

void fwd_offerline(char* line, int size) {
    const taskstate_t* ts = curstate();
    if (!ts) {
        line[0] = 0;
        return;
    }
    // With 'D' the partner gets the long addressee and the lifetime; without it the addressee is
    // cut to 6 characters and the lifetime left out.
    const bool d = ts->opts & feature('D');
    char type = ts->mailflags[FLAG_TYPE];
    // A partner without 'A' is offered an acknowledgement as a personal mail; the mail's own flag
    // stays as it is.
    if (type == TYPE_ACK && !(ts->opts & feature('A'))) type = TYPE_PERSONAL;
    int n = std::snprintf(line, size_t(size), "S%c %.*s", type, d ? HDR_DEST_MAX : ADDRESSEE_SHORT, ts->dest);
    auto add = [&](const char* fmt, auto... args) {
        // snprintf returns the length it wanted, so after a cut n reaches size or more and later
        // parts are skipped.
        if (n >= 0 && n < size) n += std::snprintf(line + n, size_t(size - n), fmt, args...);
    };
    char atc[10];
    std::snprintf(atc, sizeof atc, "%s", atcall(ts->atbbs));
    // The at address is left out when it names the partner itself: a personal mail for N0USER @
    // N0BBS goes to N0BBS as "SP N0USER < N0ABC $BID". Bulletins keep it.
    if (ts->atbbs[0] && ts->fwdmode == 1 &&
        (strcasecmp(atc, ts->logincall) != 0 || type == TYPE_BULLETIN))
        add(" @ %s", ts->atbbs);
    add(" < %s", ts->sender);
    add(" $%s", ts->bid);
    if (ts->lifetime > 0 && d) add(" # %u", unsigned(ts->lifetime));
}

char fwdsendbefehl() {
    lastfunc("fwdsendbefehl");
    taskstate_t* ts = curstate();
    char activity[120];
    std::snprintf(activity, sizeof activity, "%s < %s @%s%s%s $%s", ts->dest, ts->sender, ts->atbbs,
                  ts->rxfrom[0] ? " ~" : "", ts->rxfrom, ts->bid);
    setactivity(activity);
    char line[160];
    fwd_offerline(line, sizeof line);
    fwd_putline(line);
    trace(T_REPORT, ts->logincall, ">%s", line);
    char answer[FWD_ANSWERLINE + 1];
    for (;;) {
        if (!current_task->channel) return 0;
        fwd_getline(answer, FWD_ANSWERLINE);
        const char* p = answer;
        while (*p == ' ') p++;
        size_t len = std::strlen(p);
        // Empty lines and late prompts are not answers, so reading goes on.
        if (!len || p[len - 1] == '>') continue;
        return ascii_toupper(p[0]);
    }
}

int fwdsendfile() {
    lastfunc("fwdsendfile");
    taskstate_t* ts = curstate();
    fwdpartner_t& p = *fpara();
    {
        // The header is scanned through a handle of its own; the second open starts again at the
        // top of the file.
        FILE* f = s_fopen(ts->mailpath, "lrb");
        if (!f) return SF_SKIPPED;
        int ok = scanheader(f, p);
        s_fclose(f);
        if (!ok) return SF_SKIPPED;
    }
    FILE* f = s_fopen(ts->mailpath, "srb");
    if (!f) return SF_SKIPPED;
    // A repeated try already holds the lock and must not wait for itself.
    if (at_is_box(*ts) && !lock_mine(ts->mailpath)) {
        while (!lock_set(ts->mailpath)) {
            // The file is closed during the wait and opened again afterwards, as the lock's holder
            // may have changed or removed it.
            s_fclose(f);
            wdelay(MAILLOCK_RETRY_MS);
            f = s_fopen(ts->mailpath, "srb");
            if (!f) return SF_SKIPPED;
        }
    }
    char line[MAILFILE_LINEMAX];
    mailfile_readline(f, line, sizeof line);
    // A '*' at the start of the second line marks an erased mail. One more line is skipped below,
    // which leaves the file at the title for send_mail.
    if (mailfile_readline(f, line, sizeof line) < 0 || line[0] == '*') {
        trace(T_REPORT, "fwdsendfile", "erased %s>%s %s", ts->sender, ts->dest, ts->logincall);
        s_fclose(f);
        return SF_SKIPPED;
    }
    mailfile_readline(f, line, sizeof line);
    char answer = fwdsendbefehl();
    bool sent = false;
    switch (answer) {
    case 'N': case 'R': case 'L': case 'E': break;
    case 'O':
        // 'H' sends the mail just like 'O' but does not raise mailtx.
        p.mailtx++;
        [[fallthrough]];
    case 'H':
        send_mail(f, *ts, p);
        sent = true;
        break;
    // Also taken for 0, the answer of a lost link.
    default:
        s_fclose(f);
        return SF_PROTOCOL;
    }
    s_fclose(f);
    // The prompt is awaited after a refusal too, so the partner is ready for the next offer.
    switch (waitfwdprompt()) {
    case 0: return SF_PROTOCOL;
    case 2:
        if (ts->binstart) {
            trace(T_LOG, "fwds", "AutoBIN CRC failure %s>%s @%s", ts->sender, ts->dest, ts->atbbs);
            return SF_BINCRC;
        }
        [[fallthrough]];
    default:
        if (sent) return SF_SENT;
        if (answer == 'L' || answer == 'E') return SF_LATER;
        return answer == 'R' ? SF_REJECTED : SF_NOTWANTED;
    }
}

void fwdproc_reply(char reply) {
    lastfunc("fwdproc_reply");
    taskstate_t* ts = curstate();
    const bool personal = ts->mailflags[FLAG_TYPE] == TYPE_PERSONAL || ts->mailflags[FLAG_TYPE] == TYPE_ACK;
    switch (reply) {
    case '+':
        // Addressed to one box, or sent to a user, the mail has arrived and is marked forwarded;
        // otherwise only markfwd is called.
        if (at_is_box(*ts) || user_forward(*ts)) mark_forwarded();
        else markfwd();
        break;
    case 'R':
        ts->mailflags[FLAG_HOLD] = 'R';
        add_hold("rejected", 1);
        if (personal) writemailflags();
        break;
    case '-':
        if (personal) {
            char dest[sizeof ts->dest];
            copyfield(dest, ts->dest);
            // Up to 33 attempts a refused personal mail is put on hold with 'N'; from 34 on it is
            // marked forwarded, as it is at once for a user forward or an addressee that is not a
            // call.
            if (ts->mailflags[FLAG_PROP] - FLAG_UNSET <= FWD_ATTEMPTS_MAX && !user_forward(*ts) && callok(dest)) {
                ts->mailflags[FLAG_HOLD] = 'N';
                add_hold("already rcvd", 0);
                writemailflags();
            } else {
                mark_forwarded();
            }
        } else if (at_is_box(*ts)) {
            mark_forwarded();
        }
        markfwd();
        break;
    default: break;
    }
}

int sendonemail(const char* entry) {
    lastfunc("sendonemail");
    taskstate_t* ts = curstate();
    // An entry that cannot be resolved returns 0, so the forward goes on with the next one.
    if (!setfullpath(entry)) {
        trace(T_REPORT, "sendonemail", "dir %s", entry);
        return 0;
    }
    for (int tries = 1;; tries++) {
        int r = fwdsendfile();
        if (r == SF_SENT) fwdproc_reply('+');
        else if (r == SF_NOTWANTED) fwdproc_reply('-');
        else if (r == SF_SKIPPED) markfwd();
        else if (r == SF_PROTOCOL) {
            unlock_mail(ts->mailpath);
            return 4;
        } else if (r == SF_BINCRC) {
            // The whole mail is offered again: tries 1 to 4 repeat, and a failure of the fifth
            // marks it with markfwd.
            if (tries < FWD_BINTRIES) continue;
            markfwd();
        } else if (r == SF_REJECTED) fwdproc_reply('R');
        else if (r == SF_LATER) fwd_defer(entry);
        break;
    }
    waitfor(WF_YIELD);
    unlock_mail(ts->mailpath);
    return 0;
}

}  // namespace tarn
