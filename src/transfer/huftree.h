// The adaptive Huffman tree and the position codes of the LZHUF coder.
//
// Symbols 0..255 are literal bytes, 256..313 are match lengths 3..60
// (symbol = 253 + length). The tree starts with every symbol at frequency 1;
// after each symbol its leaf's frequency and those of its ancestors go up by
// one, and nodes are swapped so that frequencies stay in ascending node
// order. When the root reaches MAX_FREQ the tree is rebuilt from the halved
// leaf frequencies. Encoder and decoder update alike, so no table travels in
// the stream.
//
// Node numbers: 0..T-1 are tree nodes in ascending frequency order, R = T-1
// the root; son[n] >= T marks a leaf whose symbol is son[n] - T, otherwise
// son[n] and son[n] + 1 are n's children. prnt[] maps a node to its parent
// and a symbol's leaf (index symbol + T) to its node. A code is the path
// from the root, 0 for the child son[n] and 1 for son[n] + 1, so a node's
// own number tells which branch it is: odd numbers are the second child.
//
// A match position (distance - 1, below 4096) is sent as its upper 6 bits
// in a fixed prefix code of 3 to 8 bits followed by its lower 6 bits.
#pragma once

#include <array>
#include <cstdint>

namespace tarn::lzhuf {

constexpr int F = 60;                            // longest match
constexpr int THRESHOLD = 2;                     // longer matches are coded as matches
constexpr int N_CHAR = 256 - THRESHOLD + F;      // 314 symbols
constexpr int T = 2 * N_CHAR - 1;                // 627 tree nodes
constexpr int R = T - 1;                         // the root
constexpr uint16_t MAX_FREQ = 0x8000;
constexpr int MATCH_BASE = 256 - THRESHOLD - 1;  // symbol = MATCH_BASE + length

// The tables of one tree, in memory the caller provides.
struct tree_tables {
    uint16_t* freq;   // T + 1 entries; freq[T] is a stop mark above every frequency
    int16_t* prnt;    // T + N_CHAR entries
    int16_t* son;     // T entries
};

class hufftree {
public:
    explicit hufftree(const tree_tables& t) : freq_(t.freq), prnt_(t.prnt), son_(t.son) {}

    // Every symbol at frequency 1, the tree of the stream's start.
    void start();
    // Writes the code of symbol c, bits from the root down, into bits (room
    // for T entries) and returns its length; then counts the symbol.
    int encode(int c, uint8_t* bits);
    // Reads one symbol with getbit() (returns 0 or 1) and counts it.
    template <class GetBit>
    int decode(GetBit&& getbit) {
        int node = son_[R];
        while (node < T) node = son_[node + getbit()];
        int c = node - T;
        update(c);
        return c;
    }

private:
    void update(int c);
    void rebuild();

    uint16_t* freq_;
    int16_t* prnt_;
    int16_t* son_;
};

// Prefix code of a position's upper 6 bits: length and the code in the top
// bits of a byte.
extern const uint8_t pos_len[64];
extern const uint8_t pos_code[64];

// The decoding side: for every value of the next 8 bits of the stream, the
// upper 6 bits of the position and the length of their code.
struct pos_decode_table {
    std::array<uint8_t, 256> upper{};
    std::array<uint8_t, 256> len{};
};
extern const pos_decode_table pos_decode;

}  // namespace tarn::lzhuf
