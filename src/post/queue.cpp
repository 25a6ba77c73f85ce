// Forward queues. Every change of a queue file takes the named lock of its
// file name first (QueueLock), waiting while another task holds it; the
// changes themselves are an append of one whole line, a one-byte blanking
// in place, or a copy renamed over the file. Readers take no lock: they see
// a line either live or blanked, and a file either old or new.
#include "post/queue.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/mailfile.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "store/mailpolicy.h"
#include "store/reject.h"
#include "util/textscan.h"

namespace tarn {

queue_hooks_t queue_hooks;

namespace {

constexpr unsigned QUEUE_LOCK_WAIT_MS = 100;
constexpr int ENTRY_MAX = 79;             // characters of an entry line that are read
constexpr int PARTNER_CALLMAX = 6;
constexpr uint32_t OPTION_O = 1u << ('O' - 'A');
constexpr uint32_t OPTION_D = 1u << ('D' - 'A');
constexpr int MARK_BYTES = 255;
constexpr int HOLDLOG_TIMEFORMAT = 11;
constexpr int STATUS_TIMEFORMAT = 10;
constexpr int DUR_SHORT = 1;
constexpr long BYTES_MEGA = 10485759, BYTES_KILO = 10239;



// The named lock of a queue file, held for one change.
class QueueLock {
public:
    explicit QueueLock(const char* file) {
        std::snprintf(name_, sizeof name_, "%.*s", int(sizeof name_ - 1), file);
        while (!lock_set(name_))
            if (wdelay(QUEUE_LOCK_WAIT_MS)) return;
        held_ = true;
    }
    ~QueueLock() {
        if (held_) lock_clr(name_);
    }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    bool held() const { return held_; }

private:
    char name_[SEMA_NAMELEN + 1] = "";
    bool held_ = false;
};

bool file_exists(const char* path) {
    struct stat st;
    return ::stat(fsname(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool live(const char* line) { return line[0] && line[0] != QUEUE_DONE && line[0] != '\n' && line[0] != '\r'; }

// Reads one line with its end; false at the end of the file.
bool read_line(FILE* f, char* buf, int size, long* start) {
    *start = std::ftell(f);
    if (!std::fgets(buf, size, f)) return false;
    size_t n = std::strlen(buf);
    if (n && buf[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {}
    }
    return true;
}

// The size field of a queue line: the number after its first blank.
long line_size(const char* line) {
    const char* b = std::strchr(line, ' ');
    return b ? std::atol(b + 1) : 0;
}

// Blanks the live lines for which pick(line) holds; returns how many and
// whether a live line is left.
template <typename Pick>
int blank_lines(const char* file, Pick pick, bool* anyleft) {
    *anyleft = false;
    SharedFile f(file, "sr+t");
    if (!f) return 0;
    char line[QUEUE_LINEMAX + 2];
    long start;
    int n = 0;
    while (read_line(f.get(), line, sizeof line, &start)) {
        long next = std::ftell(f.get());
        if (!live(line)) continue;
        if (!pick(line)) {
            *anyleft = true;
            continue;
        }
        std::fseek(f.get(), start, SEEK_SET);
        std::fputc(QUEUE_DONE, f.get());
        std::fflush(f.get());
        std::fseek(f.get(), next, SEEK_SET);
        n++;
        waitfor(WF_YIELD);
    }
    return n;
}

// The path of the copy of a queue file: '_' becomes '-' (sorted insertion)
// or ".trn" becomes ".tmp" (cleaning).
std::string sibling(const char* file, bool dash) {
    std::string s = file;
    if (dash) {
        size_t slash = s.rfind('/');
        size_t u = s.find('_', slash == std::string::npos ? 0 : slash);
        if (u != std::string::npos) s[u] = '-';
    } else if (s.size() > 4) {
        s.replace(s.size() - 4, 4, ".tmp");
    }
    return s;
}

// Copies a queue file inserting line before the first entry larger than
// size, then renames the copy over it. False when nothing was replaced.
bool insert_sorted(const char* file, const char* line, long size) {
    std::string tmp = sibling(file, true);
    SharedFile in(file, "srt");
    SharedFile out(tmp.c_str(), "swt");
    if (!in || !out) return false;
    char buf[QUEUE_LINEMAX + 2];
    long start;
    bool inserted = false;
    for (int n = 1; read_line(in.get(), buf, sizeof buf, &start); n++) {
        if (!inserted && live(buf) && line_size(buf) > size) {
            std::fputs(line, out.get());
            inserted = true;
        }
        std::fputs(buf, out.get());
        if (n % QUEUE_SORT_YIELD == 0) waitfor(WF_YIELD);
    }
    if (!inserted) std::fputs(line, out.get());
    bool ok = std::fflush(out.get()) == 0 && !std::ferror(out.get());
    in.close();
    out.close();
    if (!ok || s_rename(tmp.c_str(), file) != 0) {
        s_remove(tmp.c_str());
        return false;
    }
    return true;
}

bool append_line(const char* file, const char* line, const char* who = "add_fwd") {
    FILE* f = s_fopen(file, "sat");
    if (!f) {
        xmkdir(QUEUE_DIR);
        f = s_fopen(file, "sat");
    }
    if (!f) {
        int e = errno;
        trace(T_SERIOUS, who, "fopen %s errno=%d %s", file, e, std::strerror(e));
        return false;
    }
    bool ok = std::fputs(line, f) >= 0 && std::fflush(f) == 0;
    s_fclose(f);
    return ok;
}

// The hold rules of reject.trn for the task's mail: its new hold minutes.
struct holdrule_t {
    char letter;
    const char* reason;
    const char* shown;   // to a user; null: nothing
};
const holdrule_t hold_rules[] = {
    {'F', "hold FWD w/o PW", nullptr},
    {'H', "general hold", "Message on hold for %i hours\n"},
    {'L', "local hold", "Local message on hold for %i hours\n"},
    {'P', "hold w/o PW", "Message without AX25PW on hold for %i hours\n"},
};

int apply_hold_rules(taskstate_t& ts, int holdminutes) {
    if (boxparams.holdtime == 0 || !ts.atbbs[0] || ts.sysop) return holdminutes;
    char letter = searchreject();
    for (const holdrule_t& r : hold_rules) {
        if (r.letter != letter) continue;
        ts.mailflags[FLAG_HOLD] = letter;
        add_hold(r.reason, 0);
        if (r.shown && ts.fwdmode == 0) putf(r.shown, int(boxparams.holdtime));
        return int(boxparams.holdtime) * 60;
    }
    return holdminutes;
}

// Whether the mail of a located entry is gone: unreadable, or its forward
// line begins with '*' (erased or forwarded).
bool mail_gone(const char* mailpath) {
    SharedFile f(mailpath, "srt");
    if (!f) return true;
    char line[MAILFILE_LINEMAX];
    if (mailfile_readline(f.get(), line, sizeof line) < 0) return true;
    if (mailfile_readline(f.get(), line, sizeof line) < 0) return true;
    return line[0] == '*';
}

// The entry part of a queue line ("dir/name").
void entry_of(const char* line, char* entry, size_t size) {
    size_t n = std::strcspn(line, " \r\n");
    if (n >= size) n = size - 1;
    std::memcpy(entry, line, n);
    entry[n] = 0;
}

bool held_now(const char* line) {
    const char* b = std::strchr(line, ' ');
    if (!b) return false;
    const char* c = std::strchr(b + 1, ' ');
    if (!c) return false;
    long until = std::atol(c + 1);
    return until > long(utcnow());
}

bool has_entry(const char* buffer, size_t used, const char* entry) {
    for (size_t at = 0; at < used; at += std::strlen(buffer + at) + 1)
        if (strcasecmp(buffer + at, entry) == 0) return true;
    return false;
}

// User forwarding: the marked mails of a user's directory.
int user_entries(const char* call, char kind, int maximum, char* buffer, size_t size) {
    char path[80];
    std::snprintf(path, sizeof path, "%s/%s/%s", boxparams.userpath, call, INDEX_FILE);
    ascii_lowcase(path);
    SharedFile f(path, "srb");
    if (!f) return 0;
    char rec[IREC_LEN];
    int n = 0;
    size_t used = 0;
    while (n < maximum && std::fread(rec, 1, IREC_LEN, f.get()) == size_t(IREC_LEN)) {
        if (rec[IREC_MARK] != IREC_VISIBLE_MARK) continue;
        if (kind == 'c') return 1;
        char entry[20];
        std::snprintf(entry, sizeof entry, "%s/%.7s", call, rec);
        ascii_upcase(entry);
        size_t len = std::strlen(entry) + 1;
        if (used + len > size) break;
        std::memcpy(buffer + used, entry, len);
        used += len;
        n++;
        waitfor(WF_YIELD);
    }
    return n;
}

// The number of live lines and their byte figure of a u_ or i_ file.
struct queuecount_t {
    long entries = 0;
    long bytes = 0;
};

queuecount_t count_queue(const char* call, char kind) {
    queuecount_t c;
    char path[64];
    if (!queue_path(call, kind, path, sizeof path)) return c;
    SharedFile f(path, "srt");
    if (!f) return c;
    char line[QUEUE_LINEMAX + 2];
    long start;
    while (read_line(f.get(), line, sizeof line, &start)) {
        if (!live(line)) continue;
        c.entries++;
        if (kind == QK_USER || kind == QK_INFO) c.bytes += QUEUE_RECORD_BYTES + line_size(line);
    }
    if (kind == QK_WP || kind == QK_MESSAGE) c.bytes = filesize(path);
    return c;
}

const char* status_word(const fwdpartner_t& p) {
    // Forward states (job codes) in the order STATUS FORWARD tests them.
    struct state_t {
        int16_t job;
        const char* word;
    };
    static const state_t states[] = {
        {6, "f sendp "}, {7, "f send  "}, {8, "f delay "}, {9, "f recvp "}, {10, "f recv  "}, {11, "f end   "},
        {12, "f end   "}, {2, "a send  "}, {3, "a send  "}, {1, "setup   "}, {4, "a recv  "}, {5, "a recv  "},
    };
    for (const state_t& s : states)
        for (int i = 0; i < MAXTASKS; i++) {
            const task_t* t = tasks[i];
            const taskstate_t* ts = t ? t->taskstate : nullptr;
            if (ts && ts->fwdmode && ts->job == s.job && std::strcmp(ts->logincall, p.call) == 0) return s.word;
        }
    if (!p.path[0]) return "        ";
    if (strncasecmp(p.path, "FILE", 4) == 0) return "filefwd ";
    return p.linkok ? "ok      " : "no link ";
}

void put_count(const listsink_t& out, long n) {
    if (n) sink_printf(out, " %7ld", n);
    else sink_printf(out, "        ");
}

void put_bytes(const listsink_t& out, long bytes) {
    if (bytes >= BYTES_MEGA) sink_printf(out, " %6ldM", bytes / 1048576);
    else if (bytes >= BYTES_KILO) sink_printf(out, " %6ldk", bytes / 1024);
    else if (bytes) sink_printf(out, " %6ld", bytes);
}

void put_mails(const listsink_t& out, long n) {
    if (n > 0) sink_printf(out, "%6ld ", n);
    else sink_printf(out, "       ");
}

const char* since(int32_t t) { return t ? durstr(utcnow() - t, DUR_SHORT) : ""; }

}  // namespace

bool queue_path(const char* call, char kind, char* path, size_t size) {
    if (!call || !call[0] || std::strlen(call) > size_t(PARTNER_CALLMAX)) return false;
    for (const char* p = call; *p; p++)
        if (!ascii_isalnum((unsigned char)*p)) return false;   // a call never leaves "fwd"
    int n = std::snprintf(path, size, "%s/%c_%s.trn", QUEUE_DIR, kind, call);
    if (n < 0 || size_t(n) >= size) return false;
    ascii_lowcase(path);
    return true;
}

void add_fwdfile(const char* fromcall, int holdminutes, int requeue) {
    lastfunc("add_fwdfile");
    taskstate_t* ts = curstate();
    if (!ts) return;
    subst1(ts->fwdlist, '.', 0);
    char destcopy[sizeof ts->dest];
    copyfield(destcopy, ts->dest);
    const bool personal = callok(destcopy) != 0;
    holdminutes = apply_hold_rules(*ts, holdminutes);
    char suffix[24] = "";
    if (holdminutes) std::snprintf(suffix, sizeof suffix, " %ld", long(utcnow()) + long(holdminutes) * 60);
    char line[QUEUE_LINEMAX + 1];
    std::snprintf(line, sizeof line, "%s/%s %ld%s\n", ts->dirname, ts->fname, long(ts->bytes), suffix);

    char list[sizeof ts->fwdlist];
    copyfield(list, ts->fwdlist);
    for (char* p = list; *p;) {
        while (*p == ' ') p++;
        if (!*p) break;
        char call[PARTNER_CALLMAX + 1];
        size_t n = std::strcspn(p, " ");
        std::snprintf(call, sizeof call, "%.*s", int(n < size_t(PARTNER_CALLMAX) ? n : size_t(PARTNER_CALLMAX)), p);
        p += n;
        int idx = fwd_index(call);
        if (idx < 0) continue;
        if (!personal && fromcall && std::strcmp(call, fromcall) == 0) continue;
        fwdpartner_t& partner = fwdtab.partners[idx];
        partner.pending = personal ? 2 : 1;
        char file[64];
        if (!queue_path(call, personal ? QK_USER : QK_INFO, file, sizeof file)) continue;
        {
            QueueLock lock(file);
            if (!lock.held()) return;
            if (file_exists(file) && (partner.options & OPTION_O)) {
                insert_sorted(file, line, long(ts->bytes));
            } else if (requeue == QUEUE_NEWMAIL) {
                append_line(file, line);
            } else {
                bool left;
                const char* name = ts->fname;
                int blanked = blank_lines(file, [name](const char* l) { return stristr(l + 1, name) != nullptr; }, &left);
                if (requeue == QUEUE_REQUEUE && blanked == 0) continue;
                append_line(file, line);
            }
        }
        waitfor(WF_YIELD);
        if (isforwardtime(call, personal ? FWDKIND_PERSONAL : FWDKIND_BULLETIN) == 2 && !(partner.options & OPTION_D) &&
            queue_hooks.startfwd)
            queue_hooks.startfwd(call);
    }
}

int queue_missing(const char* partners) {
    lastfunc("queue_missing");
    taskstate_t* ts = curstate();
    if (!ts || !partners) return 0;
    char destcopy[sizeof ts->dest];
    copyfield(destcopy, ts->dest);
    const char kind = callok(destcopy) ? QK_USER : QK_INFO;
    char line[QUEUE_LINEMAX + 1];
    std::snprintf(line, sizeof line, "%s/%s %ld\n", ts->dirname, ts->fname, long(ts->bytes));
    char entry[ENTRY_MAX + 1];
    entry_of(line, entry, sizeof entry);
    int added = 0;
    for (const char* p = partners; *p;) {
        while (*p == ' ') p++;
        size_t n = std::strcspn(p, " ");
        if (!n) break;
        char call[PARTNER_CALLMAX + 1];
        std::snprintf(call, sizeof call, "%.*s", int(n < size_t(PARTNER_CALLMAX) ? n : size_t(PARTNER_CALLMAX)), p);
        p += n;
        char file[64];
        if (fwd_index(call) < 0 || !queue_path(call, kind, file, sizeof file)) continue;
        QueueLock lock(file);
        if (!lock.held()) return added;
        bool found = false;
        if (SharedFile f{file, "srt"}) {
            char buf[QUEUE_LINEMAX + 2];
            long start;
            while (!found && read_line(f.get(), buf, sizeof buf, &start)) {
                char have[ENTRY_MAX + 1];
                entry_of(buf, have, sizeof have);
                found = live(buf) && strcasecmp(have, entry) == 0;
            }
        }
        if (!found && append_line(file, line, "queue_missing")) added++;
    }
    return added;
}

bool queue_append(const char* file, const char* text, const char* who) {
    if (!file || !text) return false;
    QueueLock lock(file);
    return lock.held() && append_line(file, text, who);
}

int remove_oldentry(const char* queuefile, const char* name) {
    lastfunc("remove_oldentry");
    if (!queuefile || !name || !name[0]) return 0;
    QueueLock lock(queuefile);
    if (!lock.held()) return 0;
    bool left;
    return blank_lines(queuefile, [name](const char* l) { return stristr(l + 1, name) != nullptr; }, &left);
}

void killforwarded(const char* queuefile) {
    lastfunc("killforwarded");
    taskstate_t* ts = curstate();
    if (!ts || !queuefile) return;
    size_t len = std::strlen(queuefile);
    if (len < 4 || strcasecmp(queuefile + len - 4, ".trn") != 0) {
        trace(T_FATAL, "killforwarded", "fname %s", queuefile);
        return;
    }
    const char* slash = std::strrchr(queuefile, '/');
    const char* base = slash ? slash + 1 : queuefile;
    if (ascii_tolower(base[0]) == QK_MESSAGE) return;
    QueueLock lock(queuefile);
    if (!lock.held() || !file_exists(queuefile)) return;
    std::string tmp = sibling(queuefile, false);
    int kept = 0;
    {
        SharedFile in(queuefile, "srt");
        SharedFile out(tmp.c_str(), "swt");
        if (!out) {
            int e = errno;
            trace(T_SERIOUS, "killforwarded", "fopen errno=%d %s", e, std::strerror(e));
            return;
        }
        if (!in) return;
        char line[QUEUE_LINEMAX + 2];
        long start;
        while (read_line(in.get(), line, sizeof line, &start)) {
            if (!live(line)) continue;
            rm_crlf(line);
            size_t n = std::strlen(line);
            if (n == 0 || n > size_t(QUEUE_CLEAN_LINEMAX)) {
                trace(T_SERIOUS, "killforwarded", "trash");
                continue;
            }
            if (n <= size_t(QUEUE_TRASHLEN)) trace(T_SERIOUS, "killforwarded", "%s trash %s", queuefile, line);
            if (kept < QUEUE_CLEAN_CHECKED) {
                char entry[ENTRY_MAX + 1];
                entry_of(line, entry, sizeof entry);
                if (!setfullpath(entry) || mail_gone(ts->mailpath)) continue;
            }
            std::fprintf(out.get(), "%s\n", line);
            kept++;
            waitfor(WF_YIELD);
        }
        if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
            out.close();
            s_remove(tmp.c_str());
            return;
        }
    }
    if (kept) {
        if (s_rename(tmp.c_str(), queuefile) != 0) s_remove(tmp.c_str());
    } else {
        s_remove(tmp.c_str());
        s_remove(queuefile);
    }
}

int getfwdlistentry(const char* call, char kind, int maximum, char* buffer, size_t size) {
    lastfunc("getfwdlistentry");
    taskstate_t* ts = curstate();
    if (!ts || !call || !buffer || size == 0 || maximum <= 0) return 0;
    if (kind != QK_USER && kind != QK_INFO && kind != QK_MESSAGE) return user_entries(call, kind, maximum, buffer, size);
    char file[64];
    if (!queue_path(call, kind, file, sizeof file)) return 0;
    if (kind != QK_MESSAGE) killforwarded(file);
    SharedFile f(file, "srt");
    if (!f) return 0;
    char line[ENTRY_MAX + 2];
    int n = 0;
    size_t used = 0;
    while (n < maximum && mailfile_readline(f.get(), line, sizeof line) >= 0) {
        waitfor(WF_YIELD);
        if (!live(line)) continue;
        if (std::strlen(line) <= size_t(QUEUE_TRASHLEN)) {
            trace(T_REPORT, "getfwdlistentry", "trash: %s", line);
            continue;
        }
        char entry[ENTRY_MAX + 1];
        if (kind == QK_MESSAGE) {
            copyfield(entry, line);
        } else {
            entry_of(line, entry, sizeof entry);
            if (held_now(line) || !setfullpath(entry) || sema_state(ts->mailpath) != 0) continue;
            if (mail_gone(ts->mailpath)) {
                trace(T_REPORT, "getfwdlistentry", "erased: %s", entry);
                continue;
            }
        }
        if (has_entry(buffer, used, entry)) continue;
        size_t len = std::strlen(entry) + 1;
        if (used + len > size) break;
        std::memcpy(buffer + used, entry, len);
        used += len;
        n++;
    }
    return n;
}

int delfwdlistentry(const char* entry) {
    lastfunc("delfwdlistentry");
    taskstate_t* ts = curstate();
    if (!ts || !entry || !entry[0]) return 0;
    char kind = QK_MESSAGE;
    if (entry[1] != ' ') {
        const char* slash = std::strchr(entry, '/');
        if (!slash) {
            trace(T_REPORT, "delfwdlistentry", "invalid: %s", entry);
            return 0;
        }
        char dir[10];
        std::snprintf(dir, sizeof dir, "%.*s", int(slash - entry < 9 ? slash - entry : 9), entry);
        kind = std::strlen(dir) <= 6 && callok(dir) ? QK_USER : QK_INFO;
    }
    char file[64];
    if (!queue_path(ts->logincall, kind, file, sizeof file)) return 0;
    int n = 0;
    bool left = true;
    {
        QueueLock lock(file);
        if (!lock.held()) return 0;
        size_t len = std::strlen(entry);
        n = blank_lines(file, [entry, len](const char* l) { return strncasecmp(l, entry, len) == 0; }, &left);
        if (!left && file_exists(file)) s_remove(file);
    }
    if (n == 0) trace(T_REPORT, "delfwdlistentry", "not found: %s", entry);
    if (n >= 2) trace(T_REPORT, "delfwdlistentry", "ambiguous: %s", entry);
    return n;
}

void markfwd() {
    lastfunc("markfwd");
    taskstate_t* ts = curstate();
    if (!ts || !ts->logincall[0]) return;
    SharedFile f(ts->mailpath, "sr+b");
    if (!f) return;
    char buf[MARK_BYTES + 1];
    size_t n = std::fread(buf, 1, MARK_BYTES, f.get());
    buf[n] = 0;
    char* line2 = static_cast<char*>(std::memchr(buf, '\n', n));
    if (!line2) return;
    size_t clen = std::strlen(ts->logincall);
    for (char* p = line2 + 1; (p = std::strstr(p, ts->logincall)) != nullptr; p++) {
        char before = p[-1];
        if (before != '\n' && before != ' ' && before != '*') continue;
        char* after = p + clen;
        while (ascii_isalnum((unsigned char)*after)) after++;
        if (*after != ' ' && *after != MAILFILE_PAD) continue;
        *after = '*';
        std::rewind(f.get());
        std::fwrite(buf, 1, n, f.get());
        std::fflush(f.get());
        return;
    }
}

void add_hold(const char* reason, int notify) {
    lastfunc("add_hold");
    taskstate_t* ts = curstate();
    if (!ts) return;
    char line[256];
    std::snprintf(line, sizeof line, "%s #%c %-6s:%-6s > %-6s @ %s $%s %s\r\n", timestr(utcnow(), HOLDLOG_TIMEFORMAT),
                  ts->mailflags[FLAG_HOLD] ? ts->mailflags[FLAG_HOLD] : FLAG_UNSET, ts->logincall, ts->sender, ts->dest,
                  ts->atbbs, ts->bid, reason ? reason : "");
    char path[64];
    std::snprintf(path, sizeof path, "trace/%s", HOLDLOG_FILE);
    if (FILE* f = s_fopen(path, "sab")) {
        std::fputs(line, f);
        s_fclose(f);
    }
    if (!notify || ts->fwdmode != 1 || fwd_index(ts->logincall) < 0 || !autoreply_ok() || !queue_hooks.genmail) return;
    char cmd[200], text[400];
    std::snprintf(cmd, sizeof cmd, "SP %s < %s HOLD: Your mail for %s", ts->sender, boxparams.boxcall, ts->dest);
    std::snprintf(text, sizeof text, "Your msg for %s @ %s $%s could\nnot be forwarded from %s to %s.\nReason: %s.\n",
                  ts->dest, ts->atbbs, ts->bid, boxparams.boxcall, ts->logincall, reason ? reason : "");
    queue_hooks.genmail(cmd, text);
}

const char* board_aus_path(const char* path) {
    static char board[10];
    std::strcpy(board, "??");
    if (!path) return board;
    const char* last = std::strrchr(path, '/');
    if (!last) {
        trace(T_SERIOUS, "board_aus_path", "path %s", path);
        return board;
    }
    const char* start = last;
    while (start > path && start[-1] != '/') start--;
    size_t n = size_t(last - start);
    if (n > 8) {
        trace(T_SERIOUS, "board_aus_path", "fn %s", path);
        n = 8;
    }
    std::memcpy(board, start, n);
    board[n] = 0;
    return board;
}

int setfullpath(const char* entry) {
    taskstate_t* ts = curstate();
    if (!ts || !entry) return 0;
    const char* slash = std::strchr(entry, '/');
    if (!slash || slash == entry) return 0;
    char board[10];
    std::snprintf(board, sizeof board, "%.*s", int(slash - entry < 9 ? slash - entry : 9), entry);
    char name[10];
    std::snprintf(name, sizeof name, "%.7s", slash + 1);
    if (std::strlen(name) != 7 || std::strchr(name, '/') || std::strchr(name, '.')) return 0;
    if (selectdir(board, true) == SELECT_NONE) return 0;
    if (!set_dirmask(ts->boardpath)) return 0;
    if (!mask_replace(ts->dirmask, name, ts->mailpath, sizeof ts->mailpath, "setfullpath")) return 0;
    if (!mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "setfullpath")) return 0;
    copyfield(ts->fname, name);
    ascii_upcase(ts->fname);
    return 1;
}

void fwdstat(const char* text, const listsink_t& out) {
    lastfunc("fwdstat");
    static const char dashes[] =
        "-------------------------------------------------------------------------------";
    sink_printf(out, "   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes\n%s", dashes);
    long tx = 0, rx = 0, users = 0, infos = 0, wps = 0, total = 0;
    for (int i = 0; fwdtab.partners && i < fwdtab.partnercount && !sink_interrupted(out); i++) {
        const fwdpartner_t& p = fwdtab.partners[i];
        if (!p.call[0]) break;
        if (std::strcmp(p.call, "DUMMY") == 0) continue;
        if (text && text[0] && !stristr(p.call, text)) continue;
        sink_printf(out, "\n%-6s %s", p.call, status_word(p));
        sink_printf(out, "%5s ", since(p.lastin));
        sink_printf(out, "%5s ", since(p.lastout));
        put_mails(out, p.mailtx);
        put_mails(out, p.mailrx);
        if (p.rtt) sink_printf(out, "%4s", durstr(p.rtt, DUR_SHORT));
        else sink_printf(out, "    ");
        queuecount_t u = count_queue(p.call, QK_USER), in = count_queue(p.call, QK_INFO);
        char wpath[64];
        bool wfile = queue_path(p.call, QK_WP, wpath, sizeof wpath) && file_exists(wpath);
        queuecount_t w = count_queue(p.call, wfile ? QK_WP : QK_MESSAGE);
        put_count(out, u.entries);
        put_count(out, in.entries);
        put_count(out, w.entries);
        long bytes = u.bytes + in.bytes + w.bytes;
        put_bytes(out, bytes);
        tx += p.mailtx > 0 ? p.mailtx : 0;
        rx += p.mailrx > 0 ? p.mailrx : 0;
        users += u.entries;
        infos += in.entries;
        wps += w.entries;
        total += bytes;
        waitfor(WF_YIELD);
    }
    sink_printf(out, "\n%s\nTotal (%s):   ", dashes, timestr(boxparams.loadtime, STATUS_TIMEFORMAT));
    put_mails(out, tx);
    put_mails(out, rx);
    if (total) {
        sink_printf(out, "    ");
        put_count(out, users);
        put_count(out, infos);
        put_count(out, wps);
        put_bytes(out, total);
    }
    sink_printf(out, "\n");
}

}  // namespace tarn
