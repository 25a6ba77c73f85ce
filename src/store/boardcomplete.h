// Completion of abbreviated board names.
//
// A user may type the beginning of a board's own name ("TES" for "TEST");
// when exactly one board begins so, the name is completed. The board tree
// sits above this file and installs boardcomplete_hooks; without it there
// are no boards and every name stays as typed.
#pragma once

#include <cstddef>

namespace tarn {

struct boardcomplete_hooks_t {
    int (*count)() = nullptr;                    // number of boards
    const char* (*ownname)(int index) = nullptr; // own name of board 0..count-1
    void (*ambiguous)(const char* name) = nullptr;  // prints language text 169
};
extern boardcomplete_hooks_t boardcomplete_hooks;

// Completes name (a buffer of size bytes) in place and returns it: unchanged
// for one character, a valid call or an existing own name; replaced by the
// only board whose own name begins with it (when that fits into size); and
// emptied, after text 169, when several boards begin with it.
char* boardcomplete(char* name, size_t size);

}  // namespace tarn
