// Decoder of raw AX.25 frames for the frame monitor.
//
// A frame as it comes off the air (without flags and FCS) is
//
//   address field   2 to 10 addresses of 7 bytes: destination, source, then
//                   up to 8 digipeaters in path order. Bytes 0..5 are the
//                   call characters shifted left by one; byte 6 is the SSID
//                   byte: bit 7 the C bit (destination, source) or the
//                   has-been-repeated H bit (digipeater), bits 6..5 reserved
//                   (bit 5 of the source cleared marks a DAMA master), bits
//                   4..1 the SSID, bit 0 set on the last address.
//   control field   one byte (modulo-8 sequence numbers):
//                   I  nnnPsss0   N(R) nnn, P/F, N(S) sss
//                   S  nnnPtt01   tt: 00 RR, 01 RNR, 10 REJ, 11 SREJ
//                   U  mmmPmm11   SABM 2F, SABME 6F, DISC 43, DM 0F, UA 63,
//                                 FRMR 87, UI 03, XID AF, TEST E3 (P/F = 0x10)
//   PID             one byte, I and UI frames only
//   information     the rest
//
// Command or response follows from the C bits of destination and source
// (1/0 command, 0/1 response); the older form with both bits equal counts
// as a command. A monitor does not know the modulus of a connection, so
// the control field is always read as modulo 8.
//
// The decoder never reads outside the given bytes; a frame that is too short
// for its address field, control field or PID, or whose address field does
// not end within 10 addresses, is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr int AX25_ADDRLEN = 7;
constexpr int AX25_MAXDIGIS = 8;
constexpr int AX25_CALLTEXT = 16;  // buffer for ax25_calltext: "^X" x 6, "-15", zero

// A link address: six call characters, left-aligned and padded with blanks,
// and the SSID (0..15).
struct ax25addr_t {
    char call[6];
    uint8_t ssid;
};

// Frame types. 1..10 are the types every link driver reports; the others
// are the additions of AX.25 2.2.
enum : uint8_t {
    AXF_UNKNOWN = 0, AXF_I = 1, AXF_RR = 2, AXF_RNR = 3, AXF_REJ = 4, AXF_SABM = 5,
    AXF_DISC = 6, AXF_DM = 7, AXF_UA = 8, AXF_FRMR = 9, AXF_UI = 10,
    AXF_SREJ = 11, AXF_SABME = 12, AXF_XID = 13, AXF_TEST = 14,
};

// One decoded frame. info points into the bytes given to ax25_decode.
struct ax25frame_t {
    ax25addr_t dest;
    ax25addr_t src;
    ax25addr_t digis[AX25_MAXDIGIS];
    uint8_t ndigis;      // digipeaters in the path
    uint8_t passed;      // digipeaters the frame has passed (1 + last with H bit)
    uint8_t control;     // the control byte as received
    uint8_t type;        // AXF_*
    bool command;        // command (true) or response
    bool pf;             // poll (command) or final (response) bit
    uint8_t nr;          // N(R) of I and S frames
    uint8_t ns;          // N(S) of I frames
    bool haspid;         // I and UI frames
    uint8_t pid;
    bool dama;           // sent by a DAMA master
    const uint8_t* info;
    size_t infolen;
};

// Results of ax25_decode.
enum : int {
    AX25_OK = 0,
    AX25_TRUNCATED = 1,  // ends inside the address field, or before control or PID
    AX25_BADADDR = 2,    // one address only, or no end mark within 10 addresses
};

// Decodes len bytes into out. Returns AX25_OK, or the reason the frame was
// refused (out is then unspecified). Reads only frame[0 .. len-1].
int ax25_decode(const uint8_t* frame, size_t len, ax25frame_t& out);

// The text of an address: each call character in turn, a control character
// as "^" and the character + 0x40, blanks and commas left out; then "-" and
// the SSID when it is not 0. buffer holds AX25_CALLTEXT bytes.
void ax25_calltext(const ax25addr_t& addr, char* buffer);

}  // namespace tarn
