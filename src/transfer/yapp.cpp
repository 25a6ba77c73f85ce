#include "transfer/yapp.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "store/fileutil.h"

namespace tarn {

namespace {

constexpr const char* STATE_NAMES[] = {"R", "RH", "RD", "S", "SH", "SD", "SE", "ST", "END"};
constexpr int BODYMAX = 255;

unsigned long elapsed(int32_t start) {
    int32_t s = utcnow() - start;
    return s < 1 ? 1 : (unsigned long)s;
}

void send_control(uint8_t a, uint8_t b) {
    putraw(a);
    putraw(b);
    flushout();
}

// A packet with a text body (NR, CN): at most 255 bytes of it.
void send_text_packet(uint8_t kind, const char* text, size_t len) {
    if (len > size_t(BODYMAX)) len = BODYMAX;
    putraw(kind);
    putraw(int(len));
    for (size_t i = 0; i < len; i++) putraw(static_cast<unsigned char>(text[i]));
    flushout();
}

}  // namespace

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
    tarn::snprintf(text, sizeof text - 1, "\nUnexpected YAPP-sequence 0x%02x 0x%02x in ystate %s.\n", p.b0, p.b1,
                   STATE_NAMES[ystate_]);
    send_cancel(text);
}

// A CN from the station: acknowledged, and its reason shown.
void yapp::aborted(const char* side, const packet_t& p) {
    char reason[BODYMAX + 1] = "";
    bool whole = read_body(p.b1, reason);
    if (!whole) return;
    send_control(YAPP_ACK, 5);
    putf("\n*** YAPP %s aborted: ", side);
    for (const char* r = reason; *r; r++) putv(*r);
    putv('\n');
}

// ---- receiving ------------------------------------------------------------

// HD in state RH: the file is opened (resumed when a part or the file exists)
// and the station is told how to go on.
yapp::ystate_t yapp::on_header(const packet_t& p, SharedFile& f, char* partial) {
    char body[BODYMAX + 1] = {};
    if (!read_body(p.b1, body)) return YS_END;
    // name 0 size 0 [time 0]: the name is not used, the file is path.
    size_t len = p.b1;
    size_t sizeat = strnlen(body, len) + 1;                        // the size field
    size_t timeat = sizeat < len ? sizeat + strnlen(body + sizeat, len - sizeat) + 1 : len;
    extended_ = 0;
    rxstamp_ = 0;
    if (timeat < len) {
        char stamp[YAPP_TIMEMAX + 1] = {};
        std::memcpy(stamp, body + timeat, strnlen(body + timeat, std::min<size_t>(YAPP_TIMEMAX, len - timeat)));
        if (stamp[0]) {
            rxstamp_ = uint32_t(std::strtoul(stamp, nullptr, 16));
            extended_ = 1;
        }
    }
    tarn::snprintf(partial, XFER_PATHMAX + 8, "%s%s", st_->path, YAPP_PARTIAL);
    // A file that exists already is continued in a copy, so that it stays
    // whole under its name until the new one is complete.
    if (!regfiletime(partial) && regfiletime(st_->path) && filecopy(st_->path, partial) != 0) xunlink(partial);
    if (regfiletime(partial)) {
        f = SharedFile(partial, "lab");
        if (f) {
            received_ = filesize(partial);
            char nr[40];
            int n = tarn::snprintf(nr, sizeof nr - 1, "R%c%ld%c", 0, received_, 0);
            if (extended_) n += tarn::snprintf(nr + n, sizeof nr - 1 - size_t(n), "C%c", 0);
            send_text_packet(YAPP_NAK, nr, size_t(n));
        }
    } else {
        f = SharedFile(partial, "lwb");
        received_ = 0;
        if (f) send_control(YAPP_ACK, extended_ ? 6 : 2);
    }
    if (!f) {
        send_cancel("Cannot create file");
        putf("\n*** YAPP reception aborted: cannot create %s\n", st_->path);
        return YS_END;
    }
    return YS_RD;
}

// DT in state RD: the block is written unless its checksum is wrong; then
// the station is cancelled and the transfer ends (the good part stays for a
// resumption).
yapp::ystate_t yapp::on_data(const packet_t& p, FILE* f) {
    int n = p.b1 ? p.b1 : YAPP_BLOCK;
    uint8_t block[YAPP_BLOCK];
    uint8_t sum = 0;
    for (int i = 0; i < n; i++) {
        int c = getv_or_end();
        if (c < 0) return YS_END;
        block[i] = uint8_t(c);
        sum = uint8_t(sum + block[i]);
    }
    if (extended_) {
        int c = getv_or_end();
        if (c < 0) return YS_END;
        if (uint8_t(c) != sum) {
            send_cancel("Checksum error");
            // Whatever the station still sends up to its CA is dropped.
            for (int prev = -1, c2; (c2 = getv_or_end()) >= 0; prev = c2)
                if (prev == YAPP_ACK && c2 == 5) break;
            putf("\n*** YAPP reception aborted: Checksum error\n");
            return YS_END;
        }
    }
    if (std::fwrite(block, 1, size_t(n), f) != size_t(n)) {
        send_cancel("Write error");
        putf("\n*** YAPP reception aborted: cannot write %s\n", st_->path);
        return YS_END;
    }
    received_ += n;
    waitfor(WF_YIELD);
    return YS_RD;
}

// EF: the complete file takes the place of the old one.
bool yapp::finish_file(SharedFile& f, const char* partial, uint32_t stamp) {
    bool written = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    f.close();
    if (!written) {
        send_cancel("Write error");
        putf("\n*** YAPP reception aborted: cannot write %s\n", st_->path);
        return false;
    }
    send_control(YAPP_ACK, 3);
    if (regfiletime(st_->path)) xunlink(st_->path);
    if (regfiletime(st_->path) || xrename(partial, st_->path) != 0) {
        putf("\n*** YAPP: %s could not be replaced, the file is %s\n", st_->path, partial);
        return false;
    }
    if (extended_)
        if (int32_t t = undostime(stamp)) setfiletime(st_->path, t);
    return true;
}

int yapp::do_receive() {
    lastfunc("yapp_receive");
    int32_t start = utcnow();
    if (st_->exists) putf("File exists, data will be appended without check.\n");
    putf("Now waiting for YAPP-file %s\n", st_->path);
    flushout();
    SharedFile f;
    char partial[XFER_PATHMAX + 8] = "";
    int stored = 0;
    long bytes = 0;
    ystate_ = YS_R;
    while (ystate_ != YS_END) {
        packet_t p = read_packet();
        if (p.kind == YP_GONE) break;
        switch (ystate_) {
        case YS_R:
            if (p.kind == YP_SI) {
                send_control(YAPP_ACK, 1);
                ystate_ = YS_RH;
            } else if (p.kind == YP_NR) {
                putf("\n*** YAPP reception aborted (NR received)\n");
                ystate_ = YS_END;
            } else {
                unexpected(p);
                ystate_ = YS_END;
            }
            break;
        case YS_RH:
            if (p.kind == YP_HD) {
                ystate_ = on_header(p, f, partial);
            } else if (p.kind == YP_ET) {
                send_control(YAPP_ACK, 4);
                putf("\nYAPP-RX OK (%lu bit/s)\n", 8 * ((unsigned long)bytes / elapsed(start)));
                ystate_ = YS_END;
            } else {
                unexpected(p);
                ystate_ = YS_END;
            }
            break;
        case YS_RD:
            if (p.kind == YP_DT) {
                ystate_ = on_data(p, f.get());
            } else if (p.kind == YP_EF) {
                bytes = received_;
                if (finish_file(f, partial, rxstamp_)) {
                    stored++;
                    ystate_ = YS_RH;
                } else {
                    ystate_ = YS_END;
                }
            } else if (p.kind == YP_CN) {
                f.close();
                aborted("reception", p);
                ystate_ = YS_END;
            } else {
                f.close();
                unexpected(p);
                ystate_ = YS_END;
            }
            break;
        default: ystate_ = YS_END; break;
        }
    }
    // An open part stays under its scratch name for a later resumption.
    return stored ? 1 : 0;
}

// ---- sending --------------------------------------------------------------

void yapp::send_header() {
    char size[YAPP_SIZEMAX + 1];
    tarn::snprintf(size, sizeof size - 1, "%lu", (unsigned long)st_->size);
    size_t namelen = std::strlen(st_->shortname), sizelen = std::strlen(size);
    putraw(YAPP_SOH);
    putraw(int(namelen + sizelen + 11));
    for (size_t i = 0; i <= namelen; i++) putraw(static_cast<unsigned char>(st_->shortname[i]));
    for (size_t i = 0; i <= sizelen; i++) putraw(static_cast<unsigned char>(size[i]));
    char stamp[9];
    tarn::snprintf(stamp, sizeof stamp, "%08lX", (unsigned long)st_->stamp);
    for (size_t i = 0; i <= 8; i++) putraw(static_cast<unsigned char>(stamp[i]));
    flushout();
}

void yapp::send_block(const uint8_t* data, int n) {
    putraw(YAPP_STX);
    putraw(n == YAPP_BLOCK ? 0 : n);
    uint8_t sum = 0;
    for (int i = 0; i < n; i++) {
        putraw(data[i]);
        sum = uint8_t(sum + data[i]);
    }
    if (extended_) putraw(sum);
    waitfor(WF_YIELD);
}

// NR in state SH: a resumption request "R" 0 size 0 ["C" 0], or a refusal.
yapp::ystate_t yapp::on_resume(const packet_t& p, long& offset) {
    char body[BODYMAX + 1] = {};
    if (!read_body(p.b1, body)) return YS_END;
    if (p.b1 < 3 || body[0] != 'R' || body[1] != 0) {
        putf("\n*** YAPP transmission aborted (NR received)\n");
        return YS_END;
    }
    const char* number = body + 2;
    errno = 0;
    long at = std::strtol(number, nullptr, 10);
    if (errno || at < 0) at = 0;
    offset = at < long(st_->size) ? at : long(st_->size);
    const char* after = number + strnlen(number, size_t(p.b1 - 2)) + 1;
    if (after + 1 < body + p.b1 && after[0] == 'C' && after[1] == 0) extended_ = 1;
    return YS_SD;
}

// The data packets back to back; a packet from the station in between ends
// the transfer.
yapp::ystate_t yapp::send_data(long offset) {
    SharedFile f = open_source("lrb");
    if (!f) {
        send_cancel("Cannot open file");
        return YS_END;
    }
    std::fseek(f.get(), offset, SEEK_SET);
    uint8_t block[YAPP_BLOCK];
    int n = 0;
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        block[n++] = uint8_t(c);
        if (n == YAPP_BLOCK) {
            send_block(block, n);
            n = 0;
        }
        if (inputwaiting()) {
            packet_t p = read_packet();
            if (p.kind == YP_CN)
                aborted("transmission", p);
            else if (p.kind != YP_GONE)
                putf("\n*** YAPP transmission aborted (without CN)\n");
            return YS_END;
        }
    }
    if (n) send_block(block, n);
    return YS_SE;
}

int yapp::do_send() {
    lastfunc("yapp_send");
    int32_t start = utcnow();
    long offset = 0;
    int done = 0;
    extended_ = 0;
    ystate_ = YS_S;
    while (ystate_ != YS_END) {
        packet_t p;
        switch (ystate_) {
        case YS_S:
            send_control(YAPP_ENQ, 1);
            p = read_packet();
            if (p.kind == YP_RR) ystate_ = YS_SH;
            else if (p.kind == YP_RF) ystate_ = YS_SD;
            else if (p.kind == YP_NR) {
                putf("\n*** YAPP transmission aborted (NR received)\n");
                ystate_ = YS_END;
            } else if (p.kind != YP_GONE) {
                unexpected(p);
                ystate_ = YS_END;
            } else {
                ystate_ = YS_END;
            }
            break;
        case YS_SH:
            send_header();
            p = read_packet();
            if (p.kind == YP_RF) ystate_ = YS_SD;
            else if (p.kind == YP_RT) {
                extended_ = 1;
                ystate_ = YS_SD;
            } else if (p.kind == YP_NR) {
                ystate_ = on_resume(p, offset);
            } else if (p.kind != YP_GONE) {
                unexpected(p);
                ystate_ = YS_END;
            } else {
                ystate_ = YS_END;
            }
            break;
        case YS_SD: ystate_ = send_data(offset); break;
        case YS_SE:
            send_control(YAPP_ETX, 1);
            p = read_packet();
            if (p.kind == YP_AF) ystate_ = YS_ST;
            else {
                if (p.kind != YP_GONE) unexpected(p);
                ystate_ = YS_END;
            }
            break;
        case YS_ST:
            send_control(YAPP_EOT, 1);
            p = read_packet();
            if (p.kind != YP_AT) putf("\nYAPP transmission complete, but no AT received\n\n");
            putf("\nYAPP-TX OK (%lu bit/s)\n", 8 * ((unsigned long)st_->size / elapsed(start)));
            done = 1;
            ystate_ = YS_END;
            break;
        default: ystate_ = YS_END; break;
        }
    }
    return done;
}

}  // namespace tarn
