// KISS framing: escapes both ways, frames cut anywhere in the stream, the
// port nibble, and the garbage a TNC that lost sync may send.
#include "link/kiss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

// The bytes of a literal, zeros included.
template <size_t N>
std::string B(const char (&s)[N]) {
    return std::string(s, N - 1);
}

struct Got {
    int port;
    uint8_t command;
    std::string data;
};

std::vector<Got> decode_all(const std::string& stream, size_t chunk = 0, unsigned* dropped = nullptr) {
    std::vector<Got> out;
    KissDecoder d([&](int port, uint8_t cmd, const std::string& data) { out.push_back({port, cmd, data}); });
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
    if (!chunk) chunk = stream.size() ? stream.size() : 1;
    for (size_t i = 0; i < stream.size(); i += chunk) d.feed(p + i, std::min(chunk, stream.size() - i));
    if (dropped) *dropped = d.dropped();
    return out;
}

TEST(Kiss, EncodingEscapesFendAndFesc) {
    EXPECT_EQ(kiss_encode(0, KISS_DATA, B("A\xC0" "B\xDB" "C")),
              B("\xC0\x00" "A\xDB\xDC" "B\xDB\xDD" "C\xC0"));
    EXPECT_EQ(kiss_encode(3, KISS_DATA, "x"), B("\xC0\x30x\xC0"));
    // The command byte of a data frame on TNC port 12 is FEND itself.
    EXPECT_EQ(kiss_encode(12, KISS_DATA, "x"), B("\xC0\xDB\xDCx\xC0"));
    EXPECT_EQ(kiss_param(1, KISS_TXDELAY, 30), B("\xC0\x11\x1E\xC0"));
    EXPECT_EQ(kiss_param(0, KISS_FULLDUPLEX, 1), B("\xC0\x05\x01\xC0"));
}

TEST(Kiss, EveryByteValueSurvivesARoundTripCutAnywhere) {
    std::string all;
    for (int i = 0; i < 256; i++) all += char(i);
    const std::string stream =
        kiss_encode(15, KISS_DATA, all) + kiss_encode(2, KISS_DATA, "second") + kiss_encode(12, KISS_DATA, "third");
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(1000)}) {
        auto got = decode_all(stream, chunk);
        ASSERT_EQ(got.size(), 3u) << chunk;
        EXPECT_EQ(got[0].port, 15);
        EXPECT_EQ(got[0].command, KISS_DATA);
        EXPECT_EQ(got[0].data, all);
        EXPECT_EQ(got[1].port, 2);
        EXPECT_EQ(got[1].data, "second");
        EXPECT_EQ(got[2].port, 12);
        EXPECT_EQ(got[2].data, "third");
    }
}

TEST(Kiss, GarbageAndBrokenFramesAreDropped) {
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> frames;   // data of the frames that come through
        unsigned dropped;
    };
    const std::string big(KISS_MAXFRAME + 10, 'x');
    const Case cases[] = {
        {"bytes before the first FEND", B("noise\xC0\x00ok\xC0"), {"ok"}, 0},
        {"empty frames between FENDs", B("\xC0\xC0\xC0\x00ok\xC0\xC0"), {"ok"}, 0},
        {"a bad escape drops its frame only", B("\xC0\x00" "a\xDB" "Xb\xC0\x00ok\xC0"), {"ok"}, 1},
        {"an overlong frame drops its frame only", "\xC0" + std::string(1, '\0') + big + B("\xC0\x00ok\xC0"),
         {"ok"}, 1},
        {"a frame never ended gives nothing", B("\xC0\x00" "half"), {}, 0},
    };
    for (const Case& c : cases) {
        unsigned dropped = 0;
        auto got = decode_all(c.stream, 3, &dropped);
        std::vector<std::string> data;
        for (const Got& g : got) data.push_back(g.data);
        EXPECT_EQ(data, c.frames) << c.what;
        EXPECT_EQ(dropped, c.dropped) << c.what;
    }
}

}  // namespace
}  // namespace tarn
