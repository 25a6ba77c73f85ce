// Writing and patching message files. Patches find the groups of line 1
// with the header grammar's own walk (header_layout) and write only when the
// group has the shape this program writes, so that a damaged line is left as
// it is instead of being shifted or overwritten elsewhere.
#include "store/mailfile.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/encodings.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/loginchecks.h"
#include "store/mailheader.h"
#include "store/rline.h"
#include "util/textscan.h"

namespace tarn {

mailfile_hooks_t mailfile_hooks;

namespace {

constexpr int LIFETIMES_WIDTH = 7;   // "ddd ddd"
constexpr int SIZES_WIDTH = 5;       // 2 line and 3 size characters
constexpr int BINSTART_WIDTH = 3;
constexpr uint8_t PWTYPE_INACTIVE = 100;

// Blanks and control characters end the run as a failure. The unsigned cast keeps bytes from 0x80
// up from counting as negative and failing too.
bool printable_run(const char* s, int n) {
    for (int i = 0; i < n; i++)
        if ((unsigned char)s[i] <= 0x20) return false;
    return true;
}

// The group at `at` (its marker character) is followed by width characters
// of the expected kind and a blank, all inside the line of length len.
bool group_fits(const char* line, int len, int at, int width) {
    // A negative position means the group is absent. For a marker at 10 and a width of 5, the
    // characters are 11 to 15 and the blank must be at 16, still before len.
    return at >= 0 && at + width + 1 < len && line[at + width + 1] == ' ';
}

// Reads seven characters without a bound, so group_fits has to come first, as it does in
// patch_sizes.
bool lifetimes_shape(const char* g) {
    return ascii_isdigit(g[0]) && ascii_isdigit(g[1]) && ascii_isdigit(g[2]) && g[3] == ' ' && ascii_isdigit(g[4]) &&
           ascii_isdigit(g[5]) && ascii_isdigit(g[6]);
}

// Keeps a negative value out of the three-digit groups, where the sign would take a fourth
// character: -5 would print as "-005".
int clamp_life(int v) { return v < 0 ? 0 : v > HDR_LIFETIME_MAX ? HDR_LIFETIME_MAX : v; }

// Line 1 of an open message file, as read (line end included), and the
// length of its text without the line end.
struct line1_t {
    char raw[MAILFILE_LINEMAX + 2];
    int rawlen = 0;   // bytes read from the file
    int len = 0;      // text length (no CR / LF)
};

// Of a line longer than raw only the first part is read. write_line1 puts back exactly rawlen
// bytes, so the rest of that line and the lines after it keep their places.
bool read_line1(FILE* f, line1_t& l) {
    std::rewind(f);
    if (!std::fgets(l.raw, sizeof l.raw, f)) return false;
    l.rawlen = int(std::strlen(l.raw));
    l.len = int(std::strcspn(l.raw, "\r\n"));
    return true;
}

bool write_line1(FILE* f, const line1_t& l) {
    // Besides going back to the start, the rewind is what allows a write after a read on a stream
    // opened for update.
    std::rewind(f);
    bool ok = std::fwrite(l.raw, 1, size_t(l.rawlen), f) == size_t(l.rawlen);
    // The flush stands before ok so that it also runs after a short write.
    return std::fflush(f) == 0 && ok;
}

void patch_sizes(line1_t& l, const header_layout_t& g, const taskstate_t& ts) {
    if (group_fits(l.raw, l.len, g.sizes, SIZES_WIDTH) && printable_run(l.raw + g.sizes + 1, SIZES_WIDTH)) {
        std::memcpy(l.raw + g.sizes + 1, lines_field(ts.lines), 2);
        std::memcpy(l.raw + g.sizes + 3, dezasc(int32_t(packsize(ts.bytes)), 3), 3);
    }
    if (group_fits(l.raw, l.len, g.binstart, BINSTART_WIDTH) && printable_run(l.raw + g.binstart + 1, BINSTART_WIDTH))
        std::memcpy(l.raw + g.binstart + 1, dezasc(int32_t(ts.binstart), 3), 3);
    if (group_fits(l.raw, l.len, g.lifetimes, LIFETIMES_WIDTH) && lifetimes_shape(l.raw + g.lifetimes + 1)) {
        char text[16];
        std::snprintf(text, sizeof text, "%3.3d %3.3d", clamp_life(ts.lifetime), clamp_life(ts.lifetime_eff));
        std::memcpy(l.raw + g.lifetimes + 1, text, LIFETIMES_WIDTH);
    }
}

// The six changing flags, as they may stand in a file or record.
void flag_chars(const taskstate_t& ts, char* out) {
    for (int i = 0; i < FLAGS_PATCHED; i++) {
        // A blank, null or control character becomes FLAG_UNSET, since a blank would break the
        // flag group and a null would end the line early when it is read as text.
        char c = ts.mailflags[i];
        out[i] = (unsigned char)c < '!' ? FLAG_UNSET : c;
    }
}

void open_failed(const char* who, const char* path) {
    // Saved first, because later library calls may change errno.
    int e = errno;
    trace(T_FATAL, who, "fopen %s errno=%d %s", path, e, std::strerror(e));
}

bool is_uplink(const taskstate_t& ts, const char* name) { return strcasecmp(ts.uplink, name) == 0; }

// An empty password begins with a null, which is greater than no character, so it counts as none.
bool has_password(const user_t& u) { return (unsigned char)u.password[0] > (unsigned char)PW_DISABLED; }

// The home mailbox for a Reply-To line, completed by the address database.
void reply_address(const taskstate_t& ts, char* out, size_t size) {
    char home[sizeof ts.user.mybbs];
    std::snprintf(home, sizeof home, "%s", ts.user.mybbs);
    subst1(home, '-', 0);
    const char* full = mailfile_hooks.expand_hadr ? mailfile_hooks.expand_hadr(home) : nullptr;
    std::snprintf(out, size, "%s", full ? full : home);
}

// User store-and-forward gets a single X-Info line in place of the From block. Otherwise
// smoothheader decides whether To shares the line with From, and only the form with separate lines
// can have a Reply-To. That is left out when the home mailbox is this one or the sender is the
// mailbox itself.
void write_from_block(FILE* f, const taskstate_t& ts) {
    if (ts.fwdmode == 2) {
        std::fprintf(f, "X-Info: User S&F received from %s at %s\n", ts.logincall, boxparams.boxadress);
        return;
    }
    std::fprintf(f, "From: %s @ %s", ts.sender, boxparams.boxadress);
    if (ts.user.name[0]) std::fprintf(f, " (%s)", ts.user.name);
    std::fprintf(f, boxparams.smoothheader ? " To: %s" : "\nTo:   %s", ts.dest);
    if (ts.atbbs[0]) std::fprintf(f, " @ %s", ts.atbbs);
    std::fputc('\n', f);
    if (boxparams.smoothheader == 0 && ts.user.mybbsok) {
        char home[64];
        reply_address(ts, home, sizeof home);
        if (home[0] && strcasecmp(home, boxparams.boxadress) != 0 && strcasecmp(ts.sender, boxparams.boxcall) != 0)
            std::fprintf(f, "Reply-To: %s @ %s\n", ts.sender, home);
    }
}

// The first X-Info line whose condition holds, or null. For user
// store-and-forward a password with an active S&F password type counts as an
// upload password; an inactive type asks for none and gets no line.
const char* xinfo_line(const taskstate_t& ts, char* buffer, size_t size) {
    const bool authenticated = ts.priv || ts.sysop;
    const bool sf_active = ts.user.sfpwtype != PWTYPE_INACTIVE;
    if (is_uplink(ts, "Import")) return "X-Info: This message was generated automatically\n";
    // A front end's user logged in with the TTY password: the line says
    // which front end took the message (a password line would always come
    // first and hide it).
    if (frontend_port(ts.uplink)) {
        if (boxparams.callformat == 0) std::snprintf(buffer, size, "X-Info: Received by %s-frontend\n", ts.uplink);
        else std::snprintf(buffer, size, "X-Info: Received from %s by %s-frontend\n", ts.remoteaddr, ts.uplink);
        return buffer;
    }
    if (ts.fwdmode == 0 && !authenticated && !is_uplink(ts, "Mailsv")) return "X-Info: No login password\n";
    if (ts.fwdmode == 2 && !has_password(ts.user) && sf_active) return "X-Info: No upload password\n";
    if (ts.fwdmode == 0 && authenticated) return "X-Info: Sent with login password\n";
    if (ts.fwdmode == 2 && has_password(ts.user) && sf_active) return "X-Info: Sent with upload password\n";
    return nullptr;
}

}  // namespace

// Returns the bytes the line takes in the file, line end included, even when buffer holds less.
// With max 10 and a line of 20 characters plus LF, buffer gets 9 characters and the result is 21.
// Callers add these counts up to file offsets, so the text length must not be used instead. At the
// end of the file the result is -1 and buffer is empty.
long mailfile_readline(FILE* f, char* buffer, int max) {
    if (max <= 1) return -1;
    if (!std::fgets(buffer, max, f)) {
        buffer[0] = 0;
        return -1;
    }
    long total = long(std::strlen(buffer));
    if (total > 0 && buffer[total - 1] != '\n') {
        // Pass over the rest of a longer line.
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            total++;
            if (c == '\n') break;
        }
    }
    rm_crlf(buffer);
    return total;
}

int mailfile_patchline(const char* path, int lineno, const char* text) {
    lastfunc("mailfile_patchline");
    if (lineno < 1 || lineno >= MAILFILE_HEADER_LINES || !path || !text) return 0;
    SharedFile f(path, "sr+t");
    if (!f) return 0;
    char line[MAILFILE_LINEMAX];
    long at = 0, n = 0;
    for (int i = 1; i <= lineno; i++) {
        at += n;
        n = mailfile_readline(f.get(), line, sizeof line);
        if (n < 0) return 0;
    }
    size_t len = std::strlen(text);
    // The line as it stands, read whole (only LF or CR LF behind it), is as long.
    long end = n - long(len);
    // A text of 40 characters needs a count of 41 or 42. A last line without a line end leaves 0
    // and is refused, as is a line whose tail did not fit into the buffer.
    if (std::strlen(line) != len || end < 1 || end > 2) return 0;
    if (std::fseek(f.get(), at, SEEK_SET) != 0) return 0;
    bool ok = std::fwrite(text, 1, len, f.get()) == len;
    return std::fflush(f.get()) == 0 && ok ? 1 : 0;
}

// Writes the fixed top lines: header line, forward list, readers and subject. A rewrite ends
// there; a new message goes on with what its origin calls for. Single writes are not checked,
// because the error mark of the stream stays set and ferror reports it at the end.
int writeheader(FILE* file, bool rewrite) {
    lastfunc("writeheader");
    taskstate_t* ts = curstate();
    if (!ts || !file) return -1;
    char line[MAILFILE_LINEMAX];
    if (headerline_make(line, sizeof line, rewrite) < 0) return -1;
    std::fputs(line, file);

    // The list is padded in place to its full width, so the line has a constant length and can
    // later be overwritten without moving the text behind it. strnlen keeps have within that
    // width, so the memset length cannot go below zero.
    size_t have = strnlen(ts->fwdlist, MAILFILE_FWDLINE_LEN);
    std::memset(ts->fwdlist + have, MAILFILE_PAD, MAILFILE_FWDLINE_LEN - have);
    ts->fwdlist[MAILFILE_FWDLINE_LEN] = 0;
    std::fprintf(file, "%s\n", ts->fwdlist);
    char readers[MAILFILE_READERS_LEN + 1];
    std::memset(readers, MAILFILE_PAD, MAILFILE_READERS_LEN);
    readers[MAILFILE_READERS_LEN] = 0;
    std::fprintf(file, "%s\n%s\n", readers, ts->subject);
    if (rewrite) return std::ferror(file) ? -1 : 0;

    const char type = ts->mailflags[FLAG_TYPE];
    if (!(type == TYPE_ACK && ts->rxfrom[0])) std::fprintf(file, "%s\n", rline(ts->rxfrom[0] == 0));
    // An imported personal message with exactly this subject gets a blank line directly after the
    // line from rline, and no From block.
    if (type == TYPE_PERSONAL && is_uplink(*ts, "Import") && std::strcmp(ts->subject, "WP Update") == 0) {
        std::fputc('\n', file);
        return std::ferror(file) ? -1 : 0;
    }
    // With rxfrom set neither a From block nor a blank line is added, so whatever the caller
    // writes next follows directly.
    if (ts->rxfrom[0]) return std::ferror(file) ? -1 : 0;

    write_from_block(file, *ts);
    char buffer[96];
    if (const char* x = xinfo_line(*ts, buffer, sizeof buffer)) std::fputs(x, file);
    if (is_uplink(*ts, "Mailsv")) std::fputs("X-Info: Mail generated by mail server\n", file);
    std::fputc('\n', file);
    return std::ferror(file) ? -1 : 0;
}

void writelines() {
    lastfunc("writelines");
    taskstate_t* ts = curstate();
    if (!ts) return;
    ascii_lowcase(ts->mailpath);
    SharedFile f(ts->mailpath, "sr+t");
    if (!f) {
        open_failed("writelines", ts->mailpath);
        return;
    }
    line1_t l;
    if (!read_line1(f.get(), l)) return;
    patch_sizes(l, header_layout(l.raw), *ts);
    if (!write_line1(f.get(), l)) trace(T_SERIOUS, "writelines", "write %s errno=%d", ts->mailpath, errno);
}

void writemailflags() {
    lastfunc("writemailflags");
    taskstate_t* ts = curstate();
    if (!ts) return;
    char flags[FLAGS_PATCHED];
    flag_chars(*ts, flags);

    ascii_lowcase(ts->mailpath);
    if (!ts->mailpath[0]) {
        trace(T_LOG, "writemailflags", "no mailpath %s %s %s", ts->sender, ts->dest, ts->bid);
        return;
    }
    {
        SharedFile f(ts->mailpath, "sr+t");
        if (!f) {
            open_failed("writemailflags", ts->mailpath);
            return;
        }
        line1_t l;
        if (read_line1(f.get(), l)) {
            header_layout_t g = header_layout(l.raw);
            if (g.flags >= 0 && g.flags + FLAGS_PATCHED < l.len) {
                std::memcpy(l.raw + g.flags + 1, flags, FLAGS_PATCHED);
                if (!write_line1(f.get(), l)) trace(T_SERIOUS, "writemailflags", "write %s errno=%d", ts->mailpath, errno);
            }
        }
    }

    ascii_lowcase(ts->listpath);
    if (!ts->listpath[0]) {
        trace(T_LOG, "writemailflags", "no listpath %s %s %s", ts->sender, ts->dest, ts->bid);
        return;
    }
    SharedFile index(ts->listpath, "sr+b");
    if (!index) return;
    ascii_upcase(ts->fname);
    bool found = false;
    seek_fname(index.get(), ts->fname, found, true);
    if (!found) return;
    // The read moves the stream past the record, so its start is kept here for the seek back,
    // which is also required between reading and writing.
    long at = std::ftell(index.get());
    char rec[IREC_LEN];
    if (std::fread(rec, 1, IREC_LEN, index.get()) != size_t(IREC_LEN)) return;
    if (rec[IREC_BAR] != IREC_BAR_MARK) return;   // older record form: no flag field
    std::memcpy(rec + IREC_FLAGS, flags, FLAGS_PATCHED);
    std::fseek(index.get(), at, SEEK_SET);
    if (std::fwrite(rec, 1, IREC_LEN, index.get()) != size_t(IREC_LEN) || std::fflush(index.get()) != 0)
        trace(T_SERIOUS, "writemailflags", "write %s errno=%d", ts->listpath, errno);
}

int parse_headerline() {
    lastfunc("parse_headerline");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    ascii_lowcase(ts->mailpath);
    SharedFile f(ts->mailpath, "srt");
    if (!f) return 0;
    char line[MAILFILE_LINEMAX];
    char scratch[MAILFILE_LINEMAX];
    long head = mailfile_readline(f.get(), line, sizeof line);
    if (head < 0) {
        // Keeps the -1 of a failed read out of the byte count.
        head = 0;
        line[0] = 0;
    }
    for (int i = 0; i < 2; i++) {
        long n = mailfile_readline(f.get(), scratch, sizeof scratch);
        if (n > 0) head += n;
    }
    std::fseek(f.get(), 0, SEEK_END);
    // What remains after the first three lines, so the subject line is counted in. With 90, 41 and
    // 41 bytes in those lines, a file of 1000 gives 828.
    long size = std::ftell(f.get()) - head;
    f.close();
    mbsend_parse(line, PARSE_FILE);
    // A negative size would turn into a huge number in the unsigned field, so it is stored as 0.
    if (ts->job == J_FBBFWD) ts->bytes = uint32_t(size > 0 ? size : 0);
    return 1;
}

}  // namespace tarn
