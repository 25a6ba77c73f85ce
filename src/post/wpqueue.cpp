// Queueing white-pages and system-message lines for the partners, and the
// checksum of routing-protocol lines. See wpqueue.h.
#include "post/wpqueue.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/queue.h"
#include "post/route.h"
#include "kernel/task.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int PARTNER_CALLMAX = 6;
constexpr char WP_KIND_E = 'E';

// The partners the routing gives for pseudo-address and addressee kind, in
// list. The task's @ address and forward line are given back afterwards.
void route_pseudo(taskstate_t& ts, const char* pseudo, char kind, char (&list)[sizeof taskstate_t::fwdlist]) {
    char atbbs[sizeof ts.atbbs], fwdlist[sizeof ts.fwdlist];
    copyfield(atbbs, ts.atbbs);
    copyfield(fwdlist, ts.fwdlist);
    copyfield(ts.atbbs, pseudo);
    const char addressee[2] = {kind, 0};
    weiterleiten(0, addressee);
    copyfield(list, ts.fwdlist);
    copyfield(ts.atbbs, atbbs);
    copyfield(ts.fwdlist, fwdlist);
    subst1(list, '.', 0);
}

// Whether line names call followed by a blank (any case).
bool names_call(const char* line, const char* call) {
    char word[PARTNER_CALLMAX + 2];
    std::snprintf(word, sizeof word, "%s ", call);
    return stristr(line, word) != nullptr;
}

}  // namespace

bool wp_checksum(char* line) {
    if (!line || std::strncmp(line, "   ", WP_KIND_AT) != 0 || !ascii_isalpha((unsigned char)line[WP_KIND_AT])) return false;
    unsigned sum = 0;
    for (const char* p = line + WP_KIND_AT; *p && *p != '\n' && *p != '\r'; p++) sum += (unsigned char)*p;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFFu);
    line[0] = digits[0];
    line[1] = digits[1];
    return true;
}

int wp_format(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) return -1;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= size || n > WP_LINEMAX || !wp_checksum(buffer)) {
        buffer[0] = 0;
        return -1;
    }
    return n;
}

int add_emfile(const char* line, const char* exclude, char file, char kind, const char* pseudo) {
    lastfunc("add_emfile");
    taskstate_t* ts = curstate();
    if (!ts || !line || !pseudo) return 0;
    char list[sizeof ts->fwdlist];
    route_pseudo(*ts, pseudo, kind, list);

    char text[WP_LINEMAX + 2];
    std::snprintf(text, sizeof text, "%.*s\n", WP_LINEMAX, line);
    int queued = 0;
    for (const char* p = list; *p;) {
        while (*p == ' ') p++;
        if (!*p) break;
        size_t n = std::strcspn(p, " ");
        char call[PARTNER_CALLMAX + 1];
        std::snprintf(call, sizeof call, "%.*s", int(n < size_t(PARTNER_CALLMAX) ? n : size_t(PARTNER_CALLMAX)), p);
        p += n;
        if (fwd_index(call) < 0) continue;
        if (exclude && strcasecmp(call, exclude) == 0) continue;
        if (names_call(line, call)) continue;
        char path[64];
        if (!queue_path(call, file, path, sizeof path)) continue;
        if (queue_append(path, text, "add_emfile")) queued++;
        waitfor(WF_YIELD);
    }
    return queued;
}

void wp_eline(const char* distribution, const char* box, const char* noticebid, const char* erasedbid, const char* user,
              int hops, const char* reason) {
    lastfunc("wp_eline");
    taskstate_t* ts = curstate();
    char line[WP_LINEMAX + 1];
    if (wp_format(line, sizeof line, "   E %s %s %s %s %s %d \"%.*s\"", distribution, box, noticebid, erasedbid, user,
                  hops + 1, WP_REASONMAX, reason ? reason : "") < 0)
        return;
    add_emfile(line, ts ? ts->logincall : "", QK_WP, WP_KIND_E, WP_PSEUDO);
}

}  // namespace tarn
