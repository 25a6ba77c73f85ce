#include "store/indexrec.h"

#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/callsign.h"
#include "util/encodings.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int32_t SECONDS_PER_DAY = 86400;

struct tag_t {
    char cont;
    const char* tag;
};
const tag_t content_tags[] = {
    {CONT_BIN, "(BIN) "},   {CONT_7MINUS, "(7-) "},  {CONT_7PLUS, "(7+) "},
    {CONT_7INFO, "(7inf) "}, {CONT_7TEXT, "(7txt) "}, {CONT_HTML, "(html) "},
};

// Writes text left-justified into rec[at .. at + width), blank-filled and cut.
void put_field(char* rec, int at, int width, const char* text) {
    // strnlen stops at width, so a longer text is cut and the fill length below cannot go
    // negative.
    int n = int(strnlen(text, size_t(width)));
    std::memcpy(rec + at, text, size_t(n));
    std::memset(rec + at + n, ' ', size_t(width - n));
}

// The @ address as the index keeps it: six characters, cut at '.' and '-'.
void short_atbbs(const char* atbbs, char* out) {
    int n = 0;
    // "ABC.DEF" gives "ABC" and "ABCDEFGH" gives "ABCDEF"; out needs room for the six characters
    // and a NUL.
    while (n < IREC_ATBBS_LEN && atbbs[n] && atbbs[n] != '.' && atbbs[n] != '-') {
        out[n] = atbbs[n];
        n++;
    }
    out[n] = 0;
}

// The first word of rec[from .. to), where byte `to` has been made a NUL.
template <size_t N>
void first_word(char* rec, int from, char (&field)[N]) {
    char* word = rec + from;
    skip(word);
    while (*word == ' ' || *word == ',') word++;
    std::snprintf(field, N, "%s", word);
}

int32_t record_time(const char* name) {
    if ((unsigned char)name[0] <= 0x20) return 0;   // f2time would end the task over a broken file
    return f2time(name);
}

// Blanks in front and a minus sign are accepted: " 30" gives 30 and "-99" gives -99. A field
// without digits gives 0.
int record_lifetime(const char* digits) {
    char text[IREC_LIFE_LEN + 1];
    std::memcpy(text, digits, IREC_LIFE_LEN);
    text[IREC_LIFE_LEN] = 0;
    return int(std::strtol(text, nullptr, 10));
}

}  // namespace

// A nonzero binstart wins over the Cont flag.
const char* content_tag(char cont, uint32_t binstart) {
    if (binstart != 0) return "(BIN) ";
    for (const tag_t& t : content_tags)
        if (t.cont == cont) return t.tag;
    return "";
}

void indexline_make(const taskstate_t& ts, char* rec) {
    std::memset(rec, ' ', IREC_LEN);
    for (int i = 0; i < IREC_FNAME_LEN && ts.fname[i]; i++) rec[IREC_FNAME + i] = ascii_toupper(ts.fname[i]);
    rec[IREC_OPEN] = IREC_OPEN_MARK;
    put_field(rec, IREC_SENDER, IREC_SENDER_LEN, ts.sender);
    rec[IREC_MARK] = ts.erasemark ? ts.erasemark : IREC_VISIBLE_MARK;
    put_field(rec, IREC_DIRNAME, IREC_DIRNAME_LEN, ts.dirname);
    if (ts.usermail && ts.isread) rec[IREC_READ] = IREC_READ_MARK;
    rec[IREC_TILDE] = IREC_TILDE_MARK;
    put_field(rec, IREC_RXFROM, IREC_RXFROM_LEN, ts.rxfrom);
    rec[IREC_AT] = '@';
    char at[IREC_ATBBS_LEN + 1];
    short_atbbs(ts.atbbs, at);
    put_field(rec, IREC_ATBBS, IREC_ATBBS_LEN, at);
    rec[IREC_DOLLAR] = '$';
    put_field(rec, IREC_BID, IREC_BID_LEN, ts.bid);
    rec[IREC_HASH] = '#';
    int life = ts.lifetime_eff;
    if (life < LIFETIME_FLOOR) life = LIFETIME_FLOOR;
    if (life > LIFETIME_UNLIMITED) life = LIFETIME_UNLIMITED;
    char number[8];
    std::snprintf(number, sizeof number, "%3d", life);
    std::memcpy(rec + IREC_LIFE, number, IREC_LIFE_LEN);
    rec[IREC_PERCENT] = '%';
    std::memcpy(rec + IREC_LINES, lines_field(ts.lines), IREC_LINES_LEN);
    std::memcpy(rec + IREC_SIZE, dezasc(int32_t(packsize(ts.bytes)), IREC_SIZE_LEN), IREC_SIZE_LEN);
    rec[IREC_BAR] = IREC_BAR_MARK;
    for (int i = 0; i < IREC_FLAGS_LEN; i++) {
        char c = ts.mailflags[i];
        rec[IREC_FLAGS + i] = (unsigned char)c < '!' ? FLAG_UNSET : c;
    }
    rec[IREC_DASH] = IREC_DASH_MARK;
    int at_title = IREC_TITLE;
    for (const char* t = content_tag(ts.mailflags[FLAG_CONT], ts.binstart); *t && at_title < IREC_CRLF; t++)
        rec[at_title++] = *t;
    for (const char* s = ts.subject; *s && at_title < IREC_CRLF; s++)
        rec[at_title++] = (unsigned char)*s < 0x20 ? '.' : *s;
    rec[IREC_CRLF] = '\r';
    rec[IREC_CRLF + 1] = '\n';
    rec[IREC_LEN] = 0;
}

int32_t parse_indexline(char* rec) {
    lastfunc("parse_indexline");
    taskstate_t* ts = curstate();
    if (!ts || !rec) return 0;
    rec[IREC_LEN] = 0;
    cut_blank(rec);
    // A short (damaged or cut) record reads as if it were blank-less past its end.
    size_t len = std::strlen(rec);
    // With 40 characters left, for example, lifetime, lines and size read as 0, and the missing
    // bar selects the older form with an empty title.
    std::memset(rec + len, 0, size_t(IREC_LEN) - len);

    // Ends the file name at its seventh character for record_time.
    rec[IREC_OPEN] = 0;
    int32_t time = record_time(rec + IREC_FNAME);
    // Must be read before byte 14 becomes the NUL that ends the sender.
    ts->erasemark = rec[IREC_MARK] == IREC_VISIBLE_MARK ? 0 : rec[IREC_MARK];
    const char read_mark = rec[IREC_READ];
    const char bar = rec[IREC_BAR];
    char flags[IREC_FLAGS_LEN];
    std::memcpy(flags, rec + IREC_FLAGS, IREC_FLAGS_LEN);
    rec[IREC_MARK] = 0;
    first_word(rec, IREC_SENDER, ts->sender);
    rec[IREC_TILDE] = 0;
    first_word(rec, IREC_DIRNAME, ts->dest);
    ts->usermail = uint8_t(callok(ts->dest));
    // The mark counts for user mail only, since an eight-character board name may itself end in
    // 'R' at this byte.
    ts->isread = uint8_t(ts->usermail && read_mark == IREC_READ_MARK);
    rec[IREC_AT] = 0;
    first_word(rec, IREC_RXFROM, ts->rxfrom);
    rec[IREC_DOLLAR] = 0;
    first_word(rec, IREC_ATBBS, ts->atbbs);
    rec[IREC_HASH] = 0;
    first_word(rec, IREC_BID, ts->bid);

    int d = record_lifetime(rec + IREC_LIFE);
    if (d == LIFETIME_UNLIMITED) {
        ts->lifetime = LIFETIME_UNLIMITED;
    } else {
        int64_t days = (int64_t(utcnow()) - time) / SECONDS_PER_DAY;
        // Stored 30 and arrived 12 days ago leaves 18; after 150 days the result -120 is raised to
        // -99.
        int64_t left = int64_t(d) - days;
        ts->lifetime = int16_t(left < LIFETIME_FLOOR ? LIFETIME_FLOOR : left > LIFETIME_UNLIMITED ? LIFETIME_UNLIMITED : left);
    }
    ts->lines = uint16_t(rec[IREC_LINES] ? ascdez(rec + IREC_LINES, IREC_LINES_LEN) : 0);
    ts->bytes = rec[IREC_SIZE] ? unpacksize(ascdez(rec + IREC_SIZE, IREC_SIZE_LEN)) : 0;

    if (bar == IREC_BAR_MARK) {
        for (int i = 0; i < IREC_FLAGS_LEN; i++) ts->mailflags[i] = flags[i] ? flags[i] : FLAG_UNSET;
        // The subject read back still begins with its content tag.
        std::snprintf(ts->subject, sizeof ts->subject, "%s", rec + IREC_TITLE);
    } else {
        std::memset(ts->mailflags, FLAG_UNSET, sizeof ts->mailflags);
        ts->mailflags[FLAG_TYPE] = ts->usermail ? TYPE_PERSONAL : TYPE_BULLETIN;
        std::snprintf(ts->subject, sizeof ts->subject, "%s", rec + IREC_OLDTITLE);
    }
    return time;
}

// Must run before parse_indexline, which puts NULs on both bytes tested here.
int indexline_plausible(const char* rec) { return rec[IREC_OPEN] == IREC_OPEN_MARK && rec[IREC_TILDE] == IREC_TILDE_MARK; }

}  // namespace tarn
