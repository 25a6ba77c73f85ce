// Routing lines ("R:" lines).
//
// Every mailbox that stores a message puts one routing line at the head of
// its text; a forwarded message therefore carries the path it took, newest
// line first. The line this mailbox writes:
//
//   R:yymmdd/hhmmz @:<boxaddress> [<boxheader>] TRNM1.06b58[ LT:ddd]   entered here
//   R:yymmdd/hhmmz @:<boxaddress> $:<bid>                              received
//
// The time is UTC. Other mailboxes write the address after "@:", "@" or "&".
#pragma once

#include <cstdint>

namespace tarn {

// This mailbox's routing line for the current task's message: with
// entered_here set, the box header (parameter `boxheader`, which is cut in
// place so that the line stays within 73 characters) and the requested
// lifetime; otherwise the bulletin ID. Static buffer, no line end.
const char* rline(int entered_here);
// The mailbox address of a routing line (at most 39 characters), or null for
// a line that does not begin "R:" or names no address. Static buffer.
const char* rline_addr(const char* line);
// The UTC time of a routing line, or 0 when its date and time are not
// readable.
int32_t rline_time(const char* line);

}  // namespace tarn
