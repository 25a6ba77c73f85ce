// Word and token scanning on command lines, header lines and file lines.
//
// Every routine works on a NUL-terminated byte string in the PC code page,
// most of them in place on the caller's buffer. Character classes are plain
// ASCII: bytes 0x80 and above are neither letters nor digits, and case
// conversion touches only 'a'..'z' / 'A'..'Z', so binary bytes pass through
// unchanged. Every copy into a destination is bounded by the caller's
// maximum (the destination must hold max + 1 bytes) and every scan stops at
// the terminating NUL, so overlong or binary input is cut, never overrun.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarn {

// Copies src (null counts as empty) into a fixed field, cut to fit; the
// field is always terminated.
template <size_t N>
void copyfield(char (&dst)[N], const char* src) {
    size_t n = src ? strnlen(src, N - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// ASCII character classes and case conversion (no locale, no sign trouble).
inline bool ascii_isalpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool ascii_isdigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool ascii_isalnum(unsigned char c) { return ascii_isalpha(c) || ascii_isdigit(c); }
inline char ascii_toupper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char ascii_tolower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
// Upper- or lower-cases the string in place; returns it.
char* ascii_upcase(char* s);
char* ascii_lowcase(char* s);

// Cuts s after its first word and returns the start of the next word (past
// the blanks and commas behind the cut), or the end of s when there is no
// second word. s then holds just the first word (leading blanks and commas
// are dropped, so a blank-filled field becomes empty). A null s is a level-4
// trace ("NULL pointer") and returns null.
char* skip(char* s);
// Removes all trailing bytes of value 0x20 or below.
void cut_blank(char* s);
// Cuts s at its first LF, then at its first CR.
void rm_crlf(char* s);
// Replaces every a by b (b = NUL ends the string at the first a).
void subst(char* s, char a, char b);
// Replaces the first a by b; returns its place, or null when s has no a.
char* subst1(char* s, char a, char b);
// Number of leading bytes that are blank, comma or CR.
int blanklen(const char* s);

// Reads the next decimal number at *cursor: passes over every non-digit,
// then the digits and the blanks, commas and CRs behind them. Returns the
// number (at most INT32_MAX), or -1 when the string ends before a digit.
int32_t nextnum(const char** cursor);
int32_t nextnum(char** cursor);

// Copies the next word of src into dest (at most max bytes plus NUL) and
// returns the position behind it and its trailing blanks. A word in double
// quotes is copied without its quotes up to the closing quote or a control
// byte; any other word ends at a byte <= 0x20 or at '@' (the '@' stays in
// the source for the caller).
const char* nextword(const char* src, char* dest, int max);
inline char* nextword(char* src, char* dest, int max) {
    return const_cast<char*>(nextword(static_cast<const char*>(src), dest, max));
}
// Copies the next run of bytes above 0x20 (at most max plus NUL) and returns
// the position behind the following blanks. A longer run is left in src for
// the next call.
const char* nexttoken(const char* src, char* dest, int max);
inline char* nexttoken(char* src, char* dest, int max) {
    return const_cast<char*>(nexttoken(static_cast<const char*>(src), dest, max));
}

// Splits line in place at blanks and commas, up to its first control byte,
// storing the offset of each word; at most SPLIT_MAXWORDS words (a further
// word ends the scan). Returns the number of words.
constexpr int SPLIT_MAXWORDS = 39;
int splitwords(char* line, int (&offsets)[SPLIT_MAXWORDS]);

// When line holds a text between two double quotes: copies that text
// upper-cased into dest (at most max bytes plus NUL), blanks the quoted text
// and its quotes out of line, removes the trailing blanks of line and returns
// dest. Returns null (dest untouched) when there is no complete quoted text.
char* quotedstr(char* line, char* dest, int max);

// Substring search in which two bytes match when they differ only in bits
// 0x20 and 0x80. stristr returns the match or null, stripos its offset or -1.
const char* stristr(const char* haystack, const char* needle);
inline char* stristr(char* haystack, const char* needle) {
    return const_cast<char*>(stristr(static_cast<const char*>(haystack), needle));
}
int stripos(const char* haystack, const char* needle);

// A line assembled from formatted pieces, cut at its buffer of Size bytes.
template <size_t Size>
struct LineBuilder {
    char text[Size] = "";
    size_t len = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= Size - 1) return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(text + len, Size - len, format, ap);
        va_end(ap);
        if (n > 0) len = len + size_t(n) < Size ? len + size_t(n) : Size - 1;
    }
};

}  // namespace tarn
