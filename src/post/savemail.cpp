// Saving a message. savemail runs the steps in a fixed order: file, header,
// text, line 1 patched, filter, into the directory, index record, queues,
// flags, then the reports and the automatic mails. writetext is a small
// line machine: each piece of input is classified (abort, end mark,
// attachment, binary header, routing line, header line, text) and written
// or dropped; the forward partner's routing lines feed the address
// database and the header checks feed swap.trn.
#include "post/savemail.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/childproc.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "platform/process.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/mailfile.h"
#include "store/maildir.h"
#include "store/mailcommit.h"
#include "store/loginchecks.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "store/mailpolicy.h"
#include "store/reject.h"
#include "store/rline.h"
#include "util/textscan.h"
#include "util/crc.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

savemail_hooks_t savemail_hooks;

namespace {

constexpr const char* STAGING_DIR = "temp";
constexpr const char* STAGING_EXT = ".sav";
constexpr int TEXT_SAVED = 7, TEXT_THANKS = 8, TEXT_NOTHING = 10, TEXT_NOFILE = 170;
constexpr int TEXT_NOSTORE = 0;   // no mail can be stored right now
constexpr int BIN_TIMEOUT_BYTES = 512;
constexpr int NAME_MAX_HEADER = 14;
constexpr int ACK_TIMEFORMAT = 12;
constexpr char CTRL_Z = 0x1A, CTRL_X = 0x18;


bool uplink_is(const taskstate_t& ts, const char* name) { return strcasecmp(ts.uplink, name) == 0; }
bool mailserver_uplink(const taskstate_t& ts) { return uplink_is(ts, "SMTP") || uplink_is(ts, "NNTP"); }

bool validcall(const char* s) {
    char c[16];
    std::snprintf(c, sizeof c, "%s", s);
    return std::strlen(s) <= 6 && callok(c);
}

void genmail(const char* cmd, const char* text) {
    if (savemail_hooks.genmail) savemail_hooks.genmail(cmd, text);
}

void input_timeout(const taskstate_t& ts) { settimeout(ts.fwdmode ? boxparams.fwdtimeout : boxparams.usrtimeout); }

// A line of swap.trn: the message's fields, then what did not fit.
void swaplog(const taskstate_t& ts, const char* what, const char* value) {
    char line[200];
    std::snprintf(line, sizeof line, "%-6s>%-8s@%.22s~%-6s $%-12s %s%.60s", ts.sender, ts.dest, ts.atbbs, ts.rxfrom,
                  ts.bid, what, value);
    tracelog(SWAPLOG_FILE, line);
}

void swapped(taskstate_t& ts, const char* what, const char* value) {
    swaplog(ts, what, value);
    ts.lifetime_eff = int16_t(boxparams.defswaplf);
}

// The 7PLUS value of a byte, -1 for the bytes that carry none.
int sevenplus_value(unsigned char c) {
    static int table[256];
    static bool made = false;
    if (!made) {
        int v = 0;
        for (int b = 0; b < 256; b++) {
            bool none = b <= 0x20 || b == 0x2A || b == 0x7F || b == 0x91 || b == 0x93 || b >= 0xFD;
            table[b] = none ? -1 : v++;
        }
        made = true;
    }
    return table[c];
}

// The word after a keyword, cut at any of stops, at most max characters.
void word_after(const char* p, char* out, size_t max, const char* stops) {
    while (*p == ' ') p++;
    size_t n = 0;
    while (p[n] && !std::strchr(stops, p[n]) && n < max) n++;
    std::memcpy(out, p, n);
    out[n] = 0;
}

bool begins_ci(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// The state of one text reception.
class TextReceiver {
public:
    TextReceiver(taskstate_t& ts, FILE*& file) : ts_(ts), file_(file) {}
    int run();

private:
    enum class Step { next, end, abort };

    Step piece(char* line);
    Step end_marks(char* line, bool& found);
    bool attachment(char* line);
    Step binary_header(char* line);
    bool header_phase_line(const char* line);
    void routing_line(const char* line, const char* addr);
    void routing_done();
    void from_line(const char* line);
    void to_line(const char* line);
    void sevenplus(const char* line, size_t len);
    void write(const char* text, size_t len);
    void count(const char* text, size_t len);
    void finish(bool midline);

    taskstate_t& ts_;
    FILE*& file_;
    bool header_ = true, bol_ = true, ack_ = false, discard_ = false, bidchecked_ = false;
    bool awaitto_ = false, routing_ = true, sfheader_ = true, infopart_ = false, fileinput_ = false;
    int seven_ = 0;         // 0 outside a 7PLUS block, 1 inside, 2 inside with a bad line
    bool sevenbad_ = false;
    bool toolarge_ = false;   // beyond the size limit: read on, store nothing
    int rcount_ = 0;
    char prev_[TEXT_LINEMAX + 1] = "";
    char lastaddr_[HADR_ADRLEN + 1] = "";
};

void TextReceiver::write(const char* text, size_t len) {
    if (uint64_t(ts_.bytes) + len > message_size_limit()) toolarge_ = true;
    if (file_ && len && !toolarge_) std::fwrite(text, 1, len, file_);
}

void TextReceiver::count(const char* text, size_t len) {
    if (len == 0) return;
    ts_.bytes += uint32_t(len);
    if (ts_.bytes > message_size_limit()) {
        toolarge_ = true;
        ts_.bytes = message_size_limit() + 1;   // the counter never wraps
    }
    if (ts_.lines == UINT32_MAX) ts_.lines--;
    input_timeout(ts_);
    if (len && text[len - 1] == '\n') {
        ts_.lines++;
        bol_ = true;
    } else {
        bol_ = false;
    }
}

// Ends detected in a piece: cuts the line at the mark. found tells whether
// the text ends here.
TextReceiver::Step TextReceiver::end_marks(char* line, bool& found) {
    found = false;
    if (char* z = std::strchr(line, CTRL_Z)) {
        *z = 0;
        found = true;
        return Step::end;
    }
    // A partner's text, and a front end's (a mail client hands over a
    // whole text), end only where the input ends.
    if (ts_.fwdmode == 1 || frontend_port(ts_.uplink)) return Step::next;
    if (uplink_is(ts_, "Import")) {
        if (bol_ && std::strcmp(line, "nnnn\n") == 0) {
            line[0] = 0;
            found = true;
        }
        return Step::next;
    }
    if (bol_ && strcasecmp(line, "/ex\n") == 0) {
        line[0] = 0;
        found = true;
        return Step::next;
    }
    const char* marks[] = {"nnnn\n", "NNNN\n"};
    char* at = nullptr;
    for (const char* m : marks)
        if (char* p = std::strstr(line, m); p && (!at || p < at)) at = p;
    char* e = stristr(line, "***end\n");
    if (e && (!at || e < at)) at = e;
    if (at) {
        *at = 0;
        found = true;
    }
    return Step::next;
}

void TextReceiver::sevenplus(const char* line, size_t len) {
    size_t n = len && line[len - 1] == '\n' ? len - 1 : len;
    if (seven_ == 0) {
        if (n == 69 && std::strncmp(line, " go_7+. ", 8) == 0) seven_ = 1;
    } else if (std::strncmp(line, " stop_7+. ", 10) == 0) {
        if (!sevenbad_ && ts_.mailflags[FLAG_CONT] == CONT_TEXT) ts_.mailflags[FLAG_CONT] = CONT_7PLUS;
        seven_ = 0;
    } else if (n >= 2 && !sevenplus_line_ok(line, n)) {
        sevenbad_ = true;
    }
    if (ts_.mailflags[FLAG_CONT] != CONT_TEXT) return;
    if (std::strncmp(line, " go_info. ", 10) == 0 || std::strncmp(line, " go_text. ", 10) == 0) infopart_ = true;
    else if (infopart_ && std::strncmp(line, " stop_info.", 11) == 0) ts_.mailflags[FLAG_CONT] = CONT_7INFO;
    else if (infopart_ && std::strncmp(line, " stop_text.", 11) == 0) ts_.mailflags[FLAG_CONT] = CONT_7TEXT;
    else if (!infopart_ && std::strncmp(line, "<HTML>", 6) == 0) ts_.mailflags[FLAG_CONT] = CONT_HTML;
}

// The sysop's ".attach name": the file follows as the binary part.
bool TextReceiver::attachment(char* line) {
    char name[TEXT_LINEMAX + 1];
    copyfield(name, line + 8);
    rm_crlf(name);
    subst(name, '\\', '/');
    cut_blank(name);
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (!*base) {
        putf("\".attach\" without a filename is not working.\n");
        return false;
    }
    FILE* f = s_fopen(name, "lrb");
    if (!f) {
        putf(ms(TEXT_NOFILE), name);
        return false;
    }
    crcthp crc;
    long size = crc_file(crc, name, 0);
    char head[TEXT_LINEMAX + 1];
    std::snprintf(head, sizeof head, "#BIN#%05lu#|%05u#$%08lX#%.200s\n", (unsigned long)size, unsigned(crc.value),
                  (unsigned long)dostime(regfiletime(name)), base);
    std::memcpy(line, head, std::strlen(head) + 1);
    ts_.saveinkind = uint8_t(current_task->inkind);
    ts_.infile = f;
    current_task->inkind = IO_FILE;
    fileinput_ = true;
    return true;
}

TextReceiver::Step TextReceiver::binary_header(char* line) {
    // A front end takes no binary part: its "#BIN#" is text.
    const bool http = frontend_port(ts_.uplink);
    if (ascii_isdigit((unsigned char)line[5]) && !http) {
        uint32_t got = writebin(line, file_);
        if (fileinput_) {
            if (ts_.infile) s_fclose(ts_.infile);
            ts_.infile = nullptr;
            current_task->inkind = ts_.saveinkind;
            fileinput_ = false;
        }
        ts_.bytes = got;
        if (got == 0 && ts_.fwdmode == 1) rejlog("bin crc");
        ts_.mailflags[FLAG_CONT] = CONT_BIN;
        return Step::end;
    }
    if (http) {
        subst(line, '#', '+');
        return Step::next;
    }
    // Not a binary header: stored with a blank in front, so it is never
    // taken for one later.
    std::memmove(line + 1, line, std::strlen(line) + 1);
    line[0] = ' ';
    line[TEXT_LINEMAX] = 0;
    return Step::next;
}

void TextReceiver::routing_line(const char* line, const char* addr) {
    char call[HADR_KEYLEN + 1];
    copyfield(call, atcall(addr));
    ascii_upcase(call);
    size_t len = std::strlen(line);
    if (ts_.mailflags[FLAG_TYPE] == TYPE_BULLETIN && std::strcmp(call, boxparams.boxcall) == 0 && len > 13 && line[13] == 'z') {
        trace(T_REPORT, "writetext", "loop %s>%s@%s $%s", ts_.sender, ts_.dest, ts_.atbbs, ts_.bid);
        if (std::strcmp(ts_.logincall, boxparams.boxcall) != 0) discard_ = true;
    }
    if (prev_[0]) {
        update_hadr(prev_, rcount_, 0);
        rcount_++;
    }
    if (!bidchecked_) {
        if (const char* b = std::strstr(line, "$:")) {
            bidchecked_ = true;
            char id[HDR_BID_MAX + 1];
            word_after(b + 2, id, HDR_BID_MAX, " \r\n");
            if (strncasecmp(id, ts_.bid, std::strlen(ts_.bid)) != 0 || !ts_.bid[0]) {
                char text[200];
                std::snprintf(text, sizeof text, "%-6s>%-8s@%.22s~%-6s $%-.12s->%-.12s", ts_.sender, ts_.dest, ts_.atbbs,
                              ts_.rxfrom, ts_.bid, id);
                tracelog(SWAPLOG_FILE, text);
                if (ts_.mailflags[FLAG_TYPE] == TYPE_BULLETIN) ts_.lifetime_eff = int16_t(boxparams.defswaplf);
            }
        }
    }
    copyfield(prev_, line);
    rm_crlf(prev_);
    copyfield(lastaddr_, addr);
}

// The first line that is no routing line: the origin line is learnt, and
// the size counts the text without the routing lines.
void TextReceiver::routing_done() {
    routing_ = false;
    if (prev_[0]) {
        if (const char* lt = std::strstr(prev_, "LT:")) {
            int v = std::atoi(lt + 3);
            if (v >= 0 && v <= HDR_LIFETIME_MAX) ts_.lifetime = int16_t(v);
        }
        update_hadr(prev_, rcount_, 1);
    }
    ts_.bytes = 0;
    ts_.lines = 0;
}

void TextReceiver::from_line(const char* line) {
    const char* open = std::strchr(line, '(');
    if (open && std::strchr(open, ')') && stristr(line, ts_.sender)) {
        char name[NAME_MAX_HEADER + 1];
        size_t n = 0;
        for (const char* p = open + 1; n < size_t(NAME_MAX_HEADER) && (ascii_isalpha((unsigned char)*p) || *p == ' ' || *p == '-'); p++)
            name[n++] = *p;
        name[n] = 0;
        cut_blank(name);
        if (std::strlen(name) >= 2) user_setname(ts_.sender, name);
    }
    if (ts_.mailflags[FLAG_TYPE] == TYPE_BULLETIN) {
        const char* b = std::strchr(line, ' ');
        char who[16] = "";
        if (b) word_after(b + 1, who, 15, "@ -\r\n");
        if (strcasecmp(who, ts_.sender) != 0) {
            char l[96];
            copyfield(l, line);
            rm_crlf(l);
            swapped(ts_, "from: ", l);
        }
    }
}

void TextReceiver::to_line(const char* line) {
    const char* t = stristr(line, "to: ");
    const char* p = t ? t + 4 : line + 3;   // "to: " anywhere, or "to " at the start
    char who[HDR_DEST_MAX + 1];
    word_after(p, who, HDR_DEST_MAX, "@ \r\n");
    size_t cmp = std::strlen(ts_.dest) == 6 ? 6 : std::strlen(ts_.dest) + 1;
    if (strncasecmp(who, ts_.dest, cmp) != 0) swapped(ts_, "to: ", who);
    const char* at = std::strchr(p, '@');
    char box[HDR_DEST_MAX + 1] = "";
    if (at) word_after(at + 1, box, HDR_DEST_MAX, "\n.\r ");
    char first[8];
    word_after(ts_.atbbs, first, 6, ".");
    if (!box[0] || !first[0] || strcasecmp(box, first) != 0) swapped(ts_, "@: ", box);
}

// The header phase of a forward partner's text. False when the line is not
// to be written.
bool TextReceiver::header_phase_line(const char* line) {
    if (routing_) {
        if (const char* addr = rline_addr(line)) {
            char a[HADR_ADRLEN + 1];
            copyfield(a, addr);
            routing_line(line, a);
            return true;
        }
        routing_done();
        const bool from = begins_ci(line, "from: ") || begins_ci(line, "de: ") || begins_ci(line, "de ") || begins_ci(line, "fm ");
        if (!from) {
            header_ = false;
            return true;
        }
        from_line(line);
        if (!stristr(line, "to: ")) {
            awaitto_ = true;
            return true;
        }
        to_line(line);
        header_ = false;
        return true;
    }
    // The continuation of a from line.
    header_ = false;
    awaitto_ = false;
    if (stristr(line, "to: ") || begins_ci(line, "to ")) {
        to_line(line);
    } else {
        char l[96];
        copyfield(l, line);
        rm_crlf(l);
        char what[120];
        std::snprintf(what, sizeof what, "from: %s to: not found", l);
        swapped(ts_, what, "");
    }
    return true;
}

TextReceiver::Step TextReceiver::piece(char* line) {
    if (char* cr = std::strchr(line, '\r')) {
        cr[0] = '\n';
        cr[1] = 0;
    }
    if (ts_.fwdmode == 0 && !frontend_port(ts_.uplink) &&
        (std::strchr(line, CTRL_X) || (bol_ && strcasecmp(line, "/ab\n") == 0)))
        return Step::abort;
    if (bol_) {
        if (ts_.mailflags[FLAG_TYPE] == TYPE_PERSONAL && strcasecmp(line, "/ack\n") == 0) ack_ = true;
        sevenplus(line, std::strlen(line));
    }
    bool found = false;
    Step s = end_marks(line, found);
    if (found || s == Step::end) {
        size_t n = std::strlen(line);
        write(line, n);
        count(line, n);
        return Step::end;
    }
    if (bol_ && ts_.sysop && ts_.fwdmode == 0 && std::strncmp(line, ".attach ", 8) == 0) {
        if (!attachment(line)) {
            ts_.lines++;
            bol_ = true;
            return Step::next;
        }
    }
    if (bol_ && std::strncmp(line, "#BIN#", 5) == 0) {
        if (binary_header(line) == Step::end) return Step::end;
    } else if (bol_ && strncasecmp(line, "//e", 3) == 0) {
        line[0] = '\\';
    }
    if (bol_ && header_ && ts_.fwdmode == 2) {
        if (std::strncmp(line, "R:", 2) == 0) return Step::next;   // a user S&F entry's routing lines are not stored
        header_ = false;
    }
    if (bol_ && header_ && ts_.fwdmode == 1) header_phase_line(line);
    size_t n = std::strlen(line);
    write(line, n);
    count(line, n);
    return Step::next;
}

void TextReceiver::finish(bool midline) {
    if (midline && file_) {
        ts_.lines++;
        ts_.bytes++;
        std::fputc('\n', file_);
    }
    if (file_) {
        s_fclose(file_);
        file_ = nullptr;
    }
    if (sevenbad_) {
        trace(T_REPORT, "writetext", "bad7+ %s>%s $%s", ts_.sender, ts_.dest, ts_.bid);
        ts_.mailflags[FLAG_CONT] = CONT_7MINUS;
        bool drop = false;
        if (ts_.fwdmode == 0) {
            putf("Sorry, this 7+ file is not correct!\n");
            drop = true;
        } else if (ts_.mailflags[FLAG_TYPE] == TYPE_BULLETIN &&
                   (boxparams.savebroken == 0 || (boxparams.savebroken == 1 && !(ts_.opts & (1u << 1))))) {
            drop = true;
            rejlog("bad 7+");
        }
        if (drop) discard_ = true;
    }
    if (toolarge_) {
        if (ts_.fwdmode == 0) putf(MSGSIZE_REFUSED, (unsigned long)message_size_limit());
        else rejlog("too large");
        discard_ = true;
    }
    if (discard_) ts_.bytes = ts_.lines = 0;
    if (ts_.bytes && lastaddr_[0] && addrtype(lastaddr_) == 1) {
        char home[HADR_ADRLEN + 1] = "";
        user_mybbs(ts_.sender, home, sizeof home, 0);
        if (!home[0]) {
            copyfield(home, lastaddr_);
            user_mybbs(ts_.sender, home, sizeof home, 1);
        }
    }
}

int TextReceiver::run() {
    ts_.binstart = 0;
    ts_.bytes = 0;
    ts_.lines = 0;
    ts_.mailflags[FLAG_CONT] = CONT_TEXT;
    header_ = ts_.fwdmode != 0;
    char line[TEXT_LINEMAX * 2 + 2];
    for (;;) {
        waitfor(WF_YIELD);
        line[0] = 0;
        int more = getline(line, TEXT_LINEMAX, 0);
        if (!more || !line[0]) break;   // the input has ended
        Step s = piece(line);
        if (s == Step::abort) {
            ts_.bytes = ts_.lines = 0;
            if (file_) {
                s_fclose(file_);
                file_ = nullptr;
            }
            return 0;
        }
        if (s == Step::end) break;
    }
    finish(!bol_);
    return ack_ ? 1 : 0;
}

// A scratch name of its own in "temp" for every save of this run (temp is
// emptied at every start); the message gets its real name at its move.
std::string staging_path() {
    static unsigned long count = 0;
    char name[40];
    std::snprintf(name, sizeof name, "%s/new%lu%s", STAGING_DIR, ++count, STAGING_EXT);
    return name;
}

// The filter's words: the parameter split at blanks (the sysop's own
// command and its options), then the message file.
int run_filter(const taskstate_t& ts) {
    if (!boxparams.m_filter[0] || strcasecmp(boxparams.m_filter, "off") == 0) return 0;
    std::vector<std::string> words;
    const char* p = boxparams.m_filter;
    while (*p) {
        while (*p == ' ') p++;
        size_t n = std::strcspn(p, " ");
        if (n) words.emplace_back(p, n);
        p += n;
    }
    if (words.empty()) return 0;
    if (FILE* f = s_fopen(words[0].c_str(), "srb")) {
        s_fclose(f);
    } else {
        trace(T_LOG, "savemail", "m_filter '%s' not found!", words[0].c_str());
        return 0;
    }
    char shown[160];
    std::snprintf(shown, sizeof shown, "%s %s", boxparams.m_filter, ts.mailpath);
    for (char* c = shown; *c; c++) {
        if (*c == '(' || *c == '<') *c = '[';
        else if (*c == ')' || *c == '>') *c = ']';
        else if (*c == '&') *c = '+';
    }
    tracelog(FILTERLOG_FILE, shown);
    platform::SpawnSpec spec;
    // The program is a file below the home directory (or an absolute path),
    // never a name looked up in PATH.
    std::string program = fsname(words[0].c_str());
    if (program.find('/') == std::string::npos) program = "./" + program;
    spec.argv.push_back(program);
    for (size_t i = 1; i < words.size(); i++) spec.argv.push_back(words[i]);
    spec.argv.push_back(fsname(ts.mailpath));
    return t_runprogram(spec);
}

// Ends the commit of a placed message on every way out of savemail.
struct CommitEnd {
    bool placed = false;
    ~CommitEnd() {
        if (placed) commit_end();
    }
};

// The saver of a report nobody waits for: the import, whose output goes
// nowhere and whose file stays until it has run.
bool unreported(const taskstate_t& ts) { return ts.fwdmode == 0 && current_task && current_task->outkind == IO_NONE; }

void saved_report(taskstate_t& ts, uint32_t n) {
    if (ts.binstart) {
        if (ts.bytes > 999999) putf("%ld kBytes, ", long(ts.bytes / 1024));
        else putf("%ld Bytes, ", long(ts.bytes));
    }
    if (mailserver_uplink(ts)) return;
    putf(ms(TEXT_SAVED), int(ts.lines), ts.boardpath);
    if (ts.atbbs[0]) putf(" @ %s", ts.atbbs);
    putf(" (%lu) ", (unsigned long)n);
    putf("%s", ms(TEXT_THANKS));
}

bool away_now(const user_t& u) { return u.away && (int32_t(u.awayend) == 0 || int32_t(u.awayend) > utcnow()); }

}  // namespace

uint32_t message_size_limit() { return boxparams.maxmsgsize ? boxparams.maxmsgsize : MSGSIZE_DEFAULT; }

int sevenplus_line_ok(const char* line, size_t len) {
    if (len < 64 || len > 71) return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(line);
    if (b[62] == 0xB0 && b[63] == 0xB1 && b[64] == 0xB2) return 1;
    if (len < 67) return 0;
    crcthp crc;
    crc.add_buffer(b, 64);
    int a = sevenplus_value(b[64]), bb = sevenplus_value(b[65]), c = sevenplus_value(b[66]);
    if (a < 0 || bb < 0 || c < 0) return 0;
    return (crc.value & 0x3FFF) == uint32_t((a + bb * 216 + c * 46656) % 16384) ? 1 : 0;
}

int writetext(FILE*& file) {
    lastfunc("writetext");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    TextReceiver r(*ts, file);
    return r.run();
}

uint32_t writebin(const char* line, FILE*& file) {
    lastfunc("writebin");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    const char* p = line + 5;
    long length = std::atol(p);
    const char* crcat = std::strstr(line, "#|");
    bool expect = crcat != nullptr;
    unsigned expected = expect ? unsigned(std::atol(crcat + 2)) : 0;
    std::fflush(file);
    long start = std::ftell(file);
    s_fclose(file);
    file = nullptr;
    ts->binstart = uint32_t(start > 0 ? start : 0);
    if (length <= 0) return 0;
    if (uint64_t(length) + ts->binstart > message_size_limit()) {
        // Refused before a byte is stored: a user's program is told to stop,
        // a forward partner's bytes (sent unasked) are read and dropped.
        if (ts->fwdmode == 0) {
            putf("#ABORT#\n");
            putf(MSGSIZE_REFUSED, (unsigned long)message_size_limit());
        } else {
            for (long i = 0; i < length && getv_or_end() >= 0; i++)
                if ((i + 1) % BIN_TIMEOUT_BYTES == 0) input_timeout(*ts);
            rejlog("too large");
        }
        return 0;
    }
    if (ts->fwdmode == 0) {
        putf("#OK#\n");
        flushout();
    }
    SharedFile f(ts->mailpath, "lr+b");
    if (!f) return 0;
    std::fseek(f.get(), 0, SEEK_END);
    if (std::ftell(f.get()) != start) trace(T_SERIOUS, "writebin", "wrong filesize");
    char block[BINHEADER_LEN] = {};
    std::fwrite(block, 1, BINHEADER_LEN, f.get());
    crcthp crc;
    int32_t t0 = utcnow();
    for (long i = 0; i < length; i++) {
        int c = getv();
        uint8_t byte = uint8_t(c);
        crc.add(byte);
        std::fputc(byte, f.get());
        if ((i + 1) % BIN_TIMEOUT_BYTES == 0) input_timeout(*ts);
    }
    char head[BINHEADER_LEN * 2 + 16] = {};
    char l[BINHEADER_LEN + 1];
    copyfield(l, line);
    rm_crlf(l);
    if (expect) {
        std::snprintf(head, sizeof head, "%s\n", l);
    } else if (const char* hash = std::strlen(l) > 6 ? std::strchr(l + 6, '#') : nullptr) {
        std::snprintf(head, sizeof head, "%.*s#|%05u#%s\n", int(hash - l), l, unsigned(crc.value), hash + 1);
    } else {
        std::snprintf(head, sizeof head, "%s#|%05u\n", l, unsigned(crc.value));
    }
    head[BINHEADER_LEN - 1] = 0;   // the block keeps a NUL at its end
    char zeroed[BINHEADER_LEN] = {};
    std::memcpy(zeroed, head, std::strlen(head));
    std::fseek(f.get(), start, SEEK_SET);
    std::fwrite(zeroed, 1, BINHEADER_LEN, f.get());
    std::fflush(f.get());
    if (expect && expected != crc.value) {
        if (ts->fwdmode != 0) {
            if (!(ts->opts & (1u << 5))) putf("|\n");
        } else {
            putf("\nCRC-Error\n");
        }
        return 0;
    }
    if (ts->fwdmode == 0) {
        int32_t secs = utcnow() - t0;
        if (secs < 1) secs = 1;
        putf("\nBIN-RX OK %05u/%04Xh, %lu bit/s\n", unsigned(crc.value), unsigned(crc.value),
             (unsigned long)(uint64_t(length) * 8 / uint64_t(secs)));
    }
    return uint32_t(length);
}

void update_mail() {
    lastfunc("update_mail");
    taskstate_t* ts = curstate();
    if (!ts) return;
    const bool personal = ts->mailflags[FLAG_TYPE] == TYPE_PERSONAL;
    if (personal && (ts->fwdmode == 0 || isownbox(ts->atbbs) != 0)) {
        char fresh[sizeof ts->dest] = "";
        bool found = false;
        if (savemail_hooks.newcall) {
            found = savemail_hooks.newcall(ts->dest, fresh) != 0;
        } else if (validcall(ts->dest)) {
            user_t u;
            if (loaduser(ts->dest, u, 0) && u.newcall[0]) {
                u.newcall[sizeof u.newcall - 1] = 0;
                copyfield(fresh, u.newcall);
                found = validcall(fresh) && std::strcmp(fresh, ts->dest) != 0;
            }
        }
        if (found) {
            trace(T_REPORT, "update_mail", "%s new call %s ($%s)", ts->dest, fresh, ts->bid);
            if (ts->fwdmode != 0 && autoreply_ok()) {
                char cmd[160], text[300];
                std::snprintf(cmd, sizeof cmd, "SP %s < %s New call: %s -> %s", ts->sender, boxparams.boxcall, ts->dest, fresh);
                std::snprintf(text, sizeof text, "The new callsign of %s is %s.\nYour msg $%s will be sent to %s.\n", ts->dest,
                              fresh, ts->bid, fresh);
                genmail(cmd, text);
            } else if (ts->fwdmode == 0) {
                putf("New call: %s -> %s\n", ts->dest, fresh);
            }
            copyfield(ts->dest, fresh);
            copyfield(ts->storedest, fresh);
            ts->atbbs[0] = 0;
            if (const char* b = bid_new()) copyfield(ts->bid, b);
        }
    }
    if (ts->fwdmode != 0 && isownbox(ts->atbbs) != 0) {
        ts->atbbs[0] = 0;
        if (weiterleiten(0, ts->dest) == ROUTE_PARTNERS) {
            char old[sizeof ts->bid];
            copyfield(old, ts->bid);
            if (old[0] && !bid_known(old)) bidrein(old, BID_DUMMY);
            if (const char* b = bid_new()) copyfield(ts->bid, b);
            trace(T_REPORT, "update_mail", "new adr %s@%s $%s", ts->dest, ts->atbbs, ts->bid);
        }
    }
    // Automatic mails of this mailbox get neither an away reply nor a
    // notification: two users notifying each other would otherwise mail
    // each other without end.
    if (!personal || !validcall(ts->dest) || stristr(ts->subject, "is marked as away") ||
        std::strcmp(ts->sender, boxparams.boxcall) == 0)
        return;
    user_t u;
    if (!loaduser(ts->dest, u, 0)) return;
    u.awaymsg[sizeof u.awaymsg - 1] = 0;
    u.notify[sizeof u.notify - 1] = 0;
    char cmd[160], text[500];
    if (away_now(u)) {
        std::snprintf(cmd, sizeof cmd, "SP %s < %s %s is marked as away", ts->sender, boxparams.boxcall, ts->dest);
        std::snprintf(text, sizeof text,
                      "Note: This is an automatic reply to your msg \"%s\".\n%s is currently marked as away at %s.\n\n%s\n",
                      ts->subject, ts->dest, boxparams.boxcall, u.awaymsg);
        genmail(cmd, text);
    }
    if (u.notify[0]) {
        std::snprintf(cmd, sizeof cmd, "SP %s < %s %s received new mail", u.notify, boxparams.boxcall, ts->dest);
        std::snprintf(text, sizeof text,
                      "Note: This is an automatic message generated by %s,\nbecause %s has enabled mail notification to your "
                      "callsign %s.\n\nThe title of %s's new mail is:\n%s\n",
                      boxparams.boxcall, ts->dest, u.notify, ts->dest, ts->subject);
        genmail(cmd, text);
    }
}

void add_unknown() {
    lastfunc("add_unknown");
    taskstate_t* ts = curstate();
    if (!ts) return;
    if (autoreply_ok()) {
        char cmd[160], text[300];
        std::snprintf(cmd, sizeof cmd, "SP %s < %s UNKNOWN:%.30s", ts->sender, boxparams.boxcall, ts->subject);
        std::snprintf(text, sizeof text, "Your msg for %s @ %s $%s\ncould not be forwarded at %s.\n", ts->dest, ts->atbbs,
                      ts->bid, boxparams.boxcall);
        genmail(cmd, text);
    }
    char line[160];
    std::snprintf(line, sizeof line, "%6s: %-6s > %-8s @%-10s %.22s", ts->logincall, ts->sender, ts->storedest, ts->atbbs,
                  ts->subject);
    tracelog(UNKNOWNLOG_FILE, line);
}

void generate_ack(const char* sender, const char* addressee, const char* title) {
    lastfunc("generate_ack");
    if (!autoreply_ok()) return;
    char cmd[160], text[200];
    std::snprintf(cmd, sizeof cmd, "SA %s < %s ACK:%.30s", sender, boxparams.boxcall, title);
    std::snprintf(text, sizeof text, "%s @ %s acknowledged (%s)\n", addressee, boxparams.boxadress,
                  timestr(utcnow(), ACK_TIMEFORMAT));
    genmail(cmd, text);
}

int diskfull() {
    lastfunc("diskfull");
    const taskstate_t* ts = curstate();
    if (!ts) return 0;
    const bool user = ts->usermail != 0;
    const char* root = user ? boxparams.userpath : boxparams.infopath;
    const std::string path = fsname(root[0] ? root : ".");
    struct stat st;
    // A store folder not made yet: the home directory's disk.
    const char* where = ::stat(path.c_str(), &st) == 0 ? path.c_str() : ".";
    uint32_t kb = savemail_hooks.diskfree ? savemail_hooks.diskfree(where) : diskfree(where, 0);
    if (kb >= (user ? DISKFULL_USER_KB : DISKFULL_BOARD_KB)) return 0;
    if (!boxparams.disable) trace(T_SERIOUS, "diskfull", "disabled, disk full");
    boxparams.disable = 1;
    return 1;
}

uint32_t savemail() {
    lastfunc("savemail");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    const int f = weiterleiten(1, ts->storedest);
    if (!set_dirmask(ts->boardpath)) {
        trace(T_FATAL, "savemail", "mask %s", ts->boardpath);
        return 0;
    }
    xmkdir(STAGING_DIR);
    const std::string staging = staging_path();
    copyfield(ts->fname, "");
    copyfield(ts->mailpath, staging.c_str());
    FILE* file = s_fopen(ts->mailpath, "lw+t");
    if (!file) {
        // The text is still to come: the session ends, so that none of its
        // lines is taken for a command; the user learns why first.
        int e = errno;
        if (ts->fwdmode == 0) putf("%s", ms(TEXT_NOSTORE));
        flushout();
        trace(T_FATAL, "savemail", "fopen %s errno=%d %s", ts->mailpath, e, std::strerror(e));
        return 0;
    }
    s_fsetopt(file, SOPT_DELETE_ON_KILL);   // a killed save leaves no scratch file
    if (writeheader(file, false) != 0) ts->bytes = 0;
    waitfor(WF_YIELD);
    int ack = writetext(file);
    if (file) {
        s_fclose(file);
        file = nullptr;
    }
    waitfor(WF_YIELD);
    if (ts->bytes) writelines();
    waitfor(WF_YIELD);

    if (ts->bytes) {
        int code = run_filter(*ts);
        if (code == FILTER_DROP) ts->bytes = 0;
        else if (code == FILTER_HOLD) ts->mailflags[FLAG_HOLD] = 'M';
    }
    uint32_t n = 0;
    CommitEnd commit;
    if (ts->bytes) {
        if (f == ROUTE_UNKNOWN && ts->atbbs[0]) add_unknown();
        // The append reads line 1 back, which does not carry the flags set
        // since (hold, content): they are put back for writemailflags.
        char flags[FLAGS_PATCHED];
        std::memcpy(flags, ts->mailflags, sizeof flags);
        n = appenddirlist(true, [&] { return commit.placed = commit_place(staging.c_str()); });
        std::memcpy(ts->mailflags, flags, sizeof flags);
        waitfor(WF_YIELD);
    }
    if (n == 0) {
        xunlink(ts->mailpath);
        if (ts->fwdmode == 0) putf("%s", ms(ts->bytes ? TEXT_NOSTORE : TEXT_NOTHING));   // a text that was not stored
        return 0;
    }
    if (ts->mailflags[FLAG_HOLD] == 'M') add_hold("m_filter", 0);
    add_fwdfile(ts->logincall, user_fwddelay(ts->sender), QUEUE_NEWMAIL);
    writemailflags();
    // On disk before anyone hears of it: the user's "Saved", a forward
    // partner's next line.
    if (unreported(*ts)) commit_later();
    else commit_sync();
    if (ts->fwdmode == 0) saved_report(*ts, n);
    waitfor(WF_YIELD);

    char dest[sizeof ts->storedest];
    copyfield(dest, ts->storedest);
    int board = selectdir(dest, true);
    if (board > 0)
        if (board_t* b = board_entry(board)) b->lastnew = utcnow();
    waitfor(WF_YIELD);
    user_countreceived(ts->dest);
    user_countsent(ts->sender);
    waitfor(WF_YIELD);
    if (f == ROUTE_LOCAL && ts->usermail) {
        char text[40];
        std::snprintf(text, sizeof text, "%s %lu", ts->sender, (unsigned long)n);
        if (savemail_hooks.notify_addressee) savemail_hooks.notify_addressee(ts->dest, text);
        if (savemail_hooks.userforward) savemail_hooks.userforward(ts->dest);
    }
    ts->rxmails++;
    if (f == ROUTE_LOCAL && ack) generate_ack(ts->sender, ts->dest, ts->subject);
    if (savemail_hooks.wpscan) savemail_hooks.wpscan();
    if (f == ROUTE_LOCAL && savemail_hooks.responder &&
        (std::strcmp(ts->storedest, "PING") == 0 || (std::strcmp(ts->storedest, "T") == 0 && boxparams.tellmode == 2)))
        savemail_hooks.responder(ts->storedest);
    return n;
}

}  // namespace tarn
