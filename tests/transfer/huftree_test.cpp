#include "transfer/huftree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarn::lzhuf {
namespace {

struct Tree {
    std::vector<uint16_t> freq = std::vector<uint16_t>(T + 1);
    std::vector<int16_t> prnt = std::vector<int16_t>(T + N_CHAR);
    std::vector<int16_t> son = std::vector<int16_t>(T);
    hufftree tree{tree_tables{freq.data(), prnt.data(), son.data()}};
};

// What makes the table a Huffman tree both sides agree on: frequencies in
// ascending node order, every inner node the sum of its two children, the
// parent links the inverse of the child links, each symbol in one leaf
// with the frequency it has been counted to.
void expect_sound(const Tree& t, const std::vector<unsigned>& counted, long step) {
    std::vector<int> leaves_of(N_CHAR, 0);
    for (int n = 0; n < T; ++n) {
        if (n < R) {
            ASSERT_LE(t.freq[size_t(n)], t.freq[size_t(n) + 1]) << "node " << n << " step " << step;
        }
        int s = t.son[size_t(n)];
        if (s >= T) {
            int c = s - T;
            ASSERT_LT(c, N_CHAR);
            ++leaves_of[size_t(c)];
            ASSERT_EQ(t.prnt[size_t(s)], n) << "leaf " << c << " step " << step;
            ASSERT_EQ(t.freq[size_t(n)], counted[size_t(c)]) << "symbol " << c << " step " << step;
        } else {
            ASSERT_LT(s + 1, n) << "children below their parent, node " << n;
            ASSERT_EQ(t.freq[size_t(n)], t.freq[size_t(s)] + t.freq[size_t(s) + 1]) << "node " << n << " step " << step;
            ASSERT_EQ(t.prnt[size_t(s)], n);
            ASSERT_EQ(t.prnt[size_t(s) + 1], n);
        }
    }
    for (int c = 0; c < N_CHAR; ++c) ASSERT_EQ(leaves_of[size_t(c)], 1) << "symbol " << c;
    ASSERT_LE(t.freq[R], MAX_FREQ);
}

TEST(HuffTree, StaysAHuffmanTreeThroughUpdatesAndRebuilds) {
    Tree t;
    t.tree.start();
    std::vector<unsigned> counted(N_CHAR, 1);
    expect_sound(t, counted, 0);
    // Skewed like text: a few symbols often, most rarely, some never.
    std::mt19937 gen(3);
    std::geometric_distribution<int> skew(0.05);
    unsigned root = N_CHAR;
    int rebuilds = 0;
    uint8_t bits[T];
    for (long step = 1; step <= 120000; ++step) {
        int c = skew(gen) % (N_CHAR - 20);
        bool rebuild = root == MAX_FREQ;
        if (rebuild) {
            root = 0;
            for (unsigned& f : counted) {
                f = (f + 1) / 2;
                root += f;
            }
            ++rebuilds;
        }
        int len = t.tree.encode(c, bits);
        ++counted[size_t(c)];
        ++root;
        ASSERT_GT(len, 0);
        ASSERT_EQ(t.freq[R], root) << step;
        if (rebuild || step % 97 == 0) expect_sound(t, counted, step);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GE(rebuilds, 3);
}

TEST(HuffTree, CodesLeadFromTheRootToTheSymbolsLeaf) {
    // Two trees in step, as encoder and decoder: what one writes the other
    // reads back, also across rebuilds.
    Tree enc, dec;
    enc.tree.start();
    dec.tree.start();
    std::mt19937 gen(5);
    uint8_t bits[T];
    for (long step = 0; step < 70000; ++step) {
        int c = int(gen() % 7 == 0 ? gen() % N_CHAR : gen() % 40);
        int len = enc.tree.encode(c, bits);
        int reads = 0;
        int got = dec.tree.decode([&] {
            int b = reads < len ? bits[reads] : 0;
            ++reads;
            return b;
        });
        ASSERT_EQ(got, c) << step;
        ASSERT_EQ(reads, len) << step;   // a prefix code: exactly its own bits
    }
}

TEST(HuffTree, PositionCodesFillEveryBytePatternOnce) {
    int covered[256] = {};
    for (int u = 0; u < 64; ++u) {
        int span = 1 << (8 - pos_len[u]);
        ASSERT_EQ(pos_code[u] % span, 0) << u;   // no bits below the code
        for (int b = pos_code[u]; b < pos_code[u] + span; ++b) {
            ++covered[b];
            EXPECT_EQ(pos_decode.upper[size_t(b)], u);
            EXPECT_EQ(pos_decode.len[size_t(b)], pos_len[u]);
        }
        if (u > 0) {
            EXPECT_LT(pos_code[u - 1], pos_code[u]);   // ascending order of value
        }
    }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(covered[b], 1) << b;
}

}  // namespace
}  // namespace tarn::lzhuf
