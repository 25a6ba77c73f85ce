// The board commands change the tree through store/boards, which saves
// bulletin.trn after every change; LIFETIME changes an entry in place and
// saves it itself.
#include "app/sysop_boards.h"

#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "store/boards.h"
#include "store/erase.h"
#include "store/maildir.h"
#include "util/textscan.h"

namespace tarn {

namespace {

const char lifetime_syntax[] =
    "Syntax: LIFETIME <board> <days_maximum> [<days_minimum>]\n"
    "            (with 1 <= days_maximum/days_minimum <= 999)\n\n";

int16_t clamp_days(int32_t days) { return int16_t(days < 1 ? 1 : days > BOARD_LIFE_MAX ? BOARD_LIFE_MAX : days); }

// The next blank-separated word of *text (at most max characters; the rest
// of a longer word is passed over).
void take_word(const char** text, char* out, int max) {
    const char* p = *text;
    while (*p == ' ') p++;
    int n = 0;
    for (; *p && *p != ' '; p++)
        if (n < max) out[n++] = *p;
    out[n] = 0;
    *text = p;
}

void say(const char* const* texts, int count, int result) {
    if (result >= 0 && result < count && texts[result]) putstr(texts[result]);
}

}  // namespace

int scmd_lifetime(cmdcall_t& call) {
    taskstate_t* ts = curstate();
    char* arg = call.arg;
    while (*arg == ' ') arg++;
    cut_blank(arg);
    if (!*arg) {
        putstr(lifetime_syntax);
        return CMD_DONE;
    }
    ascii_upcase(arg);
    char* numbers = skip(arg);   // arg now holds the board word
    int n = selectdir(arg, ts->sysop != 0);
    board_t* b = n >= 1 ? board_entry(n) : nullptr;
    if (!b) {
        putf("Board %s not found.\n", arg);
        return CMD_DONE;
    }
    const char* p = numbers;
    int32_t maximum = nextnum(&p);
    if (maximum >= 0) {
        b->maxlife = clamp_days(maximum);
        b->minlife = 1;
        int32_t minimum = nextnum(&p);
        if (minimum >= 0) b->minlife = clamp_days(minimum);
    }
    // The save sorts the table and may move it: the answer uses a copy.
    const board_t shown = *b;
    if (maximum >= 0) mbtreesave();
    putf("Lifetime %s: %d (min=%d) days.\n", shown.path, shown.maxlife, shown.minlife);
    return CMD_DONE;
}

int scmd_mkboard(cmdcall_t& call) {
    const char* p = call.arg;
    char parent[MKBOARD_MAINMAX + 1], name[MKBOARD_MAINMAX + 1];
    take_word(&p, parent, MKBOARD_MAINMAX);
    take_word(&p, name, BOARDWORD_MAX);
    if (!name[0]) {
        // One word: "/name" is a main board, "main/sub" a board below main.
        if (parent[0] == '/') {
            std::memmove(name, parent + 1, std::strlen(parent));
            std::strcpy(parent, "/");
        } else if (char* slash = std::strchr(parent, '/')) {
            *slash = 0;
            tarn::copyfield(name, slash + 1);
        }
    }
    if (!parent[0] || !name[0]) {
        putstr("Syntax: MKBOARD <mainboard> <subboard>\n");
        return CMD_DONE;
    }
    static const char* const texts[] = {"Board created.\n", "Main board not found.\n", "Too many boards.\n",
                                        "Boardname exists.\n", "Invalid Boardname.\n"};
    say(texts, 5, mkboard(parent, name, false));
    return CMD_DONE;
}

int scmd_rmboard(cmdcall_t& call) {
    char* path = call.arg;
    while (*path == ' ') path++;
    cut_blank(path);
    if (!*path) {
        putstr("Syntax: RMBOARD <mainboard> <subboard>\n");
        return CMD_DONE;
    }
    subst1(path, ' ', '/');
    if (path[0] == '/' && path[1] == '/') path++;
    // The paths of the tree have no leading '/': "/name" is the main board.
    if (path[0] == '/') path++;
    static const char* const texts[] = {"Board removed.\n", "Board not found.\n", "Board is not empty.\n"};
    say(texts, 3, rmboard(path));
    return CMD_DONE;
}

int scmd_mvboard(cmdcall_t& call) {
    const char* p = call.arg;
    char oldparent[BOARDWORD_MAX + 1], name[BOARDWORD_MAX + 1], newparent[BOARDWORD_MAX + 1];
    take_word(&p, oldparent, BOARDWORD_MAX);
    take_word(&p, name, BOARDWORD_MAX);
    take_word(&p, newparent, BOARDWORD_MAX);
    if (!newparent[0]) {
        putstr("Syntax: MVBOARD <oldboard> <subboard> <newboard>\n");
        return CMD_DONE;
    }
    static const char* const texts[] = {"Board moved.\n", "New mainboard not found.\n", "Too many boards.\n",
                                        nullptr, "Old board not found.\n"};
    say(texts, 5, mvboard(oldparent, name, newparent));
    return CMD_DONE;
}

int scmd_hold(cmdcall_t& call) {
    mbchange(call.arg, CHANGE_HOLD, 1);
    return CMD_DONE;
}

}  // namespace tarn
