// Line input and output of a forward connection: every line received or
// sent goes to the partner's forward trace file, every received line sets
// the idle deadline again, and the two waits of the preamble (a node's
// connect report, the partner's prompt).
#pragma once

namespace tarn {

constexpr int FWD_RXLINE = 118;     // characters of a protocol line
constexpr int FWD_CONNLINE = 80;    // characters of a node's report

// Reads one line (at most max characters, no line end) into buffer
// (max + 1 bytes); traced 'R'. The idle deadline becomes `fwdtimeout`.
void fwd_getline(char* buffer, int max);
// Sends text and a line end at once; traced 'S'.
void fwd_putline(const char* text);

// Reads a node's report lines until one tells that the connect is made (1)
// or has failed (0). alternative selects the other connect texts.
int waitconnect(int alternative);
// Reads lines until the partner's prompt: 1 a line ending with '>', 2 one
// holding "|>", 0 a line telling of a reconnect or failure.
int waitfwdprompt();

}  // namespace tarn
