// LZHUF compression of files, as the FBB forward protocol sends mails.
//
// Compressed file layout (docs/formats/lzhuf.md):
//   offset 0, 4 bytes   length of the uncompressed data, 32-bit little-endian
//   offset 4, rest      LZHUF bit stream, most significant bit first, the
//                       last byte padded with zero bits
// The stream is LZSS string matching over a ring of blanks followed by
// adaptive Huffman coding (transfer/huftree.h). The encoder refers back at
// most 2048 bytes; the decoder keeps a 4096-byte ring, so streams from
// encoders with the larger window decode as well.
//
// Only one compression or decompression runs in the mailbox at a time: a
// context holds the named lock "huffman" from huf_open to huf_close. Its
// tables come from the calling task's memory and are given back by
// huf_close (or with the task). Work yields every 256 bytes read or written.
#pragma once

#include <cstdint>

#include "util/crc.h"

namespace tarn {

constexpr uint32_t HUF_HEADER = 4;
constexpr uint32_t HUF_MAXLENGTH = 80000000;   // longest data a compressed file may announce
constexpr const char* HUF_LOCK = "huffman";
constexpr unsigned HUF_LOCK_WAIT_MS = 1327;

// Sizes of the working tables (bytes) and their task-memory names.
constexpr size_t HUF_TEXT_SIZE = 4155;    // "hu1" the text ring (4096 + 59 mirrored)
constexpr size_t HUF_LSON_SIZE = 8194;    // "hu2" left children of the match trees
constexpr size_t HUF_RSON_SIZE = 16386;   // "hu3" right children and the tree roots
constexpr size_t HUF_DAD_SIZE = 8194;     // "hu4" parents in the match trees
constexpr size_t HUF_FREQ_SIZE = 1256;    // "hu6" Huffman frequencies
constexpr size_t HUF_PRNT_SIZE = 1882;    // "hu7" Huffman parents
constexpr size_t HUF_SON_SIZE = 1254;     // "hu8" Huffman children

// The working record of one compression or decompression.
struct huf_t {
    int error = 0;                 // 1: no tables (or no lock); the context must not be used
    crc16acc* hook = nullptr;      // gets every byte written to an output file; may be null
    uint32_t counter = 0;          // bytes read and written; a yield when the low 8 bits wrap
    uint8_t* text = nullptr;
    int16_t* lson = nullptr;
    int16_t* rson = nullptr;
    int16_t* dad = nullptr;
    uint16_t* freq = nullptr;
    int16_t* prnt = nullptr;
    int16_t* son = nullptr;
    bool locked = false;           // this context took the lock "huffman"
};

// Waits (HUF_LOCK_WAIT_MS at a time) until the lock "huffman" is free, takes
// it and allocates the tables. Always returns a context; when memory is
// short, or the lock cannot be had (the caller cannot wait, or already holds
// it), its error is 1 and it holds nothing: pass it only to huf_close.
huf_t* huf_open(crc16acc* hook);

// Compresses the file in into the file out (created or truncated). Returns
// 0 on success; 1 when a file cannot be opened, in changes its length while
// being read, or out cannot be written. An empty file gives the length
// field 0 alone, as the field's coders write it.
int huf_compress(huf_t* h, const char* in, const char* out);

// Decompresses the compressed data that start offset bytes into the file in
// into the file out. Returns 0 on success; 1 when a file cannot be opened,
// the length field cannot be read or is above HUF_MAXLENGTH, the
// stream ends before the announced length is reached, or out cannot be
// written. Never writes more than the announced length.
int huf_decompress(huf_t* h, const char* in, const char* out, long offset);

// Frees the tables and gives the lock "huffman" back; h is gone afterwards.
void huf_close(huf_t* h);

}  // namespace tarn
