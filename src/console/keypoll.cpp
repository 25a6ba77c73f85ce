// The keyboard poll. See keypoll.h.
#include "console/keypoll.h"

#include <deque>
#include <utility>

#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "platform/terminal.h"

namespace tarn {

int desktop_tid = -1;

namespace {

constexpr int CMD_SHIFT_F1 = 11, CMD_CTRL_F1 = 21, CMD_ALT_F1 = 31;
constexpr uint8_t SCAN_F1 = platform::KEY_F1 >> 8;
constexpr int FKEYS = 10;

int pending_command = 0;
bool desktop_keys = false;   // the desktop shows a box of its own (About)
std::deque<std::pair<int, uint16_t>> waiting;   // (task id, key) for full rings

// The letter or digit of an Alt key, 0 for other keys.
int alt_char(uint16_t key) {
    if ((key & 0xFF) != 0) return 0;
    for (int c = 'A'; c <= 'Z'; c++)
        if (platform::altkey(c) == key) return c;
    for (int c = '0'; c <= '9'; c++)
        if (platform::altkey(c) == key) return c;
    return 0;
}

// The function key number 1..10 of key at scan code first, 0 otherwise.
int fkey(uint16_t key, uint8_t first) {
    const int scan = key >> 8;
    if ((key & 0xFF) != 0 || scan < first || scan >= first + FKEYS) return 0;
    return scan - first + 1;
}

void deliver(int id, uint16_t key) {
    if (id < 0 || id >= MAXTASKS || !tasks[id]) return;
    if (waiting.empty() && putkey(id, key)) {
        t_wake(id);
        return;
    }
    if (waiting.size() < KEYS_WAITING_MAX) waiting.emplace_back(id, key);
}

}  // namespace

int hotkey_command(uint16_t key) {
    if (int n = fkey(key, platform::KEY_SHIFT_F1 >> 8)) return CMD_SHIFT_F1 - 1 + n;
    if (int n = fkey(key, platform::KEY_CTRL_F1 >> 8)) return CMD_CTRL_F1 - 1 + n;
    if (int n = fkey(key, platform::KEY_ALT_F1 >> 8)) return CMD_ALT_F1 - 1 + n;
    return alt_char(key);
}

void console_key(uint16_t key) {
    screensaver(key, 0);
    if (int n = fkey(key, SCAN_F1); n && !pending_command && boxcount == 0) {
        focuswin(n);
        return;
    }
    if (int cmd = hotkey_command(key)) {
        if (cmd == 'K') {
            sys.stopflag = true;   // the emergency key: the scheduler ends now
        } else if (cmd <= CMD_ALT_F1 - 1 + FKEYS || !pending_command) {
            pending_command = cmd;
            t_wake_input(desktop_tid);   // the desktop sleeps until it has a command
        }
        return;
    }
    deliver((pending_command || desktop_keys) && desktop_tid >= 0 ? desktop_tid : focustask, key);
}

bool keys_drain() {
    bool moved = false;
    while (!waiting.empty()) {
        auto [id, key] = waiting.front();
        if (tasks[id]) {   // a task that ended meanwhile loses its keys
            if (!putkey(id, key)) break;
            t_wake(id);
        }
        waiting.pop_front();
        moved = true;
    }
    if (focusreq >= 0 && boxcount == 0) {
        int n = focusreq;
        focusreq = -1;
        if (!focuswin(n)) focuswin(1);
    }
    return moved;
}

int desktop_command() { return pending_command; }
void desktop_done() { pending_command = 0; }
void desktop_takes_keys(bool on) { desktop_keys = on; }

void keys_reset() {
    pending_command = 0;
    desktop_keys = false;
    waiting.clear();
    desktop_tid = -1;
}

}  // namespace tarn
