#include "util/callsign.h"

#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr size_t CALL_MAX = 6;
constexpr size_t ADDRESS_MAX = 39;
constexpr size_t ATCALL_MAX = 9;

// CB shapes: 'A' a letter, '9' a digit, any other character itself. A shape
// is matched from the first character and ignores what follows it.
const char* const cb_shapes[] = {
    "AAA999", "AA9999", "AAAA99", "AAAAA9", "AA99AA", "AAA99A", "AAAA9A", "AAA9AA", "AA9AAA", "99AA99", "999AA9",
    "AAA9A",  "AA9AA",  "AA99A",  "AAAA9",
    "SF99",
};

bool matches_shape(const char* s, const char* shape) {
    for (size_t i = 0; shape[i]; i++) {
        unsigned char c = s[i];   // the terminator fails every position
        switch (shape[i]) {
        case 'A': if (!ascii_isalpha(c)) return false; break;
        case '9': if (!ascii_isdigit(c)) return false; break;
        default:  if (c != (unsigned char)shape[i]) return false; break;
        }
    }
    return true;
}

bool all_alnum(const char* s) {
    for (; *s; s++)
        if (!ascii_isalnum(*s)) return false;
    return true;
}

}  // namespace

int callok(char* s) {
    lastfunc("callok");
    size_t len = strnlen(s, CALL_MAX + 1);
    if (len == 0 || len > CALL_MAX) return 0;
    ascii_upcase(s);
    // Only letters and digits: a call becomes a directory and file name.
    if (!all_alnum(s)) return 0;
    if (std::strncmp(s, "3DA", 3) == 0) return 1;
    switch (boxparams.callformat) {
    case 1: return callok_cb(s);
    case 2: return callok_cb(s) || callok_ham(s);
    default: return callok_ham(s);
    }
}

int callok_ham(const char* s) {
    lastfunc("callok_ham");
    size_t len = std::strlen(s);
    int digits = 0;
    for (size_t i = 0; i < len; i++)
        if (ascii_isdigit(s[i])) digits++;
    if (digits == 1 && ascii_isdigit(s[0])) return 0;
    if (digits == 2 && ascii_isdigit(s[0]) && ascii_isdigit(s[1])) return 0;
    if (len == 4 && s[1] == 'O' && ascii_isalpha(s[0]) && ascii_isdigit(s[2]) && ascii_isdigit(s[3])) return 1;
    if (len < 4 || !ascii_isalpha(s[3])) return 0;
    if (len >= 5 && !ascii_isalpha(s[4])) return 0;
    if (len >= 6 && !ascii_isalpha(s[5])) return 0;
    if (!ascii_isalnum(s[0]) || !ascii_isalnum(s[1]) || !ascii_isalnum(s[2])) return 0;
    return digits >= 1 && digits <= 2;
}

int callok_cb(const char* s) {
    lastfunc("callok_cb");
    for (const char* shape : cb_shapes)
        if (matches_shape(s, shape)) return 1;
    return 0;
}

char desttype(const char* dest) {
    lastfunc("desttype");
    char call[CALL_MAX + 1];
    size_t len = strnlen(dest, CALL_MAX + 1);
    if (len > CALL_MAX) return 'B';
    std::memcpy(call, dest, len);
    call[len] = 0;
    return callok(call) ? 'P' : 'B';
}

int addrtype(const char* address) {
    lastfunc("addrtype");
    size_t len = strnlen(address, ADDRESS_MAX + 1);
    if (len < 2 || len > ADDRESS_MAX) return 0;
    char copy[ADDRESS_MAX + 1];
    std::memcpy(copy, address, len);
    copy[len] = 0;
    ascii_upcase(copy);
    subst(copy, '.', 0);
    if (std::strstr(copy, boxparams.boxcall)) subst(copy, '-', 0);
    if (std::strlen(copy) > CALL_MAX) return 0;
    return callok(copy) ? 1 : 2;
}

const char* atcall(const char* address) {
    static char call[ATCALL_MAX + 1];
    lastfunc("atcall");
    size_t len = strnlen(address, ATCALL_MAX);
    std::memcpy(call, address, len);
    call[len] = 0;
    subst(call, '.', 0);
    return call;
}

int isownbox(const char* address) {
    lastfunc("isownbox");
    if (!*address) return 2;
    return std::strcmp(atcall(address), boxparams.boxcall) == 0 ? 1 : 0;
}

}  // namespace tarn
