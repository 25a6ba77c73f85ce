// MD2 as RFC 1319 defines it: the message is padded with n bytes of value n
// to a multiple of 16 bytes, a 16-byte checksum is appended, and every block
// is mixed into a 48-byte state with 18 rounds over the substitution table
// below (a permutation of 0..255 built from the digits of pi).
#include "users/md2.h"

#include <cstring>

namespace tarn {

namespace {

constexpr uint8_t PI_SUBST[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,
    98,  167, 5,   243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202,
    30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,  138, 23,  229, 18,
    190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122,
    169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,
    255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198,
    79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241,
    69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,
    27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,
    106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,
    120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,
    242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

Md2::Md2() { reset(); }

void Md2::reset() {
    std::memset(state_, 0, sizeof state_);
    std::memset(checksum_, 0, sizeof checksum_);
    used_ = 0;
}

void Md2::block(const uint8_t* p) {
    for (int j = 0; j < 16; j++) {
        state_[16 + j] = p[j];
        state_[32 + j] = uint8_t(state_[16 + j] ^ state_[j]);
    }
    unsigned t = 0;
    for (unsigned round = 0; round < 18; round++) {
        for (int k = 0; k < 48; k++) t = state_[k] ^= PI_SUBST[t];
        t = (t + round) & 0xFF;
    }
    // The checksum continues from its last byte of the previous block.
    unsigned l = checksum_[15];
    for (int j = 0; j < 16; j++) l = checksum_[j] ^= PI_SUBST[p[j] ^ l];
}

void Md2::update(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len) {
        size_t take = 16 - used_ < len ? 16 - used_ : len;
        std::memcpy(buffer_ + used_, p, take);
        used_ += take;
        p += take;
        len -= take;
        if (used_ == 16) {
            block(buffer_);
            used_ = 0;
        }
    }
}

void Md2::final(uint8_t digest[MD2_DIGESTLEN]) {
    uint8_t pad[16];
    size_t n = 16 - used_;
    std::memset(pad, int(n), n);
    update(pad, n);
    uint8_t sum[16];
    std::memcpy(sum, checksum_, sizeof sum);
    block(sum);
    std::memcpy(digest, state_, MD2_DIGESTLEN);
    reset();
}

void md2(const void* data, size_t len, uint8_t digest[MD2_DIGESTLEN]) {
    Md2 m;
    m.update(data, len);
    m.final(digest);
}

}  // namespace tarn
