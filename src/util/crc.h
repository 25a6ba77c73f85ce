// CRC accumulators.
//
// Every 16-bit checksum of binary data in the mailbox comes from this small
// family: the AutoBIN CRC of binary message parts and transferred files, the
// 7PLUS line check, and the two CRCs of the FBB protocol. Both kinds share
// the CRC-CCITT table of the polynomial 0x1021 and differ only in how a byte
// enters the register:
//   crcthp  value = ((value << 8) | byte) ^ T[value >> 8]
//           the register in augmented-message form ("CRCthp"); two more
//           zero bytes turn it into the CRC-16/XMODEM of what came before.
//   crcfbb  value = (value << 8) ^ T[(value >> 8) ^ byte]
//           CRC-16/XMODEM itself ("CRCfbb"): start 0, no reflection, no
//           final XOR.
// Accumulators are plain objects on the stack or in a working record; users
// read `value` directly and send its low and high byte where a protocol asks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarn {

// T[i]: the CRC-16/XMODEM register after shifting byte i through it.
constexpr std::array<uint16_t, 256> make_crc_ccitt_table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t r = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
        t[i] = r;
    }
    return t;
}
inline constexpr std::array<uint16_t, 256> crc_ccitt_table = make_crc_ccitt_table();

// The common base: a 16-bit register, 0 when created.
class crc16acc {
public:
    uint16_t value = 0;

    virtual ~crc16acc() = default;
    // Adds one byte; returns the new register value.
    virtual uint16_t add(uint8_t byte) = 0;
    // Adds length bytes in order, one by one with add().
    virtual void add_buffer(const void* bytes, size_t length);
};

class crcthp : public crc16acc {
public:
    uint16_t add(uint8_t byte) override {
        value = uint16_t(((value << 8) | byte) ^ crc_ccitt_table[value >> 8]);
        return value;
    }
};

class crcfbb : public crc16acc {
public:
    uint16_t add(uint8_t byte) override {
        value = uint16_t((value << 8) ^ crc_ccitt_table[(value >> 8) ^ byte]);
        return value;
    }
};

// Adds the bytes of a file from byte `offset` to its end, reading it shared
// ("srb") in 1024-byte chunks and yielding after each. Returns the number of
// bytes added: 0 when the file cannot be opened or the offset lies at or
// beyond its end (or below 0).
long crc_file(crc16acc& acc, const char* name, long offset);

}  // namespace tarn
