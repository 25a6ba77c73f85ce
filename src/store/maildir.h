// Message directories: resolving a board or user name to its directory and
// opening the directory's index for reading.
//
// A board's directory is `infopath` + "/" + its full board path, a user's
// `userpath` + "/" + the call, both lower case on disk. A directory exists
// only once a message has been stored in it.
#pragma once

#include <cstdio>

namespace tarn {

// Results of selectdir besides a board number 1 .. n.
enum : int { SELECT_NONE = 0, SELECT_NEWUSER = -1, SELECT_USER = -2 };

// Hooks of the subsystems above. Null: nothing printed.
struct maildir_hooks_t {
    // Prints language text 35 (no such board or user) with the name.
    void (*nodir)(const char* name) = nullptr;
};
extern maildir_hooks_t maildir_hooks;

// Resolves name (upper-cased in place) to its directory and loads
// `dirpath`, `dirname`, `boardpath`, `usermail`, `lifetime_eff` and
// `minlife`. Returns the board number, SELECT_NEWUSER / SELECT_USER for a
// user without / with a directory, or SELECT_NONE. One-letter boards are
// found only when privileged or for forwarding.
int selectdir(char* name, bool privileged);
int selectdir(const char* name, bool privileged);

// Opens the index of the named directory for locked reading ("lrb") and
// sets `dirmask`, `listpath` and the board number. A damaged index (shorter
// than a record, cut inside a record, or not beginning like one) is deleted
// and, like a missing one, rebuilt from the message files. Null when there
// is no index; with verbose an unknown name is reported to the user. The
// caller closes the stream with s_fclose.
FILE* preparedir(const char* name, bool verbose);

// `dirmask` for a board path or user call: its directory + "/*.*".
// False when it does not fit.
bool set_dirmask(const char* boardpath);

}  // namespace tarn
