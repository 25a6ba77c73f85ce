// Reading the language files line by line, and the check that keeps a text
// from asking printf for arguments its callers do not pass.
//
// Every text is used as a printf format by its callers, with the arguments
// of msg_arguments. A language file is installation data that the sysop may
// edit, so a stray "%s" in a text must not reach printf: the loader measures
// each text with format_fit and cuts it in front of the first conversion that
// does not fit (format_signature describes all conversions of a text).
#include "users/langfile.h"

#include <cstring>

namespace tarn {

const char* const msg_arguments[MSG_TEXTS] = {
    /*   0 */ "", "s", "", "", "", "s", "s", "ds", "", "sd",
    /*  10 */ "", "", "s", "", "", "", "", "", "s", "",
    /*  20 */ "", "", "", "", "", "", "", "", "", "s",
    /*  30 */ "ds", "", "", "", "", "s", "", "", "", "s",
    /*  40 */ "", "", "", "", "", "", "", "", "", "",
    /*  50 */ "", "", "", "", "", "s", "s", "", "", "",
    /*  60 */ "d", "", "", "", "d", "", "s", "", "s", "dd",
    /*  70 */ "s", "", "", "s", "", "ss", "s", "", "s", "d",
    /*  80 */ "", "s", "", "", "", "", "", "s", "", "",
    /*  90 */ "", "", "s", "", "", "s", "ss", "s", "s", "s",
    /* 100 */ "s", "s", "d", "d", "d", "s", "s", "s", "s", "s",
    /* 110 */ "s", "s", "", "s", "s", "s", "s", "dddd", "s", "s",
    /* 120 */ "", "", "s", "", "", "", "", "s", "", "",
    /* 130 */ "", "", "d", "", "d", "", "", "d", "d", "",
    /* 140 */ "d", "", "", "", "", "", "s", "", "s", "s",
    /* 150 */ "", "sd", "d", "d", "d", "s", "", "", "ss", "s",
    /* 160 */ "ddd", "s", "", "d", "", "s", "", "", "", "",
    /* 170 */ "s", "", "s", "", "", "ss", "", "s", "s", "s",
    /* 180 */ "s", "", "", "", "", "", "", "", "", "",
};

int msg_readline(FILE* f, char* buf, int max) {
    int n = 0;
    int c;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < max) buf[n++] = char(c);
    }
    buf[n] = 0;
    return any ? n : -1;
}

// Characters that end a text: every control character except ESC.
static bool ends_text(unsigned char c) { return (c < 32 && c != 27) || c == 127; }

static char unescape(char c) {
    switch (c) {
        case 'a': return '\a';
        case 'n': return '\n';
        case 'r': return '\r';
        default: return c;  // \" \\ and any other character stand for themselves
    }
}

int msg_nexttext(FILE* f, char* out, size_t room) {
    char line[MSG_LINEMAX + 1];
    int len;
    do {
        len = msg_readline(f, line, MSG_LINEMAX);
        if (len < 0) return 0;
    } while (len == 0 || line[0] != '"');

    size_t o = 0;
    for (int i = 1; i < len; ++i) {
        unsigned char c = (unsigned char)line[i];
        if (c == '"' || ends_text(c)) break;
        if (c == '\\') {
            if (i + 1 >= len || ends_text((unsigned char)line[i + 1])) break;
            c = (unsigned char)unescape(line[++i]);
        }
        if (o + 1 < room) out[o++] = char(c);
    }
    if (room > 0) out[o] = 0;
    return int(o) + 1;
}

// One printf conversion starting after its '%': the letters of the arguments
// it takes (a '*' width or precision takes an int first), and its length.
struct conversion_t {
    char args[4];
    size_t length;
};

static conversion_t parse_conversion(const char* p) {
    conversion_t conv{{0}, 0};
    const char* start = p;
    int nargs = 0;
    auto take = [&](char letter) { if (nargs < 3) conv.args[nargs++] = letter; };
    if (*p >= '1' && *p <= '9') {  // positional "%1$s": never allowed
        const char* q = p;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == '$') { take('?'); conv.length = size_t(q + 1 - start); return conv; }
    }
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    if (*p == '*') { take('d'); ++p; }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
        ++p;
        if (*p == '*') { take('d'); ++p; }
        while (*p >= '0' && *p <= '9') ++p;
    }
    char size = 0;  // 0, 'h', 'l', 'L' (ll, q), 'D' (long double), 'z' (z, j, t)
    if (*p == 'h') { size = 'h'; ++p; if (*p == 'h') ++p; }
    else if (*p == 'l') { size = 'l'; ++p; if (*p == 'l') { size = 'L'; ++p; } }
    else if (*p == 'q') { size = 'L'; ++p; }
    else if (*p == 'L') { size = 'D'; ++p; }
    else if (*p == 'z' || *p == 'j' || *p == 't') { size = 'z'; ++p; }
    char c = *p;
    if (c) ++p;
    char letter = '?';
    if (c && std::strchr("diouxXc", c)) {
        letter = size == 0 || size == 'h' ? 'd' : size == 'l' ? (c == 'c' ? '?' : 'l') : size == 'D' ? '?' : size;
    } else if (c == 's') {
        letter = size == 0 ? 's' : '?';
    } else if (c && std::strchr("eEfFgGaA", c)) {
        letter = size == 0 || size == 'l' ? 'f' : '?';
    } else if (c == 'p') {
        letter = size == 0 ? 'p' : '?';
    }
    take(letter);
    conv.length = size_t(p - start);
    return conv;
}

std::string format_signature(const char* text) {
    std::string sig;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') { ++p; continue; }
        conversion_t conv = parse_conversion(p + 1);
        sig += conv.args;
        p += conv.length;
    }
    return sig;
}

size_t format_fit(const char* text, const char* expected) {
    size_t next = 0;  // index of the next expected argument
    size_t explen = std::strlen(expected);
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') { ++p; continue; }
        conversion_t conv = parse_conversion(p + 1);
        for (const char* a = conv.args; *a; ++a) {
            if (next >= explen || expected[next] != *a) return size_t(p - text);
            ++next;
        }
        p += conv.length;
    }
    return std::strlen(text);
}

}  // namespace tarn
