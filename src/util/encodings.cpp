#include "util/encodings.h"

#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

namespace {
constexpr int DIGIT_OFFSET = 0x21;
}

const char* dezasc(int32_t value, int n) {
    static char text[BASE128_MAXLEN + 1];
    lastfunc("dezasc");
    if (n > BASE128_MAXLEN) {
        trace(T_FATAL, "dezasc", "too long %d", n);
        n = BASE128_MAXLEN;
    }
    if (n < 0) n = 0;
    int32_t rest = value;
    text[n] = 0;
    for (int i = n - 1; i >= 0; i--) {
        text[i] = char((rest & 0x7F) + DIGIT_OFFSET);
        rest >>= 7;   // arithmetic: a negative value never fits
    }
    if (rest != 0) {
        // A value that does not fit is written as the nearest one that does
        // (a 70,000-line text shows 16383 lines, never a wrapped count).
        trace(T_SERIOUS, "dezasc", "too short: %d/%d", value, n);
        for (int i = 0; i < n; i++) text[i] = char((value < 0 ? 0 : 0x7F) + DIGIT_OFFSET);
    }
    return text;
}

uint32_t ascdez(const char* s, int n) {
    lastfunc("ascdez");
    if (n > BASE128_MAXLEN) {
        trace(T_FATAL, "ascdez", "too long %d:%s", n, s);
        n = BASE128_MAXLEN;
    }
    uint32_t value = 0;
    for (int i = 0; i < n && s[i]; i++) {
        unsigned char c = s[i];
        if (c <= 0x20) {
            trace(T_SERIOUS, "ascdez", "range %s", s);
            return 0;
        }
        value = value * 128 + (c - DIGIT_OFFSET);
    }
    return value;
}

uint32_t packsize(uint32_t bytes) {
    lastfunc("packsize");
    return bytes > PACKSIZE_KIB ? bytes / 1024 + PACKSIZE_KIB : bytes;
}

uint32_t unpacksize(uint32_t packed) {
    lastfunc("unpacksize");
    return packed > PACKSIZE_KIB ? (packed - PACKSIZE_KIB) * 1024 : packed;
}

uint16_t strcrc(const char* s) {
    lastfunc("strcrc");
    uint16_t value = 0;
    for (; *s; s++) {
        unsigned byte = (unsigned char)*s;
        for (int bit = 0; bit < 8; bit++) {
            bool top_differs = ((value & 0x8000) != 0) != ((byte & 0x80) != 0);
            value = uint16_t(value << 1);
            if (top_differs) value ^= 0xA097;
            byte <<= 1;
        }
    }
    return value;
}

}  // namespace tarn
