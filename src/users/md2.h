// The MD2 message digest of RFC 1319, for the digest password challenges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr size_t MD2_DIGESTLEN = 16;

// Incremental MD2: update() any number of times, then final().
class Md2 {
public:
    Md2();
    // Adds len bytes to the message.
    void update(const void* data, size_t len);
    // Writes the 16-byte digest of everything added; the object then starts
    // a new, empty message.
    void final(uint8_t digest[MD2_DIGESTLEN]);

private:
    void reset();
    void block(const uint8_t* p);

    uint8_t state_[48];     // X: state, block, state xor block
    uint8_t checksum_[16];
    uint8_t buffer_[16];    // the incomplete block
    size_t used_;           // bytes in buffer_
};

// One-shot digest of len bytes.
void md2(const void* data, size_t len, uint8_t digest[MD2_DIGESTLEN]);

}  // namespace tarn
