// The dialog boxes. See dialogs.h.
#include "console/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/editline.h"
#include "console/window.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

constexpr int BOX_LEFT = 20, BOX_TOP = 10;
constexpr int MESSAGE_CENTRE_X = 38, MESSAGE_CENTRE_Y = 10;
constexpr unsigned MESSAGE_STEP_MS = 127;
constexpr int MESSAGE_STEPS_PER_SECOND = 8;

// Opens a box of colour fill with a frame and title.
void open_box(int left, int top, int width, int height, uint8_t fill, const char* title) {
    // A screen smaller than the box's place moves it up and left.
    left = std::max(0, std::min(left, scr.cols() - width));
    top = std::max(0, std::min(top, scr.rows() - height));
    boxwopen(left, top, width, height);
    window_t* b = curwin();
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) winput(b, x, y, ' ', fill);
    drawframe(b, colour(COL_BOXFRAME), title, 0);
}

}  // namespace

int inputwin(const char* title, const char* prompt, char* buffer, int maximum) {
    if (maximum > INPUTWIN_MAX) {
        trace(T_ABORT, "inputwin", "maxlen %d", maximum);
        return EDIT_ESC;
    }
    // The box is as wide as its field, or its prompt when that is longer.
    const int inner = std::max(maximum, int(strlen(prompt)) + 1);
    open_box(BOX_LEFT, BOX_TOP, inner + 4, 7, colour(COL_BOXTEXT), title);
    boxline(2, colour(COL_BOXTEXT), prompt);
    int result = editline(2, 4, maximum, buffer);
    boxwclose();
    return result;
}

int yesnobox(const char* question, int yes_default) {
    const int len = int(strlen(question));
    open_box(BOX_LEFT, BOX_TOP, len + 13, 5, colour(COL_BOXFRAME), "Message");
    char text[120];
    std::snprintf(text, sizeof text, "%.100s  (Y/N) %c", question, yes_default ? 'Y' : 'N');
    boxline(2, colour(COL_BOXTEXT), text);
    wcursor(2 + int(strlen(text)), 2);
    int answer = -1;
    while (answer < 0) {
        window_flush();
        uint16_t key = getkey();
        if (key == 0) {
            answer = YN_ESC;
            break;
        }
        switch (key & 0xFF) {
        case '\r': answer = yes_default ? YN_YES : YN_NO; break;
        case 0x1B: answer = YN_ESC; break;
        case 'j': case 'J': case 'o': case 'O': case 'y': case 'Y': answer = YN_YES; break;
        case 'n': case 'N': answer = YN_NO; break;
        default: break;
        }
    }
    wcursor(NO_CURSOR, NO_CURSOR);
    boxwclose();
    return answer;
}

void message(const char* title, const char* const* lines, int count, int seconds) {
    int longest = 0;
    for (int i = 0; i < count; i++) longest = std::max(longest, int(strlen(lines[i])));
    const int left = MESSAGE_CENTRE_X - longest / 2, top = MESSAGE_CENTRE_Y - count / 2;
    if (longest / 2 > MESSAGE_CENTRE_X || count / 2 > MESSAGE_CENTRE_Y) {
        trace(T_ABORT, "message", "size x=%d y=%d", left, top);
        return;
    }
    open_box(left, top, longest + 4, count + 6, colour(COL_BOXFRAME), title);
    for (int i = 0; i < count; i++) boxline(i + 2, colour(COL_BOXTEXT), lines[i]);
    if (seconds) {
        for (int i = 0; i < MESSAGE_STEPS_PER_SECOND * seconds; i++) {
            wcursor(NO_CURSOR, NO_CURSOR);
            window_flush();
            if (keywaiting()) {
                getkey();
                break;
            }
            if (wdelay_input(MESSAGE_STEP_MS)) break;   // cannot wait
        }
    } else {
        window_t* b = curwin();
        const char* hint = "<ESC>";
        for (int i = 0; hint[i]; i++)
            winput(b, MESSAGE_CENTRE_X - b->left + i, count + 4, uint8_t(hint[i]), colour(COL_ESCHINT));
        window_flush();
        getkey();
    }
    boxwclose();
}

void errorbox(const char* text) {
    const char* lines[] = {text};
    message("", lines, 1, 0);
}

}  // namespace tarn
