// AX.25 frames of a connection, both moduli: building the bytes we send and
// reading the bytes we receive (without flags and FCS, as KISS carries them).
//
//   address   destination, source, up to 8 digipeaters; 7 bytes each (call
//             characters shifted left by one, then 0b CRRSSSSE: C the
//             command/response bit, or H has-been-repeated for a
//             digipeater; RR reserved, set; SSID; E set on the last address)
//   control   modulo 8: one byte       modulo 128: I and S frames two bytes
//             I  nnnPsss0                  sssssss0 nnnnnnnP
//             S  nnnPtt01                  0000tt01 nnnnnnnP
//             U  mmmPmm11 (one byte in both moduli)
//   PID       I and UI frames
//   info      the rest
//
// A command has C set in the destination and clear in the source, a
// response the other way round; both bits equal (the old form) count as a
// command. The frame monitor has its own decoder (link/ax25decode.h), which
// reads every control field as modulo 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/driver.h"

namespace tarn::ax25 {

// Frame kinds of a connection.
enum class Kind : uint8_t { I, RR, RNR, REJ, SREJ, SABM, SABME, DISC, DM, UA, FRMR, UI, XID, TEST, Unknown };

constexpr uint8_t PID_TEXT = 0xF0;   // no layer 3
constexpr uint8_t PID_SEGMENT = 0x08;  // a segment of a longer information field

// The addresses of a frame as it goes out: path in transmit order.
struct Path {
    l2addr_t dest{};
    l2addr_t source{};
    uint8_t ndigi = 0;
    l2addr_t digi[L2_MAXDIGI]{};
};

struct Frame {
    Path path;
    uint8_t repeated = 0;     // digipeaters with the H bit (received: 1 + the last one set)
    Kind kind = Kind::Unknown;
    bool command = true;
    bool pf = false;          // poll (command) or final (response)
    uint8_t nr = 0, ns = 0;
    uint8_t pid = PID_TEXT;
    std::string info;
    uint8_t control0 = 0;     // received: the first control byte (FRMR reports it)
};

// The bytes of a frame; I and S frames with two control bytes when mod128.
std::string encode(const Frame& frame, bool mod128);
// Reads a received frame. False when the bytes are no AX.25 frame (too
// short, no address end within 10 addresses). mod128 chooses the control
// field of I and S frames; U frames read the same in both.
bool decode(const uint8_t* bytes, size_t n, bool mod128, Frame& out);

// The addresses of a reply to a received frame: source and destination
// swapped, digipeaters in reverse order.
Path reply_path(const Frame& received);

// True when a received frame has been repeated by all its digipeaters (or
// has none): only then is it meant for its destination. A copy heard on
// its way, before the last digipeater sent it on, is for nobody.
inline bool arrived(const Frame& f) { return f.repeated >= f.path.ndigi; }

}  // namespace tarn::ax25
