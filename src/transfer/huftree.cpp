#include "transfer/huftree.h"

#include <cstring>

namespace tarn::lzhuf {

// The code lengths of the upper 6 bits: 1 value with 3 bits, 3 with 4, 8
// with 5, 12 with 6, 24 with 7 and 16 with 8 bits; the codes are assigned in
// ascending order of value (a canonical prefix code that fills all 8-bit
// patterns exactly).
const uint8_t pos_len[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

const uint8_t pos_code[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68,
    0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC,
    0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE,
    0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

// Every byte that starts with the code of value u maps back to u.
pos_decode_table make_pos_decode() {
    pos_decode_table t;
    for (int u = 0; u < 64; ++u) {
        int first = pos_code[u];
        int count = 1 << (8 - pos_len[u]);
        for (int b = first; b < first + count; ++b) {
            t.upper[size_t(b)] = uint8_t(u);
            t.len[size_t(b)] = pos_len[u];
        }
    }
    return t;
}

}  // namespace

const pos_decode_table pos_decode = make_pos_decode();

void hufftree::start() {
    for (int i = 0; i < N_CHAR; ++i) {
        freq_[i] = 1;
        son_[i] = int16_t(i + T);
        prnt_[i + T] = int16_t(i);
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
        freq_[j] = uint16_t(freq_[i] + freq_[i + 1]);
        son_[j] = int16_t(i);
        prnt_[i] = prnt_[i + 1] = int16_t(j);
    }
    freq_[T] = 0xFFFF;
    prnt_[R] = 0;
}

// Collects the leaves with halved frequencies (rounded up) at the start of
// the table, then joins the two lowest nodes again and again, inserting
// each new node where its frequency keeps the order.
void hufftree::rebuild() {
    int j = 0;
    for (int i = 0; i < T; ++i) {
        if (son_[i] >= T) {
            freq_[j] = uint16_t((freq_[i] + 1) / 2);
            son_[j] = son_[i];
            ++j;
        }
    }
    for (int i = 0, n = N_CHAR; n < T; i += 2, ++n) {
        uint16_t f = uint16_t(freq_[i] + freq_[i + 1]);
        int k = n - 1;
        while (f < freq_[k]) --k;
        ++k;
        size_t moved = size_t(n - k);
        std::memmove(&freq_[k + 1], &freq_[k], moved * sizeof freq_[0]);
        freq_[k] = f;
        std::memmove(&son_[k + 1], &son_[k], moved * sizeof son_[0]);
        son_[k] = int16_t(i);
    }
    for (int i = 0; i < T; ++i) {
        int k = son_[i];
        if (k >= T) prnt_[k] = int16_t(i);
        else prnt_[k] = prnt_[k + 1] = int16_t(i);
    }
}

// Counts symbol c: from its leaf up to the root every node's frequency goes
// up by one; a node that now exceeds its right neighbour changes place with
// the last node of lower frequency, subtrees and all.
void hufftree::update(int c) {
    if (freq_[R] == MAX_FREQ) rebuild();
    int node = prnt_[c + T];
    do {
        uint16_t k = ++freq_[node];
        int l = node + 1;
        if (k > freq_[l]) {
            while (k > freq_[++l]) {}
            --l;
            freq_[node] = freq_[l];
            freq_[l] = k;

            int i = son_[node];
            prnt_[i] = int16_t(l);
            if (i < T) prnt_[i + 1] = int16_t(l);

            int j = son_[l];
            son_[l] = int16_t(i);
            prnt_[j] = int16_t(node);
            if (j < T) prnt_[j + 1] = int16_t(node);
            son_[node] = int16_t(j);

            node = l;
        }
    } while ((node = prnt_[node]) != 0);
}

int hufftree::encode(int c, uint8_t* bits) {
    int n = 0;
    for (int k = prnt_[c + T]; k != R; k = prnt_[k]) bits[n++] = uint8_t(k & 1);
    // Collected from the leaf upwards: turn them into root-first order.
    for (int a = 0, b = n - 1; a < b; ++a, --b) {
        uint8_t t = bits[a];
        bits[a] = bits[b];
        bits[b] = t;
    }
    update(c);
    return n;
}

}  // namespace tarn::lzhuf
