// The keyword matcher used for every keyword table of the mailbox (commands,
// parameter keys, sysop commands, ALTER keys, TNC subcommands).
#pragma once

namespace tarn {

// table: words in upper case, ended by a null pointer. Matches the word at
// *text (any case) and returns its position counted from 1, or 0 for none.
// An abbreviation selects the first word it begins; a text longer than a
// word never matches it. On a match *text is advanced past the word and the
// blanks behind it.
int tablematch(const char* const* table, char** text, int minlen);
int tablematch(const char* const* table, const char** text, int minlen);

}  // namespace tarn
