// Pattern search: the one small pattern language of the mailbox, used by the
// sysop's file searches (GREP, TGREP, the file displays), PARAMETER, the
// listing and check-list search texts, the board-name conversion and the
// reject and filter rules.
//
// A pattern without special characters is searched as a plain substring.
// Otherwise it is compiled into a short program of one-character elements:
//
//   code  operands          pattern text          matches
//     1   the character     c, or "\" c           that character
//     2   -                 ^                     nothing, at the first character only
//     3   -                 $                     nothing, before a line feed only
//     4   -                 .                     one character but line feed and end
//     5   n, members        [members]             one character that is a member
//     6   n, members        [^members]            one character that is none (not the end)
//     7   element, 14       element *             the element zero or more times
//     8   element, 14       element +             the element one or more times
//    14   -                 end                   success
//
// Class members are single characters or ranges "a-z", stored as 9, lower,
// upper; n is the number of member bytes plus 1. Inside brackets "\" takes
// the next character literally and "-" is literal as the first member or
// directly before "]". A pattern in double quotes ends at the closing quote.
//
// The matcher is greedy with backtracking in meaning; since every element
// matches at most one character, it runs as a set of program positions over
// the text, so any pattern costs at most (text length x program length)
// steps and no memory beyond the text's copy.
#pragma once

#include <cstdint>

#include "users/userlist.h"

namespace tarn {

constexpr int PATTERN_PROGSIZE = 198;
constexpr uint32_t PATTERN_FRESH_OPTIONS = 0x100;   // option I

// pattern_t::mode and ::casemode.
enum : uint8_t { PM_PATTERN = 10, PM_PLAIN = 11, PM_CASE = 12, PM_NOCASE = 13 };
// Codes of the compiled program.
enum : uint8_t {
    PC_CHAR = 1, PC_BOL = 2, PC_EOL = 3, PC_ANY = 4, PC_CLASS = 5, PC_NCLASS = 6,
    PC_STAR = 7, PC_PLUS = 8, PC_RANGE = 9, PC_END = 14,
};

// A compiled pattern (204 bytes), created and freed by its user.
struct pattern_t {
    uint8_t mode;                       // PM_PLAIN or PM_PATTERN
    uint8_t casemode;                   // PM_CASE or PM_NOCASE (pattern and text upper-cased)
    char program[PATTERN_PROGSIZE];     // plain: the text; pattern: the program, ended by 14 and 0
    uint32_t options;                   // option letters, bit n = 'A' + n
};
static_assert(sizeof(pattern_t) == 204, "pattern_t layout");

// A fresh pattern: empty program, options I.
void pattern_init(pattern_t& p);

// Compiles text with p.options (I ignore case, Q search literally, R show
// the compiled pattern on out, when given). 1 when the text is a valid
// pattern, 0 otherwise (also for one that does not fit the program).
int pattern_compile(pattern_t& p, const char* text, const listsink_t* out = nullptr);

// 1 when the compiled pattern occurs anywhere in text, else 0.
int pattern_match(const pattern_t& p, const char* text);

// Compiles pattern with the options (by default I) and matches text; a
// pattern that does not compile matches nothing.
int pattern_test(const char* pattern, const char* text, uint32_t options = PATTERN_FRESH_OPTIONS);

// Searches a file line by line (at most 257 characters at a time) and
// writes the selected lines to out. Options: C count only, I ignore case, N
// line numbers, Q literal, R show the pattern, V select the lines that do
// not match, X with C print nothing. Returns the number of selected lines;
// 0 for an empty name, a bad pattern or a file that cannot be opened (each
// with its message). Yields every 50 lines and stops once out is interrupted.
int grepfile(const char* name, const char* pattern, uint32_t options, const listsink_t& out);

}  // namespace tarn
