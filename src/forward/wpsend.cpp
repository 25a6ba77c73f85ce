// Passing white-pages and routing records on, and the update message of a
// partner. See wpsend.h.
#include "forward/wpsend.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "forward/fwdtask.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/wpqueue.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "util/fileutil.h"
#include "util/mailname.h"
#include "util/textscan.h"

namespace tarn {

wpsend_hooks_t wpsend_hooks;

namespace {

int32_t last_ownr = 0;   // time of the last own R record; kept in memory only

const char* login() {
    const taskstate_t* ts = curstate();
    return ts ? ts->logincall : "";
}

const char* text_or_missing(const char* s) { return s && *s ? s : WP_MISSING; }

// Queues a routing-protocol line of kind for the partners that take $WP.
void queue_wp(const char* line, char kind) { add_emfile(line, login(), QK_WP, kind, WP_PSEUDO); }

bool is_own_call(const char* address) {
    char key[HADR_KEYLEN + 1];
    hadr_key(address, key);
    return boxparams.boxcall[0] && std::strcmp(key, boxparams.boxcall) == 0;
}

// The boards the update messages are filed under.
void ensure_board(const char* name) {
    if (board_find(name) <= 0) mkboard("/", name, true);
}

// Counts the lines of the queue file that do not begin with a blank.
int count_lines(const char* path) {
    FILE* f = s_fopen(path, "srt");
    if (!f) return 0;
    int n = 0;
    bool linestart = true;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (linestart && c != ' ' && c != '\n') n++;
        linestart = c == '\n';
    }
    s_fclose(f);
    return n;
}

// Whether the partner's update message may go out now with lines queued.
bool due(const char* call, const fwdpartner_t& p, int lines, int32_t now) {
    if (lines > WP_QUEUE_URGENT) return true;
    int32_t pause = p.wprouting == 1 ? WP_PAUSE_ROUTING : WP_PAUSE;
    if (int64_t(now) - p.lastwpmail < pause) return false;
    return isforwardtime(call, FWDKIND_BULLETIN) != 0;
}

// Whether the current task's partner announced the routing protocol.
bool partner_has_w(const char* call) {
    const taskstate_t* ts = curstate();
    return ts && ts->fwdmode == 1 && std::strcmp(ts->logincall, call) == 0 && (ts->opts & feature('W'));
}

// The head of the update message: command line, title and, for the routing
// protocol, the V line and the own B line.
void write_head(FILE* out, const char* call, bool routing, int32_t now) {
    std::fprintf(out, routing ? "SP W@%s #4\nWPROT Update\n" : "SP WP@%s\nWP Update\n", call);
    if (!routing) return;
    char line[WP_LINEMAX + 1];
    if (wp_format(line, sizeof line, "   V %d", WP_VERSION) >= 0) std::fprintf(out, "%s\n", line);
    const char* hwaddr = boxparams.mycalls > 1 && boxparams.mycall[1][0] ? boxparams.mycall[1] : WP_MISSING;
    if (wp_format(line, sizeof line, "   B %s %ld 0 %s AX25 %s %ld 1", boxparams.boxadress, long(WP_VERSION),
                  text_or_missing(boxparams.sysopcall), hwaddr, long(now) - WP_TIMESHIFT) >= 0)
        std::fprintf(out, "%s\n", line);
}

// One queued line as it goes into the message; false when it is left out.
bool copy_line(FILE* out, const char* line, bool routing, const fwdpartner_t& p, int32_t now) {
    if (std::strlen(line) < size_t(WP_COPY_MINLEN)) return false;
    char kind = line[WP_KIND_AT];
    if (routing) {
        if (kind == 'R' && p.wprouting != 1) {
            char own[sizeof boxparams.boxcall + 2];
            std::snprintf(own, sizeof own, "%s ", boxparams.boxcall);
            if (!stristr(line, own)) return false;
        }
        std::fprintf(out, "%s\n", line);
        return true;
    }
    wprec_t r;
    if (kind != 'M' || !wp_parse_m(line, now, r)) return false;
    expand_hadr(r.address, 2);
    if (!std::strchr(r.address, '.')) return false;
    char text[WP_LINEMAX + 2];
    if (wp_format_on(text, sizeof text, r) < 0) return false;
    std::fputs(text, out);
    return true;
}

// Copies the queue into the message; the number of lines written.
int copy_queue(FILE* in, FILE* out, bool routing, const fwdpartner_t& p, int32_t now) {
    int written = 0;
    char line[WP_LINEMAX + 2];
    while (std::fgets(line, sizeof line, in)) {
        bool whole = std::strchr(line, '\n') != nullptr;
        rm_crlf(line);
        if (!whole) {   // an overlong line is skipped with its rest
            for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {}
        } else if (copy_line(out, line, routing, p, now)) {
            written++;
        }
        waitfor(WF_YIELD);
    }
    return written;
}

}  // namespace

void wp_mline(const wpmybbs_t& r) {
    lastfunc("wp_mline");
    char line[WP_LINEMAX + 1];
    std::snprintf(line, sizeof line, "M @ THEBOX < %s $%s %s %ld", r.call, r.bid, r.address,
                  long(r.time) - WP_TIMESHIFT);
    add_emfile(line, login(), QK_MESSAGE, 'M', EM_PSEUDO);
    if (wp_format(line, sizeof line, "   M %s %s %s %ld %s %d \"%s\" %s \"%s\"", r.call, r.address, r.bid,
                  long(r.time) - WP_TIMESHIFT, text_or_missing(r.origin), r.hops + 1, text_or_missing(r.name),
                  text_or_missing(r.zip), text_or_missing(r.qth)) >= 0)
        queue_wp(line, 'M');
}

void wp_bline(const wprec_t& r) {
    lastfunc("wp_bline");
    char line[WP_LINEMAX + 1];
    if (wp_format(line, sizeof line, "   B %s %ld %s %s %s %s %ld %d", r.box, long(r.version), text_or_missing(r.vtext),
                  text_or_missing(r.sysop), text_or_missing(r.hwtype), text_or_missing(r.hwaddr),
                  long(r.time) - WP_TIMESHIFT, r.hops + 1) >= 0)
        queue_wp(line, 'B');
}

const char* wp_rline(wprec_t r) {
    lastfunc("wp_rline");
    static char line[WP_LINEMAX + 1];
    line[0] = 0;
    if (r.hops > 1) r.quality = int32_t(int64_t(r.quality) + r.quality / 10 + 100);
    if (!is_own_call(r.address) &&
        !hadr_wprotupdate(r.address, r.time, uint32_t(r.quality), r.hops, r.version))
        return line;
    if (wp_format(line, sizeof line, "   R %s %ld %ld %d %ld", r.address, long(r.version),
                  long(r.time) - WP_TIMESHIFT, r.hops + 1, long(r.quality)) < 0)
        return line;
    queue_wp(line, 'R');
    return line;
}

const char* wp_rline_fields(const char* address, int version, int32_t time, int hops, int32_t quality) {
    wprec_t r;
    wprec_clear(r);
    copyfield(r.address, address);
    ascii_upcase(r.address);
    r.version = version;
    r.time = time;
    r.hops = int16_t(hops);
    r.quality = quality;
    return wp_rline(r);
}

void wp_ownr() {
    lastfunc("wp_ownr");
    int32_t now = utcnow();
    if (last_ownr && int64_t(now) - last_ownr < WP_OWNR_EVERY) return;
    last_ownr = now;
    // The own record never carries a time on a multiple of the wire shift.
    wp_rline_fields(boxparams.boxcall, WP_VERSION, now % WP_TIMESHIFT == 0 ? now + 1 : now, 0, 0);
}

bool gen_wpmail(const char* call) {
    lastfunc("gen_wpmail");
    if (!call || lock_test("purgereorg")) return false;
    int pi = fwd_index(call);
    if (pi < 0) return false;
    fwdpartner_t& p = fwdtab.partners[pi];
    ensure_board("WP");
    ensure_board("W");
    char queue[64], emqueue[64];
    if (!queue_path(call, QK_WP, queue, sizeof queue) || !queue_path(call, QK_MESSAGE, emqueue, sizeof emqueue))
        return false;
    if (filesize(queue) > WP_QUEUE_MAXSIZE) s_remove(queue);
    int32_t now = utcnow();
    if (!due(call, p, count_lines(queue), now)) return false;
    FILE* in = s_fopen(queue, "srt");
    if (!in) return false;
    p.lastwpmail = now;
    s_remove(emqueue);
    char path[40];
    std::snprintf(path, sizeof path, "temp/%s", time2f(0));
    FILE* out = s_fopen(path, "swt");
    if (!out) {
        trace(T_SERIOUS, "gen_wpmail", "fopen %s", path);
        s_fclose(in);
        return false;
    }
    const bool routing = partner_has_w(call);
    write_head(out, call, routing, now);
    trace(T_REPORT, "gen_wpmail", "%s type %s", call, routing ? "w" : "fbb");
    if (routing) wp_ownr();
    int written = copy_queue(in, out, routing, p, now);
    std::fputs("\nnnnn\nimpdel\n", out);
    s_fclose(out);
    s_fclose(in);
    s_remove(queue);
    if (written > 0 && wpsend_hooks.startimport && wpsend_hooks.startimport(path) >= 0) return true;
    s_remove(path);
    return false;
}

void wpsend_reset() { last_ownr = 0; }

}  // namespace tarn
