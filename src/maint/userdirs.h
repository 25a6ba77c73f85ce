// The user directories below `userpath`, as the maintenance jobs walk them:
// the purge and the reorganisation go through every user's directory, from
// the last name found to the first.
#pragma once

#include <cstddef>

#include "store/indexbuild.h"

namespace tarn {

constexpr int USERDIR_NAME_MAX = 6;       // a user directory is named by a call
constexpr size_t USERDIRS_NOLIMIT = 0;

// The names of the entries of `userpath` that can be a user's directory (not
// beginning with ".", at most 6 characters, a valid call), upper case, in
// the order the directory lists them. Yields after every entry. With a
// limit, listing stops once that many names are kept: the level-2 trace
// "too many usermails" under the name who says that the rest is left out.
DirNames userdirs(size_t limit, const char* who);

}  // namespace tarn
