#include "util/encodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/storetest.h"

namespace tarn {
namespace {

TEST(EncodingsBase128, KnownForms) {
    EXPECT_STREQ(dezasc(0, 2), "!!");
    EXPECT_STREQ(dezasc(128, 2), "\x22\x21");
    EXPECT_STREQ(dezasc(127, 1), "\xA0");
    EXPECT_STREQ(dezasc(5, 0), "");      // does not fit: reported
    // 2^14 needs three characters: reported, and the largest two-character
    // value written, never a wrapped one (a 65,536-line text is not "0 lines").
    EXPECT_STREQ(dezasc(16384, 2), "\xA0\xA0");
    EXPECT_TRUE(test::last_trace_is('S', "dezasc", "too short: 16384/2"));
    EXPECT_EQ(ascdez(dezasc(65536, 2), 2), 16383u);
    EXPECT_STREQ(dezasc(-1, 2), "!!");
}

TEST(EncodingsBase128, RoundTripsAndStaysPrintable) {
    const uint32_t values[] = {0, 1, 93, 127, 128, 129, 16383, 16384, 1048576, 1049600, 2097151};
    for (int n = 1; n <= BASE128_MAXLEN; n++) {
        for (uint32_t v : values) {
            if (n < 4 && v >= (1u << (7 * n))) continue;
            std::string text = dezasc(int32_t(v), n);
            ASSERT_EQ(text.size(), size_t(n));
            for (unsigned char c : text) {
                EXPECT_GE(c, 0x21);
                EXPECT_LE(c, 0xA0);
            }
            EXPECT_EQ(ascdez(text.c_str(), n), v) << "n=" << n << " v=" << v;
        }
    }
}

TEST(EncodingsBase128, LengthAboveNineIsTakenAsNine) {
    EXPECT_EQ(std::strlen(dezasc(1, 12)), size_t(BASE128_MAXLEN));
    EXPECT_TRUE(test::last_trace_is('F', "dezasc", "too long 12"));
    EXPECT_EQ(ascdez(dezasc(77, 9), 12), 77u);
}

TEST(EncodingsBase128, AscdezRejectsBlanksAndStopsAtTheEnd) {
    EXPECT_EQ(ascdez("! !", 3), 0u);
    EXPECT_TRUE(test::last_trace_is('S', "ascdez", "range ! !"));
    EXPECT_EQ(ascdez("\x22\x21 ", 3), 0u);    // a blank inside the field
    EXPECT_EQ(ascdez("\x01\x22", 2), 0u);
    EXPECT_EQ(ascdez("\x22", 3), 1u);          // shorter than n: reads to the end
    EXPECT_EQ(ascdez("", 3), 0u);
    EXPECT_EQ(ascdez("\x22\x21\x21\x21", 2), 128u);   // only n characters
    // Bytes above 0xA0 (never written) still read without overflow trouble.
    EXPECT_EQ(ascdez("\xFF\xFF", 2), (0xFFu - 0x21) * 128 + (0xFFu - 0x21));
}

TEST(EncodingsPacksize, KibFormAboveOneMebibyte) {
    struct Case {
        uint32_t bytes, packed, unpacked;
    } cases[] = {
        {0, 0, 0},
        {1048576, 1048576, 1048576},
        {1048577, 1049600, 1048576},
        {2000000, 1953 + 1048576, 1953 * 1024},
        {0xFFFFFFFFu, 0xFFFFFFFFu / 1024 + 1048576, (0xFFFFFFFFu / 1024) * 1024},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packsize(c.bytes), c.packed) << c.bytes;
        EXPECT_EQ(unpacksize(packsize(c.bytes)), c.unpacked) << c.bytes;
    }
    // Packed sizes of the index (three characters) survive the base-128 field.
    EXPECT_EQ(unpacksize(ascdez(dezasc(int32_t(packsize(2000000)), 3), 3)), 1999872u);
}

TEST(EncodingsStrcrc, KnownValues) {
    EXPECT_EQ(strcrc(""), 0);
    EXPECT_EQ(strcrc("A"), 0x1C9B);   // worked by hand from the bit rule
    EXPECT_EQ(strcrc("N0CALL"), 0x3351);
    EXPECT_EQ(strcrc("TEST"), 0xAAD5);
    EXPECT_EQ(strcrc("\xE4\xF6\xFC"), 0x7887);   // high bytes are taken unsigned
}

}  // namespace
}  // namespace tarn
