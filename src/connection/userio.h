// Output and input of a task, wherever its user is: a console window, a link
// channel or a file (an import batch). The task's input and output kinds
// choose the device. Output is counted, paged with the "+?>" prompt,
// escaped for the HTML surface, packed into frames of the user's packet
// length, and copied to the monitor buffer of a sysop who watches the task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarn {

constexpr int PUTF_MAX = 257;   // longest single formatted output

// Kinds of a monitored character; they are also the option bits of the
// MONITOR letters I and O that leave the kind out.
enum : int { MON_INPUT = 0x100, MON_OUTPUT = 0x4000 };
constexpr int MONRING = 2048;

// The buffer a watching task attaches to the task it monitors (block "monb",
// owned by the watcher). The watched task appends, the watcher reads.
struct __attribute__((packed)) monbuf_t {
    int16_t owner;            // task id of the watcher
    uint32_t options;         // MONITOR option letters, bit n = 'A' + n
    uint16_t writeidx;
    uint16_t readidx;
    int16_t overflow;         // 1: the watched task could not wait any longer
    uint8_t ring[MONRING];
};
static_assert(sizeof(monbuf_t) == 2060, "monitor buffer layout");

// Language texts 155 (yes/no question, one %s) and 156 (output stopped)
// come from the language module, which sets this pointer. Null, or a null
// result, gives the built-in English text so that the mailbox works without
// language files.
extern const char* (*userio_text)(int n);

// Formats (bounded) and writes with putv. Longer than PUTF_MAX: level-4 trace.
void putf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one character with paging, escaping and line-end conversion.
void putv(int c);
// Writes n characters as putv writes each of them; runs without line ends
// and escaped signs reach the device in one piece.
void putv_text(const char* text, size_t n);
// Writes one character to the device without conversion (counted, monitored).
void putraw(int c);
// Writes n characters as putraw writes each of them.
void putraw_text(const char* text, size_t n);
// Writes a whole text with putv (no length limit, no formatting).
void putstr(const char* text);
// Next input character, waiting for it; 0 without input.
int getv();
// As getv, but -1 when the input has ended (a link that is gone, the end of
// an input file, no input at all); binary transfers must tell that from a 0.
int getv_or_end();
// 1 for files and no input; the waiting key for the console; for a link 13
// when a carriage return waits, 1 for another character, 0 for none.
int inputwaiting();
// 1 when output can go out now (console and file always; link: send credit).
int outputready();
// Sends pending output now (link frame, console window).
void flushout();
// Reads a line of at most |maximum| characters into buffer, which holds
// |maximum| + 1 bytes. Without flag the line ends with a line feed (when it
// fits); with flag it has none. A line from a link ends at CR, CR LF, CR NUL
// or LF; pending link output is sent before the reader waits. 1 on success,
// 0 when a file input has ended.
int getline(char* buffer, int maximum, int flag);
// As getline, but the rest of a line longer than |maximum| is read and
// dropped: it never becomes the next line (answers to a prompt with a
// field of fixed size, such as the call and password of a login).
int getline_cut(char* buffer, int maximum, int flag);
// Sends the task's output into f (a file batch) until the next line is
// read: that read closes f and brings the saved input and output kinds
// back. Output goes out without paging meanwhile.
void divert_output(FILE* f);
// Yields when the slice is used; the stop counter (non-zero: abandon output).
int checkbreak();
// 1 yes, 0 no, -1 anything else (text 155 with the argument asks).
int yesno(const char* argument);
// Appends a character of the current task to the buffer of the task that
// monitors it (kind MON_INPUT or MON_OUTPUT); may sleep while the buffer is full.
void monrecord(int c, int kind);

}  // namespace tarn
