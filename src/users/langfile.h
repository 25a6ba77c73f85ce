// The language files: "msg/messages.<code>" and "speech.trn".
//
// msg/messages.<code> (text; LF or CR LF line ends):
//
//   line 1     the description of the language; at most MSG_DESCMAX characters
//              of it are shown by the language list
//   "..."      every line whose first character is a double quote holds one
//              text; the texts are numbered 0 .. MSG_TEXTS-1 in file order
//   other      any line that does not begin with a double quote is ignored
//              (comments, blank lines)
//
//   Inside a text \" is a double quote, \\ a backslash, \a the bell (7),
//   \n a line feed, \r a carriage return; a backslash before any other
//   character stands for that character. ESC (27) is kept, so texts may carry
//   terminal colour sequences. A text ends at its closing double quote, at any
//   other control character (so at the line end), or with the line's
//   MSG_LINEMAX-th character; the rest of an overlong line is skipped.
//   A text is a printf format: it must use exactly the conversions of its
//   argument list (msg_arguments, docs/formats/messages.md). A text whose
//   conversions do not fit is cut in front of the first misfit when loaded.
//
// speech.trn (home directory, text, CR LF):
//
//   ; comment  a line whose first character is ";" is skipped
//   CODE list  the language code (first word, at most MSG_CODELEN characters,
//              or in double quotes) and the call-sign prefixes (or country
//              abbreviations) of the users who get it, separated by blanks;
//              "(XX)" in the list names the language whose help and text files
//              this language uses. ";" ends the line's text. At most
//              SPEECH_LINEMAX characters per line, SPEECH_MAXLINES lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tarn {

constexpr int MSG_TEXTS = 190;          // numbered texts 0..189
constexpr int MS_FILELANG = 10000;      // pseudo number: the file-language code
constexpr int MSG_LINEMAX = 198;        // characters read of one text line
constexpr int MSG_DESCMAX = 68;         // characters of the description line
constexpr int MSG_MAXLANG = 40;         // entries of the language table
constexpr int MSG_CODELEN = 3;          // characters of a language code
constexpr int MSG_PREFIXLEN = 80;       // characters of a prefix list
constexpr int MSG_DESCLEN = 80;         // characters of a stored description
constexpr int SPEECH_LINEMAX = 79;      // characters read of a speech.trn line
constexpr int SPEECH_MAXLINES = 40;     // lines of speech.trn kept
constexpr uint32_t MSG_IDLETICKS = 3276;  // unused this long (180 s): unloaded

constexpr const char* MSG_DIR = "msg";
constexpr const char* MSG_FILEPREFIX = "msg/messages.";
constexpr const char* SPEECH_FILE = "speech.trn";

// The argument list of every text: one letter per printf argument, in order,
// 's' a string (const char*), 'd' an int (or unsigned). docs/formats/messages.md
// says what each text conveys.
extern const char* const msg_arguments[MSG_TEXTS];

// Reads one line into buf: at most max characters are kept (the rest of a
// longer line is skipped), the line feed is dropped, buf is NUL-terminated
// (it needs max + 1 bytes). Returns the number of characters kept, or -1 at
// the end of the file when nothing was read.
int msg_readline(FILE* f, char* buf, int max);

// Reads the next text of a language file into out (room bytes; a longer text
// is cut). Returns the text's length including its NUL, or 0 when the file
// holds no further text.
int msg_nexttext(FILE* f, char* out, size_t room);

// The argument classes of the printf conversions in a text, one letter per
// argument printf would take: 's' string, 'd' int, 'l' long, 'L' long long,
// 'z' size-like, 'f' double, 'p' pointer, '?' a conversion no text may use
// (%n, positional, unknown or unfinished ones).
std::string format_signature(const char* text);

// The length of the longest beginning of text whose conversions take the
// arguments of expected (a msg_arguments string) in order; strlen(text) when
// the whole text fits. Fewer conversions than arguments fit.
size_t format_fit(const char* text, const char* expected);

}  // namespace tarn
