// Listings of index records.
//
// dirlist is the core: it opens one directory's index through preparedir
// (which rebuilds a missing or damaged one first), finds the first record
// (a start time, the first number of the range, or the n newest visible
// ones), and passes every record through listfilter before listline prints
// it. The heading comes with the first record shown, so that an empty
// directory of a multi-directory listing prints nothing at all. alldirs and
// dmusers run dirlist over the board tree and the user directories.
//
// The index is read with a locked read ("lrb") and held for the whole
// directory: the listing never writes, and appends of other tasks wait at
// most for one directory.
#include "store/listing.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/maildir.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/msgtexts.h"
#include "users/pattern.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int LINEBUF = 160;
constexpr char STATUS_BOARD = ' ', STATUS_USER = ')', STATUS_READ = 'R', STATUS_REPLIED = 'r', STATUS_HELD = 'H';
constexpr const char* QUEUE_DIR = "fwd";
constexpr int QUEUE_LINEMAX = 299;
constexpr int TREE_COLUMNS = 80;
// In the board tree this main board and its sub-boards appear for a sysop only.
constexpr const char* SYSOP_ONLY_BOARD = "TMP";

bool has(const taskstate_t* ts, char letter) { return (ts->opts & optbit(letter)) != 0; }

// A line assembled from formatted pieces, bounded by its buffer.
using Line = LineBuilder<LINEBUF>;

// Copies the trimmed field rec[at .. at + width) into out (width + 1 bytes).
void field(const char* rec, int at, int width, char* out) {
    std::memcpy(out, rec + at, size_t(width));
    out[width] = 0;
    // Control characters become blanks before the trimming, so they count as padding at both ends.
    // A NUL inside the field ends it there.
    for (char* p = out; *p; p++)
        if ((unsigned char)*p < ' ') *p = ' ';
    cut_blank(out);
    const char* start = out;
    while (*start == ' ') start++;
    // Source and target overlap, hence memmove; the + 1 takes the terminating NUL along.
    std::memmove(out, start, std::strlen(start) + 1);
}

// The reject list in upper case, framed with blanks; show is set for a
// list of what to show (first character '-'), whose '-' is blanked.
void reject_list(const taskstate_t* ts, char* out, size_t size, bool& show) {
    char list[sizeof ts->user.reject + 1];
    std::memcpy(list, ts->user.reject, sizeof ts->user.reject);
    list[sizeof ts->user.reject] = 0;
    ascii_upcase(list);
    const char* p = list;
    while (*p == ' ') p++;
    show = *p == '-';
    tarn::fmt_text(out, size, " %s ", show ? p + 1 : p);
}

// The message file time of a name, 0 for one that cannot be a name.
int32_t name_time(const char* name) {
    if ((unsigned char)name[0] <= ' ' || std::strlen(name) != INDEX_NAMELEN) return 0;
    return f2time(name);
}

// The user's extra empty lines (LF_NONE: none).
int extra_lines(const user_t& u) { return u.lf == LF_NONE ? 0 : (u.lf > 5 ? 5 : u.lf); }

// Home mailbox of the owner of a user directory: mybbsok, address into home.
int owner_home(const char* call, char* home, size_t size) {
    // Emptied first because callers take home[0], not the result, as the sign that there is a home
    // to print; a result of 0 only turns the '@' into a '?'.
    home[0] = 0;
    return user_mybbs(call, home, size, 0);
}

// Positions the index on the first record to list. False when there is
// nothing to list in this directory.
bool position_start(FILE* index, const listjob_t& job, bool single, taskstate_t* ts) {
    const long count = index_records(index);
    if (job.start) {
        // The first name of that time: the whole 4-second slot is included.
        char name[INDEX_NAMELEN + 1];
        tarn::fmt_text(name, sizeof name, "%s", time2f(job.start));
        name[INDEX_NAMELEN - 1] = '0';
        bool found = false;
        seek_fname(index, name, found, false);
        return !(single && std::ftell(index) >= count * IREC_LEN);
    }
    if (ts->rangefirst != 0) {
        if (ts->rangefirst > uint32_t(count)) return false;
        std::fseek(index, long(ts->rangefirst - 1) * IREC_LEN, SEEK_SET);
        return true;
    }
    int n = ts->rangelast > 0x7FFFFFFFu ? 0x7FFFFFFF : int(ts->rangelast);
    ts->rangelast = RANGE_OPEN_END;
    return seek_lastn(index, n) != 0;
}

// The texts of a single directory in which nothing was shown.
void nothing_shown(bool userdir, int readskipped, int searchskipped) {
    taskstate_t* ts = curstate();
    if (searchskipped && !readskipped) {
        putf("%s", ms(MS_NOTHINGFOUND));
        return;
    }
    if (userdir) {
        char home[sizeof ts->user.mybbs];
        int ok = owner_home(ts->dirname, home, sizeof home);
        if (home[0]) putf("%s %c %s\n", ts->dirname, ok ? '@' : '?', home);
        else putf("%s @ ???\n", ts->dirname);
    }
    putf("%s", ms(readskipped ? MS_ONLYREAD : MS_DIREMPTY));
}

// The column-title line of letter J.
void title_line(const taskstate_t* ts) {
    Line l;
    l.add("  %s", ms(MS_COL_NUMBER));
    if (has(ts, 'K')) l.add(" ");
    if (has(ts, 'A')) l.add("%s", ms(MS_COL_FROM));
    if (has(ts, 'E')) l.add("  %s", ms(MS_COL_TO));
    if (has(ts, 'D')) l.add("%s%s", ms(MS_COL_DATE), has(ts, 'Y') ? "   " : "");
    if (has(ts, 'T')) l.add("%s", ms(MS_COL_TIME));
    if (has(ts, 'Z')) l.add("%s", ms(MS_COL_LINES));
    if (has(ts, 'B')) l.add(" %s", ms(MS_COL_BYTES));
    if (has(ts, 'I')) l.add("%s", ms(MS_COL_BID));
    if (has(ts, 'L')) l.add("%s ", ms(MS_COL_LIFE));
    if (has(ts, 'F') || has(ts, 'M')) l.add("%s  ", ms(MS_COL_RXFROM));
    if (has(ts, 'X')) l.add(" ");
    putstr(l.text);
    putstr(has(ts, 'W') ? ms(MS_COL_TITLE) : "\n");
}

// The main board of a path (up to '/').
void main_board(const char* path, char* out, size_t size) {
    tarn::fmt_text(out, size, "%.*s", int(size - 1), path);
    if (char* slash = std::strchr(out, '/')) *slash = 0;
}

// "dir/name" of a queue line into the message's path fields. False for a
// line that names no message of a known directory.
bool queue_mailpath(const char* entry) {
    taskstate_t* ts = curstate();
    char dir[BOARD_PATH_MAX + 2], name[INDEX_NAMELEN + 2];
    const char* slash = std::strchr(entry, '/');
    if (!slash || slash == entry || size_t(slash - entry) > BOARD_PATH_MAX) return false;
    tarn::fmt_text(dir, sizeof dir, "%.*s", int(slash - entry), entry);
    nexttoken(slash + 1, name, INDEX_NAMELEN + 1);
    if (std::strlen(name) != INDEX_NAMELEN || std::strpbrk(name, "/\\.")) return false;
    if (selectdir(dir, true) == SELECT_NONE || !set_dirmask(ts->boardpath)) return false;
    if (!mask_replace(ts->dirmask, name, ts->mailpath, sizeof ts->mailpath, "dirqueue")) return false;
    tarn::fmt_text(ts->fname, sizeof ts->fname, "%s", ascii_upcase(name));
    return true;
}

// Loads the header fields of the message file of `mailpath` for a queue
// listing. False when it cannot be read or is erased.
bool load_queued_message() {
    taskstate_t* ts = curstate();
    SharedFile f(ts->mailpath, "srb");
    if (!f) return false;
    char line[MAILFILE_LINEMAX + 1];
    if (mailfile_readline(f.get(), line, sizeof line) < 0) return false;
    mbsend_parse(line, PARSE_FILE);
    if (mailfile_readline(f.get(), line, sizeof line) < 0 || line[0] == '*') return false;
    if (mailfile_readline(f.get(), line, sizeof line) < 0) return false;
    if (mailfile_readline(f.get(), line, sizeof line) < 0) line[0] = 0;
    line[HDR_SUBJECT_MAX - 1] = 0;
    cut_blank(line);
    tarn::fmt_text(ts->subject, sizeof ts->subject, "%s", line);
    if (char* dot = std::strchr(ts->atbbs, '.')) *dot = 0;
    ts->usermail = uint8_t(desttype(ts->dest) == TYPE_PERSONAL);
    ts->isread = 0;
    ts->erasemark = 0;
    return true;
}

}  // namespace

void put_extralines() {
    taskstate_t* ts = curstate();
    if (!ts) return;
    for (int n = extra_lines(ts->user); n > 0; n--) putv('\n');
}

void listline_fields(uint32_t number, int32_t time) {
    taskstate_t* ts = curstate();
    if (!ts) return;
    Line l;
    if (has(ts, 'K')) {
        char status = ts->usermail ? STATUS_USER : STATUS_BOARD;
        // Each later test overrides the earlier ones, so the order of these lines is the order of
        // precedence.
        if (ts->isread) status = STATUS_READ;
        if (ts->mailflags[FLAG_REP] == '1') status = STATUS_REPLIED;
        if (ts->mailflags[FLAG_HOLD] != FLAG_UNSET) status = STATUS_HELD;
        if (ts->erasemark) status = ts->erasemark;
        l.add("%c ", status);
    }
    if (has(ts, 'A')) l.add("%-6s ", ts->sender);
    if (has(ts, 'E')) l.add("> %-8s ", ts->dest);
    if (has(ts, 'D')) l.add("%s ", timestr(time, ts->user.dirformat * 8 + (has(ts, 'Y') ? 1 : 0)));
    if (has(ts, 'T')) l.add("%-5.5s ", timestr(time, 3));
    if (has(ts, 'Z')) l.add("%4u ", unsigned(ts->lines));
    if (has(ts, 'B')) {
        // Both forms take six characters and a blank, so the columns behind stay aligned: 999999
        // is printed in full, 1048576 as " 1024k".
        if (ts->bytes > LIST_KIB_ABOVE && std::strcmp(ts->uplink, "POP3") != 0)
            l.add("%5luk ", (unsigned long)(ts->bytes / 1024));
        else
            l.add("%6lu ", (unsigned long)ts->bytes);
    }
    if (has(ts, 'I')) l.add("$%-12s ", ts->bid);
    if (has(ts, 'L')) l.add("#%-3d ", int(ts->lifetime));
    if (has(ts, 'F')) l.add("%-6s %s", ts->rxfrom, has(ts, 'M') ? "" : "@ ");
    if (has(ts, 'M')) l.add("@%-6s ", ts->atbbs);
    if (has(ts, 'X')) l.add(" ");
    if (has(ts, 'P')) {
        const char* f = ts->mailflags;
        l.add("%c%c%c%c%c%c ", f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    // The title gets what the columns left over: behind 50 characters it may have 24. The length
    // is tested first because a negative precision counts as none in printf and would let the
    // whole title through.
    if (has(ts, 'W') && l.len < size_t(LIST_LINEMAX)) l.add("%.*s", int(LIST_LINEMAX - l.len), ts->subject);
    // The columns alone can exceed the limit when many letters are set, so the finished line is
    // cut as well.
    if (l.len > size_t(LIST_LINEMAX)) l.text[LIST_LINEMAX] = 0;
    cut_blank(l.text);
    putf("%4ld%s\n", long(number), l.text);
    waitfor(WF_YIELD);
}

void listline(uint32_t number, char* rec) {
    int32_t time = parse_indexline(rec);
    listline_fields(number, time);
}

int listheading() {
    lastfunc("listheading");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    char home[sizeof ts->user.mybbs] = "";
    int ok = 0;
    if (ts->usermail) {
        ok = owner_home(ts->boardpath, home, sizeof home);
        if (has(ts, 'N') && home[0] && isownbox(home) == 1) return 0;
    }
    if (has(ts, 'H')) return 1;
    putf(ms(MS_HEAD_DIR), ts->boardpath);
    if (home[0]) putf(" %c %s", ok ? '@' : '?', home);
    if (boxparams.altboardinfo) {
        boardinfo(ts->boardpath);
        putf(":\n");
    } else {
        putf(":\n");
        boardinfo(ts->boardpath);
    }
    if (has(ts, 'J')) {
        title_line(ts);
        put_extralines();
    }
    return 1;
}

int reject_hides(const char* rec) {
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    char list[sizeof ts->user.reject + 4];
    bool show = false;
    reject_list(ts, list, sizeof list, show);
    if (!std::strstr(list, " <") && !std::strstr(list, " @")) return 0;
    char value[IREC_BID_LEN + 1], framed[IREC_BID_LEN + 5];
    field(rec, IREC_SENDER, IREC_SENDER_LEN, value);
    tarn::fmt_text(framed, sizeof framed, " <%s ", value);
    bool hit = std::strstr(list, framed) != nullptr;
    field(rec, IREC_ATBBS, IREC_ATBBS_LEN, value);
    tarn::fmt_text(framed, sizeof framed, " @%s ", value);
    hit = hit || std::strstr(list, framed) != nullptr;
    return show ? !hit : hit;
}

int reject_hides_board(const char* path) {
    taskstate_t* ts = curstate();
    if (!ts || !path) return 0;
    char list[sizeof ts->user.reject + 4];
    bool show = false;
    reject_list(ts, list, sizeof list, show);
    char name[BOARD_PATH_MAX + 4];
    const char* slash = std::strchr(path, '/');
    tarn::fmt_text(name, sizeof name, " %s ", slash ? slash + 1 : path);
    ascii_upcase(name);
    if (std::strstr(list, name)) return 1;
    if (!slash) return 0;
    tarn::fmt_text(name, sizeof name, " %.*s ", int(slash - path), path);
    ascii_upcase(name);
    return std::strstr(list, name) != nullptr;
}

int listfilter(const char* search, const char* rec, int& readskipped, int& searchskipped, int readlock) {
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    if (search && search[0]) {
        // The record up to the end of its title, as one line.
        char text[IREC_CRLF + 2];
        std::memcpy(text, rec, IREC_CRLF);
        text[IREC_CRLF] = 0;
        cut_blank(text);
        std::strcat(text, "\n");
        // The search comes before all other tests, so a record that fails it is counted even when
        // a later test would have hidden it anyway.
        if (!pattern_test(search, text)) {
            searchskipped++;
            return 0;
        }
    }
    bool read = rec[IREC_READ] == IREC_READ_MARK;
    // With readlock 1 the messages of other senders are hidden until they have been read, with 2
    // they are hidden altogether. The sysop and the sender of a message are exempt, and records
    // hidden here raise neither counter.
    if ((readlock == 1 || readlock == 2) && !ts->sysop) {
        char sender[IREC_SENDER_LEN + 1];
        field(rec, IREC_SENDER, IREC_SENDER_LEN, sender);
        if (std::strcmp(sender, ts->logincall) != 0 && (readlock == 2 || !read)) return 0;
    }
    if (has(ts, 'G') && ts->usermail && read) {
        readskipped++;
        return 0;
    }
    if (!has(ts, 'V') && rec[IREC_MARK] != IREC_VISIBLE_MARK) return 0;
    // The hold flag is looked at only in a record that carries the bar mark; without that mark the
    // record does not count as held.
    if (has(ts, 'P') && !(rec[IREC_BAR] == IREC_BAR_MARK && rec[IREC_FLAGS + FLAG_HOLD] != FLAG_UNSET)) return 0;
    // A search hit is shown even if the reject list names its sender, and in user directories the
    // list is not applied at all.
    if (search && search[0]) return 1;
    if (ts->usermail) return 1;
    return !reject_hides(rec);
}

long dirlist(listjob_t& job, const char* name, bool single) {
    lastfunc("dirlist");
    taskstate_t* ts = curstate();
    if (!ts || !name) return 0;
    ts->dest[0] = ts->storedest[0] = 0;
    FILE* index = preparedir(name, single);
    ts->optset = job.optset;
    setoptions();
    const bool userdir = ts->usermail != 0;
    const bool known = ts->boardnum != SELECT_NONE;
    if (!index) {
        ts->boardnum = -1;
        // A known directory without messages is told like an empty one.
        if (single && known) nothing_shown(userdir, 0, 0);
        return 0;
    }
    if (!position_start(index, job, single, ts)) {
        bool any = seek_lastn(index, 1) != 0;
        s_fclose(index);
        if (any) putf("%s", ms(MS_RANGEEMPTY));
        else if (single) nothing_shown(userdir, 0, 0);
        return 0;
    }

    int readlock = 0;
    if (userdir && std::strcmp(ts->dirname, ts->logincall) != 0) {
        readlock = user_readlock(ts->dirname);
        if (readlock != 1 && ts->user.rlimit) readlock = ts->user.rlimit;
    }

    int readskipped = 0, searchskipped = 0;
    long shown = 0;
    bool declined = false;   // the heading left this directory out
    char rec[IREC_LEN + 1];
    while (std::fread(rec, 1, IREC_LEN, index) == size_t(IREC_LEN)) {
        uint32_t number = uint32_t(std::ftell(index) / IREC_LEN);
        if (number > ts->rangelast) break;
        rec[IREC_LEN] = 0;
        waitfor(WF_YIELD);
        ts->usermail = userdir;
        if (listfilter(job.search, rec, readskipped, searchskipped, readlock)) {
            if (shown == 0) {
                bool heading = true;
                if (!single && !userdir) {
                    char main[BOARD_PATH_MAX + 1];
                    main_board(ts->boardpath, main, sizeof main);
                    heading = std::strcmp(main, job.lastmain) != 0;
                    if (heading) tarn::fmt_text(job.lastmain, sizeof job.lastmain, "%s", main);
                }
                if (heading && !listheading()) {
                    declined = true;
                    break;
                }
            }
            listline(number, rec);
            shown++;
        }
        if (checkbreak()) {
            job.stopped = true;
            break;
        }
    }
    s_fclose(index);
    ts->usermail = userdir;
    if (single && shown == 0 && !job.stopped && !declined) nothing_shown(userdir, readskipped, searchskipped);
    job.shown += shown;
    return shown;
}

long alldirs(listjob_t& job) {
    lastfunc("alldirs");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    if (job.start) putf(ms(MS_SINCE), timestr(job.start, 12));
    if (job.search[0]) putf(ms(MS_SEARCHING), job.search);
    job.lastmain[0] = 0;
    long before = job.shown;
    for (int i = 1; i <= board_count() && !job.stopped; i++) {
        const board_t* b = board_entry(i);
        if (!b || (job.start && b->lastnew && b->lastnew < job.start)) continue;
        char path[BOARD_PATH_MAX + 1];
        tarn::fmt_text(path, sizeof path, "%s", b->path);
        if (reject_hides_board(path)) continue;
        ts->rangefirst = 1;
        ts->rangelast = RANGE_OPEN_END;
        dirlist(job, path, false);
        if (checkbreak()) job.stopped = true;
    }
    if (job.shown == before && !job.stopped) putf("%s", ms(MS_NOTHINGSHOWN));
    return job.shown - before;
}

long dmusers(listjob_t& job) {
    lastfunc("dmusers");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    putf("%s", ms(MS_HEAD_USERDIRS));
    ts->usermail = 1;
    ts->optset = job.optset;
    setoptions();
    job.start = (has(ts, 'Q') && !ts->rangeflag && !job.search[0]) ? ts->user.lastquit : 0;
    DirNames names = dirsort(boxparams.userpath, true);
    size_t n = names.size();
    if (n > size_t(LIST_MAXUSERDIRS)) {
        // Reported, not fatal: the user keeps the session and gets the first ones.
        trace(T_SERIOUS, "dmusers", "too many usermails");
        n = LIST_MAXUSERDIRS;
    }
    long before = job.shown;
    for (size_t i = n; i-- > 0 && !job.stopped;) {
        if (names[i][0] == '.') continue;
        ts->rangefirst = 1;
        ts->rangelast = RANGE_OPEN_END;
        dirlist(job, names[i], false);
        if (checkbreak()) job.stopped = true;
    }
    return job.shown - before;
}

void boardinfo(const char* board) {
    lastfunc("boardinfo");
    if (!board) return;
    const char* slash = std::strrchr(board, '/');
    const char* own = slash ? slash + 1 : board;
    size_t len = std::strlen(own);
    // An empty name would compare equal with every line of the file.
    if (!len) return;
    SharedFile f(BOARDINFO_FILE, "srt");
    if (!f) return;
    char line[BOARDINFO_LINEMAX + 1];
    while (mailfile_readline(f.get(), line, sizeof line) >= 0) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        // The blank behind the name keeps "DISK" from matching a line for "DISKETTE", and at least
        // two characters must follow that blank: "DISK x" is passed over. The first line that fits
        // is used.
        if (strncasecmp(p, own, len) != 0 || std::strlen(p) <= len + 2 || p[len] != ' ') continue;
        p += len;
        while (*p == ' ') p++;
        if (boxparams.altboardinfo) putf(" - %s", p);
        else putf("%s\n", p);
        return;
    }
}

void dirboards(const char* argument) {
    lastfunc("dirboards");
    taskstate_t* ts = curstate();
    if (!ts) return;
    char name[BOARD_PATH_MAX + 2] = "";
    if (argument) nexttoken(argument, name, BOARD_PATH_MAX + 1);
    ascii_upcase(name);
    if (name[0]) {
        putf("%s", ms(MS_HEAD_BOARDS));
        bool all = std::strcmp(name, "*") == 0;
        bool withinfo = has(ts, 'J');
        for (int i = 1; i <= board_count(); i++) {
            const board_t* b = board_entry(i);
            if (!b || (!all && !std::strstr(b->path, name))) continue;
            if (b->nameoff && !has(ts, 'S')) continue;
            if (!ts->sysop && (std::strlen(b->path) == 1 || std::strlen(board_ownname(*b)) == 1)) continue;
            char path[BOARD_PATH_MAX + 1];
            tarn::fmt_text(path, sizeof path, "%s", b->path);
            putf("%-18s %3d-%3d", path, int(b->minlife), int(b->maxlife));
            if (!boxparams.altboardinfo && withinfo) boardinfo(path);
            char index[sizeof ts->listpath];
            tarn::fmt_text(index, sizeof index, "%s/%s/%s", boxparams.infopath, path, INDEX_FILE);
            long size = filesize(index);
            if (size >= IREC_LEN) {
                char last[INDEX_NAMELEN + 1] = "";
                if (SharedFile f{index, "srb"}) {
                    std::fseek(f.get(), (size / IREC_LEN - 1) * IREC_LEN, SEEK_SET);
                    if (std::fread(last, 1, INDEX_NAMELEN, f.get()) != size_t(INDEX_NAMELEN)) last[0] = 0;
                }
                int32_t t = name_time(last);
                putf("%6ld %4s", size / IREC_LEN, t ? durstr(utcnow() - t, 1) : "");
            } else if (boxparams.altboardinfo) {
                putf("%11s", "");
            }
            if (boxparams.altboardinfo && withinfo) boardinfo(path);
            putf("\n");
            if (checkbreak()) return;
            waitfor(WF_YIELD);
        }
        return;
    }

    // The compact tree: main boards at the start of a line, their sub-boards behind.
    putf("%s", ms(MS_HEAD_TREE));
    bool open = false, mainhidden = false, firstsub = true;
    size_t column = 0;
    for (int i = 1; i <= board_count(); i++) {
        const board_t* b = board_entry(i);
        if (!b) continue;
        const char* own = board_ownname(*b);
        bool onechar = std::strlen(own) == 1;
        if (!b->nameoff) {
            if (open) putf("\n");
            open = false;
            mainhidden = !ts->sysop && (onechar || std::strcmp(b->path, SYSOP_ONLY_BOARD) == 0);
            if (mainhidden) continue;
            putf("%-8s", b->path);
            column = std::max<size_t>(8, std::strlen(b->path));
            open = true;
            firstsub = true;
            continue;
        }
        if (mainhidden || !open || (!ts->sysop && onechar)) continue;
        size_t width = std::strlen(own) + (firstsub ? 2 : 1);
        if (column + width > size_t(TREE_COLUMNS)) {
            putf("\n%9c/%s", ' ', own);
            column = 10 + std::strlen(own);
        } else {
            putf("%s%s", firstsub ? " /" : " ", own);
            column += width;
        }
        firstsub = false;
        if (checkbreak()) break;
    }
    if (open) putf("\n");
}

int dirqueue(const char* partner, char kind) {
    lastfunc("dirqueue");
    taskstate_t* ts = curstate();
    if (!ts || !partner || std::strcmp(partner, USER_DUMMYCALL) == 0) return 0;
    struct queue_t {
        char kind;
        const char* prefix;
    };
    static const queue_t queues[] = {{'U', "u_"}, {'I', "i_"}};
    const uint32_t saved = ts->opts;
    ts->opts = optbit('A') | optbit('B') | optbit('D') | optbit('E') | optbit('F') | optbit('K') | optbit('M') |
               optbit('W') | optbit('Y');
    char call[8];
    tarn::fmt_text(call, sizeof call, "%s", partner);
    ascii_lowcase(call);
    bool headed = false, stopped = false;
    int listed = 0;
    uint32_t number = 0;
    for (const queue_t& q : queues) {
        if (stopped) break;
        if (kind && ascii_toupper(kind) != q.kind) continue;
        char path[40];
        tarn::fmt_text(path, sizeof path, "%s/%s%s.trn", QUEUE_DIR, q.prefix, call);
        SharedFile f(path, "srt");
        if (!f) continue;
        char line[QUEUE_LINEMAX + 1];
        while (mailfile_readline(f.get(), line, sizeof line) >= 0) {
            if (line[0] == ' ' || line[0] == 0) continue;   // done entries
            number++;
            if (number < ts->rangefirst || number > ts->rangelast) continue;
            if (!queue_mailpath(line) || !load_queued_message()) continue;
            if (!headed) {
                putf("\nForward queue of %s:\n", partner);
                headed = true;
            }
            listline_fields(number, name_time(ts->fname));
            listed++;
            if (checkbreak()) {
                stopped = true;
                break;
            }
        }
    }
    ts->opts = saved;
    return listed;
}

}  // namespace tarn
