// The sending side of YAPP: states S (SI sent), SH (header sent), SD (data
// back to back), SE (EF sent) and ST (ET sent).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "transfer/yapp.h"

namespace tarn {

void yapp::send_header() {
    char size[YAPP_SIZEMAX + 1];
    tarn::fmt_text(size, sizeof size, "%lu", (unsigned long)st_->size);
    size_t namelen = std::strlen(st_->shortname), sizelen = std::strlen(size);
    putraw(YAPP_SOH);
    putraw(int(namelen + sizelen + 11));
    for (size_t i = 0; i <= namelen; i++) putraw(static_cast<unsigned char>(st_->shortname[i]));
    for (size_t i = 0; i <= sizelen; i++) putraw(static_cast<unsigned char>(size[i]));
    char stamp[9];
    tarn::fmt_text(stamp, sizeof stamp, "%08lX", (unsigned long)st_->stamp);
    for (size_t i = 0; i <= 8; i++) putraw(static_cast<unsigned char>(stamp[i]));
    flushout();
}

// Nothing is flushed here; the EF that do_send sends after the last block flushes what is still
// buffered. The sum wraps at 8 bits: data bytes 200 and 100 give 44.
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
    char body[YAPP_BODYMAX + 1] = {};
    if (!read_body(p.b1, body)) return YS_END;
    // A request needs at least the "R", its NUL and one byte of the size field; anything shorter
    // or different counts as a refusal.
    if (p.b1 < 3 || body[0] != 'R' || body[1] != 0) {
        putf("\n*** YAPP transmission aborted (NR received)\n");
        return YS_END;
    }
    const char* number = body + 2;
    errno = 0;
    long at = std::strtol(number, nullptr, 10);
    // An unusable size restarts the file at 0. One beyond the end is cut to the file's size, so
    // send_data finds no data and goes straight on to EF.
    if (errno || at < 0) at = 0;
    offset = at < long(st_->size) ? at : long(st_->size);
    // Steps over the size digits and their NUL to a possible "C". With "R" 0 "512" 0 "C" 0, b1 is
    // 8 and after is body + 6, so both bytes lie inside the body. Without the "C", b1 is 6, the
    // test fails and the blocks go out without checksums.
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
        // Checked after each byte read, not just between blocks, so a cancel is noticed early. The
        // station has nothing to say during the data, hence even a packet other than CN ends the
        // sending.
        if (inputwaiting()) {
            packet_t p = read_packet();
            if (p.kind == YP_CN)
                aborted("transmission", p);
            else if (p.kind != YP_GONE)
                putf("\n*** YAPP transmission aborted (without CN)\n");
            return YS_END;
        }
    }
    // The short last block. When the data is a multiple of 256 bytes there is none, and an empty
    // packet must not be sent, since its length 0 would mean 256.
    if (n) send_block(block, n);
    return YS_SE;
}

int yapp::do_send() {
    lastfunc("yapp_send");
    int32_t start = utcnow();
    long offset = 0;
    int done = 0;
    // The extension stays off until the station asks for it, by RT or by the "C" of a resumption.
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
            // A missing AT is only reported: the station has already confirmed the file with AF,
            // so the transfer still counts as done.
            if (p.kind != YP_AT) putf("\nYAPP transmission complete, but no AT received\n\n");
            putf("\nYAPP-TX OK (%lu bit/s)\n", 8 * ((unsigned long)st_->size / xfer_elapsed(start)));
            done = 1;
            ystate_ = YS_END;
            break;
        default: ystate_ = YS_END; break;
        }
    }
    return done;
}

}  // namespace tarn
