// The bulletin-ID database.
//
// A lookup is one slot read in bidh2.trn and a short walk down the chain of
// records in bids2.trn; an insertion appends a record and puts it at the
// head of its chain. Every operation opens both files, works without
// yielding and closes them again, so other tasks see a finished update.
//
// Nothing read from the files is trusted. A chain is followed only while it
// runs towards lower record numbers (records are appended, so every link
// points back in time), for at most BID_MAXCHAIN records, and only through
// records whose BID belongs to the slot; anything else - a loop, a link past
// the end of a truncated file, a hash file that does not belong to the
// records - is a damaged chain. A damaged chain makes the BID count as known
// (a duplicate is worse than a refused message) and leads to a rebuild: at
// once in a task of its own, or, while a purge or reorganisation runs,
// through the repair counter that they look at when they end. Insertion
// writes the record before its slot, so a crash in between leaves an
// unreferenced record, never a slot that points at nothing.
//
// The rebuild (reorgbid) streams the old records into a scratch file, drops
// the damaged and the oldest beyond `maxbids`, and builds the new hash in
// memory. Both scratch files are synced, then each original is hard-linked
// to its .bak name and the scratch file renamed over it, so bids2.trn and
// bidh2.trn exist at every moment, old or new, never half of one. Records
// that other tasks append while the rebuild yields are copied as well: the
// copy runs to the end of the file, and nothing yields after the last read.
//
// REORG X indexes the boards again against an empty database, so that the
// first message of every BID is kept and later ones are found as
// duplicates. The real files are kept aside meanwhile under the names
// bids2.reo and bidh2.reo: first as second names of the files themselves,
// then fresh files are renamed over bids2.trn and bidh2.trn, all without
// yielding. Putting back renames the aside names over the fresh files. So
// both files exist at every moment (a lookup that met a missing file would
// end the program), and after a crash at any step the aside names still
// hold the real database, which the next start puts back.
#include "store/bid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/recordfile.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "util/encodings.h"
#include "util/fileutil.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

biddb_state_t biddb;
bid_hooks_t bid_hooks;

namespace {

constexpr int HASHINIT_BLOCK = 16384;
constexpr int REORG_BUFSIZE = 8192;
constexpr unsigned REORG_MAXTRACES = 20;
constexpr uint32_t REORG_PROGRESS = 10000;
constexpr size_t ARG_MAX = 80;          // characters of a BIDLIST argument
constexpr int MSG_NOTFOUND = 63;        // language texts
constexpr int MSG_COUNT = 64;
constexpr int PATH_MAX_BID = 80;

// ---------------------------------------------------------------------------
// Small helpers

// Upper-case copy of a BID into key. False for an empty or missing text and
// for one longer than BID_LEN (no record can hold it).
bool normbid(const char* bid, char (&key)[BID_LEN + 1]) {
    if (!bid) return false;
    size_t n = strnlen(bid, BID_LEN + 1);
    if (n == 0 || n > size_t(BID_LEN)) return false;
    for (size_t i = 0; i < n; i++) key[i] = ascii_toupper(bid[i]);
    key[n] = 0;
    return true;
}

// Copies at most max characters of src into a zero-padded field of width max + 1.
void setfield(char* field, size_t max, const char* src) {
    size_t n = strnlen(src, max);
    std::memset(field, 0, max + 1);
    std::memcpy(field, src, n);
}

// The texts of a record, terminated within their fields.
struct rectext_t {
    char bid[14];
    char file[18];
    explicit rectext_t(const bidrec_t& r) {
        std::memcpy(bid, r.bid, sizeof r.bid);
        bid[sizeof r.bid] = 0;
        std::memcpy(file, r.file, sizeof r.file);
        file[sizeof r.file] = 0;
    }
};

bool exists(const char* name) {
    struct stat st;
    return stat(fsname(name).c_str(), &st) == 0;
}



bool readrec(int fd, uint32_t n, bidrec_t& rec) { return read_record(fd, n, &rec, BID_RECSIZE); }

bool writerec(int fd, uint32_t n, const bidrec_t& rec) { return write_record(fd, n, &rec, BID_RECSIZE); }



uint16_t header_counter(const bidrec_t& header) {
    const auto* p = reinterpret_cast<const uint8_t*>(&header) + BIDHDR_LASTBID;
    return uint16_t(p[0] | p[1] << 8);
}

void set_header_counter(bidrec_t& header, uint16_t counter) {
    auto* p = reinterpret_cast<uint8_t*>(&header) + BIDHDR_LASTBID;
    p[0] = uint8_t(counter);
    p[1] = uint8_t(counter >> 8);
}

// ---------------------------------------------------------------------------
// Opening

// Opens name for update; with create a missing file is created and marked
// to be deleted should the task end before closing it.
int open_update(const char* name, bool create, bool& created) {
    created = false;
    if (exists(name)) return s_open(name, "sr+b");
    if (!create) {
        errno = ENOENT;
        return -1;
    }
    int fd = s_open(name, "sw+b");
    if (fd >= 0) {
        s_setopt(fd, SOPT_DELETE_ON_KILL);
        created = true;
    }
    return fd;
}

// A missing BID file ends the program (the start recreates it); one that
// exists but cannot be opened fails the operation, not the mailbox, since a
// restart would not mend it. True for the latter.
bool open_error(const char* who, const char* name) {
    const int e = errno;
    const bool unopenable = e != ENOENT;
    trace(unopenable ? T_SERIOUS : T_ABORT, who, "fopen errno=%d %s %s", e, name, std::strerror(e));
    return unopenable;
}

// Both files of one operation, closed by the destructor.
class BidFiles {
public:
    explicit BidFiles(bool create) {
        bool created;
        fd = open_update(BIDS_FILE, create, created);
        if (created) {
            bidrec_t header{};
            if (!writerec(fd, 0, header)) trace(T_SERIOUS, "BID-file", "write header errno=%d", errno);
            s_remove(BIDHASH_FILE);  // its chains would point into the old records
        }
        if (fd < 0 && open_error("BID-file", BIDS_FILE)) unopenable = true;
        hfd = open_update(BIDHASH_FILE, create, hashcreated);
        if (hfd < 0 && open_error("BID-hash", BIDHASH_FILE)) unopenable = true;
    }
    ~BidFiles() { close(); }
    BidFiles(const BidFiles&) = delete;
    BidFiles& operator=(const BidFiles&) = delete;
    bool ok() const { return fd >= 0 && hfd >= 0; }
    void close() {
        if (fd >= 0) s_close(fd);
        if (hfd >= 0) s_close(hfd);
        fd = hfd = -1;
    }
    // Number of the record the next insertion gets (record 0 is the header;
    // a partial record at the end of a damaged file is overwritten).
    uint32_t nextrecno() const {
        int64_t n = fd_size(fd) / BID_RECSIZE;
        return n < 1 ? 1 : uint32_t(n);
    }

    int fd = -1;
    int hfd = -1;
    bool hashcreated = false;
    bool unopenable = false;   // a file exists but could not be opened
};

// ---------------------------------------------------------------------------
// Damage and repair

void default_reorg_task(char*) {
    lastfunc("bidreorg");
    if (!lock_set("purgereorg")) {  // a purge or reorganisation began meanwhile
        biddb.repairs++;
        if (bid_hooks.repair) bid_hooks.repair();
        return;
    }
    reorgbid();
    lock_clr("purgereorg");
    biddb.repairs = 0;
}

void start_reorg() {
    if (bid_hooks.start_reorg) {
        bid_hooks.start_reorg();
        return;
    }
    newtask(TF_BACKGROUND, 0, &default_reorg_task, "BID-Reorg");
}

// A damaged chain was found (the files are closed again): repair it now,
// or later when the purge or reorganisation that is running ends.
void repair_damage() {
    if (lock_test("purgereorg")) {
        biddb.repairs++;
        if (bid_hooks.repair) bid_hooks.repair();
    } else {
        start_reorg();
    }
}

// ---------------------------------------------------------------------------
// Chains

enum chain_t { CHAIN_END, CHAIN_FOUND, CHAIN_DAMAGED, CHAIN_NOSLOT };

// Walks the chain of slot h. visit(recno, record) returns true to stop
// there (CHAIN_FOUND). Damage is traced under fname; text names the BID.
template <typename Visit>
chain_t walkchain(const BidFiles& f, uint16_t h, const char* fname, const char* text, Visit visit) {
    uint32_t r;
    if (!read_slot32(f.hfd, h, r)) {
        trace(T_SERIOUS, fname, "hash %s", text);
        return CHAIN_NOSLOT;
    }
    uint32_t prev = 0;
    for (int visited = 0; r != 0; visited++) {
        if (visited >= BID_MAXCHAIN || (visited > 0 && r >= prev)) {
            trace(T_SERIOUS, fname, "loop");
            return CHAIN_DAMAGED;
        }
        bidrec_t rec;
        if (!readrec(f.fd, r, rec)) {
            trace(T_SERIOUS, fname, "fread %s", text);
            return CHAIN_DAMAGED;
        }
        rectext_t t(rec);
        if (strcrc(t.bid) != h) {
            trace(T_SERIOUS, fname, "chain %s", text);
            return CHAIN_DAMAGED;
        }
        if (visit(r, rec)) return CHAIN_FOUND;
        prev = r;
        r = bidrec_next(rec);
    }
    return CHAIN_END;
}

bidrec_t found;  // the record of the last successful lookup

// The lookup behind bidnewfilename; damage is reported in damaged instead
// of being repaired, so that bid_new can repair after its header is written.
const char* lookup(const char* bid, const char* update, bool& damaged) {
    char key[BID_LEN + 1];
    if (!normbid(bid, key)) return nullptr;
    BidFiles f(false);
    if (!f.ok()) return nullptr;
    uint32_t recno = 0;
    chain_t result = walkchain(f, strcrc(key), "bidnewfilename", key, [&](uint32_t r, const bidrec_t& rec) {
        if (std::memcmp(rec.bid, key, std::strlen(key) + 1) != 0) return false;
        found = rec;
        recno = r;
        return true;
    });
    if (result == CHAIN_FOUND) {
        if (update) {
            if (std::strlen(update) > size_t(BID_FILELEN)) trace(T_SERIOUS, "bidnewfilename", "file %s", update);
            setfield(found.file, BID_FILELEN, update);
            if (!writerec(f.fd, recno, found)) trace(T_SERIOUS, "bidnewfilename", "fwrite %s", key);
        }
        found.file[BID_FILELEN] = 0;
        return found.file;
    }
    f.close();
    damaged = result == CHAIN_DAMAGED || result == CHAIN_NOSLOT;
    // A damaged chain may hide the BID: it counts as known.
    return result == CHAIN_DAMAGED ? "" : nullptr;
}

// Brings a hash file to its full length with zero slots; a longer one stays.
void hashinit(int hfd) {
    lastfunc("hashinit");
    static const char zeros[HASHINIT_BLOCK] = {};
    int64_t len = fd_size(hfd);
    while (len < BID_HASHSIZE) {
        int64_t n = BID_HASHSIZE - len;
        if (n > HASHINIT_BLOCK) n = HASHINIT_BLOCK;
        if (pwrite(hfd, zeros, size_t(n), off_t(len)) != n) {
            trace(T_SERIOUS, "hashinit", "write errno=%d", errno);
            return;
        }
        len += n;
    }
}

// ---------------------------------------------------------------------------
// BID generation

char base36(unsigned v) { return char(v < 10 ? '0' + v : 'A' + (v - 10)); }

bool read_header(bidrec_t& header) {
    BidFiles f(false);
    header = bidrec_t{};
    return f.ok() && readrec(f.fd, 0, header);
}

void write_header(uint16_t counter) {
    BidFiles f(false);
    if (!f.ok()) return;
    bidrec_t header{};
    readrec(f.fd, 0, header);  // a missing header is written fresh
    set_header_counter(header, counter);
    if (!writerec(f.fd, 0, header)) trace(T_SERIOUS, "bid_new", "fwrite header errno=%d", errno);
}

// ---------------------------------------------------------------------------
// Rebuild

enum recerr_t { REC_OK, REC_BIDERR, REC_FILEERR };

recerr_t check_record(const bidrec_t& r) {
    size_t bl = strnlen(r.bid, sizeof r.bid);
    if (r.bid[BID_LEN] != 0 || bl > size_t(BID_LEN)) return REC_BIDERR;
    for (size_t i = 0; i < bl; i++) {
        unsigned c = static_cast<unsigned char>(r.bid[i]);
        if (c < 33 || c > 128) return REC_BIDERR;
    }
    size_t fl = strnlen(r.file, sizeof r.file);
    if (r.file[BID_FILELEN] != 0 || fl < 3 || fl > size_t(BID_FILELEN)) return REC_FILEERR;
    for (size_t i = 0; i < fl; i++) {
        unsigned c = static_cast<unsigned char>(r.file[i]);
        if (c < 33 || c > 127) return REC_FILEERR;
    }
    return REC_OK;
}

// Keeps current as bak (a second name of the same file, so that current
// never disappears) and renames scratch over current.
bool install(const char* current, const char* bak, const char* scratch) {
    std::string cur = fsname(current), old = fsname(bak), tmp = fsname(scratch);
    ::unlink(old.c_str());
    if (::link(cur.c_str(), old.c_str()) != 0 && s_rename(current, bak) != 0)
        trace(T_SERIOUS, "reorgbid", "backup %s errno=%d", current, errno);
    if (::rename(tmp.c_str(), cur.c_str()) == 0) return true;
    trace(T_SERIOUS, "reorgbid", "rename %s errno=%d", scratch, errno);
    return false;
}

// ---------------------------------------------------------------------------
// Keeping the database aside (REORG X)

void fault(const char* point) {
    if (bid_hooks.fault) bid_hooks.fault(point);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames aside over current. An aside name that is only a second name of
// current (a crash came before the fresh file replaced it) is removed.
bool put_back(const char* aside, const char* current) {
    std::string a = fsname(aside), c = fsname(current);
    if (!exists(aside)) return true;
    if (same_file(a, c) ? ::unlink(a.c_str()) == 0 : ::rename(a.c_str(), c.c_str()) == 0) return true;
    trace(T_SERIOUS, "bid_putback", "rename %s errno=%d", aside, errno);
    return false;
}

// Writes empty files under the scratch names: the header record with the
// counter of the current header, and a hash of zero slots; synced.
bool write_fresh() {
    bidrec_t header{};
    bidrec_t current;
    if (read_header(current)) set_header_counter(header, header_counter(current));
    int fd = s_open(BIDS_SCRATCH, "lw+b");
    int hfd = s_open(BIDHASH_SCRATCH, "lw+b");
    bool ok = fd >= 0 && hfd >= 0 && writerec(fd, 0, header);
    if (ok) hashinit(hfd);
    ok = ok && fd_size(hfd) == BID_HASHSIZE && fsync(fd) == 0 && fsync(hfd) == 0;
    int e = errno;
    if (fd >= 0) s_close(fd);
    if (hfd >= 0) s_close(hfd);
    if (!ok) trace(T_SERIOUS, "bid_setaside", "fresh files errno=%d %s", e, std::strerror(e));
    return ok;
}

// Releases "sendlock" on every way out of the rebuild.
struct SendLock {
    bool held = lock_set("sendlock") != 0;
    ~SendLock() {
        if (held) lock_clr("sendlock");
    }
};

int default_locate(const char* file, char* path, size_t size);

// The stored mails the BID records point to. A mail with a file but no
// index record, or a record but no file, is reported: the listings and the
// store disagree about it. (A purged mail has neither; that is normal.)
class StoreCheck {
public:
    void check(const rectext_t& t) {
        if (!std::strchr(t.file, '/')) return;   // a refusal or a marker, no mail
        char path[PATH_MAX_BID] = {};
        auto locate = bid_hooks.locate ? bid_hooks.locate : &default_locate;
        if (!locate(t.file, path, sizeof path)) return;
        const char* slash = std::strrchr(path, '/');
        if (!slash) return;
        std::string name(slash + 1);
        for (char& c : name) c = ascii_toupper(c);
        const dir_t& d = directory(std::string(path, size_t(slash - path)));
        const bool file = std::binary_search(d.files.begin(), d.files.end(), name);
        const bool listed = std::binary_search(d.listed.begin(), d.listed.end(), name);
        if (file == listed) return;
        if (nofile_ + norecord_ < REORG_MAXTRACES)
            trace(T_LOG, "reorgbid", "$%s %s: %s", t.bid, t.file, file ? "no index record" : "listed, file missing");
        (file ? norecord_ : nofile_)++;
    }
    void report() const {
        if (nofile_ || norecord_)
            trace(T_LOG, "reorgbid", "%lu mails without index record, %lu index records without file", norecord_, nofile_);
    }

private:
    struct dir_t {
        std::vector<std::string> files, listed;   // upper case, sorted
    };
    const dir_t& directory(const std::string& dir) {
        auto it = dirs_.find(dir);
        if (it != dirs_.end()) return it->second;
        dir_t d;
        if (DIR* h = opendir(fsname(dir.c_str()).c_str())) {
            while (const dirent* e = readdir(h))
                if (std::strlen(e->d_name) == 7) d.files.push_back(upper(e->d_name));
            closedir(h);
        }
        if (FILE* f = std::fopen(fsname((dir + "/list.trn").c_str()).c_str(), "rb")) {
            char rec[128];
            while (std::fread(rec, 1, sizeof rec, f) == sizeof rec)
                if (rec[7] != ' ') d.listed.push_back(upper(std::string(rec, 7)));
            std::fclose(f);
        }
        std::sort(d.files.begin(), d.files.end());
        std::sort(d.listed.begin(), d.listed.end());
        return dirs_.emplace(dir, std::move(d)).first->second;
    }
    static std::string upper(std::string s) {
        for (char& c : s) c = ascii_toupper(c);
        return s;
    }
    std::map<std::string, dir_t> dirs_;
    unsigned long nofile_ = 0, norecord_ = 0;
};

struct reorgcount_t {
    uint32_t written = 1;  // records of the new file, the header included
    unsigned biderr = 0, fileerr = 0;
    StoreCheck store;
};

// Copies records first.. of in to out, linking them into slots. Ends at the
// end of the file, also when that moved on while the copy yielded. False
// when the new file could not be written.
bool copy_records(FILE* in, FILE* out, uint32_t first, uint32_t last, std::vector<uint32_t>& slots, reorgcount_t& n) {
    if (std::fseek(in, long(first) * BID_RECSIZE, SEEK_SET) != 0) return true;
    for (uint32_t r = first;; r++) {
        waitfor(WF_YIELD);
        bidrec_t rec;
        if (std::fread(&rec, BID_RECSIZE, 1, in) != 1) return true;
        recerr_t err = check_record(rec);
        rectext_t t(rec);
        if (err != REC_OK) {
            if (n.biderr + n.fileerr < REORG_MAXTRACES) trace(T_REPORT, "reorgbid", "er:%1.20s:%1.20s", t.bid, t.file);
            (err == REC_BIDERR ? n.biderr : n.fileerr)++;
        } else {
            uint16_t h = strcrc(t.bid);
            bidrec_setnext(rec, slots[h]);
            slots[h] = n.written;
            if (std::fwrite(&rec, BID_RECSIZE, 1, out) != 1) return false;
            n.written++;
            n.store.check(t);
        }
        if (r % REORG_PROGRESS == 0) {
            char progress[60];
            tarn::fmt_text(progress, sizeof progress, "BID %lu/%lu:%.13s", (unsigned long)r, (unsigned long)last,
                           t.bid);
            trace(T_REPORT, "reorgbid", "%s", progress);
            setactivity(progress);
        }
    }
}

bool write_slots(int hfd, const std::vector<uint32_t>& slots) {
    std::vector<uint8_t> bytes(BID_HASHSIZE);
    for (size_t h = 0; h < slots.size(); h++)
        for (int i = 0; i < 4; i++) bytes[h * 4 + i] = uint8_t(slots[h] >> (8 * i));
    return ftruncate(hfd, 0) == 0 && pwrite(hfd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
}

// ---------------------------------------------------------------------------
// BIDLIST

// Where a message of a user or of a main board lies: userpath or infopath,
// the directory and the name, in lower case.
int default_locate(const char* file, char* path, size_t size) {
    const char* slash = std::strchr(file, '/');
    if (!slash || slash == file || !slash[1] || slash - file > 8) return 0;
    char board[10] = {};
    std::memcpy(board, file, size_t(slash - file));
    const char* dir = callok(board) ? boxparams.userpath : boxparams.infopath;
    std::snprintf(path, size, "%s/%s/%s", dir, board, slash + 1);
    ascii_lowcase(path);
    return 1;
}

void list_find(const char* arg, const listsink_t& out) {
    const char* file = bid_known(arg);
    if (!file || !*file) {
        sink_put(out, ms(MSG_NOTFOUND));
        return;
    }
    char text[BID_FILELEN + 1];
    setfield(text, BID_FILELEN, file);  // the next lookup overwrites file
    char path[PATH_MAX_BID] = {};
    auto locate = bid_hooks.locate ? bid_hooks.locate : &default_locate;
    if (!locate(text, path, sizeof path)) path[0] = 0;
    sink_printf(out, "%s -> %s -> %s\n", arg, text, path);
    bidmsg_t msg;
    if (path[0] && bid_hooks.header && bid_hooks.header(path, msg)) {
        msg.sender[sizeof msg.sender - 1] = msg.dest[sizeof msg.dest - 1] = msg.atbbs[sizeof msg.atbbs - 1] = 0;
        sink_printf(out, "Found: %c %-6s > %-8s @ %.22s\n", msg.type ? msg.type : ' ', msg.sender, msg.dest, msg.atbbs);
    }
}

void list_incoming(const char* arg, const listsink_t& out) {
    sink_put(out, "Incoming BIDs:\n");
    for (task_t* tk : tasks) {
        const taskstate_t* s = tk ? tk->taskstate : nullptr;
        if (!s) continue;
        bool first = true;
        for (const auto& slot : s->incomingbid) {
            char b[BID_LEN + 1];
            setfield(b, BID_LEN, slot);
            if (!b[0] || !std::strstr(b, arg)) continue;
            if (first) sink_printf(out, "\n%-6.6s: ", s->logincall);
            else sink_put(out, "        ");
            sink_printf(out, "$%-12s", b);
            if (first) {
                char type = s->mailflags[0] ? s->mailflags[0] : ' ';
                sink_printf(out, " (%c %-6.6s > %-8.8s @ %.22s)", type, s->sender, s->dest, s->atbbs);
            }
            first = false;
            sink_put(out, "\n");
        }
    }
}

void list_hashchain(const char* arg, const listsink_t& out) {
    uint16_t h = strcrc(arg);
    sink_printf(out, "Hashcode=%04X\n", h);
    if (bid_intmp(arg)) sink_put(out, "BID in TMP buffer.\n");
    BidFiles f(false);
    if (!f.ok()) return;
    chain_t result = walkchain(f, h, "bidlist", arg, [&](uint32_t r, const bidrec_t& rec) {
        rectext_t t(rec);
        sink_printf(out, "%-6lu%17s:%-12s --> %lu\n", (unsigned long)r, t.file, t.bid, (unsigned long)bidrec_next(rec));
        return false;
    });
    f.close();
    if (result == CHAIN_DAMAGED || result == CHAIN_NOSLOT) repair_damage();
}

void list_records(const char* arg, uint32_t options, const listsink_t& out) {
    std::vector<char> buffer(REORG_BUFSIZE);
    SharedFile f(BIDS_FILE, "srb");
    int count = 0;
    if (f) {
        setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
        bidrec_t header{};
        size_t have = std::fread(&header, BID_RECSIZE, 1, f.get());
        sink_printf(out, "Filesize=%lu lastbid=%u\n", (unsigned long)bid_count(), have ? header_counter(header) : 0u);
        const bool countonly = options & optbit('C'), linkedonly = options & optbit('K');
        for (uint32_t r = 1;; r++) {
            if (out.interrupted && out.interrupted()) break;
            bidrec_t rec;
            if (have != 1 || std::fread(&rec, BID_RECSIZE, 1, f.get()) != 1) break;
            rectext_t t(rec);
            uint32_t next = bidrec_next(rec);
            bool match = !arg[0] || std::strstr(t.file, arg) || std::strstr(t.bid, arg);
            if (match && (!linkedonly || next != 0)) {
                count++;
                if (!countonly) {
                    sink_printf(out, "%-6lu%17s:%-12s", (unsigned long)r, t.file, t.bid);
                    bidrec_t linked;
                    if (next) {
                        sink_printf(out, " --> %ld", long(next));
                        if (readrec(fileno(f.get()), next, linked)) {
                            rectext_t lt(linked);
                            sink_printf(out, " (%s) %ld", lt.bid, long(bidrec_next(linked)));
                        }
                    }
                    sink_put(out, "\n");
                }
            }
            waitfor(WF_YIELD);
        }
    }
    // The language loader keeps a text's conversions to its argument list.
    char text[PUTF_MAX + 1];
    tarn::fmt_text(text, sizeof text, ms(MSG_COUNT), int(count));
    sink_put(out, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

uint16_t bidhash(const char* bid) {
    std::string upper = bid ? bid : "";
    for (char& c : upper) c = ascii_toupper(c);
    return strcrc(upper.c_str());
}

void bidinit() {
    lastfunc("bidinit");
    if (bid_putback()) trace(T_LOG, "bidinit", "%s put back", BIDS_ASIDE);
    int64_t hashlen = path_size(BIDHASH_FILE);
    bool rebuild = false;
    {
        BidFiles f(true);
        if (f.fd < 0) trace(T_ABORT, "bidinit", "fopen bidf errno=%d %s", errno, std::strerror(errno));
        if (f.hfd < 0) trace(T_ABORT, "bidinit", "fopen bidhf errno=%d %s", errno, std::strerror(errno));
        if (!f.ok()) return;
        hashinit(f.hfd);
        // A new or shortened hash beside existing records would make their
        // BIDs unknown and let duplicates in: rebuild it from the records.
        rebuild = (f.hashcreated || hashlen < BID_HASHSIZE) && fd_size(f.fd) > BID_RECSIZE;
    }
    if (rebuild) {
        trace(T_LOG, "bidinit", "bidh2.trn incomplete, rebuilding");
        reorgbid();
    }
}

bool bid_setaside() {
    lastfunc("bid_setaside");
    bid_putback();   // what an interrupted run left aside is the real database
    auto undo = [] {
        s_remove(BIDS_SCRATCH);
        s_remove(BIDHASH_SCRATCH);
        bid_putback();
    };
    if (!write_fresh()) {
        undo();
        return false;
    }
    fault("fresh");
    std::string records = fsname(BIDS_FILE), hash = fsname(BIDHASH_FILE);
    if (::link(hash.c_str(), fsname(BIDHASH_ASIDE).c_str()) != 0 ||
        ::link(records.c_str(), fsname(BIDS_ASIDE).c_str()) != 0) {
        trace(T_SERIOUS, "bid_setaside", "link errno=%d %s", errno, std::strerror(errno));
        undo();
        return false;
    }
    fault("linked");
    if (::rename(fsname(BIDS_SCRATCH).c_str(), records.c_str()) != 0) {
        trace(T_SERIOUS, "bid_setaside", "rename %s errno=%d", BIDS_SCRATCH, errno);
        undo();
        return false;
    }
    fault("records");
    if (::rename(fsname(BIDHASH_SCRATCH).c_str(), hash.c_str()) != 0) {
        trace(T_SERIOUS, "bid_setaside", "rename %s errno=%d", BIDHASH_SCRATCH, errno);
        undo();
        return false;
    }
    fault("aside");
    return true;
}

bool bid_putback() {
    lastfunc("bid_putback");
    if (!exists(BIDS_ASIDE) && !exists(BIDHASH_ASIDE)) return false;
    bool ok = put_back(BIDS_ASIDE, BIDS_FILE);
    fault("putback");
    ok = put_back(BIDHASH_ASIDE, BIDHASH_FILE) && ok;
    fault("putback");
    return ok;
}

const char* bidnewfilename(const char* bid, const char* update) {
    lastfunc("bidnewfilename");
    bool damaged = false;
    const char* result = lookup(bid, update, damaged);
    if (damaged) repair_damage();
    return result;
}

const char* bid_known(const char* bid) { return bidnewfilename(bid, nullptr); }

int bidrein(const char* bid, const char* file) {
    lastfunc("bidrein");
    if (!bid || !*bid) return 0;
    if (!file) file = "";
    bidrec_t rec{};
    if (std::strlen(bid) > size_t(BID_LEN)) trace(T_SERIOUS, "bidrein", "BID %s too long", bid);
    setfield(rec.bid, BID_LEN, bid);
    ascii_upcase(rec.bid);
    if (std::strlen(file) > size_t(BID_FILELEN)) trace(T_SERIOUS, "bidrein", "filename %s too long", file);
    setfield(rec.file, BID_FILELEN, file);

    BidFiles f(false);
    if (!f.ok()) return 0;
    uint32_t n = f.nextrecno();
    uint16_t h = strcrc(rec.bid);
    uint32_t head = 0;
    bool damaged = false;
    if (!read_slot32(f.hfd, h, head)) {
        trace(T_SERIOUS, "BID-upd", "hash %s", rec.bid);
        head = 0;
        damaged = true;
    } else if (head >= n) {  // the chain points past the records: do not extend the damage
        trace(T_SERIOUS, "BID-upd", "chain %s", rec.bid);
        head = 0;
        damaged = true;
    }
    bidrec_setnext(rec, head);
    if (!writerec(f.fd, n, rec) || !write_slot32(f.hfd, h, n)) {
        trace(T_SERIOUS, "BID-upd", "fwrite $%s", rec.bid);
        return 0;
    }
    f.close();
    bool full = uint64_t(n) + 1 > uint64_t(boxparams.maxbids) + BID_REORG_SLACK;
    if (full) trace(T_LOG, "bidrein", "maxbids");
    if (full && !lock_test("purgereorg")) start_reorg();
    else if (damaged) repair_damage();
    return 1;
}

const char* bid_new() {
    lastfunc("bid_new");
    static char result[BID_LEN + 1];
    struct tm t;
    if (!secs_to_tm(int64_t(utcnow()) + localoffset(), &t)) std::memset(&t, 0, sizeof t);
    if (biddb.day == 0) biddb.day = t.tm_mday;
    bidrec_t header;
    read_header(header);
    uint32_t counter = header_counter(header);
    if (t.tm_mday != biddb.day) {
        counter = uint32_t(boxparams.bidoffset) * BID_OFFSET_UNIT;
        if (counter > BID_COUNTER_MAX) counter = 0;
        biddb.day = t.tm_mday;
    } else if (counter >= BID_COUNTER_MAX) {
        counter = 0;
    }
    char call[7];
    size_t n = strnlen(boxparams.boxcall, 6);
    std::memcpy(call, boxparams.boxcall, n);
    std::memset(call + n, '_', 6 - n);
    call[6] = 0;
    bool damaged = false;
    // Each try takes the next running number; all 46656 of a day taken is
    // the end of the search (traced), not an endless loop.
    for (uint32_t tries = 0;; tries++) {
        counter = counter >= BID_COUNTER_MAX ? 0 : counter + 1;
        tarn::fmt_text(result, sizeof result, "%c%1X%c%s%c%c%c", base36(unsigned(t.tm_mday)),
                       unsigned(t.tm_mon + 1) & 0xF, base36(unsigned(t.tm_year + 1900 - 1990)), call,
                       base36(counter / 1296), base36(counter / 36 % 36), base36(counter % 36));
        if (!lookup(result, nullptr, damaged)) break;
        if (tries >= BID_COUNTER_MAX) {
            trace(T_SERIOUS, "bid_new", "no free BID %s", result);
            break;
        }
    }
    biddb.lastbid = uint16_t(counter);
    write_header(biddb.lastbid);
    if (damaged) repair_damage();
    return result;
}

bool bid_available() {
    BidFiles f(false);
    return !f.unopenable;
}

uint32_t bid_count() {
    int64_t len = path_size(BIDS_FILE);
    return len > 0 ? uint32_t(len / BID_RECSIZE) : 0;
}

void bid_tmpset(const char* bid, int slot) {
    lastfunc("bid_tmpset");
    if (slot < 0 || slot >= BID_TMPSLOTS) {
        trace(T_SERIOUS, "bid_tmpset", "slot %d", slot);
        return;
    }
    if (taskstate_t* s = curstate()) setfield(s->incomingbid[slot], BID_LEN, bid ? bid : "");
}

void bid_tmpclear(int slot) {
    lastfunc("bid_tmpclear");
    if (slot < 0 || slot >= BID_TMPSLOTS) {
        trace(T_SERIOUS, "bid_tmpclear", "slot %d", slot);
        return;
    }
    if (taskstate_t* s = curstate()) std::memset(s->incomingbid[slot], 0, sizeof s->incomingbid[slot]);
}

int bid_intmp(const char* bid) {
    if (!bid || !*bid) return 0;  // an empty slot holds no BID
    size_t n = strnlen(bid, BID_LEN + 1);
    if (n > size_t(BID_LEN)) return 0;
    for (const task_t* tk : tasks) {
        const taskstate_t* s = tk ? tk->taskstate : nullptr;
        if (!s) continue;
        for (const auto& slot : s->incomingbid)
            if (std::memcmp(slot, bid, n + 1) == 0) return 1;
    }
    return 0;
}

void reorgbid() {
    lastfunc("reorgbid");
    SendLock sendlock;
    if (!sendlock.held) return;
    trace(T_LOG, "reorgbid", "bidlist");
    setactivity("BID-Reorg");
    s_remove(BIDS_SCRATCH);
    s_remove(BIDHASH_SCRATCH);

    std::vector<char> inbuf(REORG_BUFSIZE), outbuf(REORG_BUFSIZE);
    SharedFile in(BIDS_FILE, "lrb");
    if (!in) {
        trace(T_SERIOUS, "reorgbid", "fopen %s errno=%d", BIDS_FILE, errno);
        return;
    }
    int64_t size = fd_size(fileno(in.get()));
    if (lowspace(uint32_t(size > int64_t(UINT32_MAX) ? UINT32_MAX : size))) {
        trace(T_SERIOUS, "reorgbid", "disk full");
        return;
    }
    SharedFile out(BIDS_SCRATCH, "lw+b");
    if (out) s_fsetopt(out.get(), SOPT_DELETE_ON_KILL);
    int hout = s_open(BIDHASH_SCRATCH, "lw+b");
    if (hout >= 0) s_setopt(hout, SOPT_DELETE_ON_KILL);
    if (!out || hout < 0) {
        trace(T_SERIOUS, "reorgbid", "fopen scratch errno=%d", errno);
        if (hout >= 0) s_close(hout);
        return;
    }
    setvbuf(in.get(), inbuf.data(), _IOFBF, inbuf.size());
    setvbuf(out.get(), outbuf.data(), _IOFBF, outbuf.size());

    const uint32_t total = uint32_t(size / BID_RECSIZE);
    const uint32_t first = total > boxparams.maxbids ? total - boxparams.maxbids : 1;
    bidrec_t header{};
    if (std::fread(&header, BID_RECSIZE, 1, in.get()) != 1) header = bidrec_t{};
    std::vector<uint32_t> slots(BID_HASHSLOTS, 0);
    reorgcount_t n;
    bool ok = std::fwrite(&header, BID_RECSIZE, 1, out.get()) == 1 &&
              copy_records(in.get(), out.get(), first, total ? total - 1 : 0, slots, n);
    trace(T_LOG, "reorgbid", "%lu bids, %u/%u errors", (unsigned long)n.written, n.biderr, n.fileerr);
    n.store.report();
    // The scratch files must be complete on disk before they replace the originals.
    ok = ok && std::fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0 && write_slots(hout, slots) &&
         fsync(hout) == 0;
    in.close();
    out.close();
    s_close(hout);
    if (!ok) {
        trace(T_SERIOUS, "reorgbid", "write errno=%d, files unchanged", errno);
        s_remove(BIDS_SCRATCH);
        s_remove(BIDHASH_SCRATCH);
        return;
    }
    if (install(BIDS_FILE, BIDS_BAK, BIDS_SCRATCH)) install(BIDHASH_FILE, BIDHASH_BAK, BIDHASH_SCRATCH);
}

void bidlist(const char* argument, uint32_t options, const listsink_t& out) {
    lastfunc("bidlist");
    char arg[ARG_MAX + 1];
    setfield(arg, ARG_MAX, argument ? argument : "");
    ascii_upcase(arg);
    const taskstate_t* s = curstate();
    if (options & optbit('F')) {
        list_find(arg, out);
    } else if (options & optbit('I')) {
        list_incoming(arg, out);
    } else if (options & optbit('H')) {
        list_hashchain(arg, out);
    } else if ((options & optbit('S')) && s && s->sysop) {
        if (!bid_known(arg)) bidrein(arg, BID_DUMMY);
    } else {
        list_records(arg, options, out);
    }
}

void biddb_reset() { biddb = biddb_state_t{}; }

}  // namespace tarn
