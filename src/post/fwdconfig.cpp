// The forward configuration fwd.trn.
//
// A line that begins with a non-blank names a partner: call, hour schedule
// and connect path. Lines that begin with a blank list destinations and
// options of the partner above them. Every destination name is kept once in
// a blank-separated list with a mask word of the partners that serve it, so
// routing scans one short string.
//
// A faulty line is reported (trace and, for a user, one line) and skipped;
// the destination lines of a rejected partner line are skipped with it, so
// they never land on the partner before. Full tables end the load as before.
#include "post/fwdconfig.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

fwdtables_t fwdtab;

namespace {

constexpr int TEXT_HEADING = 58;
constexpr int TEXT_CANTOPEN = 172;
constexpr int TEXT_DESTFULL = 186;
constexpr int TEXT_PARTNERSFULL = 187;
constexpr int DESTLINE_WIDTH = 78;
constexpr int DEST_COLUMNS = 4;
constexpr int DESTPARTNER_COLUMNS = 8;
constexpr int TRACE_PREFIXMAX = 80;
constexpr int TIME_FORMAT_TRACE = 11;
constexpr const char* DUMMY = "DUMMY";

const char* const sample_lines[] = {
    ";sample fwd file",
    ";",
    ";n0bbs - n0bbs-8 n0call-2",
    ";     n0bbs  $wp",
    ";",
};

// ---------------------------------------------------------------------------
// Output

void put(const listsink_t* out, const char* text) {
    if (out && out->put) out->put(text);
}

void putfmt(const listsink_t* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void putfmt(const listsink_t* out, const char* format, ...) {
    if (!out || !out->put) return;
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    out->put(buf);
}


// A language text to the trace log (level 2) and to the user.
void report_text(const listsink_t* user, int n) {
    const char* text = ms(n);
    char line[200];
    std::snprintf(line, sizeof line, "%s", text);
    rm_crlf(line);
    trace(T_SERIOUS, "initfwdlist", "%s", line);
    put(user, text);
}

// ---------------------------------------------------------------------------
// Tables

bool allocate_tables() {
    if (!fwdtab.destmask) fwdtab.destmask = static_cast<uint32_t*>(t_malloc(FWD_MAXDEST * sizeof(uint32_t), "*fid"));
    if (!fwdtab.destmask) {
        trace(T_ABORT, "initfwdlist", "no dest_idx");
        return false;
    }
    if (!fwdtab.partners)
        fwdtab.partners = static_cast<fwdpartner_t*>(t_malloc(FWD_MAXPARTNERS * sizeof(fwdpartner_t), "*fwd"));
    if (!fwdtab.partners) {
        trace(T_ABORT, "initfwdlist", "no fp");
        return false;
    }
    if (!fwdtab.destlist) fwdtab.destlist = static_cast<char*>(t_malloc(FWD_DESTLISTSIZE, "*fds"));
    if (!fwdtab.destlist) {
        trace(T_ABORT, "initfwdlist", "no boxdest");
        return false;
    }
    std::memset(fwdtab.partners, 0, FWD_MAXPARTNERS * sizeof(fwdpartner_t));
    std::memset(fwdtab.destlist, 0, FWD_DESTLISTSIZE);
    std::memset(fwdtab.destmask, 0, FWD_MAXDEST * sizeof(uint32_t));
    fwdtab.partnercount = fwdtab.destcount = fwdtab.destlen = 0;
    return true;
}

// Index of a destination name (case-insensitive, whole names), or -1.
int dest_find(const char* name) {
    size_t len = std::strlen(name);
    const char* p = fwdtab.destlist;
    for (int i = 0; i < fwdtab.destcount; i++) {
        const char* end = std::strchr(p, ' ');
        if (!end) break;
        if (size_t(end - p) == len && strncasecmp(p, name, len) == 0) return i;
        p = end + 1;
    }
    return -1;
}

// Adds partner p to destination name. False when the table is full.
bool dest_add(const char* name, int p) {
    int i = dest_find(name);
    if (i >= 0) {
        fwdtab.destmask[i] |= 1u << p;
        return true;
    }
    int len = int(std::strlen(name));
    if (fwdtab.destcount >= FWD_MAXDEST - 1 || fwdtab.destlen + len + 1 >= FWD_DESTLISTSIZE) return false;
    std::memcpy(fwdtab.destlist + fwdtab.destlen, name, size_t(len));
    fwdtab.destlen += len;
    fwdtab.destlist[fwdtab.destlen++] = ' ';
    fwdtab.destlist[fwdtab.destlen] = 0;
    fwdtab.destmask[fwdtab.destcount++] = 1u << p;
    return true;
}

// Calls the handler with each destination name (not terminated; its
// length given) and its index; stops when the handler returns false.
template <typename F>
void for_each_dest(F handler) {
    const char* p = fwdtab.destlist;
    for (int i = 0; p && i < fwdtab.destcount; i++) {
        const char* end = std::strchr(p, ' ');
        if (!end) break;
        char name[FWD_DESTWORDMAX + 1];
        std::snprintf(name, sizeof name, "%.*s", int(end - p), p);
        if (!handler(name, i)) return;
        p = end + 1;
    }
}

// ---------------------------------------------------------------------------
// Connect paths

bool hostchar(char c) { return ascii_isalnum(c) || c == '.' || c == '-' || c == '_'; }

// Splits "HOST:PORT" (host may be "[v6]"); false when it is no such form.
bool split_hostport(const char* seg, size_t len, char* host, size_t hostsize, uint16_t* port) {
    const char* colon = nullptr;
    const char* hostbegin = seg;
    size_t hostlen = 0;
    if (len > 0 && seg[0] == '[') {
        const char* close = static_cast<const char*>(std::memchr(seg, ']', len));
        if (!close || size_t(close - seg) + 1 >= len || close[1] != ':') return false;
        for (const char* q = seg + 1; q < close; q++)
            if (!(std::isxdigit((unsigned char)*q) || *q == ':' || *q == '.')) return false;
        hostbegin = seg + 1;
        hostlen = size_t(close - seg - 1);
        colon = close + 1;
    } else {
        colon = static_cast<const char*>(std::memchr(seg, ':', len));
        if (!colon) return false;
        hostlen = size_t(colon - seg);
        for (size_t i = 0; i < hostlen; i++)
            if (!hostchar(seg[i])) return false;
    }
    if (hostlen == 0 || hostlen >= hostsize) return false;
    const char* digits = colon + 1;
    size_t ndigits = len - size_t(digits - seg);
    if (ndigits == 0 || ndigits > 5) return false;
    long value = 0;
    for (size_t i = 0; i < ndigits; i++) {
        if (!ascii_isdigit(digits[i])) return false;
        value = value * 10 + (digits[i] - '0');
    }
    if (value < 1 || value > 65535) return false;
    std::memcpy(host, hostbegin, hostlen);
    host[hostlen] = 0;
    if (port) *port = uint16_t(value);
    return true;
}

// The first segment of a path: up to '/', without surrounding blanks.
void first_segment(const char* path, const char** begin, size_t* len) {
    while (*path == ' ') path++;
    const char* end = path;
    while (*end && *end != '/') end++;
    const char* last = end;
    while (last > path && last[-1] == ' ') last--;
    *begin = path;
    *len = size_t(last - path);
}

// ---------------------------------------------------------------------------
// Loading

struct loadstate_t {
    const listsink_t* user;
    int lineno = 0;
    int partner = -1;          // partner of the destination lines, -1 = none
    bool skipping = false;     // destination lines of a rejected partner line
    bool stop = false;
};

void line_error(loadstate_t& st) {
    // The PC beeped here; a server has no speaker.
    trace(T_SERIOUS, "initfwdlist", "line %d error", st.lineno);
    putfmt(st.user, "%s: line %d error.\n", "initfwdlist", st.lineno);
}

// Reads one line of at most FWD_LINEMAX characters into buf (CR LF
// removed). The rest of a longer line is passed over and *toolong set.
bool read_line(FILE* f, char* buf, int size, bool* toolong) {
    *toolong = false;
    if (!std::fgets(buf, size, f)) return false;
    size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] != '\n' && !std::feof(f)) {
        *toolong = true;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {}
    }
    rm_crlf(buf);
    return true;
}

// Parses a partner line into entry; false for a line error.
bool parse_partner(char* line, char* original, fwdpartner_t& entry) {
    int offs[SPLIT_MAXWORDS];
    int words = splitwords(line, offs);
    splitwords(original, offs);   // same positions: only the case differs
    if (words < 1) return false;
    const char* call = line + offs[0];
    char c[8];
    if (std::strlen(call) > 6) return false;
    std::strcpy(c, call);
    if (std::strcmp(c, DUMMY) != 0 && !callok(c)) return false;
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.call, c);
    if (words > 1) {
        const char* w = line + offs[1];
        if (std::strlen(w) == 24) std::strcpy(entry.schedule, w);
        else if (w[0] == '-') std::strcpy(entry.schedule, FWD_DEFSCHEDULE);
        else return false;
    }
    // A TCP path keeps the case of what it sends (a password is case-sensitive)
    // and takes long host names and answers.
    bool tcp = words > 2 && fwdpath_is_tcp(line + offs[2]);
    size_t len = 0;
    for (int i = 2; i < words; i++) {
        const char* w = tcp ? original + offs[i] : line + offs[i];
        size_t wl = std::strlen(w);
        if ((!tcp && wl > size_t(FWD_PATHWORDMAX)) || len + wl + 1 >= size_t(FWD_PATHSIZE)) return false;
        std::memcpy(entry.path + len, w, wl);
        len += wl;
        entry.path[len++] = ' ';
    }
    entry.path[len] = 0;
    if (entry.path[0]) {
        entry.linkok = 1;
        entry.ssid = uint8_t(boxparams.fwdssid);
    }
    return true;
}

void partner_line(loadstate_t& st, char* line, char* original) {
    st.partner = -1;
    st.skipping = false;
    if (fwdtab.partnercount >= FWD_MAXPARTNERS) {
        report_text(st.user, TEXT_PARTNERSFULL);
        st.stop = true;
        return;
    }
    fwdpartner_t entry;
    if (!parse_partner(line, original, entry)) {
        line_error(st);
        st.skipping = true;
        return;
    }
    int p = fwdtab.partnercount;
    bool named = std::strcmp(entry.call, boxparams.boxcall) != 0 && std::strcmp(entry.call, DUMMY) != 0;
    if (named && !dest_add(entry.call, p)) {
        report_text(st.user, TEXT_DESTFULL);
        st.stop = true;
        return;
    }
    fwdtab.partners[p] = entry;
    fwdtab.partnercount++;
    st.partner = p;
}

void destination_line(loadstate_t& st, char* line) {
    if (st.skipping) return;
    if (st.partner < 0) {
        line_error(st);
        return;
    }
    int offs[SPLIT_MAXWORDS];
    int words = splitwords(line, offs);
    for (int i = 0; i < words; i++) {
        char word[FWD_DESTWORDMAX + 1];
        std::snprintf(word, sizeof word, "%s", line + offs[i]);
        strip_hadr(word);
        if (!word[0] || scanforwardoption(word, st.partner)) continue;
        if (!dest_add(word, st.partner)) {
            report_text(st.user, TEXT_DESTFULL);
            return;
        }
    }
}

void write_sample(const listsink_t* user) {
    FILE* f = s_fopen(FWD_FILE, "swt");
    if (!f) {
        trace(T_SERIOUS, "initfwdlist", "open %s", FWD_FILE);
        putfmt(user, ms(TEXT_CANTOPEN), FWD_FILE);
        return;
    }
    for (const char* line : sample_lines) std::fprintf(f, "%s\n", line);
    s_fclose(f);
    trace(T_LOG, "initfwdlist", "sample %s generated", FWD_FILE);
}

// The current local hour 0..23.
int local_hour() {
    struct tm t;
    if (!secs_to_tm(int64_t(utcnow()) + localoffset(), &t)) return 0;
    return t.tm_hour;
}

// Whether a schedule letter allows a kind of forwarding.
bool hour_allows(char letter, int kind) {
    switch (kind) {
    case FWDKIND_NOMAIL: return letter == 'P';
    case FWDKIND_PERSONAL: return letter == 'A' || letter == 'P' || letter == 'U';
    default: return letter == 'A' || letter == 'P';
    }
}

// Forgets a table pointer, freeing what is still allocated.
template <typename T>
void forget(T*& p) {
    if (!p) return;
    bool known = false;
    for (const auto& e : memblocks) known |= e.ptr == p;
    if (known) t_free(p);
    else std::free(p);   // the task-memory table was reset under it
    p = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

void initfwdlist(const listsink_t* user) {
    lastfunc("initfwdlist");
    if (!allocate_tables()) return;
    FILE* f = s_fopen(FWD_FILE, "srt");
    if (!f) {
        write_sample(user);
        return;
    }
    loadstate_t st;
    st.user = user;
    char line[FWD_LINEMAX + 2];
    bool toolong = false;
    while (!st.stop && read_line(f, line, sizeof line, &toolong)) {
        st.lineno++;
        char* semi = std::strchr(line, ';');
        if (semi) *semi = 0;   // what a long line loses behind ';' is comment
        subst(line, '\t', ' ');
        if (std::strlen(line) <= 2) continue;
        if (toolong && !semi) {
            line_error(st);
            if (line[0] != ' ') {
                st.partner = -1;
                st.skipping = true;
            }
            continue;
        }
        char original[sizeof line];
        std::memcpy(original, line, sizeof line);
        bool destination = line[0] == ' ';
        ascii_upcase(line);
        if (destination) destination_line(st, line);
        else partner_line(st, line, original);
    }
    s_fclose(f);
    if (fwdtab.partnercount < FWD_MAXPARTNERS) std::memset(&fwdtab.partners[fwdtab.partnercount], 0, sizeof(fwdpartner_t));
    trace(T_REPORT, "initfwdlist", "%d partners, %d destinations", fwdtab.partnercount, fwdtab.destcount);
    putfmt(user, "%s: %d partners, %d destinations.\n", "initfwdlist", fwdtab.partnercount, fwdtab.destcount);
}

int fwd_index(const char* call) {
    if (!call || !fwdtab.partners || std::strcmp(call, DUMMY) == 0) return -1;
    for (int i = 0; i < fwdtab.partnercount && fwdtab.partners[i].call[0]; i++)
        if (std::strcmp(fwdtab.partners[i].call, call) == 0) return i;
    return -1;
}

fwdpartner_t* fpara() {
    lastfunc("fpara");
    static fwdpartner_t none;
    taskstate_t* ts = curstate();
    const char* call = ts ? ts->logincall : "";
    int i = fwd_index(call);
    if (i >= 0) return &fwdtab.partners[i];
    if (!ts || ts->fwdmode == 0) return fwdtab.partners ? &fwdtab.partners[0] : &none;
    if (ts->fwdmode == 1) trace(T_FATAL, "fpara", "%s unknown fwd params", call);
    // The task's private entry, found again by its tag and owner.
    fwdpartner_t* own = nullptr;
    for (const auto& e : memblocks)
        if (e.ptr && e.owner == uint8_t(t_id()) && std::strcmp(e.name, "fwdp") == 0) own = static_cast<fwdpartner_t*>(e.ptr);
    if (!own) own = static_cast<fwdpartner_t*>(t_malloc(sizeof(fwdpartner_t), "fwdp"));
    if (!own) return &none;
    if (std::strcmp(own->call, call) != 0 || !own->schedule[0]) {
        std::memset(own, 0, sizeof *own);
        std::snprintf(own->call, sizeof own->call, "%s", call);
        const char* ufwd = user_ufwd(call);
        if (ufwd[0] != 1) std::snprintf(own->path, sizeof own->path, "%s", ufwd);
        std::strcpy(own->schedule, FWD_ANYSCHEDULE);
        own->linkok = 1;
        own->ssid = uint8_t(boxparams.fwdssid);
    }
    return own;
}

int isforwardtime(const char* call, int kind) {
    lastfunc("isforwardtime");
    if (!call || !fwdtab.partners) return 0;
    for (int i = 0; i < fwdtab.partnercount && fwdtab.partners[i].call[0]; i++) {
        const fwdpartner_t& p = fwdtab.partners[i];
        if (strcasecmp(p.call, call) != 0) continue;
        int hour = local_hour();
        if (std::strlen(p.schedule) <= size_t(hour) || !hour_allows(p.schedule[hour], kind)) return 0;
        return p.linkok ? 2 : 1;
    }
    return 0;
}

void strip_hadr(char* word) {
    const char* own = boxparams.boxadress;
    int i = int(std::strlen(word)) - 1;
    int j = int(std::strlen(own)) - 1;
    while (i >= 0 && j >= 0 && word[i] == own[j]) {
        i--;
        j--;
    }
    if (i < 0) i = 0;
    while (word[i] && word[i] != '.') i++;
    word[i] = 0;
}

int scanforwardoption(const char* word, int p) {
    if (word[0] != '-' || !ascii_isalpha(word[1]) || p < 0 || p >= FWD_MAXPARTNERS || !fwdtab.partners) return 0;
    char letter = ascii_toupper(word[1]);
    fwdtab.partners[p].options |= 1u << (letter - 'A');
    if (letter == 'B') fwdtab.partners[p].bsize = std::atoi(word + 2);
    return 1;
}

bool fwdpath_is_tcp(const char* path) {
    const char* seg;
    size_t len;
    first_segment(path, &seg, &len);
    char host[FWD_PATHSIZE];
    return split_hostport(seg, len, host, sizeof host, nullptr);
}

bool fwdpath_parse(const char* path, fwdpath_t& out) {
    out = fwdpath_t{};
    const char* seg;
    size_t len;
    first_segment(path, &seg, &len);
    if (len == 0 || len >= sizeof out.target) return false;
    if (split_hostport(seg, len, out.host, sizeof out.host, &out.port)) out.kind = fwdpath_t::TCP;
    else {
        out.kind = fwdpath_t::RADIO;
        std::memcpy(out.target, seg, len);
        out.target[len] = 0;
    }
    const char* p = std::strchr(seg, '/');
    while (p) {
        p++;
        const char* end = std::strchr(p, '/');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        while (n > 0 && p[0] == ' ') p++, n--;
        while (n > 0 && p[n - 1] == ' ') n--;
        if (n > 0) {
            if (out.segments >= FWDPATH_MAXSEGMENTS || n >= sizeof out.segment[0]) return false;
            std::memcpy(out.segment[out.segments], p, n);
            out.segment[out.segments][n] = 0;
            out.segments++;
        }
        p = end;
    }
    return true;
}

void printfwdlist(const char* text, const listsink_t& out) {
    lastfunc("printfwdlist");
    put(&out, ms(TEXT_HEADING));
    if (!fwdtab.partners) return;
    bool any = false;
    for (int p = 0; p < fwdtab.partnercount && fwdtab.partners[p].call[0]; p++) {
        if (sink_interrupted(out)) break;
        const fwdpartner_t& e = fwdtab.partners[p];
        if (text && text[0] && !stristr(e.call, text)) continue;
        any = true;
        char path[FWD_PATHSIZE + 8];
        std::snprintf(path, sizeof path, "%s", e.path);
        if (fwdpath_is_tcp(e.path)) {
            // The login answers hold the partner's password: never show them.
            if (char* slash = std::strchr(path, '/')) std::strcpy(slash, "/=*** ");
        }
        putfmt(&out, "\n; BBS  012345678901234567890123 Path\n%-6s %s %s", e.call, e.schedule, path);
        if (e.options) {
            put(&out, "\n");
            for (int b = 0; b < 26; b++) {
                if (!(e.options & (1u << b))) continue;
                if (b == 'B' - 'A') putfmt(&out, " -B%ld", long(e.bsize));
                else putfmt(&out, " -%c", 'A' + b);
            }
        }
        int col = -1;   // the first destination starts a new line
        for_each_dest([&](const char* name, int i) {
            if (!(fwdtab.destmask[i] & (1u << p))) return true;
            int len = int(std::strlen(name)) + 1;
            if (col < 0 || col + len > DESTLINE_WIDTH) {
                put(&out, "\n");
                col = 0;
            }
            putfmt(&out, " %s", name);
            col += len;
            return true;
        });
    }
    if (any) put(&out, "\n");
}

void dirfwdlist(const char* text, const listsink_t& out) {
    lastfunc("dirfwdlist");
    put(&out, ms(TEXT_HEADING));
    if (!fwdtab.destlist) return;
    if (!text || !text[0]) {
        int n = 0;
        for_each_dest([&](const char* name, int i) {
            if (!fwdtab.destmask[i]) return true;
            if (n > 0) put(&out, n % DEST_COLUMNS == 0 ? "\n" : " ");
            putfmt(&out, "%-19s", name);
            n++;
            return !sink_interrupted(out);
        });
        if (n > 0) put(&out, "\n");
        return;
    }
    bool all = std::strcmp(text, "+") == 0;
    bool any = false;
    for_each_dest([&](const char* name, int i) {
        if (!all && !stristr(name, text)) return true;
        any = true;
        putfmt(&out, "\n%19s : ", name);
        int n = 0;
        for (int p = 0; p < fwdtab.partnercount; p++) {
            if (!(fwdtab.destmask[i] & (1u << p))) continue;
            if (n > 0 && n % DESTPARTNER_COLUMNS == 0) putfmt(&out, "\n%23s", "");
            putfmt(&out, "%-6s ", fwdtab.partners[p].call);
            n++;
        }
        return !sink_interrupted(out);
    });
    if (any) put(&out, "\n");
}

void fwd_trace(const char* prefix, const char* text, char direction) {
    if (boxparams.fwdtrace == 0) return;
    const taskstate_t* ts = curstate();
    if (!ts) return;
    char call[8];
    std::snprintf(call, sizeof call, "%s", ts->logincall);
    // The call names the file: only a valid call may.
    if (!callok(call)) return;
    if (boxparams.fwdtrace == 2) {
        int i = fwd_index(call);
        if (i < 0 || !(fwdtab.partners[i].options & (1u << ('T' - 'A')))) return;
    }
    char entry[400];
    int n = std::snprintf(entry, sizeof entry, "%2d%c %-.*s", t_id(), direction, TRACE_PREFIXMAX, prefix ? prefix : "");
    if (n > 0 && size_t(n) < sizeof entry) std::snprintf(entry + n, sizeof entry - size_t(n), "%s", text ? text : "");
    if (char* z = std::strchr(entry, 26)) *z = 0;
    char name[32];
    std::snprintf(name, sizeof name, "trace/t_%s.trn", call);
    ascii_lowcase(name);
    FILE* f = s_fopen(name, "sab");
    if (!f) return;
    std::fprintf(f, "%s %s\r\n", timestr(utcnow(), TIME_FORMAT_TRACE), entry);
    s_fclose(f);
}

void fwdconfig_reset() {
    forget(fwdtab.partners);
    forget(fwdtab.destlist);
    forget(fwdtab.destmask);
    fwdtab = fwdtables_t{};
}

}  // namespace tarn
