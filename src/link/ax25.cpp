/*
 * Turns one raw AX.25 frame into an l2frame_t in a single pass: the end of the address field is
 * found first, then the addresses, control byte, PID and information are read in order. f is
 * zeroed at the start and may be partly filled when the result is false.
 */
#include "link/ax25.h"

#include <cstring>

namespace tarn {

namespace {

constexpr size_t ADDRLEN = 7;

bool decode_addr(const uint8_t* p, l2addr_t& a) {
    for (int i = 0; i < 6; i++) {
        if (p[i] & 1) return false;  // the extension bit is only in the SSID byte
        char c = char(p[i] >> 1);
        a.call[i] = c;
    }
    a.ssid = uint8_t((p[6] >> 1) & 0x0F);
    return true;
}

struct utype_t {
    uint8_t control;   // without the P/F bit
    uint8_t type;
};

const utype_t utypes[] = {
    {0x2F, FT_SABM}, {0x43, FT_DISC}, {0x0F, FT_DM}, {0x63, FT_UA}, {0x87, FT_FRMR}, {0x03, FT_UI},
};

const uint8_t stypes[] = {FT_RR, FT_RNR, FT_REJ, FT_NONE};  // SREJ has no frame type of its own

}  // namespace

bool ax25_decode(const uint8_t* data, size_t n, l2frame_t& f) {
    memset(&f, 0, sizeof f);
    size_t naddr = 0;
    // Finds the address with the end bit, at most 2 + L2_MAXDIGI in all, before any is decoded.
    // With two addresses naddr ends at 2 and the control byte is at offset 14.
    while (true) {
        if ((naddr + 1) * ADDRLEN > n || naddr >= 2 + L2_MAXDIGI) return false;
        if (data[naddr * ADDRLEN + 6] & 1) break;
        naddr++;
    }
    naddr++;
    if (naddr < 2) return false;
    const uint8_t* a = data;
    if (!decode_addr(a, f.dest) || !decode_addr(a + ADDRLEN, f.source)) return false;
    f.ndigi = uint8_t(naddr - 2);
    for (int i = 0; i < f.ndigi; i++) {
        const uint8_t* d = a + ADDRLEN * size_t(2 + i);
        if (!decode_addr(d, f.digi[i])) return false;
        // The last digipeater with its H bit set wins, counted from 1; 0 means none has repeated
        // the frame.
        if (d[6] & 0x80) f.passed = uint8_t(i + 1);
    }
    f.command = (a[6] & 0x80) ? 1 : 0;
    f.dama = (a[ADDRLEN + 6] & 0x20) ? 0 : 1;
    size_t pos = naddr * ADDRLEN;
    if (pos >= n) return false;
    uint8_t ctl = data[pos++];
    f.poll = (ctl >> 4) & 1;
    if ((ctl & 1) == 0) {
        f.type = FT_I;
        f.nr = uint8_t(ctl >> 5);
        f.ns = uint8_t((ctl >> 1) & 7);
    } else if ((ctl & 3) == 1) {
        f.type = stypes[(ctl >> 2) & 3];
        f.nr = uint8_t(ctl >> 5);
    } else {
        // An unlisted control value is no error: the frame is still accepted, with type FT_NONE
        // and no PID taken off.
        f.type = FT_NONE;
        for (const utype_t& u : utypes)
            if ((ctl & ~0x10) == u.control) f.type = u.type;
    }
    if (f.type == FT_I || f.type == FT_UI) {
        if (pos >= n) return false;
        f.pid = data[pos++];
    }
    if (n - pos > 0xFFFF) return false;
    f.length = uint16_t(n - pos);
    // No copy is made, so data must outlive the use of f; an empty field gives a null pointer.
    f.info = f.length ? data + pos : nullptr;
    return true;
}

}  // namespace tarn
