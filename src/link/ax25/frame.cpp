#include "link/ax25/frame.h"

#include <cstring>

namespace tarn::ax25 {

namespace {

constexpr uint8_t SSID_CH = 0x80;     // C bit (destination, source) or H bit (digipeater)
constexpr uint8_t SSID_RR = 0x60;     // reserved bits, sent set
constexpr uint8_t SSID_LAST = 0x01;
constexpr uint8_t CTL_PF = 0x10;      // P/F of a one-byte control field
constexpr int MAXADDRS = 2 + L2_MAXDIGI;

struct ubyte_t {
    Kind kind;
    uint8_t control;   // without P/F
};

const ubyte_t ukinds[] = {
    {Kind::SABM, 0x2F}, {Kind::SABME, 0x6F}, {Kind::DISC, 0x43}, {Kind::DM, 0x0F}, {Kind::UA, 0x63},
    {Kind::FRMR, 0x87}, {Kind::UI, 0x03},    {Kind::XID, 0xAF},  {Kind::TEST, 0xE3},
};

struct sbits_t {
    Kind kind;
    uint8_t bits;      // bits 3..2 of the control field
};

const sbits_t skinds[] = {{Kind::RR, 0x00}, {Kind::RNR, 0x04}, {Kind::REJ, 0x08}, {Kind::SREJ, 0x0C}};

void put_addr(std::string& out, const l2addr_t& a, bool bit7, bool last) {
    for (char c : a.call) out += char(uint8_t(c) << 1);
    uint8_t ssid = uint8_t(SSID_RR | (a.ssid & 0x0F) << 1);
    if (bit7) ssid |= SSID_CH;
    if (last) ssid |= SSID_LAST;
    out += char(ssid);
}

void get_addr(const uint8_t* p, l2addr_t& a) {
    for (int i = 0; i < 6; i++) a.call[i] = char(p[i] >> 1);
    a.ssid = (p[6] >> 1) & 0x0F;
}

bool is_s(Kind k) { return k == Kind::RR || k == Kind::RNR || k == Kind::REJ || k == Kind::SREJ; }

void put_control(std::string& out, const Frame& f, bool mod128) {
    if (f.kind == Kind::I || is_s(f.kind)) {
        uint8_t first = 0;
        if (f.kind == Kind::I) first = uint8_t((f.ns & (mod128 ? 0x7F : 0x07)) << 1);
        else
            for (const sbits_t& s : skinds)
                if (s.kind == f.kind) first = uint8_t(0x01 | s.bits);
        if (mod128) {
            out += char(first);
            out += char(uint8_t((f.nr & 0x7F) << 1 | (f.pf ? 1 : 0)));
        } else {
            out += char(uint8_t(first | (f.nr & 7) << 5 | (f.pf ? CTL_PF : 0)));
        }
        return;
    }
    uint8_t c = 0x03;
    for (const ubyte_t& u : ukinds)
        if (u.kind == f.kind) c = u.control;
    out += char(uint8_t(c | (f.pf ? CTL_PF : 0)));
}

}  // namespace

std::string encode(const Frame& f, bool mod128) {
    std::string out;
    out.reserve(16 + 7 * f.path.ndigi + f.info.size());
    const int ndigi = f.path.ndigi > L2_MAXDIGI ? L2_MAXDIGI : f.path.ndigi;
    put_addr(out, f.path.dest, f.command, false);
    put_addr(out, f.path.source, !f.command, ndigi == 0);
    for (int i = 0; i < ndigi; i++) put_addr(out, f.path.digi[i], i < f.repeated, i + 1 == ndigi);
    put_control(out, f, mod128);
    if (f.kind == Kind::I || f.kind == Kind::UI) out += char(f.pid);
    out += f.info;
    return out;
}

bool decode(const uint8_t* bytes, size_t n, bool mod128, Frame& f) {
    size_t pos = 0;
    int count = 0;
    uint8_t ssid[MAXADDRS];
    for (;;) {
        if (count == MAXADDRS || n - pos < 7) return false;
        const uint8_t* p = bytes + pos;
        get_addr(p, count == 0 ? f.path.dest : count == 1 ? f.path.source : f.path.digi[count - 2]);
        ssid[count++] = p[6];
        pos += 7;
        if (p[6] & SSID_LAST) break;
    }
    if (count < 2 || pos >= n) return false;
    f.path.ndigi = uint8_t(count - 2);
    f.repeated = 0;
    for (int i = 0; i < f.path.ndigi; i++)
        if (ssid[2 + i] & SSID_CH) f.repeated = uint8_t(i + 1);
    f.command = (ssid[0] & SSID_CH) || !(ssid[1] & SSID_CH);

    const uint8_t c = bytes[pos++];
    f.control0 = c;
    f.nr = f.ns = 0;
    f.pid = 0;
    f.info.clear();
    const bool iframe = (c & 0x01) == 0, sframe = (c & 0x03) == 0x01;
    if (iframe || sframe) {
        if (mod128) {
            if (pos >= n) return false;
            const uint8_t c2 = bytes[pos++];
            f.nr = c2 >> 1;
            f.pf = c2 & 1;
            f.ns = iframe ? c >> 1 : 0;
        } else {
            f.nr = (c >> 5) & 7;
            f.pf = c & CTL_PF;
            f.ns = iframe ? (c >> 1) & 7 : 0;
        }
        f.kind = Kind::I;
        if (sframe)
            for (const sbits_t& s : skinds)
                if ((c & 0x0C) == s.bits) f.kind = s.kind;
    } else {
        f.pf = c & CTL_PF;
        f.kind = Kind::Unknown;
        for (const ubyte_t& u : ukinds)
            if ((c & ~CTL_PF) == u.control) f.kind = u.kind;
    }
    if (f.kind == Kind::I || f.kind == Kind::UI) {
        if (pos >= n) return false;
        f.pid = bytes[pos++];
    }
    f.info.assign(reinterpret_cast<const char*>(bytes + pos), n - pos);
    return true;
}

Path reply_path(const Frame& r) {
    Path p;
    p.dest = r.path.source;
    p.source = r.path.dest;
    p.ndigi = r.path.ndigi;
    for (int i = 0; i < p.ndigi; i++) p.digi[i] = r.path.digi[p.ndigi - 1 - i];
    return p;
}

}  // namespace tarn::ax25
