// The header-line grammar. One item walk reads a line into a plain record
// of what it found (walk_header); mbsend_parse applies that record to the
// task's mail fields by the rules of its mode, and header_layout takes only
// the positions of the groups that writelines and writemailflags patch.
#include "store/mailheader.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "util/callsign.h"
#include "util/encodings.h"
#include "util/textscan.h"

namespace tarn {

mailheader_hooks_t mailheader_hooks;

namespace {

constexpr int LIFETIME_EFF_WORD = 3;
constexpr int SIZES_ADVANCE = 6;     // '%', 2 line characters, 3 size characters
constexpr int BINSTART_ADVANCE = 4;  // '=', 3 characters
constexpr int FLAGS_ADVANCE = 17;    // '|' and 16 flags

// Everything one walk over a header line found.
struct parsed_t {
    char dest[HDR_DEST_MAX + 1] = "";
    char sender[HDR_CALL_MAX + 1] = "";
    char rxfrom[HDR_CALL_MAX + 1] = "";
    char atbbs[HDR_ATBBS_MAX + 1] = "";
    char bid[HDR_BID_MAX + 1] = "";
    char subject[HDR_SUBJECT_MAX + 1] = "";
    char flags[FLAGS_PATCHED] = {};
    int nflags = 0;
    int lifetime = 0, lifetime_eff = 0;
    uint16_t lines = 0;
    uint32_t bytes = 0, binstart = 0;
    bool have_sender = false, have_rxfrom = false, have_atbbs = false, have_bid = false, have_subject = false;
    bool have_lifetime = false, have_eff = false, have_sizes = false, have_binstart = false;
    header_layout_t layout;
};

// The number at the start of a word; 0 when it does not begin with a digit.
long word_number(const char* word) {
    if (!ascii_isdigit((unsigned char)word[0])) return 0;
    return std::strtol(word, nullptr, 10);
}

// Moves p on by n characters, but never past the end of the string.
const char* advance(const char* p, int n) {
    while (n-- > 0 && *p) p++;
    return p;
}

// One walk over a header line: where it is, and what it found so far.
struct walk_t {
    const char* line;
    const char* p;
    int mode;
    int fwdmode;
    parsed_t& h;
    int offset() const { return int(p - line); }
};

// A call, address or BID ends at a blank or an '@', also when it came in
// quotes: the header line is written without quotes and must read back the
// same.
void cut_word(char* word) { word[std::strcspn(word, " @")] = 0; }

// An upper-cased word of at most max characters after the marker.
template <size_t N>
void take_word(walk_t& w, char (&field)[N], bool& have) {
    w.p = nextword(w.p + 1, field, int(N - 1));
    cut_word(field);
    ascii_upcase(field);
    have = true;
}

bool take_bid(walk_t& w) {
    w.h.layout.bid = w.offset();
    take_word(w, w.h.bid, w.h.have_bid);
    return true;
}

bool take_sender(walk_t& w) {
    take_word(w, w.h.sender, w.h.have_sender);
    return true;
}

bool take_rxfrom(walk_t& w) {
    take_word(w, w.h.rxfrom, w.h.have_rxfrom);
    return true;
}

bool take_blank(walk_t& w) {
    w.p++;
    return true;
}

// The @ address as the grammar keeps it: upper case, cut at its first '-'
// (the SSID) unless it names this mailbox.
bool take_atbbs(walk_t& w) {
    parsed_t& h = w.h;
    const char* p = w.p;
    h.layout.atbbs = w.offset();
    h.have_atbbs = true;
    h.atbbs[0] = 0;
    if (p[1] == ' ' && p[2] == ' ' && p[3] == ' ') {   // "@" and blanks: no address
        w.p++;
        return true;
    }
    w.p = nextword(p + 1, h.atbbs, HDR_ATBBS_MAX);
    cut_word(h.atbbs);
    ascii_upcase(h.atbbs);
    if (!boxparams.boxcall[0] || !std::strstr(h.atbbs, boxparams.boxcall)) subst1(h.atbbs, '-', 0);
    return true;
}

// "#" followed by a digit or a blank; anything else there begins the title.
bool take_lifetimes(walk_t& w) {
    if (!ascii_isdigit((unsigned char)w.p[1]) && w.p[1] != ' ') return false;
    parsed_t& h = w.h;
    char word[HDR_LIFETIME_WORD + 1];
    h.layout.lifetimes = w.offset();
    w.p = nextword(w.p + 1, word, HDR_LIFETIME_WORD);
    long value = word_number(word);
    h.lifetime = (value < 0 || value > HDR_LIFETIME_MAX) ? 0 : int(value);
    h.have_lifetime = true;
    if (w.mode != PARSE_FILE) return true;
    h.have_eff = true;
    // A line of ours always carries the kept lifetime as a second number;
    // anything else in that place is left for the next item.
    if (ascii_isdigit((unsigned char)*w.p)) {
        w.p = nextword(w.p, word, LIFETIME_EFF_WORD);
        h.lifetime_eff = int(word_number(word));
    } else {
        h.lifetime_eff = h.lifetime;
    }
    return true;
}

bool take_sizes(walk_t& w) {
    parsed_t& h = w.h;
    h.layout.sizes = w.offset();
    h.have_sizes = true;
    size_t avail = strnlen(w.p, SIZES_ADVANCE);
    h.lines = uint16_t(avail > 1 ? ascdez(w.p + 1, 2) : 0);
    h.bytes = avail > 3 ? unpacksize(ascdez(w.p + 3, 3)) : 0;
    w.p = advance(w.p, SIZES_ADVANCE);
    return true;
}

bool take_binstart(walk_t& w) {
    parsed_t& h = w.h;
    h.layout.binstart = w.offset();
    h.have_binstart = true;
    h.binstart = w.p[1] ? ascdez(w.p + 1, 3) : 0;
    w.p = advance(w.p, BINSTART_ADVANCE);
    return true;
}

// The flags Type .. Erase; a forward partner's proposal cannot set them.
bool take_flags(walk_t& w) {
    parsed_t& h = w.h;
    h.layout.flags = w.offset();
    if (w.fwdmode == 0 || w.mode == PARSE_FILE) {
        h.nflags = 0;
        for (int i = 0; i < FLAGS_PATCHED && w.p[1 + i]; i++) {
            char c = w.p[1 + i];
            // The flag field stays printable: blanks and control bytes read as unset.
            h.flags[h.nflags++] = (unsigned char)c < '!' ? FLAG_UNSET : c;
        }
    }
    w.p = advance(w.p, FLAGS_ADVANCE);
    return true;
}

// The items of the grammar by their first character. An item marked
// file_only exists only in line 1 of a message file; elsewhere, like any
// character without an item, it begins the title.
struct item_t {
    char marker;
    bool file_only;
    bool (*take)(walk_t& w);   // false: no item after all
};
const item_t items[] = {
    {'#', false, &take_lifetimes}, {'$', false, &take_bid},   {'%', true, &take_sizes},
    {'=', true, &take_binstart},   {'~', true, &take_rxfrom}, {'<', false, &take_sender},
    {'@', false, &take_atbbs},     {' ', false, &take_blank}, {'|', false, &take_flags},
};

bool take_item(walk_t& w) {
    for (const item_t& item : items)
        if (item.marker == *w.p && (!item.file_only || w.mode == PARSE_FILE)) return item.take(w);
    return false;
}

void walk_header(const char* line, int mode, int fwdmode, parsed_t& h) {
    walk_t w{line, nextword(line, h.dest, HDR_DEST_MAX), mode, fwdmode, h};
    ascii_upcase(h.dest);
    subst(h.dest, '/', '_');
    subst(h.dest, '\\', '_');
    while (*w.p) {
        if (take_item(w)) continue;
        if (mode != PARSE_ADDRESS) {
            std::snprintf(h.subject, sizeof h.subject, "%s", w.p);
            h.have_subject = true;
        }
        break;
    }
}

template <size_t N>
void set_text(char (&field)[N], const char* value) {
    std::snprintf(field, N, "%s", value);
}

void clear_fields(taskstate_t& ts) {
    ts.subject[0] = ts.dest[0] = ts.sender[0] = ts.atbbs[0] = ts.bid[0] = ts.rxfrom[0] = 0;
    ts.bytes = ts.binstart = 0;
    ts.lines = 0;
    ts.lifetime = 0;
}

void apply(taskstate_t& ts, const parsed_t& h, int mode) {
    if (mode != PARSE_ADDRESS) clear_fields(ts);
    if (mode != PARSE_SEND) {
        ts.mailflags[FLAG_TYPE] = TYPE_UNKNOWN;
        for (int i = FLAG_HOLD; i <= FLAG_ERASE; i++) ts.mailflags[i] = FLAG_UNSET;
    }
    for (int i = FLAGS_PATCHED; i < FLAGS_LEN; i++) ts.mailflags[i] = FLAG_UNSET;

    set_text(ts.dest, h.dest);
    set_text(ts.storedest, h.dest);
    ts.usermail = uint8_t(callok(ts.storedest));

    if (h.have_lifetime) ts.lifetime = int16_t(h.lifetime);
    if (h.have_eff) ts.lifetime_eff = int16_t(h.lifetime_eff);
    if (h.have_bid) set_text(ts.bid, h.bid);
    if (h.have_sizes) {
        ts.lines = h.lines;
        ts.bytes = h.bytes;
    }
    if (h.have_binstart) ts.binstart = h.binstart;
    if (h.have_rxfrom) set_text(ts.rxfrom, h.rxfrom);
    if (h.have_sender) set_text(ts.sender, h.sender);
    if (h.have_atbbs) set_text(ts.atbbs, h.atbbs);
    for (int i = 0; i < h.nflags; i++) ts.mailflags[i] = h.flags[i];
    if (h.have_subject) set_text(ts.subject, h.subject);
}

// Completes a SEND line from the login: sender, bulletin ID, neighbour.
void complete_send(taskstate_t& ts) {
    if (!ts.sender[0] && ts.fwdmode == 0) set_text(ts.sender, ts.logincall);
    if (!ts.bid[0]) {
        if (ts.fwdmode == 0 || ts.usermail) {
            const char* fresh = mailheader_hooks.bid_new ? mailheader_hooks.bid_new() : nullptr;
            if (fresh) set_text(ts.bid, fresh);
        } else {
            set_text(ts.bid, HDR_NOBID);
        }
    }
    if (ts.fwdmode == 1) set_text(ts.rxfrom, ts.logincall);
}

int clamp_lifetime(int value) { return value < 0 ? 0 : value > HDR_LIFETIME_MAX ? HDR_LIFETIME_MAX : value; }

}  // namespace

char mbsend_parse(const char* line, int mode) {
    lastfunc("mbsend_parse");
    taskstate_t* ts = curstate();
    if (!ts || !line) return 0;
    parsed_t h;
    walk_header(line, mode, ts->fwdmode, h);
    apply(*ts, h, mode);
    if (ts->mailflags[FLAG_TYPE] == TYPE_UNKNOWN) ts->mailflags[FLAG_TYPE] = desttype(ts->dest);
    if (mode == PARSE_SEND) complete_send(*ts);
    return ts->dest[0];
}

header_layout_t header_layout(const char* line) {
    parsed_t h;
    walk_header(line, PARSE_FILE, 0, h);
    return h.layout;
}

int headerline_make(char* buffer, int size, bool known) {
    const taskstate_t* ts = curstate();
    if (!ts || size <= 0) return -1;
    char piece[96];
    std::string line;
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(piece, sizeof piece, fmt, args...);
        line += piece;
    };
    add("%s < %s ", ts->dest, ts->sender);
    if (ts->rxfrom[0]) add("~%s ", ts->rxfrom);
    add("@%-39s ", ts->atbbs);
    if (ts->bid[0]) add("$%-12s ", ts->bid);
    add("#%3.3d %3.3d ", clamp_lifetime(ts->lifetime), clamp_lifetime(ts->lifetime_eff));
    if (known) {
        add("%%%s", lines_field(ts->lines));
        add("%s ", dezasc(int32_t(packsize(ts->bytes)), 3));
        add("=%s ", dezasc(int32_t(ts->binstart), 3));
    } else {
        line += "%!!!!! =!!! ";
    }
    char type = ts->mailflags[FLAG_TYPE];
    if ((unsigned char)type < '!') type = FLAG_UNSET;
    add("|%c!!!!!!!!!!!!!!! \n", type);
    if (int(line.size()) >= size) return -1;
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return int(line.size());
}

}  // namespace tarn
