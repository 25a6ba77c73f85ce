// The words of a protocol command line, as SMTP, POP3 and NNTP write them.
#pragma once

#include <string>

namespace tarn {

// The command word (upper-cased) and its argument: the rest of the line
// after the first blank, without leading blanks (a password keeps its own).
void split_command(const std::string& line, std::string& word, std::string& arg);
// A decimal number of at most 9 digits (a message or article number); -1
// for anything else.
long command_number(const std::string& text);

}  // namespace tarn
