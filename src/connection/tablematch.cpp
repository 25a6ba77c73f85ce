/*
 * Looks up a possibly abbreviated keyword by scanning the whole table; the char** overload
 * delegates to the const one.
 */
#include "connection/tablematch.h"

#include <cctype>

namespace tarn {

int tablematch(const char* const* table, const char** text, int minlen) {
    const char* s = *text;
    int best = 0, found = 0;
    for (int i = 0; table[i]; i++) {
        const char* w = table[i];
        int n = 0;
        while (w[n] && s[n] && toupper((unsigned char)s[n]) == (unsigned char)w[n]) n++;
        char after = s[n];
        // The typed word must end where the match stops: "REX" against "READ" gives n = 2 with 'X'
        // left, so no match. The strict > keeps the earlier of equal matches and rejects empty
        // text even when minlen is 0.
        if (n > best && n >= minlen && (after == 0 || after == ' ' || after == '=')) {
            best = n;
            found = i + 1;
        }
    }
    if (found) {
        // Only blanks are skipped; an "=" stays at *text for the caller.
        s += best;
        while (*s == ' ') s++;
        *text = s;
    }
    return found;
}

int tablematch(const char* const* table, char** text, int minlen) {
    const char* p = *text;
    int r = tablematch(table, &p, minlen);
    *text = const_cast<char*>(p);
    return r;
}

}  // namespace tarn
