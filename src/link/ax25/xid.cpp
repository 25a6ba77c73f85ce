#include "link/ax25/xid.h"

#include <cstdint>

namespace tarn::ax25 {

namespace {

constexpr uint8_t XID_FI = 0x82, XID_GI = 0x80;
constexpr uint8_t PI_CLASSES = 2, PI_OPTIONAL = 3, PI_N1 = 6, PI_WINDOW = 8, PI_T1 = 9, PI_N2 = 10;
constexpr uint8_t OPT_SREJ0 = 0x04, OPT_MULTI_SREJ2 = 0x20;   // bit 2 in the first byte, bit 21 in the third

void put(std::string& out, uint8_t pi, unsigned value, int length) {
    out += char(pi);
    out += char(length);
    for (int i = length - 1; i >= 0; i--) out += char(uint8_t(value >> (8 * i)));
}

}  // namespace

Xid xid_parse(const std::string& info) {
    Xid x;
    const auto* p = reinterpret_cast<const uint8_t*>(info.data());
    const size_t n = info.size();
    if (n < 4 || p[0] != XID_FI || p[1] != XID_GI) return x;
    size_t end = 4 + (size_t(p[2]) << 8 | p[3]);
    if (end > n) end = n;
    for (size_t i = 4; i + 2 <= end;) {
        const uint8_t pi = p[i], pl = p[i + 1];
        if (i + 2 + pl > end) break;
        unsigned v = 0;
        for (int k = 0; k < pl && k < 4; k++) v = v << 8 | p[i + 2 + k];
        if (pi == PI_OPTIONAL && pl >= 1) {
            const uint8_t* bits = p + i + 2;   // bit n in byte n/8, as sent
            x.srej = (bits[0] & OPT_SREJ0) || (pl >= 3 && (bits[2] & OPT_MULTI_SREJ2));
        }
        if (pi == PI_N1 && pl >= 1) x.n1_bytes = int(v / 8);
        if (pi == PI_WINDOW && pl >= 1) x.window = int(v);
        i += 2 + size_t(pl);
    }
    return x;
}

std::string xid_build(bool mod128, bool srej, bool fullduplex, int n1_bytes, int window, int t1_ms, int n2) {
    std::string params;
    put(params, PI_CLASSES, fullduplex ? 0x4100 : 0x2100, 2);
    // REJ (and SREJ), 7-bit addresses; the modulus; TEST, 16-bit FCS;
    // synchronous transmit.
    const unsigned optional = 0x820000u | (srej ? unsigned(OPT_SREJ0) << 16 : 0u) | (mod128 ? 0x0800u : 0x0400u) |
                              0xA000u | 0x02u;
    put(params, PI_OPTIONAL, optional, 3);
    put(params, PI_N1, unsigned(n1_bytes * 8) & 0xFFFF, 2);
    put(params, PI_WINDOW, unsigned(window) & 0x7F, 1);
    put(params, PI_T1, unsigned(t1_ms) & 0xFFFF, 2);
    put(params, PI_N2, unsigned(n2) & 0xFF, 1);
    std::string out;
    out += char(XID_FI);
    out += char(XID_GI);
    out += char(uint8_t(params.size() >> 8));
    out += char(uint8_t(params.size()));
    return out + params;
}

}  // namespace tarn::ax25
