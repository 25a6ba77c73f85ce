/*
 * Converts between 7-byte link addresses and call texts, and builds the address part of a frame
 * record from typed text. l2fill cuts the texts into words and hands each to l2addr_parse; both
 * work on local copies and write to the caller's record only once everything has been accepted.
 */
#include "link/l2addr.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace tarn {

void calltext(const l2addr_t& address, char* buffer) {
    char* out = buffer;
    for (char ch : address.call) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            *out++ = '^';
            *out++ = char(c + 0x40);
        } else if (c != ' ' && c != ',') {
            *out++ = char(c);
        }
    }
    *out = 0;
    int ssid = address.ssid & 0x0F;
    // The worst case fills the buffer exactly: six control characters make 12 bytes, "-15" makes
    // 3, and the zero is the 16th.
    if (ssid) std::snprintf(out, size_t(L2_CALLTEXT - (out - buffer)), "-%d", ssid);
}

bool l2addr_parse(const char* text, size_t length, l2addr_t& address) {
    // The search is bounded by length, so text may be a word inside a longer string without a zero
    // behind it.
    const char* dash = static_cast<const char*>(memchr(text, '-', length));
    size_t calllen = dash ? size_t(dash - text) : length;
    if (calllen < 1 || calllen > 6) return false;
    l2addr_t a;
    memset(a.call, ' ', sizeof a.call);
    for (size_t i = 0; i < calllen; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isalnum(c)) return false;
        a.call[i] = char(toupper(c));
    }
    int ssid = 0;
    if (dash) {
        const char* p = dash + 1;
        const char* end = text + length;
        // One or two digits are required: "-7" and "-07" both give 7, while "-", "-16" and "-007"
        // are refused.
        if (p == end || end - p > 2) return false;
        for (; p < end; p++) {
            if (!isdigit(static_cast<unsigned char>(*p))) return false;
            ssid = ssid * 10 + (*p - '0');
        }
        if (ssid > 15) return false;
    }
    a.ssid = uint8_t(ssid);
    address = a;
    return true;
}

// The upper four bits of the SSID byte are ignored, so addresses differing only there are equal.
bool l2addr_equal(const l2addr_t& a, const l2addr_t& b) {
    return memcmp(a.call, b.call, sizeof a.call) == 0 && (a.ssid & 0x0F) == (b.ssid & 0x0F);
}

bool l2addr_empty(const l2addr_t& a) {
    // Zero bytes count as blanks, so a zeroed record is empty too.
    for (char c : a.call)
        if (c != ' ' && c != 0) return false;
    return true;
}

namespace {

bool separator(char c) { return c == ' ' || c == ','; }

// The next word of text at p (advanced behind it); false at the end.
bool nextword(const char*& p, const char*& word, size_t& length) {
    while (*p && separator(*p)) p++;
    if (!*p) return false;
    word = p;
    while (*p && !separator(*p)) p++;
    length = size_t(p - word);
    return true;
}

bool via_word(const char* word, size_t length) {
    return (length == 1 && toupper(static_cast<unsigned char>(word[0])) == 'V') ||
           (length == 3 && strncasecmp(word, "VIA", 3) == 0);
}

}  // namespace

bool l2fill(l2frame_t& frame, const char* source, const char* destination) {
    if (!source || !destination) return false;
    const char* p = source;
    const char* word;
    size_t len;
    l2addr_t src, dst, digi[L2_MAXDIGI];
    // Only the first word of source is used; anything behind it is ignored.
    if (!nextword(p, word, len) || !l2addr_parse(word, len, src)) return false;
    p = destination;
    if (!nextword(p, word, len) || !l2addr_parse(word, len, dst)) return false;
    int n = 0;
    while (nextword(p, word, len)) {
        // Skipped wherever it stands after the destination call: "DB0XYZ VIA DB0DIG" gives one
        // digipeater.
        if (via_word(word, len)) continue;
        if (n == L2_MAXDIGI || !l2addr_parse(word, len, digi[n])) return false;
        n++;
    }
    frame.source = src;
    frame.dest = dst;
    frame.ndigi = uint8_t(n);
    // Only n entries are copied; the rest of frame.digi keeps its old content, so readers must go
    // by ndigi.
    memcpy(frame.digi, digi, sizeof(l2addr_t) * size_t(n));
    return true;
}

}  // namespace tarn
