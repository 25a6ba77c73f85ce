#include "transfer/autobin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"
#include "util/crc.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int HEADER_WAITLINES = 100;   // empty lines tolerated before the header

// The first non-empty line of the station, or an empty one when it left.
void first_line(char* line) {
    for (int i = 0; i < HEADER_WAITLINES; i++) {
        if (!getline(line, AUTOBIN_LINEMAX, 1)) break;
        if (line[0]) return;
        taskstate_t* ts = curstate();
        if ((ts && ts->quit) || current_task->inkind == IO_NONE) break;
    }
    // Leaves an empty line, which parse_autobin_header rejects as it lacks the magic.
    line[0] = 0;
}

// Reads length bytes into f, adding them to crc. False when the input ended
// before they were all there.
bool read_bytes(FILE* f, long length, crc16acc& crc) {
    for (long i = 0; i < length; i++) {
        int c = getv_or_end();
        if (c < 0) return false;
        crc.add(uint8_t(c));
        // The result is not checked here; do_receive finds a failed write through ferror.
        std::fputc(c, f);
        if ((i + 1) % AUTOBIN_YIELDBYTES == 0) waitfor(WF_YIELD);
    }
    return true;
}

}  // namespace

autobin_header_t parse_autobin_header(const char* line) {
    autobin_header_t h;
    size_t magic = std::strlen(AUTOBIN_MAGIC);
    if (!line || std::strncmp(line, AUTOBIN_MAGIC, magic) != 0) return h;
    const char* p = line + magic;
    // strtol would also take leading blanks or a sign, so a digit must follow the magic directly.
    if (*p < '0' || *p > '9') return h;
    // strtol reports overflow only through errno and does not clear an older value.
    errno = 0;
    char* end;
    long length = std::strtol(p, &end, 10);
    if (errno || length < 0) return h;
    h.length = length;
    h.valid = true;
    if (const char* c = std::strstr(line, "#|")) {
        unsigned long v = std::strtoul(c + 2, nullptr, 10);
        h.has_crc = true;
        // Keeps the low 16 bits: 65537 becomes 1.
        h.crc = uint16_t(v);
    }
    if (const char* d = std::strchr(line, '$')) h.stamp = uint32_t(std::strtoul(d + 1, nullptr, 16));
    return h;
}

int autobin::do_send() {
    lastfunc("autobin_send");
    if (st_->size == 0) {
        putf(ms(XT_EMPTY), st_->path);
        return 0;
    }
    SharedFile f = open_source("lrb");
    if (!f) return 0;
    // Sent before any file byte is read, so size, CRC and stamp must already be in st_.
    putf(AUTOBIN_HEADER, long(st_->size), unsigned(st_->crc), (unsigned long)st_->stamp, st_->shortname);
    int32_t start = utcnow();
    long sent = 0;
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        putraw(c);
        if (++sent % AUTOBIN_YIELDBYTES == 0) waitfor(WF_YIELD);
    }
    // Divides before multiplying: 125 bytes with an elapsed value of 10 give 8 * 12 = 96.
    putf("\nBIN-TX OK (%05u/%04Xh, %lu bit/s)\n", unsigned(st_->crc), unsigned(st_->crc),
         8 * ((unsigned long)st_->size / xfer_elapsed(start)));
    return 1;
}

int autobin::do_receive() {
    lastfunc("autobin_receive");
    crcthp crc;
    int32_t start = utcnow();
    announce_receive("AutoBIN");
    char scratch[XFER_PATHMAX + 1];
    SharedFile f = open_scratch("lwb", scratch, sizeof scratch);
    if (!f) return 0;
    char line[AUTOBIN_LINEMAX + 1];
    first_line(line);
    autobin_header_t h = parse_autobin_header(line);
    // Stays true without a valid header; the empty scratch file then leads to the refusal below.
    bool complete = true;
    if (h.valid) {
        putf("%s", AUTOBIN_OK);
        // The answer must go out before read_bytes starts waiting for data.
        flushout();
        complete = read_bytes(f.get(), h.length, crc);
    }
    // Flushing brings out write errors still hidden in the buffer, and must come before the close.
    bool written = !std::ferror(f.get()) && std::fflush(f.get()) == 0;
    f.close();
    if (!complete || !written || filesize(scratch) == 0) {
        // A station that left in the middle has sent no whole file either.
        putf("%s", ms(XT_NOTHING));
        xunlink(scratch);
        return 0;
    }
    if (h.has_crc && h.crc != crc.value) {
        putf("%s", ms(XT_CRCERROR));
        xunlink(scratch);
        return 0;
    }
    putf("\nBIN-RX OK (%05u/%04Xh, %lu bit/s)\n", unsigned(crc.value), unsigned(crc.value),
         8 * ((unsigned long)h.length / xfer_elapsed(start)));
    if (!install(scratch)) return 0;
    // Needs the file at its final path, so it follows install. A zero result leaves the time
    // alone.
    if (int32_t t = undostime(h.stamp)) setfiletime(st_->path, t);
    return 1;
}

}  // namespace tarn
