// The character operations of a link channel, as the user input and output
// reach them for input and output kind 3.
//
// The link layer fills this table when it starts; until then every entry is
// null and the link behaves as a link without a driver: output is dropped,
// nothing is ever waiting, and reading a character waits 341 ms and gives a
// carriage return. Tests install a fake. Every operation names the channel
// it acts on (task_t::channel of the task doing the input or output).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

struct linkio_t {
    // Queues one character for sending (may wait for send credit).
    void (*putc)(int channel, int c) = nullptr;
    // Queues n characters, as putc does each of them; null: putc is used.
    void (*write)(int channel, const uint8_t* data, size_t n) = nullptr;
    // Sends what is queued now.
    void (*flush)(int channel) = nullptr;
    // Characters the channel can take at once; 0 = it cannot take data now.
    int (*txcredit)(int channel) = nullptr;
    // Non-zero when characters were queued since the last flush.
    int (*unsent)(int channel) = nullptr;
    // 0 nothing received, 13 the next character ends a line, 1 any other.
    int (*inwaiting)(int channel) = nullptr;
    // The next received character (0..255), or -1 when none is waiting.
    int (*rxchar)(int channel) = nullptr;
    // The next received character, waiting for it; -1 when the link is gone.
    int (*getchar)(int channel) = nullptr;
    // The channel's line-end state for the line reader (connection/lineend.h):
    // true while the LF or NUL of a CR that ended the last line may still
    // come. Null (or a null result): the reader keeps its own per task.
    bool* (*lineend)(int channel) = nullptr;
};

// The table the link layer fills (defined with the user input and output).
extern linkio_t linkio;

}  // namespace tarn
