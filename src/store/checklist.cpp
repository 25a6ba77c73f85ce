// The check list: readers walk check.trn and checknum.trn backwards in
// blocks; the maintenance rebuilds them through scratch files.
//
// Readers. Every reader opens both files by handle for long reading and
// first decides whether the pair is usable (see CheckPair::open). A block of
// CHECK_BLOCK bytes of check.trn and the CHECKNUM_BLOCK bytes of the numbers
// of those records are read together, so a CHECK of the newest entries
// reads two blocks whatever the length of the list. The task yields after
// every record.
//
// Writers. makecheck merges the board indexes pairwise into sorted runs
// ("cL_S.$$$"), pass after pass, until one file remains; makechecknum
// writes the numbers into checknum.$$$; purgecheck copies the non-void
// records into check.$$$. Each finished scratch file is synced and renamed
// over its file in one step, so the old file is never missing. Scratch
// files left by a crash are removed by the next rebuild before it begins.
// A check.trn that holds a record cut short (a crash during an append) is
// never appended to and makes the list unusable until REORG C has made it
// again from the board indexes, which also hold the cut record's message.
#include "store/checklist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "connection/cmdoptions.h"
#include "util/encodings.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/pattern.h"

namespace tarn {

checklist_hooks_t checklist_hooks;
checklist_state_t checklist;

namespace {

constexpr int TEXT_LISTEND = 60;       // the range starts beyond the list
constexpr int TEXT_UNAVAILABLE = 61;   // the list is not usable now
constexpr int TEXT_COL_NUMBER = 40, TEXT_COL_FROM = 41, TEXT_COL_TO = 42, TEXT_COL_DATE = 43,
              TEXT_COL_TIME = 44, TEXT_COL_LINES = 45, TEXT_COL_BYTES = 46, TEXT_COL_BID = 47,
              TEXT_COL_LIFE = 48, TEXT_COL_RXFROM = 49, TEXT_COL_TITLE = 50, TEXT_COL_ATBBS = 59;
constexpr const char* FBB_HEADING = "#MSG   T Bytes To      @BBS    From   Date      Title\n\n";
constexpr int FMT_FBBDATE = 17, FMT_TIME = 3;
constexpr uint32_t KIB_FROM = 100000;       // sizes from here on are shown in KiB
constexpr size_t FBB_LINE_CUT = 71, FBB_LINE_MAX = 72;
constexpr size_t CHECK_LINE_MAX = 73, WIDE_LINE_CUT = 71;
constexpr unsigned APPEND_RETRY_MS = 270;
constexpr int NAME_SCRATCH_MAX = 32;  // "c%d_%d.$$$" with two full ints

bool has(uint32_t opts, char letter) { return (opts & optbit(letter)) != 0; }

void fault(const char* point) {
    if (checklist_hooks.fault) checklist_hooks.fault(point);
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool is_void(const char* rec) { return rec[IREC_OPEN] == CHECK_VOID_MARK; }

// The arrival time coded in a record's file name; 0 for a damaged name.
int32_t record_arrival(const char* rec) {
    if ((unsigned char)rec[IREC_FNAME] <= 0x20) return 0;
    char name[IREC_FNAME_LEN + 1];
    std::memcpy(name, rec + IREC_FNAME, IREC_FNAME_LEN);
    name[IREC_FNAME_LEN] = 0;
    return f2time(name);
}

long fd_size(int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? long(st.st_size) : -1;
}

// A shared-file handle, closed when the scope ends (also when the task is
// killed in a yield).
class Handle {
public:
    explicit Handle(int fd = -1) : fd_(fd) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close() {
        if (fd_ >= 0) s_close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A task-memory block, given back when the scope ends.
class TaskBlock {
public:
    TaskBlock(size_t size, const char* name) : p_(static_cast<char*>(t_malloc(size, name))) {}
    ~TaskBlock() {
        if (p_) t_free(p_);
    }
    TaskBlock(const TaskBlock&) = delete;
    TaskBlock& operator=(const TaskBlock&) = delete;
    char* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    char* p_;
};

// Closes whatever shared stream it points to when the scope ends (also when
// the task is killed in a yield).
struct StreamGuard {
    FILE*& f;
    ~StreamGuard() {
        if (f) s_fclose(f);
    }
};

// A text line built piece by piece (bounded; longer pieces are cut).
class Line {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(text_ + len_, sizeof text_ - len_, format, ap);
        va_end(ap);
        if (n > 0) len_ += size_t(n) < sizeof text_ - len_ ? size_t(n) : sizeof text_ - 1 - len_;
    }
    void pad(char c, size_t width) {
        while (len_ < width && len_ + 1 < sizeof text_) text_[len_++] = c;
        text_[len_] = 0;
    }
    void cut_by(size_t n) { cut_to(len_ > n ? len_ - n : 0); }
    void cut_to(size_t n) {
        if (n < len_) len_ = n;
        text_[len_] = 0;
    }
    // Adds text, cut so that the line stays within max characters.
    void add_within(const char* text, size_t max) {
        if (len_ < max) add("%.*s", int(max - len_), text);
    }
    size_t size() const { return len_; }
    const char* c_str() const { return text_; }

private:
    char text_[256] = "";
    size_t len_ = 0;
};

// The reorganisation belongs to the maintenance above the store; without
// its hooks a repair is only reported.
void start_reorg(const char* argument) {
    if (checklist_hooks.start_reorg) checklist_hooks.start_reorg(argument);
    else trace(T_REPORT, "checklist", "reorg %s not available", argument);
}

void run_reorg(const char* argument) {
    if (checklist_hooks.run_reorg) checklist_hooks.run_reorg(argument);
    else trace(T_REPORT, "checklist", "reorg %s not available", argument);
}

// Opens a file for appending by handle, waiting while a semaphore refuses
// it. -1 when it does not exist or the task cannot wait.
int open_append(const char* name) {
    taskstate_t* ts = curstate();
    for (;;) {
        int fd = s_open(name, "sab");
        if (fd >= 0 || !ts || !ts->semarefused) return fd;
        if (wdelay(APPEND_RETRY_MS)) return -1;
    }
}

// Writes a whole buffer at an offset; false on any failure.
bool write_at(int fd, const void* data, size_t size, off_t at) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, at);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

// Syncs a finished scratch file and renames it over target. False (the
// scratch file removed, the target untouched) when either fails.
bool replace_file(const char* scratch, const char* target, const char* who) {
    int fd = ::open(fsname(scratch).c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) {
        trace(T_SERIOUS, who, "sync %s errno=%d %s", scratch, e, std::strerror(e));
        s_remove(scratch);
        return false;
    }
    fault("synced");
    if (s_rename(scratch, target) != 0) {
        e = errno;
        trace(T_SERIOUS, who, "rename %s errno=%d %s", scratch, e, std::strerror(e));
        s_remove(scratch);
        return false;
    }
    fault("renamed");
    return true;
}

// ---------------------------------------------------------------------------
// Readers

// check.trn and checknum.trn opened for reading, and the walk from the end.
class CheckPair {
public:
    // Decides whether the list is usable and prints text 61 when it is not.
    // With repair, a missing or damaged list also starts the reorganisation
    // that makes it again (reported under the name who).
    bool open(const char* who, bool repair) {
        taskstate_t* ts = curstate();
        check_.reset(s_open(CHECK_FILE, "lrb"));
        bool refused = !check_ && ts && ts->semarefused;
        if (refused || sema_state(CHECKNUM_SCRATCH) != 0) return unusable();
        if (!check_) {
            if (repair) start_reorg("c");
            return unusable();
        }
        size_ = fd_size(check_.get());
        if (size_ < 0 || size_ % CHECK_RECLEN != 0) {
            if (repair) {
                trace(T_LOG, who, "check.trn not valid, force REORG C");
                start_reorg("c");
            }
            return unusable();
        }
        numbers_.reset(s_open(CHECKNUM_FILE, "lrb"));
        if (!numbers_ && ts && ts->semarefused) return unusable();
        if (!numbers_ || fd_size(numbers_.get()) != size_ / CHECKNUM_RATIO) {
            if (repair) {
                trace(T_LOG, who, "checknum.trn not valid, force REORG N");
                start_reorg("n");
            }
            return unusable();
        }
        return true;
    }

    long records() const { return size_ / CHECK_RECLEN; }

    // Calls visit(record, number) for every record from the last to the
    // first until it returns false. The record has IREC_LEN + 1 bytes (the
    // last one NUL) and may be changed by the visitor; block holds
    // CHECK_BLOCK bytes. Yields after every record.
    template <typename Visit>
    void walk(char* block, Visit visit) {
        long p = (size_ + CHECK_BLOCK - 1) / CHECK_BLOCK * CHECK_BLOCK;
        uint8_t numbers[CHECKNUM_BLOCK];
        char rec[IREC_LEN + 1];
        while (p > 0) {
            p -= CHECK_BLOCK;
            ssize_t got = ::pread(check_.get(), block, CHECK_BLOCK, p);
            if (got <= 0) return;
            if (got > size_ - p) got = size_ - p;   // appended since the open: not numbered yet
            std::memset(numbers, 0, sizeof numbers);
            if (::pread(numbers_.get(), numbers, sizeof numbers, p / CHECKNUM_RATIO) < 0) return;
            for (int r = int(got / CHECK_RECLEN) - 1; r >= 0; r--) {
                std::memcpy(rec, block + r * CHECK_RECLEN, CHECK_RECLEN);
                rec[IREC_LEN] = 0;
                if (!visit(rec, get32(numbers + r * CHECKNUM_LEN))) return;
                waitfor(WF_YIELD);
            }
        }
    }

private:
    bool unusable() {
        check_.close();
        numbers_.close();
        putf(ms(TEXT_UNAVAILABLE), 0);
        return false;
    }

    Handle check_, numbers_;
    long size_ = 0;
};

// The items of the heading line after the number column, in line order:
// a column title (language text) or a fixed text, each printed only when
// its option letter is set.
struct headitem_t {
    char letter;
    int text;            // language text, or 0 for `fixed`
    const char* fixed;
};

const headitem_t heading_items[] = {
    {'D', TEXT_COL_DATE, nullptr}, {'Y', 0, "   "},   {'T', TEXT_COL_TIME, nullptr},  {'F', TEXT_COL_RXFROM, nullptr},
    {'M', TEXT_COL_ATBBS, nullptr}, {'F', 0, " "},    {'B', TEXT_COL_BYTES, nullptr}, {'Z', TEXT_COL_LINES, nullptr},
    {'S', 0, "T "},                {'I', TEXT_COL_BID, nullptr}, {'L', TEXT_COL_LIFE, nullptr}, {'W', TEXT_COL_TITLE, nullptr},
};

void heading(const taskstate_t& ts) {
    if (ts.user.fbbcheckmode) {
        putstr(FBB_HEADING);
        return;
    }
    const uint32_t o = ts.opts;
    if (!has(o, 'J')) return;
    putstr(has(o, 'A') || ts.htmlmode ? "     # " : "    # ");
    putstr(ms(TEXT_COL_FROM));
    putstr("  ");
    putstr(ms(TEXT_COL_TO));
    putstr(" ");
    if (has(o, 'X') || ts.htmlmode) putstr("   ");
    putstr(ms(TEXT_COL_NUMBER));
    for (const headitem_t& item : heading_items)
        if (has(o, item.letter)) putstr(item.text ? ms(item.text) : item.fixed);
    putstr("\n");
}

// The title of the loaded message without trailing blanks.
void title_of(const taskstate_t& ts, char (&title)[sizeof taskstate_t::subject]) {
    std::memcpy(title, ts.subject, sizeof title);
    title[sizeof title - 1] = 0;
    cut_blank(title);
}

void add_size(Line& line, uint32_t bytes) {
    if (bytes < KIB_FROM) line.add("%5lu ", (unsigned long)bytes);
    else line.add("%4luk ", (unsigned long)(bytes / 1024));
}

void fbb_line(const taskstate_t& ts, uint32_t i, int32_t arrival, bool wide, long records) {
    Line line;
    line.add("%c ", ts.mailflags[FLAG_TYPE]);
    add_size(line, ts.bytes);
    line.add("%-8s@%-6s %-7s%9s ", ts.dest, ts.atbbs, ts.sender, timestr(arrival, FMT_FBBDATE));
    line.cut_to(FBB_LINE_CUT);
    char title[sizeof ts.subject];
    title_of(ts, title);
    line.add_within(title, wide ? FBB_LINE_CUT : FBB_LINE_MAX);
    if (ts.mailflags[FLAG_TYPE] != TYPE_BULLETIN) return;
    if (records < 0) records = filesize(CHECK_FILE) / CHECK_RECLEN;
    putf(has(ts.opts, 'A') ? "%6lu %s\n" : "%5lu %s\n", (unsigned long)fbbcheck_number(records, i), line.c_str());
}

// Sender and destination, brought to the width after which the board
// number always ends in the same column.
void sender_dest(Line& line, const taskstate_t& ts, uint32_t n, bool x) {
    line.add("%-7s> %s", ts.sender, ts.dest);
    size_t w = 16 + (n < 100000) + (n < 10000) + (n < 1000) + (n < 100) + (n < 10);
    size_t destlen = std::strlen(ts.dest);
    if (x) {
        if (destlen == 8 && n > 999999) line.cut_by(1);
        line.pad('.', w + 2);
        return;
    }
    if (destlen == 8 && n > 99999) line.cut_by(2);
    else if (destlen == 8 && n > 9999) line.cut_by(1);
    else if (destlen == 7 && n > 99999) line.cut_by(1);
    line.pad('.', w - 1);
}

void plain_line(const taskstate_t& ts, uint32_t i, uint32_t n, int32_t arrival, bool wide) {
    const uint32_t o = ts.opts;
    Line line;
    sender_dest(line, ts, n, has(o, 'X') || ts.htmlmode);
    line.add("%lu ", (unsigned long)n);
    if (has(o, 'D')) line.add("%s ", timestr(arrival, ts.user.dirformat * 8 + (has(o, 'Y') ? 1 : 0)));
    if (has(o, 'T')) line.add("%-5.5s ", timestr(arrival, FMT_TIME));
    if (has(o, 'F')) line.add("%-6s @", ts.rxfrom);
    if (has(o, 'M')) line.add("%-6s ", ts.atbbs);
    if (has(o, 'B')) add_size(line, ts.bytes);
    if (has(o, 'Z')) line.add("%4u ", unsigned(ts.lines));
    if (has(o, 'S')) line.add("%c ", ts.mailflags[FLAG_TYPE]);
    if (has(o, 'I')) line.add("$%-12s ", ts.bid);
    if (has(o, 'L')) line.add("%3d ", int(ts.lifetime));
    if (wide) line.cut_to(WIDE_LINE_CUT);
    if (has(o, 'W')) {
        char title[sizeof ts.subject];
        title_of(ts, title);
        line.add_within(title, CHECK_LINE_MAX - (wide ? 1 : 0) - (i > 99999 ? 1 : 0));
    }
    if (ts.mailflags[FLAG_TYPE] != TYPE_BULLETIN && !has(o, 'S')) return;
    putf(has(o, 'A') ? "%6lu %s\n" : "%5lu %s\n", (unsigned long)i, line.c_str());
}

// A record field cut of its trailing blanks and framed by blanks (" X "),
// or "" when the field is empty.
void framed(const char* rec, int at, int len, char* out) {
    char field[16];
    std::memcpy(field, rec + at, size_t(len));
    field[len] = 0;
    cut_blank(field);
    if (field[0]) std::snprintf(out, 20, " %s ", field);
    else out[0] = 0;
}

// ---------------------------------------------------------------------------
// Board numbers (makechecknum)

// One entry of the board table: a board's own name and how many of its
// index records are still to be numbered.
struct __attribute__((packed)) boardslot_t {
    char name[9];
    uint32_t count;
    uint16_t next;    // next entry of the same chain, 0 = end
};
static_assert(sizeof(boardslot_t) == 15, "board table entry");

// The 256-way hash of board names with their remaining counts, so that
// every board index is measured once per rebuild.
class BoardTable {
public:
    BoardTable()
        : limit_(board_count() + CHECK_BOARDS_LIMIT),
          slots_(size_t(board_count() + CHECK_BOARDS_SPARE) * sizeof(boardslot_t), "c_bo"),
          heads_(CHECK_HASH_HEADS * sizeof(uint16_t), "c_ha") {}
    explicit operator bool() const { return slots_ && heads_; }

    // The record's number in its board: the board's remaining count, which
    // then decreases, so that the newest entry of a board gets the number of
    // its last index record. 0 for an unknown board or more entries than
    // the board's index has (which starts one REORG C per repair round).
    uint32_t numofboard(const char* rec) {
        char field[IREC_DIRNAME_LEN + 1], name[IREC_DIRNAME_LEN + 1];
        std::memcpy(field, rec + IREC_DIRNAME, IREC_DIRNAME_LEN);
        field[IREC_DIRNAME_LEN] = 0;
        nextword(field, name, IREC_DIRNAME_LEN);
        unsigned h = strcrc(name) & 0xFF;
        boardslot_t* e = find(h, name);
        if (!e) {
            if (used_ + 1 >= limit_) {
                trace(T_SERIOUS, "numofboard", "num dirs %d %s", used_ + 1, name);
                return 0;
            }
            e = add(h, name);
        }
        if (e->count == 0) {
            mismatch(name);
            return 0;
        }
        return e->count--;
    }

private:
    boardslot_t* slot(uint16_t n) { return reinterpret_cast<boardslot_t*>(slots_.get()) + (n - 1); }
    uint16_t* heads() { return reinterpret_cast<uint16_t*>(heads_.get()); }

    boardslot_t* find(unsigned h, const char* name) {
        for (uint16_t n = heads()[h]; n; n = slot(n)->next)
            if (std::strncmp(slot(n)->name, name, sizeof slot(n)->name) == 0) return slot(n);
        return nullptr;
    }

    boardslot_t* add(unsigned h, const char* name) {
        uint16_t n = uint16_t(++used_);
        boardslot_t* e = slot(n);
        std::snprintf(e->name, sizeof e->name, "%s", name);
        e->next = heads()[h];
        heads()[h] = n;
        e->count = 0;
        if (FILE* index = preparedir(name, false)) {
            std::fseek(index, 0, SEEK_END);
            long size = std::ftell(index);
            s_fclose(index);
            e->count = size > 0 ? uint32_t(size / IREC_LEN) : 0;
        }
        return e;
    }

    // The check list holds more entries of this board than its index.
    void mismatch(const char* name) {
        if (checklist.repairs != 0) return;
        trace(T_SERIOUS, "numofboard", "%s", name);
        checklist.repairs++;
        if (checklist_hooks.repair) checklist_hooks.repair();
        start_reorg("c");
    }

    int limit_;
    int used_ = 0;
    TaskBlock slots_, heads_;
};

// ---------------------------------------------------------------------------
// Merging (makecheck)

// Records of one merge input, read in blocks of CHECK_MERGE_BUFFER bytes.
class RecordSource {
public:
    RecordSource(FILE* f, char* buffer) : f_(f), buf_(buffer) { fill(); }
    bool has() const { return at_ + CHECK_RECLEN <= len_; }
    const char* rec() const { return buf_ + at_; }
    void next() {
        at_ += CHECK_RECLEN;
        if (!has()) fill();
    }

private:
    void fill() {
        at_ = len_ = 0;
        if (!f_) return;
        len_ = std::fread(buf_, 1, CHECK_MERGE_BUFFER, f_);
        len_ -= len_ % CHECK_RECLEN;   // a record cut short at the end is left out
        waitfor(WF_YIELD);
    }
    FILE* f_;
    char* buf_;
    size_t at_ = 0, len_ = 0;
};

void merge_name(int level, int sequence, char (&name)[NAME_SCRATCH_MAX]) {
    std::snprintf(name, sizeof name, CHECK_MERGE_NAME, level, sequence);
}

// Removes every merge scratch file ("cL_S.$$$") of the home directory:
// what a killed rebuild may have left must not join the next one.
void remove_merge_files() {
    DIR* d = ::opendir(".");
    if (!d) return;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        int level, sequence, end = 0;
        if (std::sscanf(e->d_name, "c%d_%d.$$$%n", &level, &sequence, &end) == 2 && end > 0 && e->d_name[end] == 0)
            found.push_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : found) s_remove(name.c_str());
}

// The next board (from number b on) that has an index, opened; its number
// in b. Null when none is left.
FILE* next_index(int& b) {
    for (; b <= board_count(); b++) {
        const board_t* board = board_entry(b);
        if (!board) continue;
        setactivity(board->path);
        trace(T_REPORT, "makecheck", "%s", board->path);
        if (FILE* f = preparedir(board->path, false)) return f;
    }
    return nullptr;
}

// The first pass: the board indexes merged pairwise into level-0 files.
// Returns the number of files made, -1 when a merge failed.
int first_pass() {
    int made = 0;
    char name[NAME_SCRATCH_MAX];
    for (int b = 1; b <= board_count();) {
        FILE* fa = next_index(b);
        StreamGuard ga{fa};
        if (!fa) break;
        b++;
        FILE* fb = next_index(b);
        StreamGuard gb{fb};
        b++;
        merge_name(0, made, name);
        if (!checkmerge(fa, fb, name)) return -1;
        made++;
        waitfor(WF_YIELD);
    }
    return made;
}

// One further pass: the files of level are merged pairwise into level + 1
// and removed. Returns the number of files made, -1 when a merge failed.
int merge_pass(int level, int files) {
    char name[NAME_SCRATCH_MAX], a[NAME_SCRATCH_MAX], b[NAME_SCRATCH_MAX];
    merge_name(level, files - 1, name);
    trace(T_REPORT, "makecheck", "%s", name);
    int made = 0;
    for (int s = 0; s < files; s += 2) {
        const bool pair = s + 1 < files;
        merge_name(level, s, a);
        merge_name(level, s + 1, b);
        FILE* fa = s_fopen(a, "srb");
        StreamGuard ga{fa};
        FILE* fb = pair ? s_fopen(b, "srb") : nullptr;
        StreamGuard gb{fb};
        if (!fa || (pair && !fb)) return -1;
        merge_name(level + 1, made, name);
        if (!checkmerge(fa, fb, name)) return -1;
        s_fclose(fa);
        fa = nullptr;
        if (fb) s_fclose(fb);
        fb = nullptr;
        s_remove(a);
        if (pair) s_remove(b);
        made++;
        waitfor(WF_YIELD);
    }
    return made;
}

// Makes an empty file name; false when it cannot be created.
bool make_empty(const char* name) {
    FILE* f = s_fopen(name, "swb");
    if (!f) return false;
    s_fclose(f);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CHECK, CHECKCOUNT and the FBB lookup

void mbcheck(const char* search, int32_t start) {
    lastfunc("mbcheck");
    taskstate_t* ts = curstate();
    if (!ts) return;
    if (!search) search = "";
    if (search[0] == '<' && search[1] == ' ') search++;
    while (*search == ' ') search++;
    TaskBlock block(CHECK_BLOCK, "chek");
    if (!block) return;
    CheckPair pair;
    if (!pair.open("mbcheck", true)) return;
    uint32_t first = ts->rangefirst, last = ts->rangelast;
    if (first == 0 || first == last) first = 1;
    if (pair.records() < long(first)) {
        putf(ms(TEXT_LISTEND), int(pair.records()));
        return;
    }
    heading(*ts);
    pattern_t pattern;
    pattern_init(pattern);
    const bool searching = *search != 0;
    const bool valid = !searching || pattern_compile(pattern, search);
    const uint32_t o = ts->opts;
    uint32_t i = 1;
    pair.walk(block.get(), [&](char* rec, uint32_t number) {
        if (i > last || checkbreak()) return false;
        if (is_void(rec)) return true;
        rec[IREC_CRLF] = 0;
        const char e = rec[IREC_MARK];
        bool candidate = true;
        if (searching) {
            char text[IREC_LEN + 2];
            std::snprintf(text, sizeof text, "%s", rec);
            cut_blank(text);
            std::strcat(text, "\n");
            candidate = valid && pattern_match(pattern, text);
        }
        candidate = candidate && (e == IREC_VISIBLE_MARK || has(o, 'V') || has(o, 'R'));
        if (has(o, 'R')) candidate = candidate && (e == 'L' || e == 'X');
        if (!searching && candidate) candidate = !checkreject(rec);
        if (candidate && i >= first && (rec[IREC_DIRNAME + 1] != ' ' || ts->sysop))
            if (!checkline(i, rec, number, start, pair.records())) return false;
        i++;
        return true;
    });
}

int checkline(uint32_t i, char* rec, uint32_t n, int32_t t, long records) {
    lastfunc("checkline");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    int32_t arrival = parse_indexline(rec);
    if (arrival < t && t != 0 && i != 1) return 0;
    const bool wide = has(ts->opts, 'A') || ts->htmlmode;
    if (ts->user.fbbcheckmode) fbb_line(*ts, i, arrival, wide, records);
    else plain_line(*ts, i, n, arrival, wide);
    return 1;
}

int checkreject(const char* rec) {
    const taskstate_t* ts = curstate();
    if (!ts) return 0;
    char list[sizeof ts->user.reject + 3];
    std::snprintf(list, sizeof list, " %.*s ", int(strnlen(ts->user.reject, sizeof ts->user.reject)), ts->user.reject);
    ascii_upcase(list);
    char* p = list;
    while (*p == ' ') p++;
    if (!*p) return 0;
    // A show list: its '-' is no part of the first word.
    const bool show = *p == '-';
    if (show) *p = ' ';
    char fields[3][20];
    framed(rec, IREC_DIRNAME, IREC_DIRNAME_LEN, fields[0]);
    framed(rec, IREC_OPEN, IREC_SENDER_LEN + 1, fields[1]);
    framed(rec, IREC_AT, IREC_ATBBS_LEN + 1, fields[2]);
    bool hit = false;
    for (const char* f : fields)
        if (f[0] && std::strstr(list, f)) hit = true;
    return show ? !hit : hit;
}

long checklist_entries() { return long(filesize(CHECK_FILE) / CHECK_RECLEN); }

long checkcount() {
    lastfunc("checkcount");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    ts->job = J_SEARCH;
    ts->optset = CHECK_OPTSET;
    ts->usermail = 0;
    const int32_t t = ts->lastcheck ? ts->lastcheck : utcnow();
    TaskBlock block(CHECK_BLOCK, "chek");
    if (!block) return 0;
    CheckPair pair;
    if (!pair.open("checkcount", false)) return 0;
    if (pair.records() == 0) {
        putf(ms(TEXT_LISTEND), 0);
        return 0;
    }
    long count = 0;
    pair.walk(block.get(), [&](char* rec, uint32_t) {
        if (is_void(rec)) return true;
        if (count > 0 && record_arrival(rec) < t) return false;
        count++;
        return true;
    });
    return count;
}

const char* checklinetoboard(uint32_t p) {
    lastfunc("checklinetoboard");
    static char result[IREC_DIRNAME_LEN + 16];
    std::strcpy(result, "0");
    taskstate_t* ts = curstate();
    if (!ts) return result;
    TaskBlock block(CHECK_BLOCK, "chek2");
    if (!block) return result;
    ts->rangefirst = ts->rangelast = p;
    ts->rangeflag = 0;
    ts->optset = CHECK_OPTSET;
    CheckPair pair;
    if (!pair.open("checklinetoboard", true)) return result;
    if (p == 0 || pair.records() < long(p)) {
        putf(ms(TEXT_LISTEND), int(pair.records() + FBB_CHECK_BASE - 1));
        return result;
    }
    uint32_t i = 1;
    pair.walk(block.get(), [&](char* rec, uint32_t number) {
        if (i > p || checkbreak()) return false;
        if (is_void(rec)) return true;
        rec[IREC_CRLF] = 0;
        if (i == p) {
            // An entry of a one-letter board is named to the sysop only, as
            // CHECK shows it to the sysop only.
            if (rec[IREC_DIRNAME + 1] != ' ' || ts->sysop) {
                parse_indexline(rec);
                std::snprintf(result, sizeof result, "%s %lu", ts->dest, (unsigned long)number);
            }
            return false;
        }
        i++;
        return true;
    });
    return result;
}

// ---------------------------------------------------------------------------
// Appending

void checklist_add(const char* record, uint32_t number) {
    lastfunc("checklist_add");
    if (!record) return;
    Handle check(open_append(CHECK_FILE));
    if (!check) return;
    long size = fd_size(check.get());
    if (size < 0 || size % CHECK_RECLEN != 0) return;   // waits for REORG C
    ssize_t n = ::write(check.get(), record, CHECK_RECLEN);
    if (n != CHECK_RECLEN) {
        int e = errno;
        if (n > 0 && ::ftruncate(check.get(), size) != 0) e = errno;   // no record cut short
        trace(T_SERIOUS, "checklist_add", "write %s errno=%d %s", CHECK_FILE, e, std::strerror(e));
        return;
    }
    fault("record");
    check.close();
    Handle numbers(open_append(CHECKNUM_FILE));
    if (!numbers) return;
    uint8_t bytes[CHECKNUM_LEN];
    put32(bytes, number);
    if (::write(numbers.get(), bytes, sizeof bytes) != CHECKNUM_LEN)
        trace(T_SERIOUS, "checklist_add", "write %s errno=%d %s", CHECKNUM_FILE, errno, std::strerror(errno));
    fault("number");
}

// ---------------------------------------------------------------------------
// Rebuilding

int checkmerge(FILE* a, FILE* b, const char* name) {
    lastfunc("checkmerge");
    TaskBlock la(CHECK_MERGE_BUFFER, "ch_l"), lc(CHECK_MERGE_BUFFER, "ch_c");
    if (!la || !lc) return 0;
    FILE* out = s_fopen(name, "swb");
    if (!out) {
        int e = errno;
        trace(T_SERIOUS, "checkmerge", "fopen %s errno=%d %s", name, e, std::strerror(e));
        return 0;
    }
    s_fsetopt(out, SOPT_DELETE_ON_KILL);
    std::setvbuf(out, nullptr, _IOFBF, CHECK_MERGE_BUFFER);
    StreamGuard guard{out};   // closed also when the task is killed in a yield
    RecordSource ra(a, la.get()), rb(b, lc.get());
    bool ok = true;
    while (ok && (ra.has() || rb.has())) {
        RecordSource& from = !ra.has() || (rb.has() && std::memcmp(rb.rec(), ra.rec(), IREC_FNAME_LEN) < 0) ? rb : ra;
        ok = std::fwrite(from.rec(), 1, CHECK_RECLEN, out) == size_t(CHECK_RECLEN);
        from.next();
    }
    ok = ok && std::fflush(out) == 0 && !std::ferror(out);
    int e = errno;
    s_fclose(out);
    out = nullptr;
    if (!ok) {
        trace(T_SERIOUS, "checkmerge", "write %s errno=%d %s", name, e, std::strerror(e));
        s_remove(name);
        return 0;
    }
    fault("merged");
    return 1;
}

void makecheck() {
    lastfunc("makecheck");
    taskstate_t* ts = curstate();
    if (!ts) return;
    NamedLock send(SENDLOCK);
    if (!send.held()) return;
    trace(T_LOG, "makecheck", "create check list");
    if (lowspace(uint32_t(3 * filesize(CHECK_FILE)))) {
        trace(T_SERIOUS, "makecheck", "disk full");
        return;
    }
    {
        SysopMark sysop(ts);
        remove_merge_files();
        int files = first_pass();
        int level = 0;
        while (files > 1) files = merge_pass(level++, files);
        char last[NAME_SCRATCH_MAX];
        merge_name(level, 0, last);
        if (files == 0 && !make_empty(last)) files = -1;
        if (files >= 0) replace_file(last, CHECK_FILE, "makecheck");
        else remove_merge_files();
    }
    send.release();
    makechecknum("reorg");
}

void makechecknum(const char* caller) {
    lastfunc("makechecknum");
    taskstate_t* ts = curstate();
    if (!ts || sema_state(CHECKNUM_SCRATCH) != 0) return;
    NamedLock send(SENDLOCK);
    if (!send.held()) return;
    Handle out(s_open(CHECKNUM_SCRATCH, "lwb"));
    if (!out) return;
    s_setopt(out.get(), SOPT_DELETE_ON_KILL);
    SysopMark sysop(ts);
    trace(T_LOG, caller, "create check numbers");
    setactivity("checknum");
    BoardTable table;
    TaskBlock block(CHECK_BLOCK, "chek");
    if (!table || !block) return;   // the scratch file is closed and removed below
    Handle check(s_open(CHECK_FILE, "lrb"));
    long size = check ? fd_size(check.get()) : 0;
    long count = size > 0 ? size / CHECK_RECLEN : 0;
    // Every record has its 4 bytes, the void ones at the end included.
    bool ok = ::ftruncate(out.get(), off_t(count) * CHECKNUM_LEN) == 0;
    int e = ok ? 0 : errno;
    long p = (count * CHECK_RECLEN + CHECK_BLOCK - 1) / CHECK_BLOCK * CHECK_BLOCK;
    uint8_t numbers[CHECKNUM_BLOCK];
    while (ok && p > 0) {
        p -= CHECK_BLOCK;
        long in_block = (count * CHECK_RECLEN - p) / CHECK_RECLEN;
        if (in_block > CHECK_BLOCK_RECORDS) in_block = CHECK_BLOCK_RECORDS;
        ssize_t want = ssize_t(in_block * CHECK_RECLEN);
        if (::pread(check.get(), block.get(), size_t(want), p) != want) {
            e = errno;
            ok = false;
            break;
        }
        std::memset(numbers, 0, sizeof numbers);
        for (long r = in_block - 1; r >= 0; r--) {
            const char* rec = block.get() + r * CHECK_RECLEN;
            if (!is_void(rec)) put32(numbers + r * CHECKNUM_LEN, table.numofboard(rec));
            fault("number");
            waitfor(WF_YIELD);
        }
        ok = write_at(out.get(), numbers, size_t(in_block * CHECKNUM_LEN), off_t(p / CHECKNUM_RATIO));
        if (!ok) e = errno;
    }
    check.close();
    out.close();
    if (!ok) {
        trace(T_SERIOUS, caller, "write %s errno=%d %s", CHECKNUM_SCRATCH, e, std::strerror(e));
        s_remove(CHECKNUM_SCRATCH);
        return;
    }
    replace_file(CHECKNUM_SCRATCH, CHECKNUM_FILE, caller);
}

void purgecheck() {
    lastfunc("purgecheck");
    taskstate_t* ts = curstate();
    if (!ts) return;
    NamedLock send(SENDLOCK);
    if (!send.held()) return;
    if (lowspace(uint32_t(filesize(CHECK_FILE)))) {
        trace(T_SERIOUS, "purgecheck", "disk full");
    } else {
        Handle in(s_open(CHECK_FILE, "srb"));
        Handle out(in ? s_open(CHECK_SCRATCH, "swb") : -1);
        if (out) {
            s_setopt(out.get(), SOPT_DELETE_ON_KILL);
            char rec[CHECK_RECLEN];
            off_t at = 0;
            bool ok = true;
            while (ok && ::read(in.get(), rec, CHECK_RECLEN) == CHECK_RECLEN) {
                if (!is_void(rec)) {
                    ok = write_at(out.get(), rec, CHECK_RECLEN, at);
                    at += CHECK_RECLEN;
                }
                fault("record");
                waitfor(WF_YIELD);
            }
            int e = errno;
            in.close();
            out.close();
            if (ok) {
                replace_file(CHECK_SCRATCH, CHECK_FILE, "purgecheck");
            } else {
                trace(T_SERIOUS, "purgecheck", "write %s errno=%d %s", CHECK_SCRATCH, e, std::strerror(e));
                s_remove(CHECK_SCRATCH);
            }
        }
    }
    send.release();
    run_reorg("c");
    makechecknum("mbpurge");
}

void checklist_reset() {
    checklist = checklist_state_t{};
    checklist_hooks = checklist_hooks_t{};
}

}  // namespace tarn
