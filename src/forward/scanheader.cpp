#include "forward/scanheader.h"

#include <cstring>

#include "connection/taskstate.h"
#include "forward/fwdtask.h"
#include "post/queue.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/rline.h"

namespace tarn {

namespace {

constexpr int MINBSIZE = 1024;
constexpr int LOOP_BULLETIN = 1;
constexpr int LOOP_OTHER = 3;
// In "R:970102/1234z" the 'z' follows 2 + 6 + 1 + 4 = 13 characters, so it stands at index 13.
constexpr int RLINE_ZPOS = 13;

bool has_option(const fwdpartner_t& p, char letter) { return p.options & (1u << (letter - 'A')); }

// Holds the mail with letter for reason; always "not now".
int hold_mail(taskstate_t& ts, char letter, const char* reason, int notify) {
    ts.mailflags[FLAG_HOLD] = letter;
    add_hold(reason, notify);
    writemailflags();
    return 0;
}

bool is7plus(const taskstate_t& ts) {
    char c = ts.mailflags[FLAG_CONT];
    return c == CONT_7MINUS || c == CONT_7PLUS || c == CONT_7INFO || c == CONT_7TEXT;
}

int too_large(taskstate_t& ts, const fwdpartner_t& p) {
    // The notice goes out only while no hold letter is set; the 'S' set below keeps a later check
    // of the held mail from sending another.
    if (ts.mailflags[FLAG_HOLD] == FLAG_UNSET && queue_hooks.genmail) {
        char cmd[200], text[120];
        std::snprintf(cmd, sizeof cmd, "SP %s @ %s < %s Mail at %s\n", ts.dest, ts.atbbs, ts.sender, boxparams.boxadress);
        std::snprintf(text, sizeof text, "Message too large, no forward to %s.\n", p.call);
        queue_hooks.genmail(cmd, text);
    }
    ts.mailflags[FLAG_HOLD] = 'S';
    add_hold("too large", 1);
    writemailflags();
    return 0;
}

}  // namespace

bool fwd_binok(int any) {
    const taskstate_t* ts = curstate();
    if (!ts || ts->fwdmode == 0) return true;
    const fwdtask_t& f = fwdtask();
    if (ts->opts & feature('D')) return true;
    // sid_parse stores a version as two digits, so 19 stands for 1.9.
    if (f.softtype == SOFT_THEBOX && f.version >= 19) return true;
    if ((ts->opts & feature('B')) && (any || ts->mailflags[FLAG_TYPE] != TYPE_BULLETIN)) return true;
    int i = fwd_index(ts->logincall);
    return i >= 0 && has_option(fwdtab.partners[i], 'I');
}

int scanheader(FILE* file, const fwdpartner_t& p) {
    lastfunc("scanheader");
    taskstate_t* ts = curstate();
    if (!ts || !file) return 0;
    char line[MAILFILE_LINEMAX];
    if (mailfile_readline(file, line, sizeof line) < 0) return 0;
    mbsend_parse(line, PARSE_FILE);
    const bool bulletin = ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN;
    const bool personal = !bulletin;
    const bool binary = ts->binstart != 0;
    // A bsize below MINBSIZE counts as no limit: 1000 stops nothing, while 2000 stops a mail of
    // 2001 bytes.
    if (has_option(p, 'B') && p.bsize >= MINBSIZE && ts->bytes > uint32_t(p.bsize)) return too_large(*ts, p);
    if (binary && !fwd_binok(0)) {
        if (personal && ts->mailflags[FLAG_HOLD] == FLAG_UNSET) return hold_mail(*ts, 'B', "no binary fwd", 1);
        return 0;
    }
    if (bulletin && ts->rxfrom[0] && std::strcmp(ts->rxfrom, p.call) == 0) return 0;
    if (personal && binary && has_option(p, 'L')) return hold_mail(*ts, 'K', "no bin fwd", 0);
    if (bulletin && binary && has_option(p, 'K')) return 0;
    if (bulletin && is7plus(*ts) && has_option(p, 'M')) return 0;
    if (personal && is7plus(*ts) && has_option(p, 'N')) return hold_mail(*ts, 'M', "no 7plus fwd", 0);
    if (bulletin && (!ts->bid[0] || std::strcmp(ts->bid, HDR_NOBID) == 0)) {
        trace(T_SERIOUS, "scanheader", "bid missing %s>%s", ts->sender, ts->dest);
        return hold_mail(*ts, 'E', "no bid", 0);
    }
    if (mailfile_readline(file, line, sizeof line) < 0 || line[0] == '*') return 0;
    // Two lines are already read, so counting from 2 leaves the file at the first R: line.
    for (int i = 2; i < MAILFILE_HEADER_LINES; i++)
        if (mailfile_readline(file, line, sizeof line) < 0) return 0;
    int32_t now = utcnow(), t = now;
    int own = 0;
    while (mailfile_readline(file, line, sizeof line) >= 0) {
        const char* addr = rline_addr(line);
        if (!addr) break;
        if (bulletin) {
            // Each R: line overwrites t, so the last one read, the oldest hop, sets the age. Other
            // mail keeps t at now and never counts as too old.
            int32_t rt = rline_time(line);
            t = rt ? rt : now;
        }
        if (std::strcmp(addr, boxparams.boxadress) == 0 && std::strlen(line) > RLINE_ZPOS && line[RLINE_ZPOS] == 'z')
            own++;
        waitfor(WF_SLICE);
    }
    // The comparison is "more than": a bulletin stops at its second own R: line, other mail at its
    // fourth.
    if (ts->mailflags[FLAG_HOLD] == FLAG_UNSET && own > (bulletin ? LOOP_BULLETIN : LOOP_OTHER)) {
        if (ts->mailflags[FLAG_TYPE] != TYPE_PERSONAL) return 0;
        trace(T_LOG, "scanheader", "loop %s>%s @ %s", ts->sender, ts->dest, ts->atbbs);
        return hold_mail(*ts, 'L', "fwd loop", 0);
    }
    // The limit is in days, and 0 switches it off.
    if (boxparams.oldestfwd && now - t > int32_t(boxparams.oldestfwd) * 86400) {
        trace(T_LOG, "scanheader", "too old %s>%s $%s", ts->sender, ts->dest, ts->bid);
        return 0;
    }
    return 1;
}

}  // namespace tarn
