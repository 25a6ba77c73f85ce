#include "transfer/lzhuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[size_t(k)] = char(v >> (8 * k));
    return s;
}

// A compressed file from its length field and its bit stream written as a
// string of '0' and '1' (spaces only for reading), padded with zero bits.
std::string packed(uint32_t length, const std::string& bitstring) {
    std::string out = le32(length);
    int n = 0;
    unsigned acc = 0;
    for (char b : bitstring) {
        if (b == ' ') continue;
        acc = (acc << 1) | unsigned(b == '1');
        if (++n == 8) {
            out += char(acc);
            acc = 0;
            n = 0;
        }
    }
    if (n) out += char(acc << (8 - n));
    return out;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// A mail as it travels: routing lines, a header and a few paragraphs, CRLF.
std::string mail_text() {
    std::string s;
    s += "R:261122/0842z @:N0BOX.#NCA.CA.USA.NOAM [Tarn City] Tarnmail\r\n";
    s += "R:261122/0815z @:DB0AAA.#BAY.DEU.EU [Muenchen] BBS LT:030\r\n";
    s += "R:261122/0801z 4711@ON0ZZ.#AN.BEL.EU BBS\r\n\r\n";
    s += "From: N0ABC @ N0BOX.#NCA.CA.USA.NOAM\r\nTo  : ALL @ WW\r\n\r\n";
    const char* para[] = {
        "The club meets on Thursday evening at the usual place. Please bring your "
        "handhelds and the antenna analyser, we will check the repeater feed line.",
        "The new digipeater on the hill is running again after the storm damage; "
        "thanks to everybody who helped to carry the batteries up the path.",
        "73 de N0ABC, see you on the air.",
    };
    for (const char* p : para) {
        s += p;
        s += "\r\n\r\n";
    }
    return s;
}

// Text of n bytes made of mails with numbered lines, as a long bulletin.
std::string long_text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += mail_text() + "Line " + std::to_string(i) + " of the list.\r\n";
    s.resize(n);
    return s;
}

class Lzhuf : public ::testing::Test {
protected:
    test::KernelEnv env;
    test::TestHome home;

    // Compresses data (written to plain.txt) into pack.huf; the result of
    // huf_compress.
    int compress(const std::string& data, crc16acc* hook = nullptr) {
        home.write("plain.txt", data);
        huf_t* h = huf_open(hook);
        EXPECT_EQ(h->error, 0);
        int rc = huf_compress(h, "plain.txt", "pack.huf");
        huf_close(h);
        return rc;
    }
    // Decompresses file (written to in.huf) from offset into out.txt.
    int decompress(const std::string& file, long offset = 0, crc16acc* hook = nullptr) {
        home.write("in.huf", file);
        huf_t* h = huf_open(hook);
        EXPECT_EQ(h->error, 0);
        int rc = huf_decompress(h, "in.huf", "out.txt", offset);
        huf_close(h);
        return rc;
    }
    std::string packed_file() const { return home.read("pack.huf"); }
    std::string output() const { return home.read("out.txt"); }
};

TEST_F(Lzhuf, RoundTrips) {
    std::string all256;
    for (int i = 0; i < 256; ++i) all256 += char(i);
    std::string runs = std::string(5000, 'a') + std::string(3000, 'b') + "c" + std::string(70, '\0');
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"one byte", "A"},
        {"one blank", " "},
        {"all byte values", all256},
        {"all byte values, backwards and again", std::string(all256.rbegin(), all256.rend()) + all256 + all256},
        {"long runs", runs},
        {"blanks", std::string(10000, ' ')},
        {"mail", mail_text()},
        {"random", random_bytes(10000, 1)},
        {"text 2047", long_text(2047)},
        {"text 2048", long_text(2048)},
        {"text 2049", long_text(2049)},
        {"random 4095", random_bytes(4095, 2)},
        {"random 4096", random_bytes(4096, 3)},
        {"random 4097", random_bytes(4097, 4)},
        // Beyond 64 KiB, and enough symbols for several tree rebuilds.
        {"text 70000", long_text(70000)},
        {"random 100000", random_bytes(100000, 5)},
        {"text and random 200000", long_text(100000) + random_bytes(50000, 6) + long_text(50000)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(compress(c.data), 0) << c.name;
        std::string pack = packed_file();
        ASSERT_GE(pack.size(), 5u) << c.name;
        EXPECT_EQ(pack.substr(0, 4), le32(uint32_t(c.data.size()))) << c.name;
        ASSERT_EQ(decompress(pack), 0) << c.name;
        EXPECT_TRUE(output() == c.data) << c.name;
    }
}

TEST_F(Lzhuf, CompressesWhatRepeats) {
    ASSERT_EQ(compress(std::string(10000, ' ')), 0);
    EXPECT_LT(packed_file().size(), 300u);   // the ring starts full of blanks: 60-byte matches only
    std::string text = long_text(50000);
    ASSERT_EQ(compress(text), 0);
    EXPECT_LT(packed_file().size(), text.size() / 4);
    std::string noise = random_bytes(20000, 9);
    ASSERT_EQ(compress(noise), 0);
    EXPECT_LT(packed_file().size(), noise.size() + noise.size() / 8);
}

// The expected bytes follow from the start of the stream by hand.
//
// The starting tree: leaves 0..313 (symbol = node) at frequency 1, and node
// 314 + m joins nodes 2m and 2m + 1, up to the root 626; a node's parent is
// 314 + node / 2. A code runs from the root down, 1 where the path takes an
// odd-numbered node:
//   'A' (65): 626 > 625 > 623 > 619 > 610 > 592 > 557 > 487 > 346 > 65
//             = 1 1 1 0 0 1 1 0 1
//   256 (match of 3): 626 > 625 > 622 > 616 > 604 > 581 > 535 > 442 > 256
//             = 1 0 0 0 1 1 0 0
// Counting 'A' raises node 65 to 2, above its neighbours; it changes place
// with node 313, the last of frequency 1, and the counts above it (nodes 470,
// 549, 588, 608, 618, 623, 625, 626) stay in order. The second 'A' is then
// 626 > 625 > 623 > 618 > 608 > 588 > 549 > 470 > 313 = 1 1 0 0 0 1 0 1.
// Blanks: each byte of the look-ahead enters the position before the start
// that it completes, while the rest of the look-ahead is still zero, so the
// three positions before "   " differ and the nearest, one back, gives the
// match: position 0, upper bits 0 (code 000) and lower bits 000000.
TEST_F(Lzhuf, FixedSmallInputsGiveTheseBytes) {
    struct Case {
        std::string data;
        std::string bits;
    };
    const Case cases[] = {
        {"A", "111001101"},
        {"AA", "111001101 11000101"},
        {"   ", "10001100 000 000000"},
    };
    for (const Case& c : cases) {
        std::string expected = packed(uint32_t(c.data.size()), c.bits);
        ASSERT_EQ(compress(c.data), 0) << c.data;
        EXPECT_EQ(hex(packed_file()), hex(expected)) << "'" << c.data << "'";
        ASSERT_EQ(decompress(expected), 0) << c.data;
        EXPECT_EQ(output(), c.data);
    }
}

// Streams built by hand decode as any LZHUF encoder means them: a literal
// 'A', a match of 3 at position p, and 'A' again (after 'A' and a match the
// second 'A' sits at node 313, see above). The upper 6 bits of p take the
// canonical prefix code of lengths 3 (1 value), 4 (3), 5 (8), 6 (12), 7
// (24) and 8 (16), assigned in ascending order; a wrong code length would
// shift the final 'A' off its bits. The copy starts p + 1 bytes back: at p
// 0..2 it reaches the 'A' (and, at 0, the bytes it copies itself).
TEST_F(Lzhuf, DecodesPositionsOfEveryCodeLength) {
    struct Case {
        int position;
        const char* upper;   // code of position >> 6
        const char* copied;
    };
    const Case cases[] = {
        {0, "000", "AAA"},        {1, "000", " A "},        {2, "000", "  A"},
        {63, "000", "   "},       {64, "0010", "   "},      {255, "0100", "   "},
        {256, "01010", "   "},    {767, "10001", "   "},    {768, "100100", "   "},
        {1535, "101111", "   "},  {1536, "1100000", "   "}, {3071, "1110111", "   "},
        {3072, "11110000", "   "}, {4095, "11111111", "   "},
    };
    for (const Case& c : cases) {
        std::string lower;
        for (int b = 5; b >= 0; --b) lower += (c.position >> b & 1) ? '1' : '0';
        std::string bits = std::string("111001101 10001100 ") + c.upper + " " + lower + " 11000101";
        ASSERT_EQ(decompress(packed(5, bits)), 0) << c.position;
        EXPECT_EQ(output(), std::string("A") + c.copied + "A") << c.position;
    }
}

// 'A', 60 blanks from position 100 (upper 1: 0010, lower 100100), then 3
// bytes from position 60, which starts at the 'A'. After 'A' the match
// symbol 313 has taken node 65's place, so its code is the one 'A' had;
// counting it moves it to node 312 without touching the path of 256.
TEST_F(Lzhuf, DecodesAMatchAfterALongCopy) {
    std::string bits = "111001101  111001101 0010 100100  10001100 000 111100";
    ASSERT_EQ(decompress(packed(64, bits)), 0);
    EXPECT_EQ(output(), "A" + std::string(60, ' ') + "A  ");
}

// A long stream pinned as a whole, so that a change anywhere in the coder
// (tie-breaking of the tree rebuild, the choice among equal matches) shows:
// peers decode these bytes with their own coder. Size and CRC were recorded
// from this coder after its bit stream had been checked against the
// hand-derived cases above and its tree against the invariants in
// huftree_test; the input passes several tree rebuilds and the 64 KiB mark.
TEST_F(Lzhuf, LongStreamStaysTheSame) {
    std::string data = long_text(150000) + random_bytes(30000, 11) + std::string(5000, ' ') + long_text(20000);
    ASSERT_EQ(compress(data), 0);
    std::string pack = packed_file();
    crcfbb crc;
    crc.add_buffer(pack.data(), pack.size());
    EXPECT_EQ(pack.size(), 37794u);
    EXPECT_EQ(crc.value, 0x62E6);
}

TEST_F(Lzhuf, ChecksumHookSeesEveryByteWritten) {
    std::string text = long_text(5000);
    crcfbb packing;
    ASSERT_EQ(compress(text, &packing), 0);
    std::string pack = packed_file();
    crcfbb expected_pack;
    expected_pack.add_buffer(pack.data(), pack.size());   // the length field included
    EXPECT_EQ(packing.value, expected_pack.value);

    crcfbb unpacking;
    ASSERT_EQ(decompress("junk" + pack, 4, &unpacking), 0);
    EXPECT_EQ(output(), text);
    crcfbb expected_text;
    expected_text.add_buffer(text.data(), text.size());
    EXPECT_EQ(unpacking.value, expected_text.value);
}

TEST_F(Lzhuf, DecompressesFromAnOffsetAndIgnoresWhatFollows) {
    std::string text = mail_text();
    ASSERT_EQ(compress(text), 0);
    std::string frame = std::string(127, 'x') + packed_file() + "trailing bytes";
    ASSERT_EQ(decompress(frame, 127), 0);
    EXPECT_EQ(output(), text);
}

// An empty text is the length field 0 and no stream, both ways, as the
// field's coders exchange it.
TEST_F(Lzhuf, AnEmptyTextIsFourZeroBytes) {
    ASSERT_EQ(compress(""), 0);
    EXPECT_EQ(hex(packed_file()), "00 00 00 00");
    home.write("out.txt", "old");
    ASSERT_EQ(decompress(le32(0)), 0);
    EXPECT_EQ(output(), "");
}

TEST_F(Lzhuf, FailuresOfCompression) {
    home.write("empty.txt", "");
    home.write("mail.txt", mail_text());
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"missing.txt", "pack.huf"},
        {"mail.txt", "nodir/pack.huf"},
        {"mail.txt", "/dev/full"},   // every write fails
    };
    for (const Case& c : cases) {
        huf_t* h = huf_open(nullptr);
        EXPECT_EQ(huf_compress(h, c.in, c.out), 1) << c.in << " " << c.out;
        huf_close(h);
    }
}

// A checksum hook that rewrites the input file once the length field is
// out: the input changes between measuring and reading it.
class InputChanger : public crc16acc {
public:
    InputChanger(const test::TestHome& home, std::string data) : home_(home), data_(std::move(data)) {}
    uint16_t add(uint8_t) override {
        if (++bytes_ == HUF_HEADER) home_.write("plain.txt", data_);
        return value;
    }

private:
    const test::TestHome& home_;
    std::string data_;
    uint32_t bytes_ = 0;
};

TEST_F(Lzhuf, InputThatChangesWhileReadIsCodedAsMeasuredOrRefused) {
    std::string text = long_text(5000);
    InputChanger shrink(home, text.substr(0, 3000));
    EXPECT_EQ(compress(text, &shrink), 1);   // fewer bytes than the length field announces

    InputChanger grow(home, text + "appended meanwhile");
    ASSERT_EQ(compress(text, &grow), 0);     // exactly the announced bytes
    ASSERT_EQ(decompress(packed_file()), 0);
    EXPECT_TRUE(output() == text);
}

TEST_F(Lzhuf, FailuresOfDecompression) {
    std::string good = packed(1, "111001101");
    struct Case {
        const char* name;
        std::string file;
        long offset;
    };
    const Case cases[] = {
        {"length above the limit", le32(HUF_MAXLENGTH + 1) + good.substr(4), 0},
        {"short length field", good.substr(0, 3), 0},
        {"nothing", "", 0},
        {"offset at the end", good, long(good.size())},
        {"offset beyond the end", good, 1000},
        {"negative offset", good, -1},
        {"stream shorter than the length", packed(2, "111001101"), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decompress(c.file, c.offset), 1) << c.name;
        EXPECT_LE(output().size(), 1u) << c.name;
    }
    huf_t* h = huf_open(nullptr);
    EXPECT_EQ(huf_decompress(h, "missing.huf", "out.txt", 0), 1);
    home.write("good.huf", good);
    EXPECT_EQ(huf_decompress(h, "good.huf", "nodir/out.txt", 0), 1);
    EXPECT_EQ(huf_decompress(h, "good.huf", "/dev/full", 0), 1);
    EXPECT_EQ(huf_decompress(h, "good.huf", "out.txt", 0), 0);
    huf_close(h);
}

TEST_F(Lzhuf, TruncatedStreamsAreErrors) {
    std::string text = mail_text() + long_text(3000);
    ASSERT_EQ(compress(text), 0);
    std::string pack = packed_file();
    for (size_t cut = 0; cut < pack.size(); ++cut) {
        ASSERT_EQ(decompress(pack.substr(0, cut)), 1) << cut;
        std::string out = output();
        ASSERT_LT(out.size(), text.size()) << cut;
        ASSERT_EQ(out, text.substr(0, out.size())) << cut;   // what came out is right so far
    }
}

TEST_F(Lzhuf, CorruptStreamsStayWithinTheAnnouncedLength) {
    std::string text = long_text(6000);
    ASSERT_EQ(compress(text), 0);
    const std::string pack = packed_file();
    std::mt19937 gen(77);
    for (int round = 0; round < 300; ++round) {
        std::string bad = pack;
        int flips = 1 + int(gen() % 8);
        for (int f = 0; f < flips; ++f) bad[4 + gen() % (bad.size() - 4)] ^= char(1 + gen() % 255);
        int rc = decompress(bad);
        size_t n = output().size();
        ASSERT_LE(n, text.size()) << round;
        if (rc == 0) {
            ASSERT_EQ(n, text.size()) << round;
        }
    }
    // Noise under a large length: decodes until the noise runs out.
    std::string noise = le32(HUF_MAXLENGTH) + random_bytes(3000, 8);
    EXPECT_EQ(decompress(noise), 1);
    EXPECT_LE(output().size(), size_t(3000) * 8 * 60);
}

TEST_F(Lzhuf, ContextTakesTheLockAndTheTablesUntilClosed) {
    int before = t_used();
    huf_t* h = huf_open(nullptr);
    ASSERT_EQ(h->error, 0);
    EXPECT_EQ(lock_test(HUF_LOCK), 1);
    EXPECT_EQ(t_used(), before + 8);   // the record and seven tables
    // The same caller cannot open a second one: it would wait for itself.
    huf_t* second = huf_open(nullptr);
    EXPECT_EQ(second->error, 1);
    EXPECT_EQ(huf_compress(second, "any.txt", "pack.huf"), 1);
    EXPECT_EQ(huf_decompress(second, "any.huf", "out.txt", 0), 1);
    huf_close(second);
    EXPECT_EQ(lock_test(HUF_LOCK), 1);
    huf_close(h);
    EXPECT_EQ(lock_test(HUF_LOCK), 0);
    EXPECT_EQ(t_used(), before);
}

TEST_F(Lzhuf, SecondTaskWaitsForTheFirstToClose) {
    std::vector<std::string> events;
    int second_error = -1;
    env.run([&] {
        huf_t* h = huf_open(nullptr);
        events.push_back("first open");
        test::spawn([&] {
            huf_t* mine = huf_open(nullptr);
            second_error = mine->error;
            events.push_back("second open");
            huf_close(mine);
        });
        wdelay(5000);   // the second task tries several times meanwhile
        events.push_back("first close");
        huf_close(h);
    });
    EXPECT_EQ(events, (std::vector<std::string>{"first open", "first close", "second open"}));
    EXPECT_EQ(second_error, 0);
    EXPECT_EQ(lock_test(HUF_LOCK), 0);
}

TEST_F(Lzhuf, LongFilesLetOtherTasksRun) {
    std::string text = long_text(100000);
    home.write("plain.txt", text);
    int turns = 0;
    int rc_compress = -1, rc_decompress = -1;
    bool done = false;
    env.run([&] {
        test::spawn([&] {
            while (!done) {
                ++turns;
                waitfor(WF_YIELD);
            }
        });
        huf_t* h = huf_open(nullptr);
        rc_compress = huf_compress(h, "plain.txt", "pack.huf");
        int after_compress = turns;
        rc_decompress = huf_decompress(h, "pack.huf", "out.txt", 0);
        EXPECT_GT(turns - after_compress, 100000 / 256);   // the output alone gives that many
        huf_close(h);
        done = true;
    });
    EXPECT_EQ(rc_compress, 0);
    EXPECT_EQ(rc_decompress, 0);
    EXPECT_GT(turns, 2 * (100000 / 256));
    EXPECT_EQ(output(), text);
}

TEST_F(Lzhuf, KilledTaskGivesTheLockAndTablesBack) {
    home.write("plain.txt", long_text(200000));
    int before = t_used();
    bool finished = false;
    env.run([&] {
        int worker = test::spawn([&] {
            huf_t* h = huf_open(nullptr);
            huf_compress(h, "plain.txt", "pack.huf");
            finished = true;
            huf_close(h);
        });
        for (int i = 0; i < 20; ++i) waitfor(WF_YIELD);   // well inside the compression
        EXPECT_EQ(lock_test(HUF_LOCK), 1);
        killtask(worker, 0);
    });
    EXPECT_FALSE(finished);
    EXPECT_EQ(lock_test(HUF_LOCK), 0);
    EXPECT_EQ(t_used(), before);
}

}  // namespace
}  // namespace tarn
