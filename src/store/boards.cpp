// The board table and bulletin.trn.
//
// Boards are directory names below `infopath`, so every name that enters
// the table, from bulletin.trn, from the sysop's commands or from the disk,
// must be a safe single path component (boardname_ok): no separator, no
// leading dot, so that no board can point outside the store. The tree has
// two levels, and every change keeps it so: a parent must be a main board,
// and a main board with sub-boards is neither removed nor moved (its
// sub-boards would be left without a parent and land below another main
// board at the next load).
#include "store/boards.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "kernel/trace.h"
#include "store/boardcomplete.h"
#include "util/callsign.h"
#include "store/convert.h"
#include "util/fileutil.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "util/textscan.h"
#include "connection/user.h"

namespace tarn {

boards_hooks_t boards_hooks;

namespace {

// The LIMIT_ figures and BIDS_EXTRA only fill the limit column of statuslimits_text; nothing in
// this file enforces them.
constexpr int LIMIT_CONVERT = 1000;
constexpr int LIMIT_FWDPARTNERS = 24;
constexpr int LIMIT_FWDDEST = 250;
constexpr int LIMIT_FWDDESTLEN = 3000;
constexpr int LIMIT_USERDIRS = 2000;
constexpr long BIDS_EXTRA = 10000;
constexpr int BOARD_NEW_MINLIFE = 1;
constexpr const char* REMOVED_PATH = "zzzzzzzz";
constexpr int BOARDS_NAME_COLUMN = 10;

// The first `count` of `capacity` entries are in use. Callers outside see numbers from 1, with 0
// for "not found", so number n is table[n - 1]. Adding, sorting or removing may move both the
// block and the entries: pointers, references and numbers taken before such a call must not be
// used after it.
board_t* table = nullptr;
int count = 0;
int capacity = 0;

// The table survives only while task memory still knows its block (a
// kernel reset between tests forgets every block).
bool table_alive() {
    if (!table) return false;
    for (const auto& e : memblocks)
        if (e.ptr == table) return true;
    table = nullptr;
    count = capacity = 0;
    return false;
}

// Must succeed before add_entry, which does not check for room itself. A first allocation starts
// with an empty table; when growing fails, the old block and its entries stay as they were.
bool ensure_capacity(int n) {
    if (!table_alive()) {
        table = static_cast<board_t*>(t_malloc(sizeof(board_t) * size_t(n), "*btr"));
        capacity = table ? n : 0;
        count = 0;
        return table != nullptr;
    }
    if (capacity >= n) return true;
    board_t* grown = static_cast<board_t*>(t_realloc(table, sizeof(board_t) * size_t(n)));
    if (!grown) return false;
    table = grown;
    capacity = n;
    return true;
}

void sort_table() {
    if (!table_alive()) return;
    std::sort(table, table + count, [](const board_t& a, const board_t& b) { return std::strcmp(a.path, b.path) < 0; });
    // The table keeps room for one more board than it holds.
    if (board_t* fit = static_cast<board_t*>(t_realloc(table, sizeof(board_t) * size_t(count + 2)))) {
        table = fit;
        capacity = count + 2;
    }
}

std::string upper(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out) c = ascii_toupper(c);
    return out;
}

// The path is built unmapped. Direct system calls such as opendir and rmdir get it through fsname,
// while helpers like isdir, xmkdir and xrename take it as it is.
std::string board_dir(const char* path) { return std::string(boxparams.infopath) + "/" + path; }

// Appends without sorting or checking. nameoff is where the own name starts: "A/TEST" gives 2, a
// main board gives 0, and a nameoff of 0 is what marks a main board elsewhere.
void add_entry(const std::string& path, int minlife, int maxlife) {
    board_t& b = table[count++];
    std::memset(&b, 0, sizeof b);
    std::snprintf(b.path, sizeof b.path, "%s", path.c_str());
    const char* slash = std::strrchr(b.path, '/');
    b.nameoff = uint8_t(slash ? slash - b.path + 1 : 0);
    b.minlife = int16_t(minlife);
    b.maxlife = int16_t(maxlife);
}

// A name that selectdir would resolve: a user's call or an existing board.
bool name_taken(const char* name) {
    char call[16];
    std::snprintf(call, sizeof call, "%s", name);
    return callok(call) || board_find(name) != 0;
}

// The character behind the prefix must be a slash, otherwise TESTING would count as a sub-board of
// TEST. A sub-board returns at once because the tree ends at two levels.
bool has_subboards(const board_t& b) {
    if (b.nameoff != 0) return false;
    size_t n = std::strlen(b.path);
    for (int i = 0; i < count; i++)
        if (std::strncmp(table[i].path, b.path, n) == 0 && table[i].path[n] == '/') return true;
    return false;
}

// Names of the entries of a directory that do not begin with '.', sorted.
std::vector<std::string> dir_entries(const std::string& dir, bool directories_only) {
    std::vector<std::string> names;
    std::string real = fsname(dir.c_str());
    DIR* d = opendir(real.c_str());
    // A directory that cannot be opened yields no names, the same as an empty one. rmboard relies
    // on this to drop a board whose directory is already gone.
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (directories_only && !isdir((dir + "/" + e->d_name).c_str())) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    // readdir returns names in no fixed order. Sorting makes the directory scan repeatable, which
    // matters because the first of two equal own names is the one kept.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the rest of a line that was longer than the buffer.
void skip_rest(FILE* f, const char* got) {
    // Without this, the tail of an overlong line would be read by the next fgets as a board line
    // of its own. A last line without line feed ends at EOF.
    if (std::strchr(got, '\n')) return;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {}
}

// Lifetime numbers of a bulletin.trn line: missing (-1, taken unsigned) or
// 1000 and more read as 999.
int lifetime_value(int32_t v) { return uint32_t(v) >= 1000u ? BOARD_LIFE_MAX : int(v); }

// Expects an empty table: the second loop takes every entry present after the first one for a main
// board.
void scan_directories() {
    for (const std::string& main : dir_entries(boxparams.infopath, true))
        intree(main.c_str(), "", board_dir(main.c_str()).c_str());
    // The number of main boards is fixed here because intree appends sub-boards to the same table
    // while the loop runs; they must not be searched for a third level. The parent's path is
    // copied for the same reason, as an append may move the table.
    int mains = count;
    for (int i = 0; i < mains; i++) {
        std::string parent = table[i].path;
        std::string dir = board_dir(parent.c_str());
        for (const std::string& sub : dir_entries(dir, true)) intree(sub.c_str(), parent.c_str(), (dir + "/" + sub).c_str());
    }
}

// The name completion and the board-name conversion see the loaded tree.
void install_hooks() {
    // The lambdas read the table variables when they are called, so growing or reloading the table
    // needs no new installation. The ownname hook does not check its index, which must lie in
    // 0..count-1; board_path answers "" outside that range.
    boardcomplete_hooks.count = [] { return count; };
    boardcomplete_hooks.ownname = [](int index) { return board_ownname(table[index]); };
    convert_hooks.board_count = [] { return count; };
    convert_hooks.board_path = [](int index) -> const char* { return index >= 0 && index < count ? table[index].path : ""; };
    // Set only when still empty, so that a directory test installed earlier by another subsystem
    // stays in force.
    if (!convert_hooks.dir_exists) convert_hooks.dir_exists = [](const char* name) { return name_taken(name) ? 1 : 0; };
}

// Replaces bulletin.trn by the scratch file: the old one stays as
// bulletin.bak (a second link, or a copy), and the rename is atomic, so
// bulletin.trn exists at every moment.
int replace_file() {
    std::string trn = fsname(BOARDS_FILE), bak = fsname(BOARDS_BACKUP);
    ::unlink(bak.c_str());
    // link fails when its target exists, hence the unlink before it; the copy covers file systems
    // without hard links. With no bulletin.trn yet there is nothing to back up.
    if (::access(trn.c_str(), F_OK) == 0 && ::link(trn.c_str(), bak.c_str()) != 0) filecopy(BOARDS_FILE, BOARDS_BACKUP);
    if (s_rename(BOARDS_SCRATCH, BOARDS_FILE) != 0) {
        int e = errno;
        trace(T_SERIOUS, "mbtreesave", "rename %s errno=%d %s", BOARDS_SCRATCH, e, std::strerror(e));
        return -1;
    }
    return 0;
}

}  // namespace

int board_count() { return table_alive() ? count : 0; }

board_t* board_entry(int number) {
    if (!table_alive() || number < 1 || number > count) return nullptr;
    return &table[number - 1];
}

// Searches own names regardless of the parent and of case, comparing at most BOARD_NAME_MAX
// characters. Because names are looked up without their parent, new boards are checked against the
// whole tree and not just their siblings.
int board_find(const char* name) {
    if (!table_alive() || !name || !*name) return 0;
    for (int i = 0; i < count; i++)
        if (strncasecmp(board_ownname(table[i]), name, BOARD_NAME_MAX) == 0) return i + 1;
    return 0;
}

// Compares the complete path, which tells two entries with the same own name apart. mvboard needs
// this while the old and the new board are both in the table.
int board_findpath(const char* path) {
    if (!table_alive() || !path) return 0;
    for (int i = 0; i < count; i++)
        if (strcasecmp(table[i].path, path) == 0) return i + 1;
    return 0;
}

int boardname_ok(const char* name) {
    size_t n = strnlen(name, BOARD_NAME_MAX + 1);
    if (n == 0 || n > size_t(BOARD_NAME_MAX) || name[0] == '.') return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = name[i];
        if (c <= 0x20 || c > 0x7E || c == '/' || c == '\\') return 0;
    }
    return 1;
}

// The block is freed only if task memory still lists it; after a kernel reset the stale pointer is
// merely dropped.
void boards_reset() {
    if (table_alive()) t_free(table);
    table = nullptr;
    count = capacity = 0;
}

// When bulletin.trn is absent or yields no board, the tree is rebuilt from the directories on disk
// and written back, so the next start finds a file. count is zeroed first because both sources
// append. If the table cannot be allocated, the hooks stay uninstalled.
void readtree() {
    lastfunc("readtree");
    if (!ensure_capacity(BOARDS_MAX)) return;
    count = 0;
    if (mbtreeload() == 0) {
        scan_directories();
        mbtreesave();
    }
    sort_table();
    install_hooks();
    trace(T_REPORT, "readtree", "%d bulletins", count);
    const taskstate_t* ts = curstate();
    if (ts && ts->logincall[0]) putf("%d boards.\n", count);
}

// Appends the boards of bulletin.trn to the table and returns how many were added. The indent
// gives the level: no blank is a main board, one blank a sub-board of the last main board stored,
// and more is logged and skipped.
int mbtreeload() {
    lastfunc("mbtreeload");
    SharedFile f(BOARDS_FILE, "srt");
    if (!f) return 0;
    if (!ensure_capacity(BOARDS_MAX)) return 0;
    int read = 0;
    std::string main;   // path of the last main board stored
    char line[BOARDS_LINE_MAX + 2];
    while (std::fgets(line, sizeof line, f.get())) {
        skip_rest(f.get(), line);
        if (line[0] == ';') continue;
        rm_crlf(line);
        ascii_upcase(line);
        int indent = int(std::strspn(line, " "));
        const char* p = line + indent;
        std::string name;
        while ((unsigned char)*p >= '!' && (unsigned char)*p <= '~') name += *p++;
        if (name.size() > size_t(BOARD_NAME_MAX)) name.resize(BOARD_NAME_MAX);
        if (indent > 1) {
            trace(T_SERIOUS, "mbtreeload", "bulletin.trn corrupt line: %s", line);
            continue;
        }
        // The first line with a given name wins; later duplicates and names that are valid calls
        // are passed over.
        if (name.empty() || name_taken(name.c_str())) continue;
        int maxlife = lifetime_value(nextnum(&p));
        int minlife = lifetime_value(nextnum(&p));
        // The maximum comes first in the line and bounds the minimum: "TEST 0 5" becomes 999 and
        // 5, "TEST 30 60" becomes 30 and 30, and "TEST 30" also ends as 30 and 30, since the
        // missing minimum reads as 999.
        if (maxlife == 0) maxlife = BOARD_LIFE_MAX;
        if (minlife > maxlife) minlife = maxlife;
        if (!boardname_ok(name.c_str())) continue;
        // An indented line before any main board has no parent to go under and becomes a main
        // board itself.
        std::string path = (indent == 1 && !main.empty()) ? main + "/" + name : name;
        if (path.size() > size_t(BOARD_PATH_MAX)) {
            trace(T_SERIOUS, "mbtreeload", "path %s too long", path.c_str());
            continue;
        }
        add_entry(path, minlife, maxlife);
        if (path.find('/') == std::string::npos) main = path;
        read++;
        // The entry that fills the table is taken out again, so a load leaves at most BOARDS_MAX -
        // 1 boards.
        if (count >= BOARDS_MAX) {
            trace(T_SERIOUS, "mbtreeload", "too many directories");
            count--;
            read--;
            break;
        }
    }
    return read;
}

// Writes the whole table to the scratch file and only then swaps it in. The sort at the start
// means that callers' board numbers are stale after a save.
int mbtreesave() {
    lastfunc("mbtreesave");
    sort_table();
    FILE* f = s_fopen(BOARDS_SCRATCH, "swt");
    if (!f) {
        int e = errno;
        trace(T_SERIOUS, "mbtreesave", "fopen %s errno=%d %s", BOARDS_SCRATCH, e, std::strerror(e));
        return -1;
    }
    std::fputs(BOARDS_HEADER, f);
    for (int i = 0; i < board_count(); i++) {
        const board_t& b = table[i];
        // One blank per slash: TEST with lifetimes 999 and 1 is written as "test      999   1",
        // and A/TEST gets a leading blank before the name. The maximum precedes the minimum, as
        // mbtreeload reads them.
        std::string name(size_t(std::count(b.path, b.path + std::strlen(b.path), '/')), ' ');
        for (const char* s = board_ownname(b); *s; s++) name += ascii_tolower(*s);
        std::fprintf(f, "%-*s%3d %3d\n", BOARDS_NAME_COLUMN, name.c_str(), b.maxlife, b.minlife);
    }
    // The data must be on disk before the rename, or a crash could leave bulletin.trn pointing to
    // an incomplete file. errno is saved next because closing the file may change it.
    bool ok = std::fflush(f) == 0 && !std::ferror(f) && ::fsync(fileno(f)) == 0;
    int e = errno;
    s_fclose(f);
    if (!ok) {
        trace(T_SERIOUS, "mbtreesave", "write %s errno=%d %s", BOARDS_SCRATCH, e, std::strerror(e));
        s_remove(BOARDS_SCRATCH);
        return -1;
    }
    return replace_file();
}

// Enters the board in the table and saves the tree; no directory is created here. existing_ok
// skips only the test of the own name, so that mvboard can enter a board a second time under
// another parent; an identical path is still refused.
int mkboard(const char* parent, const char* name, bool existing_ok) {
    lastfunc("mkboard");
    if (board_count() >= BOARDS_MAX) {
        trace(T_SERIOUS, "mkboard", "too many boards %s", name);
        return MKBOARD_FULL;
    }
    std::string up_parent = upper(parent), up_name = upper(name);
    if (!boardname_ok(up_name.c_str()) || up_parent.size() > size_t(BOARD_PARENT_MAX)) return MKBOARD_INVALID;
    if (!existing_ok && name_taken(up_name.c_str())) return MKBOARD_EXISTS;
    std::string path;
    if (up_parent == "/") {
        path = up_name;
    } else {
        int p = board_findpath(up_parent.c_str());
        if (p == 0 || table[p - 1].nameoff != 0) return MKBOARD_NOPARENT;   // two levels only
        path = std::string(table[p - 1].path) + "/" + up_name;
    }
    if (path.size() > size_t(BOARD_PATH_MAX)) return MKBOARD_INVALID;
    if (board_findpath(path.c_str())) return MKBOARD_EXISTS;
    if (!ensure_capacity(board_count() + 1)) return MKBOARD_FULL;
    add_entry(path, BOARD_NEW_MINLIFE, boxparams.infolife);
    mbtreesave();
    return MKBOARD_OK;
}

int mvboard(const char* oldparent, const char* name, const char* newparent) {
    lastfunc("mvboard");
    std::string up_old = upper(oldparent), up_name = upper(name);
    std::string oldpath = up_old == "/" ? up_name : up_old + "/" + up_name;
    int old = board_findpath(oldpath.c_str());
    if (old == 0 || has_subboards(table[old - 1])) return MVBOARD_NOOLD;
    // The new entry comes first: if the parent is unknown, the table full or the path already
    // there, the call returns before any file has been touched.
    int r = mkboard(newparent, up_name.c_str(), true);
    if (r != MKBOARD_OK) return r;
    std::string newpath = upper(newparent) == "/" ? up_name : upper(newparent) + "/" + up_name;
    // mkboard has re-sorted the table, so the board is looked up afresh by path and its stored
    // spelling is used for the directory.
    int moved = board_findpath(newpath.c_str());
    if (moved) newpath = table[moved - 1].path;

    std::string from = board_dir(oldpath.c_str()), to = board_dir(newpath.c_str());
    xmkdir(to.c_str());
    // The names are collected before the first rename, so moving files does not disturb the
    // directory reading. A file that cannot be moved stays behind, and rmboard below then finds
    // the old directory occupied and keeps the old board.
    for (const std::string& e : dir_entries(from, false)) {
        if (xrename((from + "/" + e).c_str(), (to + "/" + e).c_str()) != 0) trace(T_SERIOUS, "mvboard", "rename");
    }
    ::rmdir(fsname(from.c_str()).c_str());
    rmboard(oldpath.c_str());
    return MKBOARD_OK;
}

int rmboard(const char* path) {
    lastfunc("rmboard");
    std::string up = upper(path);
    int i = board_findpath(up.c_str());
    if (i == 0) return RMBOARD_NOTFOUND;
    board_t& b = table[i - 1];
    // Copied now because the sort below puts another entry where b refers to, or moves the block
    // altogether.
    std::string dir = board_dir(b.path);
    if (has_subboards(b) || !dir_entries(dir, false).empty()) return RMBOARD_NOTEMPTY;
    std::snprintf(b.path, sizeof b.path, "%s", REMOVED_PATH);
    b.path[0] = char(0xFF);   // sorts after every board, then falls off the end
    b.nameoff = 0;
    // Sorting has to come before count is lowered: strcmp compares bytes as unsigned, so the 0xFF
    // path lands in the last slot, which the decrement then cuts off.
    sort_table();
    count--;
    mbtreesave();
    ::rmdir(fsname(dir.c_str()).c_str());   // only dot entries may be left; then it stays
    return RMBOARD_OK;
}

// Adds a directory found on disk as a board, under parent or as a main board when parent is empty.
// A name that is a call or already in the tree is left out, so a sub-directory named like a main
// board does not appear.
void intree(const char* name, const char* parent, const char* directory) {
    lastfunc("intree");
    if (!name || name[0] == '.' || !isdir(directory)) return;
    std::string own = upper(name);
    std::string path = parent && *parent ? upper(parent) + "/" + own : own;
    // A directory the tree cannot hold is left out: it never stops the mailbox.
    if (path.size() > size_t(BOARD_PATH_MAX)) {
        trace(T_SERIOUS, "intree", "name too long");
        return;
    }
    if (!boardname_ok(own.c_str()) || name_taken(own.c_str())) return;
    if (count >= BOARDS_MAX || !ensure_capacity(count + 1)) {
        trace(T_SERIOUS, "intree", "too many boards");
        return;
    }
    add_entry(path, BOARD_NEW_MINLIFE, BOARD_LIFE_MAX);
}

std::string statuslimits_text() {
    // A hook that is not installed counts as 0, so the table can be printed before the other
    // subsystems are set up.
    auto figure = [](auto hook) -> long { return hook ? long(hook()) : 0L; };
    std::string out = "Item          Current      Limit\n";
    char line[96];
    auto row = [&](const char* item, unsigned long current, unsigned long limit) {
        std::snprintf(line, sizeof line, "%-11s %8lu %11lu\n", item, current, limit);
        out += line;
    };
    row("boardnames", unsigned(board_count()), BOARDS_MAX);
    row("convert", unsigned(figure(boards_hooks.convert_entries)), LIMIT_CONVERT);
    row("fwdpartners", unsigned(figure(boards_hooks.fwd_partners)), LIMIT_FWDPARTNERS);
    row("fwddest", unsigned(figure(boards_hooks.fwd_destinations)), LIMIT_FWDDEST);
    row("fwddestlen", unsigned(figure(boards_hooks.fwd_destination_chars)), LIMIT_FWDDESTLEN);
    row("h-addrs", figure(boards_hooks.hadr_count), figure(boards_hooks.hadr_limit));
    row("bids", figure(boards_hooks.bid_count), boxparams.maxbids + BIDS_EXTRA);
    std::snprintf(line, sizeof line, "users       %8lu         -\n", (unsigned long)(filesize(USERS_FILE) / USER_RECSIZE));
    out += line;
    unsigned long infomails = (unsigned long)(filesize("check.trn") / IREC_LEN);
    // The limit is an estimate: the present count plus one mail for every 8 units diskfree
    // reports. With 100 mails and a report of 8000 it shows 1100.
    row("infomails", infomails, infomails + diskfree(boxparams.infopath, 0) / 8);
    row("u-mailcalls", dir_entries(boxparams.userpath, false).size(), LIMIT_USERDIRS);
    row("languages", unsigned(figure(boards_hooks.languages)), unsigned(figure(boards_hooks.language_limit)));
    return out;
}

void statuslimits() {
    lastfunc("statuslimits");
    putstr(statuslimits_text().c_str());
}

namespace {

constexpr const char* TMP_BOARD = "TMP";

bool ensure_tmp() {
    int r = mkboard("/", TMP_BOARD, true);
    return r == MKBOARD_OK || r == MKBOARD_EXISTS || board_find(TMP_BOARD) != 0;
}

}  // namespace

int testmaildirectory() {
    lastfunc("testmaildirectory");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    if (selectdir(ts->storedest, ts->sysop || ts->fwdmode != 0) != SELECT_NONE) return 1;
    for (const char* p = ts->storedest; *p; p++)
        if (!ascii_isalnum((unsigned char)*p) && *p != '_' && *p != '-') return 0;
    if (!ts->storedest[0]) return 0;
    int c = boxparams.createboard;
    if ((ts->fwdmode == 0 || ts->fwdmode == 2) && c > 1) c = 0;
    if (c == 2) return 0;
    if (!ensure_tmp()) return 0;
    if (c == 1) {
        int r = mkboard(TMP_BOARD, ts->storedest, false);
        return r == MKBOARD_OK ? 1 : 0;
    }
    copyfield(ts->storedest, TMP_BOARD);
    return 1;
}

}  // namespace tarn
