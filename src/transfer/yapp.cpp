#include "transfer/yapp.h"

// What both sides of YAPP share: the packets and their classification, the
// cancel texts.
#include <cstring>

#include "connection/userio.h"
#include "kernel/startup.h"

namespace tarn {

namespace {

// Indexed by ystate_t, so the order must follow that enum: YS_SH is 4 and gives "SH".
constexpr const char* STATE_NAMES[] = {"R", "RH", "RD", "S", "SH", "SD", "SE", "ST", "END"};

}  // namespace

void yapp::send_control(uint8_t a, uint8_t b) {
    putraw(a);
    putraw(b);
    flushout();
}

void yapp::send_text_packet(uint8_t kind, const char* text, size_t len) {
    // The length travels in one byte, so a longer text is cut: of 300 characters the first 255 go
    // out.
    if (len > size_t(YAPP_BODYMAX)) len = YAPP_BODYMAX;
    putraw(kind);
    putraw(int(len));
    for (size_t i = 0; i < len; i++) putraw(static_cast<unsigned char>(text[i]));
    flushout();
}

ypacket_t yapp_classify(int first, int second) {
    switch (first) {
    case YAPP_ACK:
        switch (second) {
        case 1: return YP_RR;
        case 2: return YP_RF;
        case 6: return YP_RT;
        case 3: return YP_AF;
        case 4: return YP_AT;
        case 5: return YP_CA;
        default: return YP_UNKNOWN;
        }
    case YAPP_ENQ: return second == 1 ? YP_SI : YP_UNKNOWN;
    case YAPP_SOH: return YP_HD;
    case YAPP_STX: return YP_DT;
    case YAPP_ETX: return second == 1 ? YP_EF : YP_UNKNOWN;
    case YAPP_EOT: return second == 1 ? YP_ET : YP_UNKNOWN;
    case YAPP_NAK: return YP_NR;
    case YAPP_CAN: return YP_CN;
    default: return YP_UNKNOWN;
    }
}

yapp::packet_t yapp::read_packet() {
    packet_t p;
    int a = getv_or_end();
    int b = a < 0 ? -1 : getv_or_end();
    if (b < 0) return p;   // YP_GONE: the station has left
    p.b0 = uint8_t(a);
    p.b1 = uint8_t(b);
    p.kind = yapp_classify(a, b);
    lastpacket_ = p.kind;
    return p;
}

// buf must hold n + 1 bytes, as the NUL goes behind the body.
bool yapp::read_body(int n, char* buf) {
    for (int i = 0; i < n; i++) {
        int c = getv_or_end();
        if (c < 0) return false;
        buf[i] = char(c);
    }
    buf[n] = 0;
    return true;
}

void yapp::send_cancel(const char* reason) { send_text_packet(YAPP_CAN, reason, std::strlen(reason)); }

void yapp::unexpected(const packet_t& p) {
    char text[80];
    tarn::fmt_text(text, sizeof text, "\nUnexpected YAPP-sequence 0x%02x 0x%02x in ystate %s.\n", p.b0, p.b1,
                   STATE_NAMES[ystate_]);
    send_cancel(text);
}

// A CN from the station: acknowledged, and its reason shown.
void yapp::aborted(const char* side, const packet_t& p) {
    char reason[YAPP_BODYMAX + 1] = "";
    bool whole = read_body(p.b1, reason);
    if (!whole) return;
    send_control(YAPP_ACK, 5);
    putf("\n*** YAPP %s aborted: ", side);
    for (const char* r = reason; *r; r++) putv(*r);
    putv('\n');
}

}  // namespace tarn
