// One message of an FBB exchange on the wire. Toward a partner without
// feature B it is the title line, the text and a Ctrl-Z line. With B it is
// a binary stream: a header block (SOH, length, title, NUL, offset, NUL),
// the LZHUF-compressed text in data blocks of up to 256 bytes (STX, length
// byte with 0 for 256, data, and toward D1 the block's crcfbb), and an end
// block (EOT and a checksum). Toward B1 the stream starts with the crcfbb
// of the title and compressed file, and a broken transfer leaves its part
// in a fragment file fwd/fbb/<partner><nn>.lhb, from which the partner is
// asked to resume when it proposes the same BID again. A partner that asks
// us to resume gets the stream from its offset: the CRC and length field
// alone in a first block, then the stream bytes from that position.
#pragma once

#include <cstdint>

#include "forward/fbbproposal.h"
#include "util/crc.h"

namespace tarn {

constexpr const char* FBB_DIR = "fwd/fbb";
constexpr const char* FBB_GUARD = "FBBFWDTRN";
constexpr int FBB_FRAGMENTS = 98;          // fragment numbers 01..98
constexpr int FBB_FRAGMENTS_LOOKED_AT = 50;
constexpr int FBB_FRAGHEAD = 127;          // header of a fragment file
constexpr long FBB_FRAG_MIN = 2048;        // smaller fragments are not worth resuming
constexpr long FBB_FRAG_KEEP = 1024;       // bytes at a fragment's end that are not trusted
constexpr int32_t FBB_FRAG_MAXAGE = 604800;
constexpr int FBB_BLOCK = 256;             // the longest data block received
// The data blocks sent, as FBB mailboxes send them: such a partner keeps a
// broken transfer in whole blocks of 250 bytes and asks to resume at
// (blocks kept) x (size of the blocks received), right only when the two
// sizes agree.
constexpr int FBB_TXBLOCK = 250;

// The exchange record of one FBB connection: the checksums of the message
// on the wire and its resume offset.
struct fbbxfer_t {
    char guard[10] = {'F', 'B', 'B', 'F', 'W', 'D', 'T', 'R', 'N', 0};
    crcthp filecrc;    // header block content and every data byte
    crcfbb datacrc;    // the title (toward D) and the compressed file
    uint8_t sum = 0;   // 8-bit sum of the data bytes
    int32_t offset = 0;
    void start() {
        filecrc.value = 0;
        datacrc.value = 0;
        sum = 0;
    }
};

// The accepted proposals of a received block with their resume offsets.
struct fbbtable_t {
    char line[FBB_BLOCK_MAX][FBB_PROPLINE + 1];
    uint16_t fragment[FBB_BLOCK_MAX];
    int32_t offset[FBB_BLOCK_MAX];
};

// Sends the message described by the task's mail fields (`mailpath`,
// `subject`, `dest`) from offset x.offset. 1 sent, 0 failure.
int tx_onemail(fbbxfer_t& x);
// Receives and stores the count accepted messages of table. 1 when all
// arrived, 0 on an error (already told to the partner).
int rx_mails(fbbxfer_t& x, int count, const fbbtable_t& table);
// The activity and the level-0 trace line of the message in the mail
// fields: what "tx" or "rx", then "$BID (addressee@box < sender)".
void fbb_announce(const char* what);
// A fragment of the partner for bid that may be resumed: its resume
// offset and number, or 0 and number 0.
int32_t check_fragment(const char* bid, uint16_t& number);

}  // namespace tarn
