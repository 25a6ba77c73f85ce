// The journal of new mail (newmail.trn in the home directory): one line
// "<name> <path>" per message moved into its directory since the journal was
// last settled, after a first line "<name> -" that keeps the newest name
// made, the floor of the names after a restart. Written with plain appends
// of whole lines; settling rewrites it to the floor line alone.
#pragma once

#include <string>
#include <vector>

namespace tarn {

struct journal_entry_t {
    std::string name;   // upper case, 7 characters
    std::string path;   // the message file, as the mailbox writes paths
};

// Reads the journal once per run and raises the name floor (time2f_floor)
// to every name in it.
void journal_load();
// Appends the line of a message about to be moved to path under name.
void journal_add(const char* name, const char* path);
// The entries of the journal file (the floor line left out).
std::vector<journal_entry_t> journal_entries();
// Rewrites the journal to the floor line alone.
void journal_settle();
// Forgets what was read (tests).
void journal_reset();

}  // namespace tarn
