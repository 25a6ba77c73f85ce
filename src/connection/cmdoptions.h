// Option letters and message ranges of the listing and reading commands.
//
// Option letters are 32-bit masks, bit n for the letter 'A' + n. A command
// line gives them in words that begin with '-' and a letter ("-ab-c"): a
// letter followed by '-' is switched off, any other letter switched on. The
// user record keeps one stored mask per option set (0 Info-Dir, 1 User-Dir,
// 2 Info-List, 3 User-List, 4 Info-Read, 5 User-Read, 6 Check, 7 PS); the
// effective mask of a command is (stored AND NOT minus) OR plus.
//
// A message range is one word "a", "a-b", "a-" (to the end) or "-b" (0 to b,
// that is the b newest). All routines work on the current task's state.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int OPTSETS = 8;
constexpr uint32_t RANGE_OPEN_END = 0xFFFFFFFFu;

// The mask bit of an option letter (either case).
constexpr uint32_t optbit(char letter) {
    return 1u << ((letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A') & 31);
}

// Fills the task's plus mask and (inverted) minus mask from the option words
// of line and blanks those words out, so that the rest of the line keeps its
// positions.
void scanoptions(char* line);
// The same scan without a task: the letters switched on and those switched
// off (not inverted) of the option words of line, which are blanked out.
void scanoptionwords(char* line, uint32_t* plus, uint32_t* minus);
// Makes the task's effective mask from the user's stored mask of the task's
// option set (an Info set in a user directory uses the User set) and the
// scanned masks; option C sets the no-paging flag. Returns that flag.
int setoptions();
// Takes the first range word of line into the task's range fields (default
// 1 .. 2^32-1, flag clear) and removes it from the line: blanked when more
// text follows, else the line is cut where it began.
void scanrange(char* line);

}  // namespace tarn
