#include "util/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testutil/testenv.h"

namespace tarn {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

template <class Acc>
uint16_t crc_of(const std::vector<uint8_t>& data) {
    Acc acc;
    acc.add_buffer(data.data(), data.size());
    return acc.value;
}

TEST(Crc, TableIsTheCcittTable) {
    static_assert(crc_ccitt_table[1] == 0x1021);
    EXPECT_EQ(crc_ccitt_table[0], 0x0000);
    EXPECT_EQ(crc_ccitt_table[2], 0x2042);
    EXPECT_EQ(crc_ccitt_table[128], 0x9188);
    EXPECT_EQ(crc_ccitt_table[255], 0x1EF0);
}

TEST(Crc, NewAccumulatorsStartAtZero) {
    crcthp thp;
    crcfbb fbb;
    EXPECT_EQ(thp.value, 0);
    EXPECT_EQ(fbb.value, 0);
    thp.add_buffer("x", 0);
    fbb.add_buffer("x", 0);
    EXPECT_EQ(thp.value, 0);
    EXPECT_EQ(fbb.value, 0);
}

TEST(Crc, CheckValues) {
    // CRC-16/XMODEM check values: "123456789" is the standard check of the
    // CRC catalogue, "A" the one quoted with the XMODEM protocol.
    EXPECT_EQ(crc_of<crcfbb>(bytes("123456789")), 0x31C3);
    EXPECT_EQ(crc_of<crcfbb>(bytes("A")), 0x58E5);
    EXPECT_EQ(crc_of<crcfbb>(bytes("abc")), 0x9DD6);
    // The augmented register: "abc" is the FBB protocol's own example; two
    // zero bytes after the data give the XMODEM check value.
    EXPECT_EQ(crc_of<crcthp>(bytes("abc")), 0x1EE4);
    EXPECT_EQ(crc_of<crcthp>(bytes(std::string("123456789\0\0", 11))), 0x31C3);
}

TEST(Crc, AugmentedFormAndResidueHoldForAnyData) {
    for (size_t n = 0; n < 300; n += 7) {
        std::vector<uint8_t> data = random_bytes(n, unsigned(n));
        uint16_t xmodem = crc_of<crcfbb>(data);

        std::vector<uint8_t> augmented = data;
        augmented.push_back(0);
        augmented.push_back(0);
        EXPECT_EQ(crc_of<crcthp>(augmented), xmodem) << n;

        // Feeding the CRC itself (high byte first) leaves the residue 0.
        std::vector<uint8_t> framed = data;
        framed.push_back(uint8_t(xmodem >> 8));
        framed.push_back(uint8_t(xmodem));
        EXPECT_EQ(crc_of<crcfbb>(framed), 0) << n;
    }
}

TEST(Crc, BytesPiecesAndTheBaseGiveTheSameValue) {
    std::vector<uint8_t> data = random_bytes(1000, 7);
    crcthp thp_whole;
    crcfbb fbb_whole;
    thp_whole.add_buffer(data.data(), data.size());
    fbb_whole.add_buffer(data.data(), data.size());

    crcthp thp;
    crcfbb fbb;
    crc16acc* accs[] = {&thp, &fbb};  // through the base, as the compressor's hook uses them
    for (crc16acc* acc : accs) {
        acc->add_buffer(data.data(), 333);
        uint16_t last = 0;
        for (size_t i = 333; i < 400; ++i) last = acc->add(data[i]);
        EXPECT_EQ(last, acc->value);
        acc->add_buffer(data.data() + 400, data.size() - 400);
    }
    EXPECT_EQ(thp.value, thp_whole.value);
    EXPECT_EQ(fbb.value, fbb_whole.value);
    EXPECT_NE(thp.value, fbb.value);
}

class CrcFile : public ::testing::Test {
protected:
    test::TestHome home;
    std::vector<uint8_t> content = random_bytes(3000, 42);  // two full chunks and a part
    void SetUp() override { home.write("data.bin", std::string(content.begin(), content.end())); }
};

TEST_F(CrcFile, AddsTheFileFromTheOffset) {
    struct Case { long offset; long added; };
    const Case cases[] = {{0, 3000}, {1000, 2000}, {2048, 952}, {2999, 1}};
    for (const Case& c : cases) {
        crcthp acc;
        acc.add_buffer("abc", 3);  // the file's bytes continue what is there
        EXPECT_EQ(crc_file(acc, "data.bin", c.offset), c.added) << c.offset;
        crcthp expected;
        expected.add_buffer("abc", 3);
        expected.add_buffer(content.data() + c.offset, content.size() - size_t(c.offset));
        EXPECT_EQ(acc.value, expected.value) << c.offset;
    }
}

TEST_F(CrcFile, ChunkBoundaryAndEmptyFile) {
    home.write("exact.bin", std::string(content.begin(), content.begin() + 2048));
    crcfbb acc;
    EXPECT_EQ(crc_file(acc, "exact.bin", 0), 2048);
    EXPECT_EQ(acc.value, crc_of<crcfbb>(std::vector<uint8_t>(content.begin(), content.begin() + 2048)));

    home.write("empty.bin", "");
    crcfbb empty;
    EXPECT_EQ(crc_file(empty, "empty.bin", 0), 0);
    EXPECT_EQ(empty.value, 0);
}

TEST_F(CrcFile, AddsNothingWhenThereIsNothingToRead) {
    struct Case { const char* name; long offset; };
    const Case cases[] = {{"missing.bin", 0}, {"data.bin", 3000}, {"data.bin", 5000}, {"data.bin", -1}};
    for (const Case& c : cases) {
        crcthp acc;
        acc.add_buffer("abc", 3);
        EXPECT_EQ(crc_file(acc, c.name, c.offset), 0) << c.name << " " << c.offset;
        EXPECT_EQ(acc.value, 0x1EE4) << c.name << " " << c.offset;
    }
}

}  // namespace
}  // namespace tarn
