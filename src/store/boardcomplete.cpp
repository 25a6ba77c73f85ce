#include "store/boardcomplete.h"

#include <strings.h>

#include <cstring>

#include "kernel/task.h"
#include "util/callsign.h"

namespace tarn {

boardcomplete_hooks_t boardcomplete_hooks;

namespace {

constexpr size_t CALL_MAX = 6;

bool is_call(const char* name) {
    char copy[CALL_MAX + 1];
    size_t len = strnlen(name, CALL_MAX + 1);
    if (len > CALL_MAX) return false;
    std::memcpy(copy, name, len + 1);
    return callok(copy) != 0;
}

int board_count() { return boardcomplete_hooks.count && boardcomplete_hooks.ownname ? boardcomplete_hooks.count() : 0; }

}  // namespace

char* boardcomplete(char* name, size_t size) {
    lastfunc("boardcomplete");
    size_t len = std::strlen(name);
    if (len <= 1 || is_call(name)) return name;
    int boards = board_count();
    // Exact names are settled over all boards before prefixes count: with TEST and TESTING loaded,
    // "test" stays as typed instead of growing into TESTING.
    for (int i = 0; i < boards; i++) {
        const char* own = boardcomplete_hooks.ownname(i);
        if (own && strcasecmp(own, name) == 0) return name;
    }
    const char* candidate = nullptr;
    for (int i = 0; i < boards; i++) {
        const char* own = boardcomplete_hooks.ownname(i);
        if (!own || std::strlen(own) <= len || strncasecmp(own, name, len) != 0) continue;
        if (candidate) {
            if (boardcomplete_hooks.ambiguous) boardcomplete_hooks.ambiguous(name);
            name[0] = 0;
            return name;
        }
        candidate = own;
    }
    if (candidate && std::strlen(candidate) < size) std::strcpy(name, candidate);
    return name;
}

}  // namespace tarn
