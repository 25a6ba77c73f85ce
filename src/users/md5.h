// The MD5 message digest of RFC 1321, for the digest password challenges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr size_t MD5_DIGESTLEN = 16;

// Incremental MD5: update() any number of times, then final().
class Md5 {
public:
    Md5();
    // Adds len bytes to the message.
    void update(const void* data, size_t len);
    // Writes the 16-byte digest of everything added; the object then starts
    // a new, empty message.
    void final(uint8_t digest[MD5_DIGESTLEN]);

private:
    void reset();
    void block(const uint8_t* p);

    uint32_t state_[4];
    uint64_t length_;      // message bytes so far
    uint8_t buffer_[64];   // the incomplete block
};

// One-shot digest of len bytes.
void md5(const void* data, size_t len, uint8_t digest[MD5_DIGESTLEN]);

}  // namespace tarn
