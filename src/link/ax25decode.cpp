// AX.25 frame decoder: the address field first, then the control field by
// its frame class, then PID and information. Every read is checked against
// the length, so truncated and random bytes give a refusal, never a read
// past the buffer.
#include "link/ax25decode.h"

#include "kernel/startup.h"

namespace tarn {

namespace {

constexpr int MAXADDRS = 2 + AX25_MAXDIGIS;
constexpr uint8_t SSID_CH = 0x80;      // C bit or H bit
constexpr uint8_t SSID_DAMA = 0x20;    // reserved bit, cleared by a DAMA master
constexpr uint8_t SSID_LAST = 0x01;    // end of the address field
constexpr uint8_t CTL_PF = 0x10;

struct utype_t {
    uint8_t modifier;  // control byte without the P/F bit
    uint8_t type;
};

const utype_t utypes[] = {
    {0x2F, AXF_SABM}, {0x6F, AXF_SABME}, {0x43, AXF_DISC}, {0x0F, AXF_DM}, {0x63, AXF_UA},
    {0x87, AXF_FRMR}, {0x03, AXF_UI},    {0xAF, AXF_XID},  {0xE3, AXF_TEST},
};

const uint8_t stypes[4] = {AXF_RR, AXF_RNR, AXF_REJ, AXF_SREJ};

void readaddr(const uint8_t* p, ax25addr_t& a) {
    for (int i = 0; i < 6; i++) a.call[i] = char(p[i] >> 1);
    a.ssid = (p[6] >> 1) & 0x0F;
}

// Decodes the control byte c into type, P/F and sequence numbers.
void readcontrol(uint8_t c, ax25frame_t& f) {
    f.control = c;
    f.pf = (c & CTL_PF) != 0;
    f.nr = f.ns = 0;
    if ((c & 0x01) == 0) {
        f.type = AXF_I;
        f.ns = (c >> 1) & 7;
        f.nr = (c >> 5) & 7;
    } else if ((c & 0x03) == 0x01) {
        f.type = stypes[(c >> 2) & 3];
        f.nr = (c >> 5) & 7;
    } else {
        f.type = AXF_UNKNOWN;
        for (const utype_t& u : utypes)
            if ((c & ~CTL_PF) == u.modifier) f.type = u.type;
    }
}

}  // namespace

int ax25_decode(const uint8_t* frame, size_t len, ax25frame_t& f) {
    size_t pos = 0;
    int count = 0;
    uint8_t ssidbytes[MAXADDRS];
    for (;;) {
        if (count == MAXADDRS) return AX25_BADADDR;
        if (len - pos < size_t(AX25_ADDRLEN)) return AX25_TRUNCATED;
        const uint8_t* p = frame + pos;
        ax25addr_t& a = count == 0 ? f.dest : count == 1 ? f.src : f.digis[count - 2];
        readaddr(p, a);
        ssidbytes[count++] = p[6];
        pos += AX25_ADDRLEN;
        if (p[6] & SSID_LAST) break;
    }
    if (count < 2) return AX25_BADADDR;

    f.ndigis = uint8_t(count - 2);
    f.passed = 0;
    for (int i = 0; i < f.ndigis; i++)
        if (ssidbytes[2 + i] & SSID_CH) f.passed = uint8_t(i + 1);
    bool destc = ssidbytes[0] & SSID_CH, srcc = ssidbytes[1] & SSID_CH;
    f.command = destc || !srcc;  // 1/0 command, 0/1 response, equal bits: older form, command
    f.dama = (ssidbytes[1] & SSID_DAMA) == 0;

    if (pos >= len) return AX25_TRUNCATED;
    readcontrol(frame[pos++], f);
    f.haspid = f.type == AXF_I || f.type == AXF_UI;
    f.pid = 0;
    if (f.haspid) {
        if (pos >= len) return AX25_TRUNCATED;
        f.pid = frame[pos++];
    }
    f.info = frame + pos;
    f.infolen = len - pos;
    return AX25_OK;
}

void ax25_calltext(const ax25addr_t& addr, char* buffer) {
    char* out = buffer;
    for (char ch : addr.call) {
        unsigned char c = (unsigned char)ch;
        if (c < 0x20) {
            *out++ = '^';
            *out++ = char(c + 0x40);
        } else if (c != ' ' && c != ',') {
            *out++ = char(c);
        }
    }
    if (addr.ssid) tarn::fmt_text(out, 4, "-%d", addr.ssid & 0x0F);
    else *out = 0;
}

}  // namespace tarn
