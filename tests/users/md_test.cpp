// MD2 and MD5 against the test suites of RFC 1319 and RFC 1321, one-shot
// and fed in uneven pieces across the block boundaries.
#include "users/md2.h"
#include "users/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn {
namespace {

// Both digests are kept as 32 lower-case hex digits, the form hex() below produces, so they can be
// compared as text.
struct Vector {
    const char* message;
    const char* md2;
    const char* md5;
};

// The order matters to FinalStartsANewMessage, which takes the entry at index 2 as the digests of
// "abc".
const Vector vectors[] = {
    {"", "8350e5a3e24c153df2275c9f80692773", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "da853b0d3f88d99b30283a69e6ded6bb", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "ab4f496bfb2a530b219ff33031fe06b0", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "da33def2a42df13975352846c30338cd", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8", "57edf4a22be3c955ac49da2e2107b67a"},
};

// The high half of each byte comes first, so the byte 0xd4 gives "d4".
std::string hex(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The digest object is fed piece by piece and then closed once. A piece of 0 would keep the loop
// from advancing, and an empty message reaches final() without a single update().
template <typename Digest>
std::string in_pieces(const std::string& m, size_t piece) {
    Digest d;
    // The last piece is cut to what is left: 26 letters in pieces of 7 go in as 7, 7, 7 and 5.
    for (size_t i = 0; i < m.size(); i += piece) d.update(m.data() + i, std::min(piece, m.size() - i));
    uint8_t out[16];
    d.final(out);
    return hex(out, 16);
}

TEST(Md2, RfcTestSuite) {
    for (const Vector& v : vectors) {
        std::string m = v.message;
        uint8_t out[MD2_DIGESTLEN];
        md2(m.data(), m.size(), out);
        EXPECT_EQ(hex(out, 16), v.md2) << '"' << m << '"';
        // MD2 works on blocks of 16 bytes, so these sizes fall just short of a block, fill it and
        // run over it.
        for (size_t piece : {1, 7, 15, 16, 17})
            EXPECT_EQ(in_pieces<Md2>(m, piece), v.md2) << '"' << m << "\" in pieces of " << piece;
    }
}

TEST(Md5, RfcTestSuite) {
    for (const Vector& v : vectors) {
        std::string m = v.message;
        uint8_t out[MD5_DIGESTLEN];
        md5(m.data(), m.size(), out);
        EXPECT_EQ(hex(out, 16), v.md5) << '"' << m << '"';
        // MD5 appends one byte and an 8-byte length: 55 + 1 + 8 fills a 64-byte block exactly,
        // while 56 needs a second block.
        for (size_t piece : {1, 13, 55, 56, 63, 64, 65})
            EXPECT_EQ(in_pieces<Md5>(m, piece), v.md5) << '"' << m << "\" in pieces of " << piece;
    }
}

// Leftovers of the first message, in the buffer, the length count or the chaining state, would
// change the second digest.
TEST(Md, FinalStartsANewMessage) {
    Md2 a;
    Md5 b;
    a.update("garbage", 7);
    b.update("garbage", 7);
    uint8_t out[16];
    a.final(out);
    b.final(out);
    a.update("abc", 3);
    b.update("abc", 3);
    a.final(out);
    EXPECT_EQ(hex(out, 16), vectors[2].md2);
    b.final(out);
    EXPECT_EQ(hex(out, 16), vectors[2].md5);
}

// Lengths around the padding limits of both digests (55, 56, 64 bytes for
// MD5; multiples of 16 for MD2), checked against the one-shot form.
TEST(Md, PaddingBoundaries) {
    std::string m(200, 'x');
    for (size_t len : {15, 16, 31, 32, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        std::string part = m.substr(0, len);
        uint8_t one[16];
        md5(part.data(), len, one);
        EXPECT_EQ(in_pieces<Md5>(part, 3), hex(one, 16)) << len;
        md2(part.data(), len, one);
        EXPECT_EQ(in_pieces<Md2>(part, 5), hex(one, 16)) << len;
    }
}

}  // namespace
}  // namespace tarn
