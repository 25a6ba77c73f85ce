// Listings over the whole user database: the USERS (FINGER) search list
// and the list of known calls of the directory command.
//
// Both read users4.trn sequentially with a locked read and yield as they go;
// neither creates a record. They write their text into a caller's sink, so
// the command layer decides where it goes (a user's output, a file, a test).
#pragma once

#include <cstdint>
#include <functional>

namespace tarn {

// Where a listing writes. put receives each piece of text; interrupted (may
// be empty) is asked between records and true ends the listing early, as when
// the user has stopped the output.
struct listsink_t {
    std::function<void(const char* text)> put;
    std::function<bool()> interrupted;
};

// Writes text to out, when it has somewhere to write.
void sink_put(const listsink_t& out, const char* text);
// Formats (at most 511 characters, with the mailbox's bounded formatter)
// and writes to out.
void sink_printf(const listsink_t& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether out asks the listing to stop.
bool sink_interrupted(const listsink_t& out);

// The USERS search listing. options: the option letters the command
// interpreter parsed from the command (bit n = letter 'A' + n), argument: the
// rest of the command with the keyed filters C= N= Q= Z= @= V= S= L=, or a
// call filter. Prints the header, one line per match and the summary.
void users_search(const char* argument, uint32_t options, const listsink_t& out);

// The known calls, eleven to a line; only those containing pattern (empty:
// all) and, with local set, only calls that logged in here.
void users_calls(const char* pattern, int local, const listsink_t& out);

}  // namespace tarn
