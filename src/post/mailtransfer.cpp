// mbtransfer: the steps in their order are the source's header, the target,
// the new file (header, head of the text, rest copied), into the directory,
// the index record, the queues and the check list, then the state comes
// back and a move erases the source. See mailtransfer.h.
#include "post/mailtransfer.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/cmd_talk.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/queue.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "store/checklist.h"
#include "store/erase.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/maildir.h"
#include "util/mailname.h"
#include "store/rline.h"
#include "post/savemail.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "session/settings.h"
#include "users/userdb.h"

namespace tarn {

transfer_hooks_t transfer_hooks;

namespace {

constexpr int TEXT_LOCKED = 0;
constexpr int CALL_MAX = 6;
constexpr int TARGET_WORD_MAX = HDR_DEST_MAX;   // a longer first word is no call and no board
constexpr int TITLE_MAX = 79;
constexpr int CP_TITLE_MAX = 67;
constexpr int TIME_TRANSFER = 12, TIME_ORIGINAL = 10;
constexpr const char* STAGING_DIR = "temp";

void fault(const char* point) {
    if (transfer_hooks.fault) transfer_hooks.fault(point);
}

bool validcall(const char* s) {
    char c[16];
    tarn::fmt_text(c, sizeof c, "%s", s);
    return std::strlen(s) <= size_t(CALL_MAX) && callok(c);
}

bool begins(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool begins_ci(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// The first word of the target (a call when it is one).
void target_word(const char* target, char (&word)[TARGET_WORD_MAX + 1]) {
    while (*target == ' ') target++;
    size_t n = std::strcspn(target, " @");
    if (n > size_t(TARGET_WORD_MAX)) n = TARGET_WORD_MAX;
    std::memcpy(word, target, n);
    word[n] = 0;
}

// A target addressed to a call that has moved goes to the new call.
void follow_newcall(char* target, char (&word)[TARGET_WORD_MAX + 1]) {
    if (!validcall(word)) return;
    char fresh[8];
    if (!get_newcall(word, fresh) || !validcall(fresh)) return;
    const char* rest = target;
    while (*rest == ' ') rest++;
    rest += std::strcspn(rest, " @");
    char rebuilt[CHANGE_VALUEMAX + 1];
    tarn::fmt_text(rebuilt, sizeof rebuilt, "%s%s", fresh, rest);
    std::strcpy(target, rebuilt);
    copyfield(word, fresh);
    putf("Using new call %s.\n", fresh);
}

// A line that names sender or addressee in a mail's header block.
bool address_line(const char* l) {
    return begins_ci(l, "from") || begins(l, "de: ") || begins(l, "de ") || begins(l, "fm ") || begins_ci(l, "to: ") ||
           begins_ci(l, "to ");
}

// A line of the source's header block as the copy carries it.
void put_header_line(FILE* out, const std::string& line, bool foreign) {
    const char* l = line.c_str();
    if (foreign && address_line(l)) {
        std::fputs("X-Originally ", out);
    } else if (begins(l, "X-MID: ")) {
        std::fputs("X-Old-MID: ", out);
        l += 7;
    } else if (begins(l, "X-BID: ")) {
        std::fputs("X-Old-BID: ", out);
        l += 7;
    }
    std::fwrite(l, 1, line.size() - size_t(l - line.c_str()), out);
}

// The task's mailbox state and `mailpath` as they were at the start, in
// task memory; restore() puts them back (keeping the target's `usermail`
// and the conversation queue, which may have grown meanwhile).
class SavedState {
public:
    explicit SavedState(taskstate_t* ts) : ts_(ts) {
        state_ = static_cast<taskstate_t*>(t_malloc(sizeof(taskstate_t), "tran"));
        path_ = static_cast<char*>(t_malloc(sizeof ts->mailpath, "tra2"));
        if (state_) std::memcpy(state_, ts, sizeof *ts);
        if (path_) std::memcpy(path_, ts->mailpath, sizeof ts->mailpath);
    }
    ~SavedState() {
        if (state_) t_free(state_);
        if (path_) t_free(path_);
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
    bool ok() const { return state_ && path_; }
    const char* mailpath() const { return path_; }
    void restore() {
        const uint8_t usermail = ts_->usermail;
        convmsg_t* queue = ts_->convqueue;
        std::memcpy(ts_, state_, sizeof *ts_);
        std::memcpy(ts_->mailpath, path_, sizeof ts_->mailpath);
        ts_->usermail = usermail;
        ts_->convqueue = queue;
    }

private:
    taskstate_t* ts_;
    taskstate_t* state_ = nullptr;
    char* path_ = nullptr;
};

// What the steps learn of the source message and the target.
struct source_t {
    char fname[sizeof taskstate_t::fname] = "";
    int32_t created = 0;
    char flags[FLAGS_PATCHED] = {};
    char title[TITLE_MAX + 1] = "";
    char dest[sizeof taskstate_t::dest] = "";
    int16_t lifetime = 0;
    bool userdir = false;
    long textstart = 0;      // the byte after the title line
    long size = 0;
};

// The message's own directory is the target: dest names the directory
// that holds the file (the path component before the file name).
bool own_directory(const char* mailpath, const char* dest) {
    const size_t len = std::strlen(mailpath), n = std::strlen(dest);
    if (!n || len < size_t(MAILNAME_LEN) + 1 + n) return false;
    const size_t end = len - MAILNAME_LEN - 1;
    if (mailpath[end] != '/') return false;
    const size_t start = end - n;
    if (start > 0 && mailpath[start - 1] != '/') return false;
    return strncasecmp(mailpath + start, dest, n) == 0;
}

// Reads the source's header line and title, and where its text starts.
// TRANSFER_DONE when the message may be transferred; acknowledgements and
// bulletins already marked as transferred may not (TRANSFER_NOTHING).
int read_source(taskstate_t* ts, source_t& src) {
    copyfield(src.fname, ts->fname);
    src.created = f2time(ts->fname);
    SharedFile f(ts->mailpath, "srb");
    if (!f) {
        int e = errno;
        trace(T_SERIOUS, "mbtransfer", "fopen %s errno=%d %s", ts->mailpath, e, std::strerror(e));
        return TRANSFER_FAILED;
    }
    char lines[MAILFILE_HEADER_LINES][MAILFILE_LINEMAX + 1] = {};
    for (auto& line : lines)
        if (mailfile_readline(f.get(), line, sizeof line) < 0) return TRANSFER_FAILED;
    mbsend_parse(lines[0], PARSE_FILE);
    const char type = ts->mailflags[FLAG_TYPE];
    if (type == TYPE_ACK || (type == TYPE_BULLETIN && ts->mailflags[FLAG_ERASE] == ERASE_TRANSFER)) return TRANSFER_NOTHING;
    std::memcpy(src.flags, ts->mailflags, sizeof src.flags);
    char* title = lines[MAILFILE_HEADER_LINES - 1];
    title[TITLE_MAX] = 0;
    size_t n = std::strlen(title);
    while (n && (unsigned char)title[n - 1] <= ' ') title[--n] = 0;
    copyfield(src.title, title);
    src.textstart = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_END);
    src.size = std::ftell(f.get());
    return TRANSFER_DONE;
}

// Parses the target address, gives the copy the source's kind with fresh
// flags, routes it and selects (and makes) the target directory.
// TRANSFER_DONE when it can be filed there; TRANSFER_NOTHING when the
// target is the board the message already lies in.
int take_target(taskstate_t* ts, source_t& src, char* target, const char* word) {
    if (validcall(word)) ts->atbbs[0] = 0;
    copyfield(src.dest, ts->dest);
    src.lifetime = ts->lifetime;
    ts->lifetime = 0;
    mbsend_parse(target, PARSE_ADDRESS);
    if (own_directory(ts->mailpath, ts->dest)) return TRANSFER_NOTHING;
    // The copy is the same kind of message; it is new, so neither erased
    // nor answered nor sent to anybody yet.
    std::memcpy(ts->mailflags, src.flags, sizeof src.flags);
    ts->mailflags[FLAG_PROP] = ts->mailflags[FLAG_REP] = ts->mailflags[FLAG_ERASE] = FLAG_UNSET;
    const bool bulletin = ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN;
    if (bulletin && !src.userdir) copyfield(ts->dest, src.dest);
    weiterleiten(1, ts->storedest);
    waitfor(WF_YIELD);
    char storedest[sizeof ts->storedest];
    copyfield(storedest, ts->storedest);
    if (selectdir(storedest, ts->sysop != 0) == SELECT_NONE || (std::strlen(ts->storedest) == 1 && !ts->sysop))
        return TRANSFER_FAILED;
    if (xmkdir(ts->dirpath) != 0) {
        trace(T_SERIOUS, "mbtransfer", "mkdir %s error", ts->dirpath);
        return TRANSFER_FAILED;
    }
    return TRANSFER_DONE;
}

// The copy's title (marked "CP <call>:" when a user copies somebody
// else's personal mail) and its BID: a bulletin keeps its own, anything
// else gets a new one.
void title_and_bid(taskstate_t* ts, const source_t& src, bool foreign) {
    if (foreign) tarn::fmt_text(ts->subject, sizeof ts->subject, "CP %s: %.67s", ts->logincall, src.title);
    else copyfield(ts->subject, src.title);
    const bool bulletin = ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN;
    if (!bulletin || !ts->bid[0])
        if (const char* fresh = bid_new()) copyfield(ts->bid, fresh);
}

// The head of a personal mail's text: this mailbox's routing line, the
// transfer lines and the source's header block. Returns the position in
// the source where the unchanged rest begins.
long personal_head(taskstate_t* ts, FILE* in, FILE* out, const source_t& src, bool foreign) {
    std::fseek(in, src.textstart, SEEK_SET);
    const long binary = ts->binstart ? long(ts->binstart) : -1;
    std::string line;
    long at = std::ftell(in);
    // The source's routing lines are left out.
    while ((binary < 0 || at < binary) && read_text_line(in, line) && begins(line.c_str(), "R:")) at = std::ftell(in);
    std::fseek(in, at, SEEK_SET);
    std::fprintf(out, "%s\n", rline(1));
    std::fprintf(out, "X-Transfer: %s by %s @ %s\n", timestr(utcnow(), TIME_TRANSFER), ts->logincall, boxparams.boxadress);
    std::fprintf(out, "X-Original-Date: %s\n", timestr(src.created, TIME_ORIGINAL));
    while ((binary < 0 || at < binary) && read_text_line(in, line)) {
        at = std::ftell(in);
        if (line == "\n" || line == "\r\n") break;
        put_header_line(out, line, foreign);
    }
    std::fputc('\n', out);
    return at;
}

// Copies in from position from to its end into out, yielding after every
// piece. False on a read or write error.
bool copy_rest(FILE* in, FILE* out, long from) {
    std::fseek(in, from, SEEK_SET);
    char piece[TRANSFER_PIECE];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, in)) > 0) {
        if (std::fwrite(piece, 1, n, out) != n) return false;
        waitfor(WF_YIELD);
    }
    return !std::ferror(in);
}

std::string staging_path(const char* name) {
    std::string p = std::string(STAGING_DIR) + "/" + name + TRANSFER_STAGING_EXT;
    for (char& c : p) c = ascii_tolower(c);
    return p;
}

// Writes the copy's header and text into a staging file and moves it to
// `mailpath`, so that a crash never leaves a cut copy under the real name.
// False when nothing usable was made.
bool write_copy(taskstate_t* ts, const source_t& src, const char* sourcepath, bool foreign) {
    const std::string staging = staging_path(ts->fname);
    char final_path[sizeof ts->mailpath];
    copyfield(final_path, ts->mailpath);
    xmkdir(STAGING_DIR);
    SharedFile in(sourcepath, "srb");
    FILE* out = s_fopen(staging.c_str(), "sw+b");
    if (!in || !out) {
        int e = errno;
        trace(T_SERIOUS, "mbtransfer", "fopen %s errno=%d %s", in ? staging.c_str() : sourcepath, e, std::strerror(e));
        if (out) s_fclose(out);
        xunlink(staging.c_str());
        return false;
    }
    s_fsetopt(out, SOPT_DELETE_ON_KILL);
    bool ok = writeheader(out, true) == 0;
    long from = src.textstart;
    if (ok && ts->mailflags[FLAG_TYPE] != TYPE_BULLETIN) from = personal_head(ts, in.get(), out, src, foreign);
    ok = ok && copy_rest(in.get(), out, from);
    ok = std::fflush(out) == 0 && ok;
    const long newsize = std::ftell(out);
    s_fclose(out);
    in.close();
    fault("written");
    copyfield(ts->mailpath, staging.c_str());
    if (ok && ts->binstart) {
        const long moved = long(ts->binstart) + newsize - src.size;
        if (moved < 0) trace(T_SERIOUS, "mbtransfer", "offset %ld in %s", moved, final_path);
        else ts->binstart = uint32_t(moved);
        writelines();
    }
    if (!ok || ts->bytes == 0 || xrename(staging.c_str(), final_path) != 0) {
        if (ok && ts->bytes) trace(T_SERIOUS, "mbtransfer", "rename %s errno=%d %s", final_path, errno, std::strerror(errno));
        xunlink(staging.c_str());
        copyfield(ts->mailpath, final_path);
        return false;
    }
    copyfield(ts->mailpath, final_path);
    fault("renamed");
    return true;
}

// The check-list record of `fname` moves to the target board with the
// copy's number n.
void move_checkrecord(taskstate_t* ts, uint32_t n) {
    SharedFile check(CHECK_FILE, "sr+b");
    if (!check) {
        trace(T_SERIOUS, "mbtransfer", "check");
        return;
    }
    char name[INDEX_NAMELEN + 1];
    tarn::fmt_text(name, sizeof name, "%s", ts->fname);
    ascii_upcase(name);
    bool found = false;
    seek_fname(check.get(), name, found, true);
    if (!found) return;
    const long at = std::ftell(check.get());
    char rec[IREC_LEN];
    if (std::fread(rec, 1, IREC_LEN, check.get()) != size_t(IREC_LEN)) return;
    char field[IREC_DIRNAME_LEN + 1];
    tarn::fmt_text(field, sizeof field, "%-8s", ts->dirname);
    std::memcpy(rec + IREC_DIRNAME, field, IREC_DIRNAME_LEN);
    rec[IREC_TILDE] = IREC_TILDE_MARK;
    char life[IREC_LIFE_LEN + 1];
    tarn::fmt_text(life, sizeof life, "%3.3d", int(ts->lifetime_eff));
    std::memcpy(rec + IREC_LIFE, life, IREC_LIFE_LEN);
    std::fseek(check.get(), at, SEEK_SET);
    std::fwrite(rec, 1, IREC_LEN, check.get());
    std::fflush(check.get());
    check.close();
    // The number goes where the list keeps it, in a numbers file that has it.
    const long slot = at / IREC_LEN * CHECKNUM_LEN;
    if (filesize(CHECKNUM_FILE) < slot + CHECKNUM_LEN) return;
    SharedFile numbers(CHECKNUM_FILE, "sr+b");
    if (!numbers) return;
    const uint8_t bytes[CHECKNUM_LEN] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::fseek(numbers.get(), slot, SEEK_SET);
    std::fwrite(bytes, 1, CHECKNUM_LEN, numbers.get());
}

// Files the written copy: its index record, its forward queue entry, its
// check-list record and the counters of the target user or board.
int file_copy(taskstate_t* ts, const source_t& src, bool board2board) {
    const uint32_t n = appenddirlist(src.userdir || board2board);
    fault("indexed");
    if (n == 0) return TRANSFER_FAILED;
    const int delay = user_fwddelay(ts->sender);
    if (ts->usermail) {
        add_fwdfile(ts->rxfrom, delay, 0);
        char text[40];
        tarn::fmt_text(text, sizeof text, "%s %lu", ts->sender, (unsigned long)n);
        mailnotice(ts->dirname, text);
        if (savemail_hooks.userforward) savemail_hooks.userforward(ts->dirname);
    } else {
        add_fwdfile(ts->rxfrom, delay, src.userdir ? 0 : 1);
        move_checkrecord(ts, n);
    }
    if (validcall(ts->dirname)) user_countreceived(ts->dirname);
    writemailflags();
    if (!ts->usermail) {
        // Last: selectdir loads the board's fields again.
        char dest[sizeof ts->storedest];
        copyfield(dest, ts->storedest);
        const int number = selectdir(dest, true);
        if (number > 0)
            if (board_t* b = board_entry(number)) b->lastnew = src.created;
    }
    return TRANSFER_DONE;
}

// Makes the copy once the target is known: title and BID, the copy's name
// (a fresh one unless a bulletin keeps its name in another board and that
// name is free there), its lifetime, the file and its filing.
int make_copy(taskstate_t* ts, source_t& src, const char* target, const char* word, const char* sourcepath,
              bool& board2board) {
    const bool foreign = std::strcmp(ts->sender, ts->logincall) != 0 && !ts->sysop &&
                         ts->mailflags[FLAG_TYPE] != TYPE_BULLETIN;
    title_and_bid(ts, src, foreign);
    if (!set_dirmask(ts->boardpath)) {
        trace(T_FATAL, "mbtransfer", "mask %s", ts->boardpath);
        return TRANSFER_FAILED;
    }
    // A move from board to board that names the board itself gets a name
    // of its own; the copy of a personal mail always does.
    board2board = !src.userdir && strcasecmp(target, ts->dirname) == 0;
    bool fresh = validcall(word) || board2board;
    char path[sizeof ts->mailpath];
    if (!fresh) {
        // The name may be taken in the target (a message moved back and not
        // purged yet): that file must not be overwritten.
        if (!mask_replace(ts->dirmask, src.fname, path, sizeof path, "mbtransfer")) return TRANSFER_FAILED;
        if (filetime(path) != 0) fresh = board2board = true;
    }
    copyfield(ts->fname, fresh ? time2f(0) : src.fname);
    if (!mask_replace(ts->dirmask, ts->fname, ts->mailpath, sizeof ts->mailpath, "mbtransfer")) return TRANSFER_FAILED;
    mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "mbtransfer");
    ts->lifetime = src.lifetime;
    compute_lifetime(0);
    if (!write_copy(ts, src, sourcepath, foreign)) return TRANSFER_FAILED;
    return file_copy(ts, src, board2board);
}

}  // namespace

int mbtransfer(char* target) {
    lastfunc("mbtransfer");
    taskstate_t* ts = curstate();
    if (!ts || !target) return TRANSFER_FAILED;
    ascii_upcase(target);
    char word[TARGET_WORD_MAX + 1];
    target_word(target, word);
    if (lock_test(SENDLOCK) || boxparams.disable) {
        putf("%s", ms(TEXT_LOCKED));
        return TRANSFER_FAILED;
    }
    follow_newcall(target, word);
    source_t src;
    src.userdir = ts->usermail != 0;
    SavedState saved(ts);
    if (!saved.ok()) return TRANSFER_FAILED;

    int r = read_source(ts, src);
    if (r == TRANSFER_DONE) r = take_target(ts, src, target, word);
    bool board2board = false;
    if (r == TRANSFER_DONE) {
        r = make_copy(ts, src, target, word, saved.mailpath(), board2board);
    }
    const bool into_board = !ts->usermail;
    saved.restore();
    if (r == TRANSFER_DONE && into_board) markerased(ERASE_TRANSFER, 0, board2board ? 1 : 0);
    return r;
}

}  // namespace tarn
