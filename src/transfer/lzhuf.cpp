#include "transfer/lzhuf.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "transfer/huftree.h"

namespace tarn {

namespace {

using namespace lzhuf;

constexpr int ENC_N = 2048;          // the encoder's window
constexpr int DEC_N = 4096;          // the decoder's ring
constexpr int NIL = ENC_N;           // no node in the match trees
constexpr int ROOTS = 256;           // one match tree per first byte
constexpr uint8_t BLANK = ' ';
constexpr int CHUNK_BITS = 24;       // most bits handed to the bit writer at once

static_assert(ENC_N + F - 1 <= int(HUF_TEXT_SIZE) && DEC_N <= int(HUF_TEXT_SIZE));
static_assert((ENC_N + 1) * 2 <= int(HUF_LSON_SIZE) && (ENC_N + 1) * 2 <= int(HUF_DAD_SIZE));
static_assert((ENC_N + 1 + ROOTS) * 2 <= int(HUF_RSON_SIZE));
static_assert((T + 1) * 2 <= int(HUF_FREQ_SIZE) && (T + N_CHAR) * 2 <= int(HUF_PRNT_SIZE) &&
              T * 2 <= int(HUF_SON_SIZE));

// The context huf_open returns when it could not set one up; it owns nothing.
huf_t unusable;

huf_t* unusable_context() {
    unusable = huf_t{};
    unusable.error = 1;
    return &unusable;
}

// Bytes to and from the two files: every byte counts for the yield, every
// written byte goes to the checksum hook.
class stream_io {
public:
    stream_io(huf_t& h, FILE* in, FILE* out) : h_(h), in_(in), out_(out) {}

    // The next input byte, or EOF.
    int get() {
        int c = getc_unlocked(in_);
        if (c != EOF) count();
        return c;
    }
    void put(uint8_t b) {
        if (putc_unlocked(b, out_) == EOF) failed_ = true;
        if (h_.hook) h_.hook->add(b);
        count();
    }
    // True once a write failed.
    bool failed() const { return failed_; }

private:
    void count() {
        if ((++h_.counter & 0xFF) == 0) waitfor(WF_YIELD);
    }

    huf_t& h_;
    FILE* in_;
    FILE* out_;
    bool failed_ = false;
};

// Most significant bit first; flush() pads the last byte with zero bits.
class bit_writer {
public:
    explicit bit_writer(stream_io& io) : io_(io) {}
    // The count (at most CHUNK_BITS) low bits of value.
    void put(int count, uint32_t value) {
        acc_ = (acc_ << count) | value;
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            io_.put(uint8_t(acc_ >> pending_));
        }
        acc_ &= (1u << pending_) - 1;
    }
    void flush() {
        if (pending_) put(8 - pending_, 0);
    }

private:
    stream_io& io_;
    uint32_t acc_ = 0;
    int pending_ = 0;
};

// Reads bits as the stream needs them; past the end of the input it gives
// zero bits and marks the stream as ended.
class bit_reader {
public:
    explicit bit_reader(stream_io& io) : io_(io) {}
    int bit() {
        if (left_ == 0) {
            int c = io_.get();
            if (c == EOF) {
                ended_ = true;
                return 0;
            }
            byte_ = unsigned(c);
            left_ = 8;
        }
        --left_;
        return int(byte_ >> left_) & 1;
    }
    int bits(int count) {
        int v = 0;
        while (count-- > 0) v = (v << 1) | bit();
        return v;
    }
    bool ended() const { return ended_; }

private:
    stream_io& io_;
    unsigned byte_ = 0;
    int left_ = 0;
    bool ended_ = false;
};

tree_tables tables_of(huf_t& h) { return {h.freq, h.prnt, h.son}; }

// The encoder: binary search trees of the window positions, one per first
// byte, find the longest match of the look-ahead (the nearest of equal ones
// the search meets); the published LZHUF coding writes it.
class encoder {
public:
    encoder(huf_t& h, stream_io& io, uint32_t length)
        : io_(io), bits_(io), tree_(tables_of(h)), text_(h.text), lson_(h.lson), rson_(h.rson),
          dad_(h.dad), left_(length) {}

    // Codes the announced length of input; 0, or 1 when the input ended
    // early or a write failed.
    int run();

private:
    int next_byte();
    static int common_prefix(const uint8_t* a, const uint8_t* b);
    static int root_of(const uint8_t* key);
    void init_tree();
    void insert(int r);
    void erase(int p);
    void step();
    void put_match();
    void put_symbol(int c);
    void put_position(int position);

    stream_io& io_;
    bit_writer bits_;
    hufftree tree_;
    uint8_t* text_;       // ENC_N + F - 1: the first F - 1 bytes mirrored behind the end
    int16_t* lson_;       // ENC_N + 1
    int16_t* rson_;       // ENC_N + 1 + ROOTS
    int16_t* dad_;        // ENC_N + 1
    uint32_t left_;       // input bytes still to read
    bool short_input_ = false;
    int match_length_ = 0;
    int match_position_ = 0;
    int s_ = 0;              // the oldest position of the window
    int r_ = ENC_N - F;      // the first byte of the look-ahead
    int len_ = 0;            // bytes in the look-ahead
    int pending_ = 1;        // bytes of the last symbol still to pass before the next
};

int encoder::next_byte() {
    if (left_ == 0) return EOF;
    int c = io_.get();
    if (c == EOF) {
        short_input_ = true;
        return EOF;
    }
    --left_;
    return c;
}

// How many of the F bytes of a and b agree, from the second byte on (the
// first is the tree's own). Eight bytes are compared at a time; the first
// differing byte of a word is its lowest on a little-endian machine.
int encoder::common_prefix(const uint8_t* a, const uint8_t* b) {
    int i = 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 8 <= F; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
    }
#endif
    while (i < F && a[i] == b[i]) ++i;
    return i;
}

int encoder::root_of(const uint8_t* key) {
    return ENC_N + 1 + key[0];
}

void encoder::init_tree() {
    for (int i = ENC_N + 1; i <= ENC_N + ROOTS; ++i) rson_[i] = NIL;
    for (int i = 0; i < ENC_N; ++i) dad_[i] = NIL;
}

// Enters position r and leaves the longest match found on the way in
// match_length_ / match_position_ (distance - 1). A node that matches all F
// bytes is replaced by r, so the trees hold the nearest of equal strings.
void encoder::insert(int r) {
    const uint8_t* key = &text_[r];
    int p = root_of(key);
    int cmp = 1;
    rson_[r] = lson_[r] = NIL;
    match_length_ = 0;
    for (;;) {
        int16_t* next = cmp >= 0 ? &rson_[p] : &lson_[p];
        if (*next == NIL) {
            *next = int16_t(r);
            dad_[r] = int16_t(p);
            return;
        }
        p = *next;
        int i = common_prefix(key, &text_[p]);
        cmp = i < F ? key[i] - text_[p + i] : 0;
        if (i > THRESHOLD) {
            int position = ((r - p) & (ENC_N - 1)) - 1;
            if (i > match_length_) {
                match_position_ = position;
                if ((match_length_ = i) >= F) break;
            } else if (i == match_length_ && position < match_position_) {
                match_position_ = position;
            }
        }
    }
    dad_[r] = dad_[p];
    lson_[r] = lson_[p];
    rson_[r] = rson_[p];
    dad_[lson_[p]] = int16_t(r);
    dad_[rson_[p]] = int16_t(r);
    if (rson_[dad_[p]] == p) rson_[dad_[p]] = int16_t(r);
    else lson_[dad_[p]] = int16_t(r);
    dad_[p] = NIL;
}

void encoder::erase(int p) {
    if (dad_[p] == NIL) return;
    int q;
    if (rson_[p] == NIL) {
        q = lson_[p];
    } else if (lson_[p] == NIL) {
        q = rson_[p];
    } else {
        q = lson_[p];
        if (rson_[q] != NIL) {
            do q = rson_[q];
            while (rson_[q] != NIL);
            rson_[dad_[q]] = lson_[q];
            dad_[lson_[q]] = dad_[q];
            lson_[q] = lson_[p];
            dad_[lson_[p]] = int16_t(q);
        }
        rson_[q] = rson_[p];
        dad_[rson_[p]] = int16_t(q);
    }
    dad_[q] = dad_[p];
    if (rson_[dad_[p]] == p) rson_[dad_[p]] = int16_t(q);
    else lson_[dad_[p]] = int16_t(q);
    dad_[p] = NIL;
}

void encoder::put_symbol(int c) {
    uint8_t path[T];
    int n = tree_.encode(c, path);
    for (int at = 0; at < n;) {
        int take = n - at < CHUNK_BITS ? n - at : CHUNK_BITS;
        uint32_t v = 0;
        for (int k = 0; k < take; ++k) v = (v << 1) | path[at + k];
        bits_.put(take, v);
        at += take;
    }
}

void encoder::put_position(int position) {
    int upper = position >> 6;
    int len = pos_len[upper];
    bits_.put(len, uint32_t(pos_code[upper] >> (8 - len)));
    bits_.put(6, uint32_t(position & 63));
}

// The coding runs byte by byte, in the order the field's coders use, so that
// our bytes are theirs: the first F bytes fill the look-ahead, each one
// entering the match trees the position it completes; then every new byte
// is stored at s, the position r enters the trees, a symbol is coded when
// the last one is used up, and s leaves them. Only the first ENC_N - F bytes
// of the ring start as blanks; the look-ahead and its mirror start as zeros.
int encoder::run() {
    tree_.start();
    init_tree();
    std::memset(text_, BLANK, ENC_N - F);
    std::memset(text_ + ENC_N - F, 0, 2 * F - 1);
    int c;
    while (len_ < F && (c = next_byte()) != EOF) {
        text_[r_ + len_] = uint8_t(c);
        ++len_;
        insert(r_ - len_);
    }
    while (!io_.failed() && (c = next_byte()) != EOF) {
        text_[s_] = uint8_t(c);
        if (s_ < F - 1) text_[s_ + ENC_N] = uint8_t(c);
        ++len_;
        step();
    }
    while (len_ > 0 && !io_.failed()) step();
    bits_.flush();
    return short_input_ || io_.failed() ? 1 : 0;
}

// Position r enters the trees, a symbol is coded when the last one's bytes
// are used up, and the oldest position leaves the window.
void encoder::step() {
    insert(r_);
    if (--pending_ == 0) put_match();
    erase(s_);
    s_ = (s_ + 1) & (ENC_N - 1);
    r_ = (r_ + 1) & (ENC_N - 1);
    --len_;
}

// A literal for a match of THRESHOLD bytes or fewer, else the length and
// the position; the match never reaches past the data.
void encoder::put_match() {
    if (match_length_ > len_) match_length_ = len_;
    if (match_length_ <= THRESHOLD) {
        match_length_ = 1;
        put_symbol(text_[r_]);
    } else {
        put_symbol(MATCH_BASE + match_length_);
        put_position(match_position_);
    }
    pending_ = match_length_;
}

// The decoder: symbols from the tree, literals straight out, matches copied
// from the ring of the last 4096 bytes.
class decoder {
public:
    decoder(huf_t& h, stream_io& io, uint32_t length)
        : io_(io), bits_(io), tree_(tables_of(h)), ring_(h.text), length_(length) {}

    // Writes exactly the announced length; 1 when the stream ends before or
    // a write failed.
    int run();

private:
    int get_position();
    void emit(uint8_t c);

    stream_io& io_;
    bit_reader bits_;
    hufftree tree_;
    uint8_t* ring_;
    uint32_t length_;
    uint32_t written_ = 0;
    int r_ = DEC_N - F;
};

int decoder::get_position() {
    int i = bits_.bits(8);
    int extra = pos_decode.len[size_t(i)] - 2;
    int upper = pos_decode.upper[size_t(i)];
    i = (i << extra) | bits_.bits(extra);
    return (upper << 6) | (i & 63);
}

void decoder::emit(uint8_t c) {
    io_.put(c);
    ring_[r_] = c;
    r_ = (r_ + 1) & (DEC_N - 1);
    ++written_;
}

int decoder::run() {
    tree_.start();
    std::memset(ring_, BLANK, DEC_N);
    while (written_ < length_) {
        int c = tree_.decode([this] { return bits_.bit(); });
        if (bits_.ended()) return 1;
        if (c < 256) {
            emit(uint8_t(c));
        } else {
            int from = (r_ - get_position() - 1) & (DEC_N - 1);
            if (bits_.ended()) return 1;
            int count = c - MATCH_BASE;
            for (int k = 0; k < count && written_ < length_; ++k) emit(ring_[(from + k) & (DEC_N - 1)]);
        }
        if (io_.failed()) return 1;
    }
    return 0;
}

bool take_lock() {
    if (lock_mine(HUF_LOCK)) return false;   // a second context of one task would wait for itself
    while (!lock_set(HUF_LOCK))
        if (wdelay(HUF_LOCK_WAIT_MS)) return false;
    return true;
}

template <class Elem>
bool alloc_table(Elem*& table, size_t bytes, const char* name) {
    table = static_cast<Elem*>(t_malloc(bytes, name));
    return table != nullptr;
}

void free_tables(huf_t* h) {
    void* tables[] = {h->text, h->lson, h->rson, h->dad, h->freq, h->prnt, h->son};
    for (void* t : tables)
        if (t) t_free(t);
    h->text = nullptr;
    h->lson = h->rson = h->dad = h->prnt = h->son = nullptr;
    h->freq = nullptr;
}

// Output finished: everything written reached the file.
bool flushed(FILE* f) { return std::fflush(f) == 0 && !std::ferror(f); }

}  // namespace

huf_t* huf_open(crc16acc* hook) {
    lastfunc("huf_open");
    if (!take_lock()) return unusable_context();
    void* block = t_malloc(sizeof(huf_t), "huf");
    if (!block) {
        lock_clr(HUF_LOCK);
        return unusable_context();
    }
    huf_t* h = new (block) huf_t{};
    h->hook = hook;
    h->locked = true;
    bool ok = alloc_table(h->text, HUF_TEXT_SIZE, "hu1") && alloc_table(h->lson, HUF_LSON_SIZE, "hu2") &&
              alloc_table(h->rson, HUF_RSON_SIZE, "hu3") && alloc_table(h->dad, HUF_DAD_SIZE, "hu4") &&
              alloc_table(h->freq, HUF_FREQ_SIZE, "hu6") && alloc_table(h->prnt, HUF_PRNT_SIZE, "hu7") &&
              alloc_table(h->son, HUF_SON_SIZE, "hu8");
    if (!ok) {
        free_tables(h);
        lock_clr(HUF_LOCK);
        h->locked = false;
        h->error = 1;
    }
    return h;
}

int huf_compress(huf_t* h, const char* in, const char* out) {
    lastfunc("huf_compress");
    if (!h || h->error) return 1;
    SharedFile fin(in, "srb");
    if (!fin) return 1;
    SharedFile fout(out, "swb");
    if (!fout) return 1;
    if (std::fseek(fin.get(), 0, SEEK_END) != 0) return 1;
    long size = std::ftell(fin.get());
    if (size < 0 || uint64_t(size) > UINT32_MAX) return 1;
    stream_io io(*h, fin.get(), fout.get());
    for (int k = 0; k < int(HUF_HEADER); ++k) io.put(uint8_t(uint32_t(size) >> (8 * k)));
    if (size == 0) return flushed(fout.get()) ? 0 : 1;   // the length field alone
    std::rewind(fin.get());
    encoder enc(*h, io, uint32_t(size));
    int rc = enc.run();
    return flushed(fout.get()) ? rc : 1;
}

int huf_decompress(huf_t* h, const char* in, const char* out, long offset) {
    lastfunc("huf_decompress");
    if (!h || h->error || offset < 0) return 1;
    SharedFile fin(in, "srb");
    if (!fin || std::fseek(fin.get(), offset, SEEK_SET) != 0) return 1;
    SharedFile fout(out, "swb");
    if (!fout) return 1;
    stream_io io(*h, fin.get(), fout.get());
    uint32_t length = 0;
    for (int k = 0; k < int(HUF_HEADER); ++k) {
        int c = io.get();
        if (c == EOF) return 1;
        length |= uint32_t(c) << (8 * k);
    }
    if (length > HUF_MAXLENGTH) return 1;
    decoder dec(*h, io, length);
    int rc = dec.run();
    return flushed(fout.get()) ? rc : 1;
}

void huf_close(huf_t* h) {
    lastfunc("huf_close");
    if (!h || h == &unusable) return;
    free_tables(h);
    if (h->locked) lock_clr(HUF_LOCK);
    t_free(h);
}

}  // namespace tarn
