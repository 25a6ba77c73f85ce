// Reading update messages and erase notices. See wpreceive.h.
#include "forward/wpreceive.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "forward/fwdquality.h"
#include "forward/fwdtask.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/wpqueue.h"
#include "forward/wprecord.h"
#include "forward/wpsend.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "util/callsign.h"
#include "store/erase.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "util/textscan.h"
#include "session/settings.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int FMT_DATE = 12;

enum class wpkind { NONE, PLAIN, ROUTING };

const char* login() {
    const taskstate_t* ts = curstate();
    return ts ? ts->logincall : "";
}

const char* or_missing(const char* s) { return s && *s ? s : WP_MISSING; }
bool given(const char* s) { return s && *s && std::strcmp(s, WP_MISSING) != 0; }

// Keeps the task's mail fields across work that selects another message.
class KeepMailFields {
public:
    KeepMailFields() : ts_(curstate()) {
        saved_ = static_cast<taskstate_t*>(t_malloc(sizeof(taskstate_t), "wps"));
        if (!saved_) trace(T_ABORT, "remerase", "no mem for wp");
        else std::memcpy(saved_, ts_, sizeof *ts_);
    }
    ~KeepMailFields() {
        if (!saved_) return;
        convmsg_t* queue = ts_->convqueue;
        std::memcpy(ts_, saved_, sizeof *ts_);
        ts_->convqueue = queue;
        t_free(saved_);
    }
    KeepMailFields(const KeepMailFields&) = delete;
    KeepMailFields& operator=(const KeepMailFields&) = delete;
    bool ok() const { return saved_ != nullptr; }

private:
    taskstate_t* ts_;
    taskstate_t* saved_ = nullptr;
};

// Whether a task other than this one is receiving bid right now.
bool received_elsewhere(const char* bid) {
    if (!bid_intmp(bid)) return false;
    const taskstate_t* ts = curstate();
    if (!ts) return true;
    for (const auto& slot : ts->incomingbid)
        if (std::strncmp(slot, bid, sizeof slot) == 0) return false;
    return true;
}

// Which kind of update message the task's saved message is, if any.
wpkind kind_of(const taskstate_t& ts) {
    if (ts.atbbs[0]) {
        bool entered_by_user = ts.usermail && std::strcmp(ts.uplink, "Import") != 0 && ts.fwdmode != 1;
        if (!(entered_by_user && std::strcmp(ts.sender, ts.rxfrom) == 0 && isownbox(ts.atbbs) == 1))
            return wpkind::NONE;
    }
    // Only a forward partner speaks the routing protocol; a user's option
    // letters share the feature word and must not count.
    const bool partner_w = ts.fwdmode == 1 && (ts.opts & feature('W'));
    if (std::strcmp(ts.dest, "WP") == 0 && !partner_w) return wpkind::PLAIN;
    if (std::strcmp(ts.dest, "W") == 0 && partner_w) return wpkind::ROUTING;
    return wpkind::NONE;
}

// The user database learns what a record tells about its call.
void learn_user(const wprec_t& r) {
    if (given(r.name)) user_setname(r.call, r.name);
    if (given(r.qth)) user_setqth(r.call, r.qth);
    if (given(r.zip)) user_setzip(r.call, r.zip);
}

void home_mailbox(const wprec_t& r) {
    learn_user(r);
    set_mybbs(r.call, r.address, r.time, r.bid, r.origin, r.hops, r.name);
}

void mailbox_record(const wprec_t& r) {
    hadr_wpinfo_t wp{};
    copyfield(wp.adr, r.box);
    wp.time = r.time;
    copyfield(wp.sysop, given(r.sysop) ? r.sysop : "");
    copyfield(wp.hwtype, given(r.hwtype) ? r.hwtype : "");
    copyfield(wp.hwaddr, given(r.hwaddr) ? r.hwaddr : "");
    copyfield(wp.bvstring, given(r.vtext) ? r.vtext : "");
    wp.bversion = r.version;
    wp.hops = r.hops;
    if (wpupdate_hadr(wp) > 0) wp_bline(r);
}

void routing_record(const wprec_t& r) {
    char key[HADR_KEYLEN + 1];
    hadr_key(r.address, key);
    char text[200];
    std::snprintf(text, sizeof text, "G %-6.6s %-6.6s %s (%ld) %ld %-3d %-5ld\n", r.address, login(),
                  timestr(r.time, FMT_DATE), long(r.time), long(r.version), int(r.hops), long(r.quality));
    routelog(key, text);
    if (fwdtask().softtype != SOFT_DP) fpara()->wprouting = 1;
    if (std::strcmp(key, boxparams.boxcall) == 0) return;
    routelog(key, "R ");
    wp_rline(r);
}

// One line of a routing-protocol message; false ends the reading.
bool routing_line(const char* line, int32_t now) {
    wprec_t r;
    wperase_t e;
    switch (line[WP_KIND_AT]) {
    case 'V': {
        long v = wp_parse_v(line);
        return v > 0 && v <= WP_VERSION;
    }
    case 'B':
        if (wp_parse_b(line, r)) mailbox_record(r);
        break;
    case 'M':
        if (wp_parse_m(line, now, r)) {
            copyfield(r.deliverer, login());
            home_mailbox(r);
        }
        break;
    case 'E':
        if (wp_parse_e(line, e))
            remerase(e.distribution, e.noticebid, e.box, e.erasedbid, login(), e.user, e.hops, e.reason);
        break;
    case 'R':
        if (wp_parse_r(line, now, r)) routing_record(r);
        break;
    default: break;
    }
    return true;
}

// Whether a white-pages message may speak for every call: one from a
// forward partner, the mailbox's own import, or the sysop. A user's message
// speaks only for the user's own call, or any user could send another's
// personal mail to a mailbox of their choice.
bool speaks_for_all(const taskstate_t& ts) {
    return ts.fwdmode == 1 || ts.sysop || std::strcmp(ts.uplink, "Import") == 0;
}

void plain_line(const char* line, int32_t now, const char* only_call) {
    wprec_t r;
    if (!wp_parse_on(line, now, r)) return;
    if (only_call && strcasecmp(r.call, only_call) != 0) return;
    copyfield(r.origin, "WP");
    copyfield(r.deliverer, login());
    r.hops = 1;
    copyfield(r.bid, bid_new());
    r.time -= WP_ON_AGE;
    home_mailbox(r);
}

// Reads one line of at most WP_READMAX characters; an overlong line is
// passed over with its rest. False at the end of the file.
bool read_line(FILE* f, char (&line)[WP_READMAX + 2], bool& whole) {
    if (!std::fgets(line, sizeof line, f)) return false;
    whole = std::strchr(line, '\n') != nullptr || std::feof(f);
    if (!whole)
        for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) {}
    rm_crlf(line);
    return true;
}

}  // namespace

int scan_wp() {
    lastfunc("scan_wp");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    const wpkind kind = kind_of(*ts);
    if (kind == wpkind::NONE) return 0;
    markerased(ERASE_SERVICE, 0, 0);
    char path[sizeof ts->mailpath];
    copyfield(path, ts->mailpath);
    trace(T_REPORT, "scan_wp", "scan %s", path);
    FILE* f = s_fopen(path, "srt");
    if (!f) return 0;
    const int32_t now = utcnow();
    const char* only_call = speaks_for_all(*ts) ? nullptr : ts->logincall;
    char line[WP_READMAX + 2];
    bool whole = true;
    for (int n = 0; read_line(f, line, whole); n++) {
        waitfor(WF_YIELD);
        if (n < WP_SKIPLINES || !whole || std::strlen(line) < 6 || line[2] != ' ') continue;
        if (kind == wpkind::PLAIN) plain_line(line, now, only_call);
        else if (!routing_line(line, now)) break;
    }
    s_fclose(f);
    return 1;
}

int remerase(const char* distribution, const char* noticebid, const char* box, const char* erasedbid,
             const char* deliverer, const char* user, int hops, const char* reason) {
    lastfunc("remerase");
    if (!erasedbid || !erasedbid[0] || !curstate()) return 0;
    const char* notice = noticebid ? noticebid : "";
    if (notice[0] && !bid_known(notice) && !received_elsewhere(notice)) {
        bidrein(notice, BID_REMERASE);
        char line[WP_LINEMAX + 1];
        std::snprintf(line, sizeof line, "E @ %s < %s $%s %s", or_missing(distribution), or_missing(box), notice,
                      erasedbid);
        add_emfile(line, deliverer, QK_MESSAGE, 'E', EM_PSEUDO);
        wp_eline(or_missing(distribution), or_missing(box), notice, erasedbid, or_missing(user), hops,
                 reason ? reason : "");
    }
    const char* file = bid_known(erasedbid);
    char entry[BID_FILELEN + 1] = "";
    if (file) copyfield(entry, file);
    if (!entry[0] || !std::strchr(entry, '/') || std::strcmp(entry, BID_REMERASE) == 0) {
        trace(T_REPORT, "remerase", "not found %s", erasedbid);
        return 0;
    }
    KeepMailFields keep;
    if (!keep.ok() || !setfullpath(entry) || !parse_headerline()) {
        trace(T_REPORT, "remerase", "not found %s", erasedbid);
        return 0;
    }
    trace(T_REPORT, "remerase", "%s ($%s)", curstate()->mailpath, erasedbid);
    return markerased(ERASE_REMOTE, 0, 0);
}

}  // namespace tarn
