// XID: the parameter negotiation of AX.25 2.2. A 2.2 station sends an XID
// command right after the link is up; we answer with what we do.
//
// Information field: format indicator 0x82, group identifier 0x80, group
// length (2 bytes, big-endian), then parameters of PI (1 byte), PL (1
// byte) and PL bytes of value (big-endian numbers):
//
//   PI 2   classes of procedures   2 bytes: 0x21 0x00 balanced, half duplex
//                                           (0x41 0x00 full duplex)
//   PI 3   HDLC optional functions 3 bytes, bit n of byte n/8: 1 REJ, 2 SREJ,
//                                  7 7-bit addresses, 10 modulo 8,
//                                  11 modulo 128, 13 TEST, 15 16-bit FCS,
//                                  17 synchronous transmit, 21 multi-SREJ
//   PI 6   I field length received, in bits (2 bytes)
//   PI 8   window size received (1 byte)
//   PI 9   acknowledge timer T1, ms (2 bytes)
//   PI 10  retries N2 (1 byte)
//
// A station that offers SREJ (bit 2, or multi-SREJ, bit 21) gets SREJ from
// us: our answer, and our own XID on a link we set up, offer it along with
// REJ. The peer's receive limits bound what we send.
#pragma once

#include <string>

namespace tarn::ax25 {

struct Xid {
    int n1_bytes = -1;      // I field length the station takes, -1 not given
    int window = -1;        // frames the station takes, -1 not given
    bool srej = false;      // the station takes SREJ
};

// Reads the parameters of an XID information field; unknown ones are skipped.
Xid xid_parse(const std::string& info);
// Our parameters: modulo of the link, SREJ besides REJ, what we take (n1
// bytes, window), T1 and N2.
std::string xid_build(bool mod128, bool srej, bool fullduplex, int n1_bytes, int window, int t1_ms, int n2);

}  // namespace tarn::ax25
