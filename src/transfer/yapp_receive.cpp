// The receiving side of YAPP: states R (waiting for SI), RH (waiting for a
// header or the end of the transfer) and RD (data of one file).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"
#include "transfer/yapp.h"

namespace tarn {

// HD in state RH: the file is opened (resumed when a part or the file exists)
// and the station is told how to go on.
yapp::ystate_t yapp::on_header(const packet_t& p, SharedFile& f, const char* partial) {
    char body[YAPP_BODYMAX + 1] = {};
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
    // A file that exists already is continued in a copy, so that it stays
    // whole under its name until the new one is complete.
    if (!regfiletime(partial) && regfiletime(st_->path) && filecopy(st_->path, partial) != 0) xunlink(partial);
    if (regfiletime(partial)) {
        f = SharedFile(partial, "lab");
        if (f) {
            received_ = filesize(partial);
            char nr[40];
            int n = tarn::fmt_text(nr, sizeof nr, "R%c%ld%c", 0, received_, 0);
            if (extended_) n += tarn::fmt_text(nr + n, sizeof nr - size_t(n), "C%c", 0);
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
    char partial[XFER_PATHMAX + 8];
    tarn::fmt_text(partial, sizeof partial, "%s%s", st_->path, YAPP_PARTIAL);
    // A part of an earlier reception is continued as the file would be.
    if (st_->exists || regfiletime(partial)) putf("File exists, data will be appended without check.\n");
    putf("Now waiting for YAPP-file %s\n", st_->path);
    flushout();
    SharedFile f;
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
                putf("\nYAPP-RX OK (%lu bit/s)\n", 8 * ((unsigned long)bytes / xfer_elapsed(start)));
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

}  // namespace tarn
