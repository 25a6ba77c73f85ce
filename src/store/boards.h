// The board tree: main boards and the sub-boards below them, two levels.
//
// In memory it is one table in task memory, sorted by `path` in unsigned
// byte order so that every sub-board follows its main board. A board is
// found by its own name alone, so own names are unique across the tree.
// The table is loaded from bulletin.trn at start (or, when that is missing
// or empty, built from the directories below `infopath`) and written back
// after every change:
//
//   bulletin.trn (text, LF):
//     "; Tarnmail Bulletin Listfile"      two comment lines, then one line per
//     ";"                                 board in table order
//     "%-10s%3d %3d"                      one blank of indentation per '/' in the
//                                         path, the own name in lower case, the
//                                         whole padded to 10; maximum and minimum
//                                         lifetime in days
//
// Lines beginning with ';' are comments. bulletin.trn is replaced through
// bulletin.$$$, with the previous file kept as bulletin.bak, so that a crash
// at any moment leaves a complete bulletin.trn.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

constexpr int BOARDS_MAX = 800;
constexpr int BOARD_PATH_MAX = 17;     // characters of a full path
constexpr int BOARD_NAME_MAX = 8;      // characters of an own name
constexpr int BOARD_PARENT_MAX = 20;   // characters of a parent given to MKBOARD
constexpr int BOARD_LIFE_MAX = 999;
constexpr int BOARDS_LINE_MAX = 38;    // characters of a bulletin.trn line that are read
constexpr const char* BOARDS_FILE = "bulletin.trn";
constexpr const char* BOARDS_SCRATCH = "bulletin.$$$";
constexpr const char* BOARDS_BACKUP = "bulletin.bak";
constexpr const char* BOARDS_HEADER = "; Tarnmail Bulletin Listfile\n;\n";

struct board_t {
    char path[BOARD_PATH_MAX + 1];   // upper case: "MAIN" or "MAIN/OWN"
    uint8_t nameoff;                 // offset of the own name in path
    int16_t minlife;                 // days
    int16_t maxlife;                 // days, 999 = unlimited
    int32_t lastnew;                 // time of the newest message stored; 0 after loading
};

// Results of mkboard.
enum : int { MKBOARD_OK = 0, MKBOARD_NOPARENT = 1, MKBOARD_FULL = 2, MKBOARD_EXISTS = 3, MKBOARD_INVALID = 4 };
// Results of rmboard.
enum : int { RMBOARD_OK = 0, RMBOARD_NOTFOUND = 1, RMBOARD_NOTEMPTY = 2 };
// mvboard gives MKBOARD_* for the new place, or this when the old board does not exist.
constexpr int MVBOARD_NOOLD = 4;

// Figures of other subsystems for the limits table. Null: the figure reads 0.
struct boards_hooks_t {
    int (*convert_entries)() = nullptr;          // board-name conversion
    int (*fwd_partners)() = nullptr;             // forward configuration
    int (*fwd_destinations)() = nullptr;
    int (*fwd_destination_chars)() = nullptr;
    long (*hadr_count)() = nullptr;              // address database
    long (*hadr_limit)() = nullptr;
    long (*bid_count)() = nullptr;               // BID database
    int (*languages)() = nullptr;                // language texts
    int (*language_limit)() = nullptr;
};
extern boards_hooks_t boards_hooks;

// Loads the tree (from bulletin.trn, else from the directories, which are
// then saved), sorts it and prints "%d boards.\n" to a logged-in user. The
// name completion and the board-name conversion see the new tree.
void readtree();
// Reads bulletin.trn into the table; returns the number of boards read.
int mbtreeload();
// Sorts the table and writes bulletin.trn. 0, or -1 when nothing was
// replaced (the old file then stays).
int mbtreesave();
// Adds a board below parent ("/" for a main board). Results MKBOARD_*.
int mkboard(const char* parent, const char* name, bool existing_ok);
// Moves board name from below oldparent to below newparent, with its
// messages. 0, a MKBOARD_* result for the new place, or MVBOARD_NOOLD.
int mvboard(const char* oldparent, const char* name, const char* newparent);
// Removes the board with this full path. Results RMBOARD_*.
int rmboard(const char* path);
// Adds a board found on disk below parent ("" for a main board).
void intree(const char* name, const char* parent, const char* directory);
// The STATUS limits table; statuslimits() prints it to the user.
std::string statuslimits_text();
void statuslimits();

// The table: number of boards, and board 1 .. count (null outside).
int board_count();
board_t* board_entry(int number);
// The own name of a board.
inline const char* board_ownname(const board_t& b) { return b.path + b.nameoff; }
// The number (1 .. count) of the first board whose own name equals name in
// its first 8 characters, else 0.
int board_find(const char* name);
// The number of the board with exactly this full path (any case), else 0.
int board_findpath(const char* path);
// 1 for a usable own name: 1 to 8 printable characters, no '/' or '\',
// not beginning with '.'.
int boardname_ok(const char* name);
// 1 when the directory of the current message's `storedest` exists or a
// temporary board was made available for it (TMP, parameter `createboard`);
// 0 when not wanted.
int testmaildirectory();

// Empties the table and frees it (tests, shutdown).
void boards_reset();

}  // namespace tarn
