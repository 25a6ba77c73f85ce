// Output and input of a task, wherever its user is: a console window, a link
// channel or a file (an import batch). The task's input and output kinds
// choose the device. Output is counted, paged with the "+?>" prompt,
// escaped for the HTML surface, packed into frames of the user's packet
// length, and copied to the monitor buffer of a sysop who watches the task.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr int PUTF_MAX = 257;   // longest single formatted output

// Formats (bounded) and writes with putv. Longer than PUTF_MAX: level-4 trace.
void putf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one character with paging, escaping and line-end conversion.
void putv(int c);
// Writes one character to the device without conversion (counted, monitored).
void putraw(int c);
// Writes a whole text with putv (no length limit, no formatting).
void putstr(const char* text);
// Next input character, waiting for it; 0 without input.
int getv();
// 1 for files and no input; the waiting key for the console; for a link 13
// when a carriage return waits, 1 for another character, 0 for none.
int inputwaiting();
int outputready();
void flushout();
// Reads a line of at most `maximum` characters. 1 on success, 0 when a file
// input has ended.
int getline(char* buffer, int maximum, int flag);
// Yields when the slice is used; the stop counter (non-zero: abandon output).
int checkbreak();
// 1 yes, 0 no, -1 anything else (text 155 with the argument asks).
int yesno(const char* argument);
void monrecord(int c, int kind);

}  // namespace tarn
