// Link addresses: turning the 7-byte address into text and call texts
// ("N0CALL-7", "DB0XYZ DB0DIG") into addresses and frame records.
#pragma once

#include <cstddef>

#include "link/driver.h"

namespace tarn {

constexpr int L2_CALLTEXT = 16;   // longest calltext with its zero ("^A" six times, "-15")

// The text of an address: control characters as "^" + character + 0x40,
// blanks and commas skipped, other characters copied, then "-SSID" when the
// SSID is not 0. buffer holds L2_CALLTEXT bytes.
void calltext(const l2addr_t& address, char* buffer);

// The address of one call text "CALL" or "CALL-SSID" (1 to 6 letters or
// digits, SSID 0..15), upper-cased. False for anything else.
bool l2addr_parse(const char* text, size_t length, l2addr_t& address);
// Equal call and SSID.
bool l2addr_equal(const l2addr_t& a, const l2addr_t& b);
// True for an address of blanks only (no call).
bool l2addr_empty(const l2addr_t& a);

// Fills the addresses of a frame record: source from the source text (one
// call), dest and the digipeaters from the destination text (the
// destination call, then the digipeater calls; blanks or commas between
// them, a word "V" or "VIA" is skipped). Other fields are left alone. False
// when a call is malformed, the destination is missing or there are more
// than eight digipeaters; the record is then unchanged.
bool l2fill(l2frame_t& frame, const char* source, const char* destination);

}  // namespace tarn
