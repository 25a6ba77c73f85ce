// change_address: the new @ address in line 1, the new forward line, the
// index record, then the forward queues. See readdress.h.
#include "store/readdress.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "store/erase.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int CALL_COMPARED = 6;   // characters of the mailbox calls compared

// The position of the first item of line 1 behind the one at `after`, or -1.
int next_item(const header_layout_t& g, int after) {
    int next = -1;
    for (int at : {g.atbbs, g.bid, g.lifetimes, g.sizes, g.binstart, g.flags})
        if (at > after && (next < 0 || at < next)) next = at;
    return next;
}

// Writes text left-justified and blank-filled into width bytes at dest.
void put_field(char* dest, int width, const char* text) {
    int n = int(strnlen(text, size_t(width)));
    std::memcpy(dest, text, size_t(n));
    std::memset(dest + n, ' ', size_t(width - n));
}

// The mailbox call of an address, as far as calls are compared.
void compared_call(const char* address, char (&call)[CALL_COMPARED + 1]) {
    std::snprintf(call, sizeof call, "%.6s", atcall(address));
}

// The new address (and, for a personal message whose mailbox call changed,
// a new BID into newbid) written into line 1 of length len. False when the
// line has no @ field that can take it; the line is then unchanged.
bool patch_line1(char* line, int len, const char* a, bool personal, char (&newbid)[HDR_BID_MAX + 1]) {
    const header_layout_t g = header_layout(line);
    const int at = g.atbbs, next = next_item(g, at);
    if (at < 0 || next < 0 || next > len || next - at - 2 < READDRESS_NARROW) return false;

    char old[HDR_ATBBS_MAX + 1];
    std::snprintf(old, sizeof old, "%.*s", next - at - 1, line + at + 1);
    char* word = old;
    while (*word == ' ') word++;
    skip(word);
    char oldcall[CALL_COMPARED + 1], newcall[CALL_COMPARED + 1];
    compared_call(word, oldcall);
    compared_call(a, newcall);

    const int width = next - at > READDRESS_WIDE_GAP ? READDRESS_WIDE : READDRESS_NARROW;
    char text[HDR_ATBBS_MAX + 1];
    std::snprintf(text, sizeof text, "%s", width == READDRESS_NARROW && std::strlen(a) > size_t(READDRESS_NARROW) ? atcall(a) : a);
    put_field(line + at + 1, width, text);

    // A personal message for another mailbox gets a new message ID.
    if (!personal || strcasecmp(oldcall, newcall) == 0 || g.bid < 0 || !ascii_isalnum((unsigned char)line[g.bid + 1]))
        return true;
    const int bidend = next_item(g, g.bid);
    const int bidwidth = (bidend < 0 ? len + 1 : bidend) - g.bid - 2;
    const char* fresh = mailheader_hooks.bid_new ? mailheader_hooks.bid_new() : nullptr;
    if (!fresh || !fresh[0] || std::strlen(fresh) > size_t(bidwidth) || std::strlen(fresh) > size_t(HDR_BID_MAX)) return true;
    copyfield(newbid, fresh);
    put_field(line + g.bid + 1, bidwidth, newbid);
    return true;
}

// Lines 1 and 2 of the message file, in place. A line that is not laid out
// as this program writes it keeps its bytes.
void rewrite_header(taskstate_t& ts, const char* a, char (&newbid)[HDR_BID_MAX + 1]) {
    SharedFile f(ts.mailpath, "sr+t");
    if (!f) return;
    char line[MAILFILE_LINEMAX + 2];
    if (!std::fgets(line, sizeof line, f.get())) return;
    const size_t raw = std::strlen(line), len = std::strcspn(line, "\r\n");
    if (len == raw) return;   // longer than any header line of ours
    if (patch_line1(line, int(len), a, ts.usermail != 0, newbid)) {
        std::rewind(f.get());
        std::fwrite(line, 1, len, f.get());
    }
    char fwd[MAILFILE_FWDLINE_LEN + 1];
    std::snprintf(fwd, sizeof fwd, "%s", ts.fwdlist);
    subst1(fwd, MAILFILE_PAD, 0);
    size_t n = std::strlen(fwd);
    std::memset(fwd + n, MAILFILE_PAD, sizeof fwd - 1 - n);
    fwd[MAILFILE_FWDLINE_LEN] = 0;

    char old[MAILFILE_LINEMAX + 2];
    if (std::fseek(f.get(), long(raw), SEEK_SET) != 0 || !std::fgets(old, sizeof old, f.get())) return;
    if (std::strcspn(old, "\r\n") != size_t(MAILFILE_FWDLINE_LEN) || std::strlen(old) == size_t(MAILFILE_FWDLINE_LEN)) return;
    if (std::fseek(f.get(), long(raw), SEEK_SET) != 0) return;
    std::fwrite(fwd, 1, MAILFILE_FWDLINE_LEN, f.get());
    std::fflush(f.get());
}

// The mailbox call of a for bytes 31-36 of the index record; false when it
// is longer than the field.
bool index_call(const char* a, char (&call)[IREC_ATBBS_LEN + 1]) {
    size_t n = std::strcspn(a, ".");
    if (n > size_t(IREC_ATBBS_LEN)) return false;
    std::snprintf(call, sizeof call, "%-6.*s", int(n), a);
    return true;
}

}  // namespace

void address_word(char* s) {
    for (char* p = s; *p; p++)
        if ((unsigned char)*p <= ' ' || *p == '@') {
            *p = 0;
            return;
        }
}

void change_address(const char* a) {
    lastfunc("change_address");
    taskstate_t* ts = curstate();
    if (!ts || !a) return;
    copyfield(ts->atbbs, a);
    address_word(ts->atbbs);
    // The index has room for a mailbox call of 6 characters: a longer one
    // changes nothing, so that file, index and queues never disagree.
    char call[IREC_ATBBS_LEN + 1];
    if (!index_call(ts->atbbs, call)) {
        trace(T_SERIOUS, "change_address", "call %.*s too long", int(std::strcspn(ts->atbbs, ".")), ts->atbbs);
        return;
    }
    char newbid[HDR_BID_MAX + 1] = "";
    if (ts->usermail || (ts->optplus & optbit('F'))) rewrite_header(*ts, ts->atbbs, newbid);
    if (newbid[0]) copyfield(ts->bid, newbid);

    char name[INDEX_NAMELEN + 1];
    copyfield(name, ts->fname);
    ascii_upcase(name);
    int r = index_update(ts->listpath, name, [&](char* rec) {
        std::memcpy(rec + IREC_ATBBS, call, IREC_ATBBS_LEN);
        if (newbid[0]) put_field(rec + IREC_BID, IREC_BID_LEN, newbid);
        return true;
    });
    if (r < 0) trace(T_SERIOUS, "change_address", "%s", ts->listpath);
    if (r == 0) trace(T_SERIOUS, "change_address", "not found %s", ts->fname);

    waitfor(WF_YIELD);
    // A message from another mailbox never goes back to the partner that sent it.
    const bool from_partner = ts->rxfrom[0] && isownbox(ts->rxfrom) == 0;
    if (erase_hooks.queue) erase_hooks.queue(from_partner ? ts->rxfrom : "");
}

}  // namespace tarn
