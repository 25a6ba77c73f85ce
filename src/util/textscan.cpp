#include "util/textscan.h"

#include <cstring>

#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

bool is_blank_or_comma(char c) { return c == ' ' || c == ','; }
bool is_control_or_blank(char c) { return (unsigned char)c <= 0x20; }
// Bytes equal for the case-blind search: they differ at most in 0x20 and 0x80.
bool same_letter(char a, char b) { return ((unsigned char)(a ^ b) & ~0xA0u) == 0; }

const char* find_case_blind(const char* haystack, const char* needle) {
    for (const char* h = haystack;; h++) {
        size_t i = 0;
        while (needle[i] && h[i] && same_letter(h[i], needle[i])) i++;
        if (!needle[i]) return h;
        if (!*h) return nullptr;
    }
}

template <typename Char>
int32_t nextnum_at(Char** cursor) {
    Char* p = *cursor;
    while (*p && !ascii_isdigit(*p)) p++;
    if (!*p) {
        *cursor = p;
        return -1;
    }
    int64_t value = 0;
    while (ascii_isdigit(*p)) {
        if (value < INT32_MAX) value = value * 10 + (*p - '0');
        p++;
    }
    while (*p == ' ' || *p == ',' || *p == '\r') p++;
    *cursor = p;
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

}  // namespace

char* ascii_upcase(char* s) {
    for (char* p = s; *p; p++) *p = ascii_toupper(*p);
    return s;
}

char* ascii_lowcase(char* s) {
    for (char* p = s; *p; p++) *p = ascii_tolower(*p);
    return s;
}

char* skip(char* s) {
    lastfunc("skip");
    if (!s) {
        trace(T_ABORT, "skip", "NULL pointer");
        return nullptr;
    }
    if (!*s) return s;
    char* word = s;
    while (is_blank_or_comma(*word)) word++;
    char* rest;
    char* cut = std::strchr(word, ' ');
    if (!cut) cut = std::strchr(word, ',');
    if (cut) {
        *cut = 0;
        rest = cut + 1;
        while (is_blank_or_comma(*rest)) rest++;
    } else {
        rest = word + std::strlen(word);
    }
    // The first word moves to the start, over the leading blanks: an empty,
    // blank-filled field thus reads as the empty word.
    if (word != s) std::memmove(s, word, std::strlen(word) + 1);
    return rest;
}

void cut_blank(char* s) {
    lastfunc("cut_blank");
    size_t len = std::strlen(s);
    while (len > 0 && is_control_or_blank(s[len - 1])) s[--len] = 0;
}

void rm_crlf(char* s) {
    lastfunc("rm_crlf");
    if (char* lf = std::strchr(s, '\n')) *lf = 0;
    if (char* cr = std::strchr(s, '\r')) *cr = 0;
}

void subst(char* s, char a, char b) {
    lastfunc("subst");
    if (!a) return;
    for (char* p = s; *p; p++) {
        if (*p == a) {
            *p = b;
            if (!b) return;
        }
    }
}

char* subst1(char* s, char a, char b) {
    lastfunc("subst1");
    if (!a) return nullptr;
    char* p = std::strchr(s, a);
    if (p) *p = b;
    return p;
}

int blanklen(const char* s) {
    lastfunc("blanklen");
    int n = 0;
    while (s[n] == ' ' || s[n] == ',' || s[n] == '\r') n++;
    return n;
}

int32_t nextnum(const char** cursor) {
    lastfunc("nextnum");
    return nextnum_at(cursor);
}
int32_t nextnum(char** cursor) {
    lastfunc("nextnum");
    return nextnum_at(cursor);
}

const char* nextword(const char* src, char* dest, int max) {
    lastfunc("nextword");
    if (max < 0) max = 0;
    while (*src == ' ') src++;
    int n = 0;
    if (*src == '"') {
        src++;
        while (*src && *src != '"' && (unsigned char)*src >= 0x20 && n < max) dest[n++] = *src++;
        const char* close = std::strchr(src, '"');
        src = close ? close + 1 : src + std::strlen(src);
    } else {
        while (!is_control_or_blank(*src) && *src != '@' && n < max) dest[n++] = *src++;
        while (!is_control_or_blank(*src) && *src != '@') src++;
    }
    dest[n] = 0;
    while (*src == ' ') src++;
    return src;
}

const char* nexttoken(const char* src, char* dest, int max) {
    lastfunc("nexttoken");
    if (max < 0) max = 0;
    while (*src == ' ') src++;
    int n = 0;
    while (!is_control_or_blank(*src) && n < max) dest[n++] = *src++;
    dest[n] = 0;
    while (*src == ' ') src++;
    return src;
}

int splitwords(char* line, int (&offsets)[SPLIT_MAXWORDS]) {
    lastfunc("splitwords");
    int words = 0;
    int i = 0;
    while ((unsigned char)line[i] >= 0x20) {
        if (is_blank_or_comma(line[i])) {
            line[i++] = 0;
            continue;
        }
        if (words == SPLIT_MAXWORDS) break;
        offsets[words++] = i;
        while ((unsigned char)line[i] >= 0x20 && !is_blank_or_comma(line[i])) i++;
    }
    line[i] = 0;
    return words;
}

char* quotedstr(char* line, char* dest, int max) {
    lastfunc("quotedstr");
    char* open = std::strchr(line, '"');
    if (!open) return nullptr;
    char* close = std::strchr(open + 1, '"');
    if (!close) return nullptr;
    if (max < 0) max = 0;
    int n = 0;
    for (char* p = open + 1; p < close && n < max; p++) dest[n++] = ascii_toupper(*p);
    dest[n] = 0;
    std::memset(open, ' ', size_t(close - open) + 1);
    size_t len = std::strlen(line);
    while (len > 0 && line[len - 1] == ' ') line[--len] = 0;
    return dest;
}

const char* stristr(const char* haystack, const char* needle) {
    lastfunc("stristr");
    return find_case_blind(haystack, needle);
}

int stripos(const char* haystack, const char* needle) {
    lastfunc("stripos");
    const char* hit = find_case_blind(haystack, needle);
    return hit ? int(hit - haystack) : -1;
}

}  // namespace tarn
