// Compact encodings of the message index.
//
// Base-128 numbers: a value is written in n characters, most significant
// first, each character being the 7-bit digit plus 0x21, so every character
// lies between 0x21 and 0xA0 and never contains a blank or a control byte.
// The index record keeps the line count in 2 and the packed size in 3 such
// characters; the header line of a message file keeps the same fields.
//
// Packed sizes fit a byte count into 21 bits: counts up to 2^20 are kept as
// they are, larger ones as KiB plus 2^20.
//
// strcrc is the 16-bit string hash of the hashed databases.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int BASE128_MAXLEN = 9;
constexpr uint32_t PACKSIZE_KIB = 1048576;   // 2^20: packed values above are KiB

constexpr uint32_t LINES_FIELD_MAX = 16383;  // two base-128 characters

// value as n base-128 characters (n at most 9; a larger n is a level-3 trace
// and taken as 9). A value that does not fit is a level-2 trace and is
// written as the largest value of n characters (0 for a negative one), so
// that a count saturates instead of wrapping. Static buffer, overwritten by
// the next call.
const char* dezasc(int32_t value, int n);
// The line count as the two-character field of line 1 and the index record
// keep it: saturated at LINES_FIELD_MAX (the count itself is 32-bit).
inline const char* lines_field(uint32_t lines) {
    return dezasc(int32_t(lines < LINES_FIELD_MAX ? lines : LINES_FIELD_MAX), 2);
}
// The value of at most n base-128 characters of s (up to its end). A
// character of 0x20 or below is a level-2 trace and gives 0.
uint32_t ascdez(const char* s, int n);
// Byte count to the 21-bit packed form and back.
uint32_t packsize(uint32_t bytes);
uint32_t unpacksize(uint32_t packed);
// 16-bit hash of s (polynomial 0xA097, bits from the highest).
uint16_t strcrc(const char* s);

}  // namespace tarn
