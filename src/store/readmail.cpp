// Reading messages.
//
// mbread walks the index of one directory from the first record of the
// range; every record that passes the search text, the read lock and the
// erase mark is shown with read_file. The index is closed while a message
// is shown and reopened at the remembered position afterwards, so that
// appends of other tasks are never held up by a slow reader (and a message
// appended meanwhile is shown when it lies within the range); when the
// shown record ends the range, it is not reopened.
//
// read_file prints the parts of the message file in order: the header line
// (putreadheader), the forward line for HEADER, the readers, the title, the
// routing lines (putreadpath), the author's header lines and the text. The
// text is read in blocks and shown a line at a time; a binary part at
// `binstart` is handed to sendbin. Line 3 and the index byte of a read mark
// are rewritten in place with their own length (markread); a reader
// already named in line 3 leaves the message file as it is.
#include "store/readmail.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/boardcomplete.h"
#include "store/checklist.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/listing.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/maildir.h"
#include "util/mailname.h"
#include "store/mailpolicy.h"
#include "store/rline.h"
#include "util/textscan.h"
#include "transfer/autobin.h"
#include "util/crc.h"
#include "users/langtext.h"
#include "users/msgtexts.h"
#include "users/userdb.h"

namespace tarn {

// The hooks start out null, and the code here tests a pointer before calling through it, so a
// program without the SEND or erase parts can still show messages.
readmail_hooks_t readmail_hooks;

namespace {

constexpr int SEARCHMAX = 30;
constexpr uint32_t KIB_ABOVE = 999999;
constexpr int SECONDS_PER_DAY = 86400;
constexpr int HEADLINE = 256;
constexpr int ACKLINE = 82;              // characters of a text line kept for the "/ack" test
constexpr int CURBOARD_MAX = 29;
constexpr int REPLY_LIFEWIDTH = 3;
constexpr const char* IMPORT_UPLINK = "Import";
constexpr int GENLINE = 200;             // command line and text of a generated mail
constexpr size_t TEXT_BLOCK = 4096;      // bytes of a message text read at a time
constexpr size_t READERS_HEAD = 1024;    // bytes read at once to find the readers line
constexpr size_t SNAPSHOT_MAX = 65536;   // message files up to this size are read whole

// The effective mask, which read_file may extend for a message; given() below looks at the command
// line's letters instead, so a default option cannot trigger what must be asked for explicitly.
bool has(const taskstate_t* ts, char letter) { return (ts->opts & optbit(letter)) != 0; }
bool given(const taskstate_t* ts, char letter) { return (ts->optplus & optbit(letter)) != 0; }

// Folds option letters into one mask, a bit for each letter; being constexpr, it lets
// HEADER_LETTERS be a compile-time constant.
constexpr uint32_t letters(const char* s) {
    uint32_t m = 0;
    for (; *s; s++) m |= optbit(*s);
    return m;
}
// The letters HEADER and KOPF add for every message.
constexpr uint32_t HEADER_LETTERS = letters("ABDEFILMPRTUWYZ");

using Line = LineBuilder<HEADLINE>;

// A file name of the index that can name a message file of its directory.
bool message_name(const char* name) {
    // The name is later put into a path by mask_replace. A separator or dot in it would alter that
    // path, and a name of another length is not an index name, so both are refused.
    if (std::strlen(name) != INDEX_NAMELEN) return false;
    for (const char* p = name; *p; p++)
        if ((unsigned char)*p <= ' ' || *p == '/' || *p == '\\' || *p == '.') return false;
    return true;
}

// A name that fails the test yields time 0 instead of being handed to f2time.
int32_t name_time(const char* name) { return message_name(name) ? f2time(name) : 0; }

// The sender field of an index record, trimmed.
void record_sender(const char* rec, char* out) {
    // The field has a fixed width and no terminator inside the record, so it is copied out first;
    // out needs IREC_SENDER_LEN + 1 bytes.
    std::memcpy(out, rec + IREC_SENDER, IREC_SENDER_LEN);
    out[IREC_SENDER_LEN] = 0;
    cut_blank(out);
}

// Cuts s at its first '.' within max characters and removes trailing blanks.
void cut_dotted(char* s, int max) {
    // The fixed-length lines are filled up with dots, so the first dot ends the real content: "AAA
    // BBB ....." becomes "AAA BBB". Blanks are removed last because cutting at the dot can expose
    // them.
    if (int(std::strlen(s)) > max) s[max] = 0;
    if (char* dot = std::strchr(s, '.')) *dot = 0;
    cut_blank(s);
}

// Prints the readers list in pieces of at most READ_READERPIECE characters.
void put_readers(char* list) {
    // The list is split in place by writing a terminator over a blank, so its content is changed
    // afterwards. With 80 characters and a blank at index 70, the first piece is characters 0 to
    // 69 and the next starts behind the blank.
    char* p = list;
    while (*p) {
        char* rest = nullptr;
        if (std::strlen(p) > size_t(READ_READERPIECE)) {
            // Searching from index 66 keeps calls whole. If no blank follows, rest stays null and
            // the remainder is printed as the last piece.
            char* blank = std::strchr(p + READ_READERCUT, ' ');
            if (blank) {
                *blank = 0;
                rest = blank + 1;
            }
        }
        putf("Read: %.240s\n", p);
        if (!rest) break;
        while (*rest == ' ') rest++;
        p = rest;
    }
}

// Header lines of the author's block that are shown as stored.
bool starts_nocase(const char* line, const char* word) { return strncasecmp(line, word, std::strlen(word)) == 0; }

// Decides whether a line still belongs to the author's header block. The two flags belong to the
// caller and must start false for a message, because the answer depends on the lines seen before.
bool author_header(const char* line, bool& seen_from, bool& seen_to) {
    static const char* const exact[] = {"Date:",   "BID:",    "X-Transfer",   "X-Received",       "X-Info:",
                                        "X-Flags:", "X-BID:", "X-Old-MID:",   "X-Originally:",    "X-Original-Date:"};
    if (starts_nocase(line, "from")) {
        // A second "from" line counts as text and so ends the block; "to" and "de" share one flag
        // in the same way.
        if (seen_from) return false;
        seen_from = true;
        return true;
    }
    if (starts_nocase(line, "to") || starts_nocase(line, "de")) {
        if (seen_to) return false;
        seen_to = true;
        return true;
    }
    if (starts_nocase(line, "reply-to") || starts_nocase(line, "transfer")) return true;
    // These names are compared with their exact case, unlike the ones above, and as prefixes, so
    // whatever follows the name does not matter.
    for (const char* e : exact)
        if (std::strncmp(line, e, std::strlen(e)) == 0) return true;
    return false;
}

// The header block after the routing lines: printed up to the first line
// that belongs to the text; the file is left at the start of the text.
void put_author_headers(FILE* f, char* buffer, long pos) {
    // On entry buffer holds the line that starts at pos and the file stands behind it. From here
    // on, pos is the end of the last accepted header line and end is the end of the line last
    // read.
    bool seen_from = false, seen_to = false;
    long end = std::ftell(f);
    bool have = end > pos;
    while (have) {
        // An empty line is passed over without moving pos. If another header follows, it is
        // swallowed; if text follows, the final seek returns to it. With a header ending at 520
        // and an empty line up to 521, the text starts at 520 and keeps its empty line.
        if (buffer[0]) {
            if (!author_header(buffer, seen_from, seen_to)) break;
            putf("%.127s\n", buffer);
            pos = end;
        }
        have = mailfile_readline(f, buffer, READ_RLINEMAX + 1) >= 0;
        end = std::ftell(f);
    }
    std::fseek(f, pos, SEEK_SET);
}

// The read acknowledgement for the author, when asked for with "/ack".
void read_acknowledgement(const char* lastline) {
    taskstate_t* ts = curstate();
    char line[ACKLINE];
    tarn::fmt_text(line, sizeof line, "%s", lastline);
    cut_blank(line);
    if (strcasecmp(line, "/ack") != 0 || !autoreply_ok() || !readmail_hooks.genmail) return;
    char cmd[GENLINE], text[GENLINE];
    tarn::fmt_text(cmd, sizeof cmd, "SA %s < %s ACK:%.30s", ts->sender, boxparams.boxcall, ts->subject);
    tarn::fmt_text(text, sizeof text, "Your mail to %s @ %s was read on %s\n", ts->dest, ts->atbbs,
                   timestr(utcnow(), 10));
    readmail_hooks.genmail(cmd, text);
}

// The last line of a text, kept for the "/ack" test: its first characters.
struct LastLine {
    char text[ACKLINE] = "";
    size_t len = 0;

    void add(const char* p, size_t n) {
        const size_t k = n < sizeof text - 1 - len ? n : sizeof text - 1 - len;
        std::memcpy(text + len, p, k);
        len += k;
        text[len] = 0;
    }
};

// Shows the text from the file's position, a binary part with sendbin.
// Returns true when a binary part was sent; lastline receives the line read
// last. The text is read in blocks and shown a line (or the rest of a
// block) at a time, stopping where a binary part begins.
bool put_text(FILE* f, bool quiet, char* lastline) {
    taskstate_t* ts = curstate();
    const long binstart = long(ts->binstart);
    LastLine current;
    long position = std::ftell(f);
    bool first = true;
    int last = -1;
    bool binary = false;
    lastline[0] = 0;
    char block[TEXT_BLOCK];
    size_t have = 0, at = 0;
    bool more = true;   // a short read was the end of the file
    for (;;) {
        if (at == have) {
            have = more ? std::fread(block, 1, sizeof block, f) : 0;
            more = have == sizeof block;
            at = 0;
            if (!have) break;
        }
        const bool line_feed_first = block[at] != '\n' && block[at] != '\r';
        if (binstart && position == binstart) {
            if (!quiet && line_feed_first) putv('\n');
            std::fseek(f, position, SEEK_SET);
            sendbin(f, ts->mailpath);
            binary = true;
            break;
        }
        size_t end = have;
        if (binstart > position && size_t(binstart - position) < end - at) end = at + size_t(binstart - position);
        const char* start = block + at;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', end - at));
        const size_t piece = nl ? size_t(nl - start) + 1 : end - at;
        if (!quiet) {
            if (first && line_feed_first) putv('\n');
            putv_text(start, piece);
        }
        first = false;
        last = static_cast<unsigned char>(start[piece - 1]);
        position += long(piece);
        at += piece;
        if (!nl) {
            current.add(start, piece);
            continue;
        }
        current.add(start, piece - 1);
        std::memcpy(lastline, current.text, current.len + 1);
        current = LastLine{};
        if (checkbreak()) break;
        waitfor(WF_YIELD);
    }
    if (current.len) std::memcpy(lastline, current.text, current.len + 1);
    if (!(last == '\n' && quiet)) putv('\n');
    return binary;
}

// The stream read_file walks: a copy of the whole file in memory when it
// is of common size, so that the walk over the header lines, which goes
// back and forth, needs no system call each time; else the file itself.
class MessageStream {
public:
    explicit MessageStream(FILE* f) : file_(f) {
        struct stat st;
        if (fstat(fileno(f), &st) != 0 || st.st_size <= 0 || st.st_size > off_t(SNAPSHOT_MAX)) return;
        data_.resize(size_t(st.st_size));
        const ssize_t n = pread(fileno(f), data_.data(), data_.size(), 0);
        if (n <= 0) return;
        data_.resize(size_t(n));
        memory_.reset(fmemopen(data_.data(), data_.size(), "r"));
        if (memory_) file_ = memory_.get();
    }
    FILE* get() const { return file_; }

private:
    std::string data_;
    std::unique_ptr<FILE, int (*)(FILE*)> memory_{nullptr, &std::fclose};
    FILE* file_;
};

// Counts the message as read in the user's statistics.
void count_read() {
    taskstate_t* ts = curstate();
    ts->txmails++;
    user_t u;
    // The record is loaded afresh, and of it just the read counter goes back into the task's copy,
    // so other user settings held by this task are not replaced. Without a record, txmails has
    // still been counted.
    if (!loaduser(ts->logincall, u, 0)) return;
    u.read++;
    saveuser(u);
    ts->user.read = u.read;
}

// Sends a whole file with AutoBIN: the "#BIN#" header line with size, CRC,
// time stamp and name, then its bytes unchanged. 0 when nothing was sent.
int send_autobin_file(const char* path) {
    autobin x;
    x.setfile(path);
    return x.send();
}

// The directory name of the argument into name: the first word, or the
// current board. False when a board abbreviation was ambiguous.
bool directory_name(char* argument, char* name, size_t size) {
    taskstate_t* ts = curstate();
    char* p = argument;
    while (*p == ' ') p++;
    nexttoken(p, name, int(size - 1));
    if (!name[0]) {
        tarn::fmt_text(name, size, "%.*s", int(size - 1), ts->curboard);
        return true;
    }
    ascii_upcase(name);
    if (!ts->usermail) {
        boardcomplete(name, size);
        if (!name[0]) return false;
    }
    return true;
}

}  // namespace

// The read lock of the directory for the reader (0 none, 1 read ones, 2 own ones).
int read_lock(const taskstate_t* ts) {
    bool own = std::strcmp(ts->dirname, ts->logincall) == 0;
    int w = 0;
    // A board keeps lock 0. In another user's directory the owner's lock applies, and the reader's
    // own rlimit, if set, replaces it unless it is 1.
    if (ts->usermail && !own) {
        w = user_readlock(ts->dirname);
        if (w != 1 && ts->user.rlimit) w = ts->user.rlimit;
    }
    // One's own directory is open by default. From userpw level 2 on, a session with neither priv
    // nor sysop is held to the user's own readlock.
    if (boxparams.userpw >= 2 && ts->usermail && own && !ts->priv && !ts->sysop) w = ts->user.readlock;
    return w;
}

namespace {

void mark_shown();

int mbread_at(char* argument, int kind, bool checknumbers) {
    lastfunc("mbread");
    taskstate_t* ts = curstate();
    if (!ts || !argument) return 0;
    char search[SEARCHMAX + 1] = "";
    const char* lead = argument;
    while (*lead == ' ') lead++;
    if (*lead == '0') return 0;
    scanrange(argument);

    if (checknumbers && ts->user.fbbcheckmode && ts->rangefirst > FBB_CHECK_BASE) {
        // The check-list position of the number; the entry names board and message.
        // A number above the newest entry is position 0, which the check
        // list answers with its highest number.
        long position = filesize(CHECK_FILE) / IREC_LEN + long(FBB_CHECK_BASE) - long(ts->rangefirst);
        char again[48];
        const int16_t optset = ts->optset;
        tarn::fmt_text(again, sizeof again, "%.40s", checklinetoboard(position > 0 ? uint32_t(position) : 0));
        ts->optset = optset;
        mbread_at(again, READ_TEXT, false);
        return 0;
    }

    scanoptions(argument);
    const bool quietgiven = given(ts, 'Q');
    if (!quietgiven) {
        putv('\n');
        put_extralines();
    }
    if (quotedstr(argument, search, SEARCHMAX)) ts->rangeflag = 1;

    char name[CURBOARD_MAX + 1];
    if (!directory_name(argument, name, sizeof name)) return 0;
    FILE* index = preparedir(name, true);
    int shown = 0, erased = 0;
    if (index) {
        tarn::fmt_text(ts->curboard, sizeof ts->curboard, "%.29s", ts->boardpath);
        setoptions();
        const bool userdir = ts->usermail != 0;
        if (!userdir && quotaexceeded()) {
            s_fclose(index);
            return 1;
        }
        if (!ts->rangeflag) {
            ts->rangefirst = 0;
            ts->rangelast = 1;
        }
        if (ts->rangefirst > 0) {
            std::fseek(index, long(ts->rangefirst - 1) * IREC_LEN, SEEK_SET);
        } else {
            seek_lastn(index, ts->rangelast > 0x7FFFFFFFu ? 0x7FFFFFFF : int(ts->rangelast));
            ts->rangelast = RANGE_OPEN_END;
        }
        const int w = read_lock(ts);
        char rec[IREC_LEN + 1];
        while (index && std::fread(rec, 1, IREC_LEN, index) == size_t(IREC_LEN)) {
            long p = std::ftell(index);
            if (uint32_t(p / IREC_LEN) > ts->rangelast) break;
            rec[IREC_CRLF] = 0;
            if (search[0] && !stristr(rec, search)) continue;
            if (w) {
                char sender[IREC_SENDER_LEN + 1];
                record_sender(rec, sender);
                if (std::strcmp(sender, ts->logincall) != 0 && !ts->sysop && (w == 2 || rec[IREC_READ] != IREC_READ_MARK))
                    continue;
            }
            if (!userdir && quotaexceeded()) break;
            if (rec[IREC_MARK] != IREC_VISIBLE_MARK && !ts->sysop) {
                erased++;
                continue;
            }
            s_fclose(index);
            index = nullptr;

            char fname[INDEX_NAMELEN + 1];
            std::memcpy(fname, rec, INDEX_NAMELEN);
            fname[INDEX_NAMELEN] = 0;
            if (!message_name(fname)) {
                trace(T_SERIOUS, "mbread", "bad name in %s", ts->listpath);
            } else if (mask_replace(ts->dirmask, fname, ts->mailpath, sizeof ts->mailpath, "mbread")) {
                tarn::fmt_text(ts->fname, sizeof ts->fname, "%s", fname);
                if (shown > 0 && !ts->htmlmode && !quietgiven) putf("%s\n", std::string(READ_RULE_LEN, '-').c_str());
                ts->readnum = uint32_t(p / IREC_LEN);
                char copy[IREC_LEN + 1];
                std::memcpy(copy, rec, sizeof copy);
                if (!userdir && given(ts, 'S')) {
                    parse_headerline();
                    send_autobin_file(ts->mailpath);
                } else {
                    read_file(kind);
                }
                std::memcpy(ts->linebuf, copy, sizeof copy);
                tarn::fmt_text(ts->readboard, sizeof ts->readboard, "%s", ts->dirname);
                shown++;
                if (kind == READ_TEXT && !(ownmail() && given(ts, 'G'))) mark_shown();
                if (ts->job == J_TELL) break;
                if (has(ts, 'N') && ownmail() && kind == READ_TEXT && !quietgiven && readmail_hooks.markerased) {
                    put_extralines();
                    if (yesno(ms(MS_ERASEQUESTION)) == 1 && readmail_hooks.markerased(ERASE_OWNER)) putf("%s", ms(MS_ERASED));
                }
            }
            if (checkbreak()) break;
            // The range ends with this record: the index is not needed again.
            if (uint32_t(p / IREC_LEN) >= ts->rangelast) break;
            index = s_fopen(ts->listpath, "srb");
            if (index) std::fseek(index, p, SEEK_SET);
        }
        if (index) s_fclose(index);
        ts->usermail = userdir;
    }
    if (shown || quietgiven) return 1;
    putf("%s", ms(erased ? MS_ONLYERASED : MS_NOTHINGFOUND));
    return 0;
}

}  // namespace

int mbread(char* argument, int kind) { return mbread_at(argument, kind, true); }

int ownmail() {
    const taskstate_t* ts = curstate();
    if (!ts) return 0;
    return ts->sysop || ts->fwdmode == FWDMODE_PARTNER || std::strcmp(ts->dest, ts->logincall) == 0 ||
           std::strcmp(ts->sender, ts->logincall) == 0;
}

void putreadheader(int32_t t) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    // Whole days since arrival. A lifetime of 30 for a message three and a half days old shows as
    // "#27 (30)"; an overdue message gives zero or a negative number.
    int32_t days = (utcnow() - t) / SECONDS_PER_DAY;
    Line l;
    if (has(ts, 'A')) l.add("%-6s ", ts->sender);
    if (has(ts, 'E')) l.add("> %-8s ", ts->dest);
    // The lowest bit of the format number asks for the four-digit year: dirformat 2 gives 16, and
    // 17 with Y.
    if (has(ts, 'D')) l.add("%s ", timestr(t, ts->user.dirformat * 8 + (has(ts, 'Y') ? 1 : 0)));
    if (has(ts, 'J')) l.add("%s ", ts->fname);
    if (has(ts, 'T')) l.add("%s ", timestr(t, 3));
    if (has(ts, 'Z')) l.add("%u Lines ", unsigned(ts->lines));
    if (has(ts, 'B')) {
        if (ts->bytes > KIB_ABOVE) l.add("%lu kBytes ", (unsigned long)(ts->bytes / 1024));
        else l.add("%lu Bytes ", (unsigned long)ts->bytes);
    }
    if (has(ts, 'L')) {
        if (ts->lifetime_eff == LIFETIME_UNLIMITED) l.add("#999 ");
        else l.add("#%d ", int(ts->lifetime_eff - days));
        l.add("(%d) ", int(ts->lifetime));
    }
    if (has(ts, 'F')) l.add("%s ", ts->rxfrom);
    if (has(ts, 'M')) l.add("@ %s", ts->atbbs);
    // The address comes last, so it is the first thing lost when the line is too long. The ID and
    // X-Flags lines are printed separately and are not affected.
    if (!has(ts, 'C') && l.len > size_t(READ_HEADERMAX)) l.text[READ_HEADERMAX] = 0;
    putf("%s\n", l.text);
    if (has(ts, 'I') && ts->bid[0]) putf(ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN ? "BID : %s\n" : "MID : %s\n", ts->bid);
    if (has(ts, 'H')) {
        const char* f = ts->mailflags;
        putf("X-Flags: Type %c Hold %c Prop %c Rep %c Cont %c Erase %c\n", f[0], f[1], f[2], f[3], f[4], f[5]);
    }
}

long putreadpath(FILE* file, char* buffer, int) {
    taskstate_t* ts = curstate();
    long pos = std::ftell(file);
    int shown = 0, column = 0;
    char last[READ_RLINEMAX + 1] = "";
    buffer[0] = 0;
    bool other = false;   // buffer holds the first line after the routing lines
    while (mailfile_readline(file, buffer, READ_RLINEMAX + 1) >= 0) {
        if (std::strncmp(buffer, "R:", 2) != 0) {
            other = true;
            break;
        }
        cut_blank(buffer);
        pos = std::ftell(file);
        if (has(ts, 'H')) {
            putf("%s\n", buffer);
            shown++;
        } else if (has(ts, 'P')) {
            if (const char* address = rline_addr(buffer)) {
                char a[HDR_ATBBS_MAX + 1];
                tarn::fmt_text(a, sizeof a, "%s", address);
                if (char* dot = std::strchr(a, '.')) *dot = 0;
                if (!shown) {
                    putf("Path: ");
                } else {
                    if (column > READ_PATHCOLUMNS) {
                        putf("\n      ");
                        column = 0;
                    }
                    putf("<");
                }
                column += 1 + int(std::strlen(a));
                putf("%s", a);
                shown = 1;
            }
        }
        std::memcpy(last, buffer, sizeof last);
    }
    if (!other) {
        buffer[0] = 0;
        std::fseek(file, pos, SEEK_SET);
    }
    if (shown) {
        if (!has(ts, 'H')) putf("\n");
        if (has(ts, 'U') && !has(ts, 'H')) putf("Sent: %.73s\n", last + 2);
    }
    return pos;
}

void read_file(int kind) {
    lastfunc("read_file");
    taskstate_t* ts = curstate();
    if (!ts) return;
    int32_t t = name_time(ts->fname);
    ascii_lowcase(ts->mailpath);
    SharedFile f(ts->mailpath, "lrb");
    if (!f) {
        putf(ms(MS_FILECANTOPEN), ts->mailpath);
        return;
    }
    const MessageStream in(f.get());
    char line[MAILFILE_LINEMAX + 1];
    if (mailfile_readline(in.get(), line, sizeof line) < 0) line[0] = 0;
    mbsend_parse(line, PARSE_FILE);
    setoptions();
    if (std::strcmp(ts->uplink, IMPORT_UPLINK) == 0) ts->opts |= optbit('X');
    if (kind == READ_HEADERS) ts->opts |= HEADER_LETTERS;
    const bool quiet = has(ts, 'Q');
    if (!quiet) putreadheader(t);
    waitfor(WF_YIELD);

    if (mailfile_readline(in.get(), line, sizeof line) < 0) line[0] = 0;
    if (kind == READ_HEADERS && !quiet) {
        cut_dotted(line, READ_FWDPIECE);
        if (line[0]) putf("Forw: %s\n", line);
    }

    if (mailfile_readline(in.get(), line, sizeof line) < 0) line[0] = 0;
    cut_dotted(line, MAILFILE_READERS_LEN);
    ts->isread = uint8_t(ts->logincall[0] && std::strstr(line, ts->logincall) != nullptr);
    if (has(ts, 'R') && line[0] && !quiet) put_readers(line);

    if (mailfile_readline(in.get(), line, sizeof line) < 0) line[0] = 0;
    line[HDR_SUBJECT_MAX - 1] = 0;
    cut_blank(line);
    tarn::fmt_text(ts->subject, sizeof ts->subject, "%s", line);
    if (has(ts, 'W') && !quiet) putf(boxparams.smoothheader ? "%s\n" : "Subj: %s\n", ts->subject);

    if (!quiet) {
        char buffer[READ_RLINEMAX + 1];
        long pos = putreadpath(in.get(), buffer, kind);
        // The routing lines have been read up to the first other line.
        std::fseek(in.get(), pos, SEEK_SET);
        if (mailfile_readline(in.get(), buffer, sizeof buffer) >= 0) put_author_headers(in.get(), buffer, pos);
        else std::fseek(in.get(), pos, SEEK_SET);
    }
    // HEADER shows no text and is no reading: no acknowledgement, no count.
    if (kind == READ_HEADERS) {
        if (!quiet) putf("...\n");
    } else {
        char lastline[ACKLINE];
        bool binary = put_text(in.get(), quiet, lastline);
        if (!binary && !given(ts, 'G') && ts->mailflags[FLAG_TYPE] == TYPE_PERSONAL && !ts->isread &&
            std::strcmp(ts->dest, ts->logincall) == 0)
            read_acknowledgement(lastline);
        count_read();
    }
    f.close();
    waitfor(WF_YIELD);
}

namespace {

// The readers line (line 3) of the message file: the reader's call goes
// over the first dots (unread 0), or the sysop blanks the line (unread 1).
// Line 3 of a message file: its offset and its text with the line feed,
// as two mailfile_readline calls and an fgets would find them. It is read
// with the head of the file in one piece when it lies there whole and
// nothing before its end is a NUL byte; otherwise through the stream.
bool readers_line(FILE* f, long& at, char* line, size_t size) {
    char head[READERS_HEAD];
    const ssize_t n = pread(fileno(f), head, sizeof head, 0);
    const char* end = head + (n > 0 ? n : 0);
    const char* p = head;
    for (int i = 0; i < 3 && p; i++) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (i == 2 && nl && size_t(nl - p) + 1 < size && !std::memchr(head, 0, size_t(nl + 1 - head))) {
            at = long(p - head);
            std::memcpy(line, p, size_t(nl - p) + 1);
            line[nl - p + 1] = 0;
            return true;
        }
        p = nl ? nl + 1 : nullptr;
    }
    bool ok = mailfile_readline(f, line, int(size)) >= 0 && mailfile_readline(f, line, int(size)) >= 0;
    at = std::ftell(f);
    return ok && std::fgets(line, int(size), f);
}

// The readers line (line 3) of the message file: the reader's call goes
// over the first dots (unread 0), or the sysop blanks the line (unread 1).
// The line is rewritten in place with its own length.
void mark_readers(taskstate_t* ts, int unread) {
    ascii_lowcase(ts->mailpath);
    SharedFile f(ts->mailpath, "sr+b");
    char line[MAILFILE_LINEMAX + 1];
    long at = 0;
    if (!f || !readers_line(f.get(), at, line, sizeof line)) return;
    if (!unread) {
        char* dots = std::strstr(line, ".......");
        if (std::strstr(line, ts->logincall) || !dots) return;
        char mark[IREC_SENDER_LEN + 2];
        tarn::fmt_text(mark, sizeof mark, "%s ", ts->logincall);
        std::memcpy(dots, mark, std::strlen(mark));
    } else if (ts->sysop) {
        size_t len = std::strlen(line);
        for (size_t i = 0; i + 1 < len; i++) line[i] = MAILFILE_PAD;
    } else {
        return;
    }
    const size_t len = std::strlen(line);
    if (pwrite(fileno(f.get()), line, len, at) != ssize_t(len)) trace(T_SERIOUS, "markread", "write %s", ts->mailpath);
}

// The read byte of the index record of a mail in the reader's own directory.
void mark_index(taskstate_t* ts, int unread) {
    if (std::strcmp(ts->dirname, ts->logincall) != 0) return;
    SharedFile index(ts->listpath, "sr+b");
    if (!index) return;
    char name[INDEX_NAMELEN + 1];
    tarn::fmt_text(name, sizeof name, "%s", ts->fname);
    ascii_upcase(name);
    bool found = false;
    seek_fname(index.get(), name, found, true);
    if (!found) return;
    long at = std::ftell(index.get());
    char rec[IREC_LEN];
    if (std::fread(rec, 1, IREC_LEN, index.get()) != size_t(IREC_LEN)) return;
    char before = rec[IREC_READ];
    if (!unread && before == ' ') rec[IREC_READ] = IREC_READ_MARK;
    if (unread && before == IREC_READ_MARK) rec[IREC_READ] = ' ';
    if (rec[IREC_READ] == before) return;
    std::fseek(index.get(), at, SEEK_SET);
    std::fwrite(rec, 1, IREC_LEN, index.get());
}

// The read mark of the message read_file has just shown. When read_file
// found the reader's call in the readers line, the line stays as it is and
// the message file is not opened again.
void mark_shown() {
    lastfunc("markread");
    taskstate_t* ts = curstate();
    if (!ts || !ts->logincall[0]) return;
    if (!ts->isread) mark_readers(ts, 0);
    mark_index(ts, 0);
}

}  // namespace

void markread(int unread) {
    lastfunc("markread");
    taskstate_t* ts = curstate();
    if (!ts || !ts->logincall[0]) return;
    mark_readers(ts, unread);
    mark_index(ts, unread);
}

void sendbin(FILE* file, const char* path) {
    lastfunc("sendbin");
    taskstate_t* ts = curstate();
    if (!ts || !file) return;
    crcthp crc;
    char block[BIN_HEADERBLOCK + 1];
    size_t n = std::fread(block, 1, BIN_HEADERBLOCK, file);
    block[n] = 0;
    // A damaged block is still sent (the reader's program decides); only noted.
    if (std::strncmp(block, "#BIN#", 5) != 0) trace(T_SERIOUS, "sendbin", "not at binstart %s", path ? path : "");
    const bool user = ts->fwdmode == FWDMODE_USER;
    if (user && has(ts, 'X')) {
        putf("*** %s", block);
        return;
    }
    if (!(user && has(ts, 'Q'))) putf("%s", block);
    char answer[BIN_HEADERBLOCK + 2] = "#OK#";
    if (user) {
        flushout();
        do {
            if (!getline(answer, BIN_HEADERBLOCK, 1) || ts->quit) {
                answer[0] = 0;
                break;
            }
        } while (answer[0] != '#');
    }
    if (std::strncmp(answer, "#OK#", 4) != 0) {
        putf("BIN-TX aborted\n");
        return;
    }
    int32_t start = utcnow();
    unsigned long count = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        putraw(c);
        crc.add(uint8_t(c));
        if (++count % BIN_YIELDBYTES == 0) {
            waitfor(WF_YIELD);
            settimeout(user ? boxparams.usrtimeout : boxparams.fwdtimeout);
        }
    }
    if (!user || has(ts, 'Q')) return;
    int32_t seconds = utcnow() - start;
    if (seconds > 0)
        putf("\nBIN-TX OK %05u / %04Xh, %lu bit/s\n", unsigned(crc.value), unsigned(crc.value),
             (count / (unsigned long)seconds) * 8);
    else
        putf("\nBIN-TX OK %05u/%04Xh\n", unsigned(crc.value), unsigned(crc.value));
}

void reply_title(const char* subject, char* out, size_t size) {
    if (ascii_toupper(subject[0]) == 'R' && ascii_toupper(subject[1]) == 'E') {
        if (subject[2] == ':') {
            tarn::fmt_text(out, size, "Re^2:%s", subject + 3);
            return;
        }
        if (subject[2] == '^') {
            const char* p = subject + 3;
            long n = 0;
            while (ascii_isdigit(*p) && n < 1000) n = n * 10 + (*p++ - '0');
            // The count stays within three digits: "Re^999" is answered as a new title.
            if (n > 0 && n + 1 < 1000 && !ascii_isdigit(*p)) {
                tarn::fmt_text(out, size, "Re^%ld%s", n + 1, p);
                return;
            }
        }
    }
    tarn::fmt_text(out, size, "Re: %s", subject);
}

void mbreply(int board) {
    lastfunc("mbreply");
    taskstate_t* ts = curstate();
    if (!ts) return;
    auto* saved = static_cast<taskstate_t*>(t_malloc(sizeof(taskstate_t), "repl"));
    if (!saved) return;
    std::memcpy(saved, ts, sizeof *ts);

    ascii_lowcase(ts->mailpath);
    if (SharedFile f{ts->mailpath, "srt"}) {
        char line[MAILFILE_LINEMAX + 1];
        if (mailfile_readline(f.get(), line, sizeof line) < 0) line[0] = 0;
        mbsend_parse(line, PARSE_FILE);
        ts->mailflags[FLAG_HOLD] = ts->mailflags[FLAG_PROP] = ts->mailflags[FLAG_REP] = FLAG_UNSET;
        mailfile_readline(f.get(), line, sizeof line);
        mailfile_readline(f.get(), line, sizeof line);
        if (mailfile_readline(f.get(), line, sizeof line) < 0) line[0] = 0;
        line[HDR_SUBJECT_MAX - 1] = 0;
        cut_blank(line);
        tarn::fmt_text(ts->subject, sizeof ts->subject, "%s", line);
    }
    subst(ts->subject, '?', ' ');

    char cmdline[GENLINE];
    Line address;
    if (board) {
        address.add("%s", ts->dest);
        if (ts->atbbs[0]) address.add(" @ %s", ts->atbbs);
        address.add(" #%3.3d", int(ts->lifetime ? ts->lifetime : ts->lifetime_eff));
    } else {
        ts->mailflags[FLAG_TYPE] = TYPE_PERSONAL;
        address.add("%s #%*.*d", ts->sender, REPLY_LIFEWIDTH, REPLY_LIFEWIDTH, int(boxparams.userlife));
    }
    char title[HDR_SUBJECT_MAX + 8];
    reply_title(ts->subject, title, sizeof title);
    tarn::fmt_text(cmdline, sizeof cmdline, "%s %.78s", address.text, title);
    putf("%s%s\n", ms(MS_TITLE), title);
    if (readmail_hooks.mbsend) readmail_hooks.mbsend(cmdline);

    // Back to the answered message; conversation messages that arrived meanwhile stay queued.
    convmsg_t* queue = ts->convqueue;
    std::memcpy(ts, saved, sizeof *ts);
    ts->convqueue = queue;
    t_free(saved);
    ts->rxmails++;
    if (ts->mailflags[FLAG_TYPE] == TYPE_PERSONAL && std::strcmp(ts->dest, ts->logincall) == 0) {
        ts->mailflags[FLAG_REP] = '1';
        writemailflags();
    }
}

}  // namespace tarn
