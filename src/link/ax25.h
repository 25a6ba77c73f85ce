// Our AX.25 frame decoder: a raw frame (addresses, control, PID, info; no
// flags, no FCS) as a soundmodem's monitor delivers it, into a frame record.
//
// Address field: 7 bytes per address (six call characters shifted left by
// one, then the SSID byte: bit 7 C/H, bits 6-5 reserved, bits 4-1 SSID,
// bit 0 set on the last address); destination, source, up to eight
// digipeaters. Control: I frames N(R) bits 7-5, P bit 4, N(S) bits 3-1;
// S frames RR/RNR/REJ by bits 3-2; U frames by the value without P/F.
// The command bit is the destination's C bit (AX.25 2.0); the DAMA flag is
// a cleared bit 5 in the source's SSID byte (set by a DAMA master).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/driver.h"

namespace tarn {

// Decodes n bytes into frame; frame.info points into data. False for a
// frame too short or with a malformed address field.
bool ax25_decode(const uint8_t* data, size_t n, l2frame_t& frame);

}  // namespace tarn
