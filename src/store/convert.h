// Board-name and @-address conversion: convert.trn maps the destination
// board of a message (with optional conditions on how it came in, its
// sender, @ address and title) to the board it is stored in, optionally with
// a lifetime; convat.trn maps @ addresses to other @ addresses. Formats:
// docs/formats/convert.md.
//
// The rules of convert.trn are loaded into a table that lives until the next
// load; convat.trn is read anew on every call. Both work on the current
// task's message fields.
#pragma once

#include <cstdint>
#include <functional>

namespace tarn {

constexpr const char* CONVERT_FILE = "convert.trn";
constexpr const char* CONVAT_FILE = "convat.trn";
constexpr int CVT_MAXRULES = 1000;
constexpr int CVT_LINEMAX = 79;
constexpr int CVT_NAMELEN = 8;
constexpr int CVT_LIFELEN = 3;
constexpr int CVT_CONDLEN = 31;
constexpr int CVT_ADDRLEN = 39;
constexpr int16_t CVT_NOLIFETIME = -1;

// One rule of convert.trn (52 bytes).
struct cvtrule_t {
    char from[CVT_NAMELEN + 1];   // "*..." matches all; "ABC*" (star at 3 or later) a prefix
    char to[CVT_NAMELEN + 1];     // "*..." keeps the name
    int16_t lifetime;             // CVT_NOLIFETIME when the line has none
    char cond[CVT_CONDLEN + 1];
};
static_assert(sizeof(cvtrule_t) == 52);

// What the conversion needs of the layers above; a null hook falls back as
// its comment says.
struct convert_hooks_t {
    // Pattern search (pattern, text) -> 1 on a match, ignoring case. Null:
    // the pattern is searched as literal text, ignoring case.
    int (*pattern_test)(const char* pattern, const char* text) = nullptr;
    // 1 when name is a board or user directory of the store. Null: unknown.
    int (*dir_exists)(const char* name) = nullptr;
    // The board tree: number of boards and the path of board i ("A/B").
    int (*board_count)() = nullptr;
    const char* (*board_path)(int index) = nullptr;
};
extern convert_hooks_t convert_hooks;

// (Re)loads convert.trn. say (may be empty) receives "%d convert.\n" for a
// user task.
void cvtload(const std::function<void(const char*)>& say = {});
// Converts the destination name in place (a buffer of at least 9 bytes,
// holding `storedest`). 1 when a rule's from-name matched, else 0;
// *lifetime is written only when a rule with lifetime and conditions
// applied.
int convert(char* name, int* lifetime);
// Converts an @ address in place (a buffer of at least 40 bytes) by
// convat.trn; say (may be empty) receives each "Converting: ..." line.
void convat(char* address, const std::function<void(const char*)>& say = {});
// Number of rules loaded (the STATUS limits table shows it against 1000).
int cvt_count();
// The loaded rules (null when none), for tests and displays.
const cvtrule_t* cvt_rules();
// Forgets the table (tests, start-up).
void cvt_reset();

}  // namespace tarn
