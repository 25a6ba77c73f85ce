// Lines of the white-pages and routing exchange waiting for partners: the
// routing-protocol lines of fwd/w_<call>.trn, sent in the update message,
// and the command lines of the "M" and "E" system messages in
// fwd/m_<call>.trn, sent by the forward protocols. Layout:
// docs/formats/fwd-queue.md.
//
// A routing-protocol line begins with a two-digit checksum, a blank and its
// kind letter (V, B, M, E, R). It is built with three leading blanks; the
// checksum, "%02X" of the 8-bit sum of every character from the kind letter
// to the end of the line, is then written over the first two:
//
//   "   E %s %s %s %s %s %d \"%s\""  distribution, erasing mailbox, notice
//                                   BID, erased BID, user, hops, reason
//
// Which partners get a line is decided by the forward routing: the line's
// pseudo-address ("$WP" for routing-protocol lines, "$EM" for system
// messages, "THEBOX" for the erase request) stands for the @ address and
// the kind letter for the addressee, so a partner gets them by having the
// pseudo-address among its destinations in fwd.trn.
#pragma once

#include <cstddef>

namespace tarn {

constexpr const char* WP_PSEUDO = "$WP";     // routing-protocol lines
constexpr const char* EM_PSEUDO = "$EM";     // system messages
constexpr int WP_LINEMAX = 250;              // characters of a queued line
constexpr int WP_KIND_AT = 3;                // the kind letter behind checksum and blank
constexpr int WP_REASONMAX = 99;             // characters of an erase reason

// Writes the checksum of a line built with three leading blanks and a kind
// letter over its first two blanks. False (line unchanged) for a line of
// any other shape.
bool wp_checksum(char* line);

// Formats a routing-protocol line (format beginning "   " and the kind
// letter) into buffer and adds its checksum. The length, or -1 when it does
// not fit or has not that shape.
int wp_format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Appends line and a line feed to fwd/<file>_<call>.trn of every partner
// that the routing gives for the pseudo-address with the addressee kind
// (the list cut at its first '.'), except a call that is not a configured
// partner, that equals exclude, or that the line already names followed by
// a blank (any case). The task's mail fields are kept. Yields between
// partners. Returns the number of partners the line was queued for.
int add_emfile(const char* line, const char* exclude, char file, char kind, const char* pseudo);

// Passes an erase on as a routing-protocol E record with hops + 1, for the
// white-pages partners ($WP) except the task's login call.
void wp_eline(const char* distribution, const char* box, const char* noticebid, const char* erasedbid, const char* user,
              int hops, const char* reason);

}  // namespace tarn
