#include "forward/fbbtransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdquality.h"
#include "forward/fwdtask.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "post/accept.h"
#include "util/callsign.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "store/reject.h"
#include "post/savemail.h"
#include "util/textscan.h"
#include "transfer/lzhuf.h"

namespace tarn {

namespace {

constexpr int SOH = 1, STX = 2, EOT = 4;
constexpr char CTRL_Z = 26;
constexpr int HEADER_LINES = 4;
constexpr int TITLE_KEPT = 79;
constexpr int OFFSET_TEXT_MAX = 10;
constexpr const char* FRAG_SIGN = "FBBHSIGN";
constexpr const char* FRAG_VERSION = "001";
// Positions in the fragment header: the sign fills bytes 0 to 7 and is repeated from 116, the
// version fills 11 to 13, and the bid starts at 15.
constexpr int FRAG_SIGN2_AT = 116, FRAG_VERSION_AT = 11, FRAG_BID_AT = 15;
constexpr int BLOCKRX_DATA = 1, BLOCKRX_END = 2;

uint32_t features() { return curstate()->opts; }
bool has(char letter) { return features() & feature(letter); }
bool b1() { return features() & FEATURE_B1; }
bool d1() { return features() & FEATURE_D1; }
// Mail to "M" or "E" carries its data in the title. Its body is a placeholder when sent, and on
// receipt save_em() takes the place of savemail().
bool sysfile_dest(const char* dest) { return std::strcmp(dest, "M") == 0 || std::strcmp(dest, "E") == 0; }

void put_error(const char* text) {
    fwd_putline(text);
    flushout();
}

void restart_timeout() { settimeout(boxparams.fwdtimeout); }

// A fresh file name in the transfer directory with extension ext.
void fbb_tempname(char* out, size_t size, const char* ext) {
    char name[16];
    std::snprintf(name, sizeof name, "%s", time2f(0));
    ascii_lowcase(name);
    std::snprintf(out, size, "%s/%s.%s", FBB_DIR, name, ext);
}

// Numbers the fragments per partner, such as n0abc03.lhb for call N0ABC and n = 3. Lowering starts
// behind the directory, whose own spelling must stay.
void fragment_name(char* out, size_t size, int n) {
    std::snprintf(out, size, "%s/%s%02d.lhb", FBB_DIR, curstate()->logincall, n);
    ascii_lowcase(out + std::strlen(FBB_DIR));
}

// Copies the text of the open message file (after its header lines) to
// out, one character at a time; line ends go to newline(). The bytes of a
// binary part are copied as they are stored. Returns the bytes copied.
template <typename Put, typename Newline>
long copy_text(FILE* f, Put put, Newline newline) {
    // newline() returns how many bytes it wrote, so the count fits the output: "a\r\nb" gives 6
    // with CR LF ends and 4 with single ones. The starting value of last keeps an empty text
    // empty, while an unfinished last line gets its end.
    const taskstate_t* ts = curstate();
    long copied = 0, pos = std::ftell(f);
    int c, last = '\n';
    while ((c = std::fgetc(f)) != EOF) {
        // The character at pos has already been read, so the file is set back to copy it with the
        // binary part. From here on CR and LF are ordinary bytes, and no line end is added at the
        // close.
        if (ts->binstart && pos >= long(ts->binstart)) {
            std::fseek(f, pos, SEEK_SET);
            while ((c = std::fgetc(f)) != EOF) put(c), copied++;
            return copied;
        }
        pos++;
        if (c == '\r') continue;
        last = c;
        if (c == '\n') {
            copied += newline();
            waitfor(WF_SLICE);
        } else {
            put(c);
            copied++;
        }
    }
    if (last != '\n') copied += newline();
    return copied;
}

// Leaves the file at the first byte of the text, where copy_text() takes its starting position.
// The caller closes it.
FILE* open_text(const char* path) {
    FILE* f = s_fopen(path, "srb");
    if (!f) return nullptr;
    char line[MAILFILE_LINEMAX];
    for (int i = 0; i < HEADER_LINES; i++) mailfile_readline(f, line, sizeof line);
    return f;
}

// ---- sending

void tx_header(fbbxfer_t& x) {
    const taskstate_t* ts = curstate();
    fwd_trace("---- ", "[mail header]", '-');
    char offset[16];
    std::snprintf(offset, sizeof offset, "%6lu", (unsigned long)x.offset);
    const size_t tl = std::strlen(ts->subject), ol = std::strlen(offset);
    putraw(SOH);
    putraw(int((tl + ol + 2) & 0xFF));
    for (size_t i = 0; i < tl; i++) {
        putraw((unsigned char)ts->subject[i]);
        if (has('D')) x.datacrc.add(uint8_t(ts->subject[i]));
        x.filecrc.add(uint8_t(ts->subject[i]));
    }
    putraw(0);
    x.filecrc.add(0);
    for (size_t i = 0; i < ol; i++) {
        putraw((unsigned char)offset[i]);
        x.filecrc.add(uint8_t(offset[i]));
    }
    putraw(0);
    x.filecrc.add(0);
    if (x.offset) fwd_trace("---- Offset: ", offset, 'S');
    waitfor(WF_YIELD);
}

void tx_yapp_block(fbbxfer_t& x, const uint8_t* data, int length) {
    // An empty block cannot be expressed, because rx_block() reads a length byte of 0 as a full
    // block of FBB_BLOCK bytes.
    if (length <= 0) {
        trace(T_SERIOUS, "fbb:tx_yapp_block", "Try to send 0-byte YAPP block");
        return;
    }
    crcfbb block;
    putraw(STX);
    putraw(length & 0xFF);
    for (int i = 0; i < length; i++) {
        putraw(data[i]);
        block.add(data[i]);
        x.filecrc.add(data[i]);
        // The sum covers block contents only, neither the header nor the length bytes, as in
        // rx_block().
        x.sum = uint8_t(x.sum + data[i]);
    }
    if (d1()) {
        putraw(block.value & 0xFF);
        putraw(block.value >> 8);
    }
    restart_timeout();
    waitfor(WF_YIELD);
}

void tx_end(fbbxfer_t& x) {
    fwd_trace("---- ", "[end of mail]", '-');
    putraw(EOT);
    // With D but without B1 the partner expects the 16-bit filecrc, low byte first; otherwise one
    // byte that brings the sum to zero, such as 0xD0 for a sum of 0x30.
    if (has('D') && !b1()) {
        putraw(x.filecrc.value & 0xFF);
        putraw(x.filecrc.value >> 8);
    } else {
        putraw((0u - x.sum) & 0xFF);
    }
    flushout();
}

// The message text into file a with CR LF line ends; bytes of text, -1 on error.
long write_textfile(const char* a) {
    const taskstate_t* ts = curstate();
    FILE* out = s_fopen(a, "swb");
    if (!out) {
        int e = errno;
        trace(T_SERIOUS, "fbb:tx_onemail", "fopen %s errno=%d %s", a, e, std::strerror(e));
        return -1;
    }
    long bytes = 0;
    // The placeholder is not counted, so such a mail returns 0 bytes, which is a success.
    if (sysfile_dest(ts->dest)) {
        std::fputs("\r\n***sysfile\r\n\r\n", out);
    } else {
        FILE* f = open_text(ts->mailpath);
        if (!f) {
            trace(T_SERIOUS, "fbb:tx_onemail", "fopen %s", ts->mailpath);
            s_fclose(out);
            std::remove(a);
            return -1;
        }
        bytes = copy_text(f, [&](int c) { std::fputc(c, out); }, [&] {
            std::fputs("\r\n", out);
            return 2L;
        });
        s_fclose(f);
    }
    // The error state must be read before the stream is closed.
    bool ok = std::ferror(out) == 0;
    s_fclose(out);
    return ok ? bytes : -1;
}

// Sends the packed file b as data blocks, with the stream prefix (CRC and
// length field) toward B1. A resumed stream carries the prefix alone in its
// first block and goes on at stream position x.offset, as FBB senders do.
bool send_packed(fbbxfer_t& x, const char* b) {
    FILE* f = s_fopen(b, "lrb");
    if (!f) {
        trace(T_SERIOUS, "fbb:tx_onemail", "open packedfile error");
        std::remove(b);
        return false;
    }
    s_fsetopt(f, SOPT_DELETE_ON_CLOSE);
    uint8_t block[FBB_TXBLOCK];
    int fill = 0;
    if (b1()) {
        block[fill++] = uint8_t(x.datacrc.value & 0xFF);
        block[fill++] = uint8_t(x.datacrc.value >> 8);
        if (x.offset) {
            fill += int(std::fread(block + fill, 1, HUF_HEADER, f));
            tx_yapp_block(x, block, fill);
            fill = 0;
            std::fseek(f, long(x.offset) - 2, SEEK_SET);
        }
    }
    for (;;) {
        fill += int(std::fread(block + fill, 1, size_t(FBB_TXBLOCK - fill), f));
        if (fill == 0) break;
        tx_yapp_block(x, block, fill);
        if (fill < FBB_TXBLOCK) break;
        fill = 0;
    }
    s_fclose(f);
    tx_end(x);
    return true;
}

int tx_binary(fbbxfer_t& x, long& bytes) {
    x.start();
    // The packer is given datacrc, so start() must have run before it and the title must be added
    // before huf_compress().
    huf_t* h = huf_open(&x.datacrc);
    if (h->error) {
        trace(T_FATAL, "fbb:tx_onemail", "huffman error");
        huf_close(h);
        return 0;
    }
    restart_timeout();
    tx_header(x);
    char a[64], b[64];
    fbb_tempname(a, sizeof a, "fbb");
    fbb_tempname(b, sizeof b, "lha");
    taskstate_t* ts = curstate();
    // The traffic counters are put back after the text file is written, so that preparing it
    // leaves them unchanged.
    const uint32_t tx = ts->txbytes, rx = ts->rxbytes;
    bytes = write_textfile(a);
    ts->txbytes = tx;
    ts->rxbytes = rx;
    if (bytes < 0) {
        huf_close(h);
        return 0;
    }
    waitfor(WF_YIELD);
    int failed = huf_compress(h, a, b);
    // The text file and the packer are released before the result is looked at, which covers
    // success and failure alike.
    std::remove(a);
    huf_close(h);
    if (failed) {
        std::remove(b);
        return 0;
    }
    fwd_trace("---- ", "[mail body]", '-');
    ts->txmails++;
    return send_packed(x, b) ? 1 : 0;
}

int tx_plain(long& bytes) {
    taskstate_t* ts = curstate();
    fwd_trace("---- ", "[mail title]", '-');
    fwd_putline(ts->subject);
    restart_timeout();
    fwd_trace("---- ", "[text file]", '-');
    ts->txmails++;
    bytes = 0;
    if (sysfile_dest(ts->dest)) {
        putstr("\n***sysfile\n\n");
    } else {
        FILE* f = open_text(ts->mailpath);
        if (!f) {
            trace(T_SERIOUS, "fbb:tx_onemail", "%s %s", "file not found", ts->mailpath);
            return 0;
        }
        bytes = copy_text(f, [](int c) { putv(c); }, [] {
            putv('\n');
            // The timeout starts again with each line, so a long text may take longer in total
            // than one timeout.
            restart_timeout();
            return 1L;
        });
        s_fclose(f);
    }
    // Ctrl-Z on a line of its own ends the text, since the plain form announces no length.
    putv(CTRL_Z);
    putv('\n');
    flushout();
    return 1;
}

// ---- receiving

bool rx_byte(int& c) {
    // A negative value means the input has ended, and the callers then give up the message.
    c = getv_or_end();
    return c >= 0;
}

int rx_header(fbbxfer_t& x) {
    taskstate_t* ts = curstate();
    int c;
    // A partner that ends its lines with CR LF (or CR NUL) leaves the second
    // byte of the "F>" or "FS" line end in front of the first block.
    do {
        if (!rx_byte(c)) break;
    } while (c == '\n' || c == 0);
    if (c != SOH) {
        put_error("*** not recvd start block-id");
        return 0;
    }
    int n;
    if (!rx_byte(n)) return 0;
    ts->subject[0] = 0;
    char offset[OFFSET_TEXT_MAX + 1] = "";
    int part = 0, tl = 0, ol = 0;
    bool toolong = false;
    for (int i = 0; i < n; i++) {
        if (!rx_byte(c)) return 0;
        x.filecrc.add(uint8_t(c));
        if (c == 0) {
            part++;
            continue;
        }
        if (part == 0) {
            if (tl < TITLE_KEPT) ts->subject[tl++] = char(c);
            if (b1() && has('D')) x.datacrc.add(uint8_t(c));
        } else if (part == 1) {
            if (ol < OFFSET_TEXT_MAX) offset[ol++] = char(c);
            else toolong = true;
        }
    }
    ts->subject[tl] = 0;
    offset[ol] = 0;
    if (toolong) {
        put_error("*** offset too long");
        return 0;
    }
    waitfor(WF_YIELD);
    x.offset = int32_t(std::strtol(offset, nullptr, 10));
    if (x.offset < 0) x.offset = 0;
    if (x.offset) fwd_trace("---- Offset: ", offset, 'R');
    restart_timeout();
    return 1;
}

// One block into buf: BLOCKRX_DATA with its length, BLOCKRX_END, or 0.
int rx_block(fbbxfer_t& x, uint8_t* buf, int& length, bool later) {
    int c;
    if (!rx_byte(c)) return 0;
    if (c == EOT) return BLOCKRX_END;
    if (c != STX) {
        put_error("*** rcvd invalid block-id");
        return 0;
    }
    if (!rx_byte(c)) return 0;
    // The length byte cannot hold 256, so 0 stands for the full block; buf must have room for
    // FBB_BLOCK bytes.
    length = c ? c : FBB_BLOCK;
    // The first B1 block starts with bytes that do not belong in datacrc: the two CRC bytes and,
    // on a resume, the repeated packed header, which open_fragment() has already added from the
    // kept part. The sum and filecrc still take them.
    const int skip = !b1() || later ? 0 : (x.offset ? 2 + int(HUF_HEADER) : 2);
    crcfbb block;
    for (int i = 0; i < length; i++) {
        if (!rx_byte(c)) return 0;
        buf[i] = uint8_t(c);
        block.add(buf[i]);
        x.sum = uint8_t(x.sum + buf[i]);
        x.filecrc.add(buf[i]);
        if (i >= skip) x.datacrc.add(buf[i]);
    }
    if (b1() && d1()) {
        int lo, hi;
        if (!rx_byte(lo) || !rx_byte(hi)) return 0;
        if ((lo | hi << 8) != block.value) {
            put_error("*** block CRCfbb error");
            return 0;
        }
    }
    restart_timeout();
    return BLOCKRX_DATA;
}

int rx_filecheck(fbbxfer_t& x) {
    if (has('D') && !b1()) {
        int lo, hi;
        if (!rx_byte(lo) || !rx_byte(hi)) return 0;
        if ((lo | hi << 8) != x.filecrc.value) {
            put_error("*** file CRCthp error");
            return 0;
        }
    } else {
        int c;
        if (!rx_byte(c)) return 0;
        // The sent byte and the own sum must cancel out: 0xD0 + 0x30 = 0x100, whose low byte is
        // zero.
        if (((c + x.sum) & 0xFF) != 0) {
            put_error("*** file checksum error");
            return 0;
        }
    }
    restart_timeout();
    return 1;
}

void fragment_header(uint8_t* head, const char* bid) {
    // The cleared bytes also end the sign and the version, and check_fragment() compares those
    // closing zeros too.
    std::memset(head, 0, FBB_FRAGHEAD);
    std::memcpy(head, FRAG_SIGN, std::strlen(FRAG_SIGN));
    std::memcpy(head + FRAG_VERSION_AT, FRAG_VERSION, std::strlen(FRAG_VERSION));
    std::snprintf(reinterpret_cast<char*>(head + FRAG_BID_AT), HDR_BID_MAX + 1, "%s", bid);
    std::memcpy(head + FRAG_SIGN2_AT, FRAG_SIGN, std::strlen(FRAG_SIGN));
}

// A short write counts as failure and is not continued. Zero bytes succeed without a call, as when
// the first block holds nothing but the prefix.
bool write_all(int fd, const uint8_t* data, size_t n) { return n == 0 || ::write(fd, data, n) == ssize_t(n); }

// Opens the fragment for the message: the one offered for a resume, or
// the first free number. -1 on error.
int open_fragment(fbbxfer_t& x, int k, const fbbtable_t& table, char* name, size_t size) {
    const taskstate_t* ts = curstate();
    if (x.offset) {
        // The sender may resume at or before the offset offered for this message, but not beyond
        // it, where the fragment has no agreed data.
        if (x.offset > table.offset[k]) {
            put_error("*** Offset > filesize");
            return -1;
        }
        fragment_name(name, size, table.fragment[k]);
    } else {
        int n = 1;
        for (; n <= FBB_FRAGMENTS; n++) {
            fragment_name(name, size, n);
            struct stat st;
            // A number is taken as free when stat() finds no file of that name.
            if (stat(name, &st) != 0) break;
        }
        if (n > FBB_FRAGMENTS) {
            trace(T_SERIOUS, "fbb:rx_mails", "no fn");
            return -1;
        }
    }
    int fd = s_open(name, "lw+b");
    if (fd < 0) {
        int e = errno;
        trace(T_SERIOUS, "fbb:rx_mails", "fopen %s errno=%d %s", name, e, std::strerror(e));
        return -1;
    }
    if (x.offset) {
        // The kept part goes into the checksums again as if it came now.
        lseek(fd, FBB_FRAGHEAD - 2, SEEK_SET);
        uint8_t buf[FBB_BLOCK];
        // Reading begins two bytes before the data, because the offset counts the CRC prefix that
        // the fragment does not store. With offset 1002, the first two bytes are left out of
        // datacrc and 1000 data bytes go in.
        for (long i = 0; i < x.offset;) {
            long want = std::min<long>(FBB_BLOCK, x.offset - i);
            ssize_t got = ::read(fd, buf, size_t(want));
            if (got != want) {
                trace(T_SERIOUS, "fbb:rx_mails", "fragment corrupted");
                s_close(fd);
                return -1;
            }
            for (long j = 0; j < got; j++, i++) {
                if (has('D') && !b1()) x.filecrc.add(buf[j]);
                if (b1() && i >= 2) x.datacrc.add(buf[j]);
            }
        }
        // New data goes directly behind the kept part, overwriting whatever the fragment holds
        // past the offset.
        lseek(fd, FBB_FRAGHEAD - 2 + x.offset, SEEK_SET);
    } else {
        uint8_t head[FBB_FRAGHEAD];
        // The bid in the header is what lets check_fragment() recognize this file after a broken
        // connection.
        fragment_header(head, ts->bid);
        if (!write_all(fd, head, sizeof head)) {
            s_close(fd);
            std::remove(name);
            return -1;
        }
    }
    return fd;
}

// Receives the blocks into the fragment; the stream CRC of a B1 partner
// into expected. False on a block error.
bool rx_stream(fbbxfer_t& x, int fd, uint8_t* buf, uint16_t& expected) {
    bool first = true;
    for (;;) {
        int length = 0;
        int r = rx_block(x, buf, length, !first);
        if (r == BLOCKRX_END) return true;
        if (r != BLOCKRX_DATA) return false;
        int skip = 0;
        // The first B1 block gives up its prefix: the CRC goes to expected, and a repeated packed
        // header is not written, since the fragment already has it. If the block is shorter than
        // the prefix, nothing of it is written.
        if (first && b1()) {
            if (length < 2) return false;
            expected = uint16_t(buf[0] | buf[1] << 8);
            skip = x.offset ? 2 + int(HUF_HEADER) : 2;
            if (skip > length) skip = length;
        }
        first = false;
        if (!write_all(fd, buf + skip, size_t(length - skip))) return false;
        waitfor(WF_YIELD);
    }
}

// Stores the decompressed text file as a received message.
bool store_text(const char* text) {
    taskstate_t* ts = curstate();
    FILE* f = s_fopen(text, "lrb");
    if (!f) {
        trace(T_SERIOUS, "fbb:rx_mails", "open %s error", text);
        return false;
    }
    s_fsetopt(f, SOPT_DELETE_ON_CLOSE);
    ts->saveinkind = uint8_t(current_task->inkind);
    ts->infile = f;
    current_task->inkind = IO_FILE;
    ts->verbatim = 1;   // the partner's empty lines are text too
    const uint32_t tx = ts->txbytes, rx = ts->rxbytes;
    setactivity("fwd-rx: update");
    update_mail();
    if (wantmail(nullptr) == ACCEPT_OK) savemail();
    ts->txbytes = tx;
    ts->rxbytes = rx;
    // savemail gives the input back at the end of the file; a refusal leaves it here.
    if (current_task->inkind == IO_FILE) {
        if (ts->infile) s_fclose(ts->infile);
        ts->infile = nullptr;
        current_task->inkind = ts->saveinkind;
    }
    ts->verbatim = 0;
    setactivity("fwd-rx: saved");
    std::remove(text);
    return true;
}

// The length a compressed mail announces, checked against the message size
// limit before anything is decoded.
bool announced_size_ok(const char* frag) {
    uint8_t len[HUF_HEADER] = {};
    FILE* f = std::fopen(frag, "rb");
    bool read = f && std::fseek(f, FBB_FRAGHEAD, SEEK_SET) == 0 && std::fread(len, 1, sizeof len, f) == sizeof len;
    if (f) std::fclose(f);
    const uint32_t announced = uint32_t(len[0] | len[1] << 8 | len[2] << 16) | uint32_t(len[3]) << 24;
    if (!read || announced <= message_size_limit()) return true;   // a short file fails in the decoder
    trace(T_SERIOUS, "fbb:rx_mails", "announced %lu bytes, more than maxmsgsize $%s", (unsigned long)announced,
          curstate()->bid);
    rejlog("too large");
    return false;
}

int rx_binary(fbbxfer_t& x, int k, const fbbtable_t& table, uint8_t* buf) {
    taskstate_t* ts = curstate();
    x.start();
    fwd_trace("---- ", "[mail header]", '-');
    if (!rx_header(x)) {
        put_error("*** Mail header invalid");
        return 0;
    }
    waitfor(WF_YIELD);
    fwd_trace("---- ", "[mail body]", '-');
    char frag[64], text[64];
    int fd = open_fragment(x, k, table, frag, sizeof frag);
    if (fd < 0) return 0;
    fbb_tempname(text, sizeof text, "fbb");
    uint16_t expected = 0;
    bool ok = rx_stream(x, fd, buf, expected);
    s_close(fd);
    if (!ok) {
        if (!b1()) std::remove(frag);
        fwd_trace("---- ", "[yapp error]", '-');
        return 0;
    }
    fwd_trace("---- ", "[end of mail]", '-');
    if (!rx_filecheck(x)) {
        std::remove(frag);
        return 0;
    }
    if (sysfile_dest(ts->dest)) {
        save_em();
        std::remove(frag);
        return 1;
    }
    if (b1() && x.datacrc.value != expected) {
        put_error("*** CRCfbb of file invalid");
        trace(T_LOG, "fbb:rx_mails", "fcrc 0x%04X != rx 0x%04X", unsigned(x.datacrc.value), unsigned(expected));
        std::remove(frag);
        return 0;
    }
    if (!announced_size_ok(frag)) {
        std::remove(frag);
        return 1;   // dropped, as a text too large is; the exchange goes on
    }
    char activity[60];
    std::snprintf(activity, sizeof activity, "fwd: rx decomp $%s", ts->bid);
    setactivity(activity);
    huf_t* h = huf_open(nullptr);
    if (h->error) {
        trace(T_FATAL, "fbb:rx_mails", "huffman error");
        huf_close(h);
        return 0;
    }
    int failed = huf_decompress(h, frag, text, FBB_FRAGHEAD);
    huf_close(h);
    std::remove(frag);
    if (failed) {
        trace(T_SERIOUS, "fbb:rx_mails", "huff.decode error %s", frag);
        std::remove(text);
        return 0;
    }
    return store_text(text) ? 1 : 0;
}

// A message from a partner without B: title line, then text to Ctrl-Z.
int rx_plain() {
    taskstate_t* ts = curstate();
    fwd_trace("---- ", "[mail title]", '-');
    char title[TITLE_MAX + 1];
    fwd_getline(title, TITLE_MAX);
    copyfield(ts->subject, title);
    fwd_trace("---- ", "[text file]", '-');
    update_mail();
    if (sysfile_dest(ts->dest)) {
        // The body ("***sysfile") is not kept; the title carries the data.
        char line[FWD_RXLINE + 1];
        do fwd_getline(line, FWD_RXLINE);
        while (current_task->channel && line[0] != CTRL_Z);
        save_em();
        return 1;
    }
    if (wantmail(nullptr) == ACCEPT_OK) savemail();
    return 1;
}

// Gives activity and log the same text, such as "$17001_N0BOX (TEST@WW < N0ABC)". Exactly "rx" is
// logged as received; other words are logged as sent.
void rx_announce(const char* what) {
    const taskstate_t* ts = curstate();
    char text[120];
    std::snprintf(text, sizeof text, "$%s (%s%c%s < %s)", ts->bid, ts->dest, ts->atbbs[0] ? '@' : ' ', atcall(ts->atbbs),
                  ts->sender);
    char activity[140];
    std::snprintf(activity, sizeof activity, "fwd: %s %s", what, text);
    setactivity(activity);
    trace(T_REPORT, std::strcmp(what, "rx") == 0 ? "fwd-rx" : "fwd-tx", "%s", text);
}

}  // namespace

void fbb_announce(const char* what) { rx_announce(what); }

int tx_onemail(fbbxfer_t& x) {
    lastfunc("fbb:tx_onemail");
    fwdpartner_t& p = *fpara();
    long bytes = 0;
    const int32_t start = utcnow();
    int ok = has('B') ? tx_binary(x, bytes) : tx_plain(bytes);
    if (!ok) return 0;
    long seconds = long(utcnow() - start);
    // The clock counts whole seconds, so a quick transfer may show 0; it is rated as 1.
    if (seconds <= 0) seconds = 1;
    // Count and quality change only after a complete transfer. bytes is the size of the text
    // before packing.
    p.mailtx++;
    fwd_quality(p, bytes, seconds);
    return 1;
}

int rx_mails(fbbxfer_t& x, int count, const fbbtable_t& table) {
    lastfunc("fbb:rx_mails");
    std::vector<uint8_t> block(FBB_BLOCK);
    uint8_t* buf = block.data();
    int result = 1;
    for (int k = 0; k < count && result; k++) {
        x.offset = 0;
        // The task holds one mail at a time, so the proposal is read again to bring back the
        // fields of this message. Line, offset, fragment and temporary bid share the index k.
        parse_proposal(table.line[k]);
        rx_announce("rx");
        fpara()->mailrx++;
        result = has('B') ? rx_binary(x, k, table, buf) : rx_plain();
        // The temporary bid is cleared after a failure as well; the loop then stops, because the
        // place of the next message in the stream is no longer known.
        bid_tmpclear(k);
        waitfor(WF_YIELD);
    }
    return result;
}

int32_t check_fragment(const char* bid, uint16_t& number) {
    lastfunc("fbb:check_fragment");
    number = 0;
    for (int n = 1; n <= FBB_FRAGMENTS_LOOKED_AT; n++) {
        char name[64];
        fragment_name(name, sizeof name, n);
        struct stat st;
        if (stat(name, &st) != 0) continue;
        if (utcnow() - boxtime(st.st_mtime) > FBB_FRAG_MAXAGE) {
            std::remove(name);
            continue;
        }
        if (sema_state(name) != 0) continue;
        FILE* f = s_fopen(name, "lrb");
        if (!f) {
            trace(T_SERIOUS, "fbb:check_fragment", "file not found %s", name);
            continue;
        }
        if (st.st_size < FBB_FRAG_MIN) {
            s_fclose(f);
            std::remove(name);
            continue;
        }
        uint8_t head[FBB_FRAGHEAD];
        bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
        s_fclose(f);
        if (!read || std::memcmp(head, FRAG_SIGN, 9) != 0 || std::memcmp(head + FRAG_SIGN2_AT, FRAG_SIGN, 9) != 0) {
            trace(T_SERIOUS, "fbb:check_fragment", "sign broken %s", name);
            std::remove(name);
            continue;
        }
        if (std::memcmp(head + FRAG_VERSION_AT, FRAG_VERSION, 4) != 0) {
            std::remove(name);
            continue;
        }
        head[FRAG_BID_AT + HDR_BID_MAX] = 0;
        if (std::strcmp(reinterpret_cast<const char*>(head + FRAG_BID_AT), bid) != 0) continue;
        number = uint16_t(n);
        return int32_t(st.st_size - FBB_FRAG_KEEP - FBB_FRAGHEAD);
    }
    return 0;
}

}  // namespace tarn
