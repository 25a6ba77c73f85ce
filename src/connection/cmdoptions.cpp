#include "connection/cmdoptions.h"

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/task.h"
#include "util/textscan.h"

namespace tarn {

namespace {

bool is_option_separator(char c) { return c == ' ' || c == ',' || c == '\r'; }
bool ends_word(char c) { return (unsigned char)c <= 0x20; }

// Reads the decimal number at *p (first digit already known), at most 2^32-1.
uint32_t read_number(char** p) {
    uint64_t value = 0;
    while (ascii_isdigit(**p)) {
        value = value * 10 + uint64_t(**p - '0');
        if (value > RANGE_OPEN_END) value = RANGE_OPEN_END;
        (*p)++;
    }
    return uint32_t(value);
}

bool has_text(const char* p) {
    for (; *p; p++)
        if (!ends_word(*p)) return true;
    return false;
}

}  // namespace

void scanoptionwords(char* line, uint32_t* plus_out, uint32_t* minus_out) {
    uint32_t plus = 0, minus = 0;
    char* p = line;
    for (;;) {
        while (is_option_separator(*p)) p++;
        if (!*p) break;
        char* word = p;
        while (*p && !is_option_separator(*p)) p++;
        // "-" followed by a letter; "-9" is a range and stays for scanrange.
        if (word[0] != '-' || !ascii_isalpha(word[1])) continue;
        for (char* q = word + 1; q < p; q++) {
            if (!ascii_isalpha(*q)) continue;
            if (q + 1 < p && q[1] == '-')
                minus |= optbit(*q);
            else
                plus |= optbit(*q);
        }
        std::memset(word, ' ', size_t(p - word));
    }
    *plus_out = plus;
    *minus_out = minus;
}

void scanoptions(char* line) {
    lastfunc("scanoptions");
    taskstate_t* ts = curstate();
    if (!ts) return;
    uint32_t plus = 0, minus = 0;
    scanoptionwords(line, &plus, &minus);
    ts->optplus = plus;
    ts->optminus = ~minus;
}

int setoptions() {
    lastfunc("setoptions");
    taskstate_t* ts = curstate();
    if (!ts) return 0;
    if (ts->optset < 0 || ts->optset >= OPTSETS) ts->optset = 0;
    // Info sets (Info-Dir, Info-List, Info-Read) have a User twin.
    bool info_set = ts->optset < 6 && ts->optset % 2 == 0;
    if (info_set && ts->usermail) ts->optset++;
    ts->opts = (ts->user.opts[ts->optset] & ts->optminus) | ts->optplus;
    if (!ts->continuous) ts->continuous = (ts->opts & optbit('C')) ? 1 : 0;
    return ts->continuous;
}

void scanrange(char* line) {
    lastfunc("scanrange");
    taskstate_t* ts = curstate();
    if (!ts) return;
    ts->rangefirst = 1;
    ts->rangelast = RANGE_OPEN_END;
    ts->rangeflag = 0;
    char* p = line;
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) return;
        char* word = p;
        bool read = false;
        uint32_t first = 0, last;
        if (*p >= '1' && *p <= '9') {
            first = read_number(&p);
            read = true;
        }
        if (*p == '-') {
            p++;
            if (*p >= '1' && *p <= '9') {
                last = read_number(&p);
                read = true;
            } else {
                last = ts->rangelast;
            }
        } else {
            last = first;
        }
        if (read && ends_word(*p) && first <= last) {
            ts->rangefirst = first;
            ts->rangelast = last;
            ts->rangeflag = 1;
            if (has_text(p))
                std::memset(word, ' ', size_t(p - word));
            else
                *word = 0;
            return;
        }
        while (*p && *p != ' ') p++;
    }
}

}  // namespace tarn
