#include "users/macros.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"

namespace tarn {

makro_hooks_t makro_hooks;

namespace {

constexpr size_t MAKRO_RESULT_MAX = MAKRO_LEN - 1;
constexpr int DATE_FORMAT = 2;        // dd.mm.yyyy
constexpr int TIME_FORMAT = 4;        // hh:mm:ssZ
constexpr int DATETIME_FORMAT = 12;   // dd.mm.yyyy hh:mm:ssZ
constexpr int DURATION_DAYS = 0;      // d.hh:mm
constexpr int DURATION_TICKS = 3;     // seconds.hundredths of ticks

using Expander = void (*)(char* dest);

// Copies text into dest, cut to the macro size (values of the user and the
// board tree are bounded, but a cut is the right answer for any of them).
void put(char* dest, const char* text) { std::snprintf(dest, MAKRO_LEN, "%s", text ? text : ""); }
void put_number(char* dest, long value) { std::snprintf(dest, MAKRO_LEN, "%ld", value); }

const taskstate_t* state() { return curstate(); }

void cpu_load(char* dest) {
    if (makro_hooks.cpu_average) put_number(dest, makro_hooks.cpu_average());
}
void board(char* dest) {
    if (state()) put(dest, state()->curboard);
}
void login_call(char* dest) {
    if (state()) put(dest, state()->logincall);
}
void date(char* dest) { put(dest, timestr(utcnow(), DATE_FORMAT)); }
void check_new(char* dest) {
    if (makro_hooks.checklist_new) put_number(dest, makro_hooks.checklist_new());
}
void link_capacity(char* dest) {
    if (makro_hooks.link_capacity) put_number(dest, makro_hooks.link_capacity() / 3);
}
void helplevel(char* dest) {
    if (makro_hooks.helplevel && state()) put_number(dest, makro_hooks.helplevel());
}
void login_time(char* dest) {
    if (state()) put(dest, timestr(state()->logintime, TIME_FORMAT));
}
void prompt_mark(char* dest) { put(dest, state() && state()->sysop ? "#" : ">"); }
void check_entries(char* dest) {
    if (makro_hooks.checklist_entries) put_number(dest, makro_hooks.checklist_entries());
}
void last_login(char* dest) {
    if (!makro_hooks.lastlogin || !state()) return;
    int32_t t = makro_hooks.lastlogin();
    put(dest, t ? timestr(t, DATETIME_FORMAT) : "Never");
}
void own_call(char* dest) { put(dest, boxparams.boxcall); }
void user_name(char* dest) {
    if (!state()) return;
    char name[sizeof state()->user.name + 1];
    std::memcpy(name, state()->user.name, sizeof state()->user.name);
    name[sizeof state()->user.name] = 0;
    put(dest, name);
}
void logged_in(char* dest) {
    long count = 0;
    for (task_t* t : tasks)
        if (t && t->taskstate && t->taskstate->logincall[0]) count++;
    put_number(dest, count);
}
void connect_time(char* dest) {
    if (!state()) return;
    int32_t seconds = utcnow() - state()->logintime;
    if (seconds < 0) seconds = 0;
    put(dest, durstr(int32_t(int64_t(seconds) * 182 / 10), DURATION_TICKS));
}
void line_feed(char* dest) { put(dest, "\n"); }
void free_memory(char* dest) { put(dest, freemem_text(0)); }
void clock_time(char* dest) { put(dest, timestr(utcnow(), TIME_FORMAT)); }
void uptime(char* dest) { put(dest, durstr(utcnow() - sys.starttime, DURATION_DAYS)); }
void version(char* dest) { put(dest, VERSION + 1); }
void transferred(char* dest) {
    if (!state()) return;
    std::snprintf(dest, MAKRO_LEN, "%lu Bytes", (unsigned long)state()->rxbytes + state()->txbytes);
}
void percent(char* dest) { put(dest, "%"); }

struct makro_t {
    char letter;
    Expander expand;
};

const makro_t makros[] = {
    {'%', percent},     {'a', cpu_load},      {'b', board},         {'c', login_call},   {'d', date},
    {'e', check_new},   {'f', link_capacity}, {'h', helplevel},     {'i', login_time},   {'j', prompt_mark},
    {'k', check_entries}, {'l', last_login},  {'m', own_call},      {'n', user_name},    {'o', logged_in},
    {'p', connect_time}, {'r', line_feed},    {'s', free_memory},   {'t', clock_time},   {'u', uptime},
    {'v', version},     {'w', transferred},
};

}  // namespace

char* chartomakro(char letter, char* dest) {
    lastfunc("chartomakro");
    dest[0] = 0;
    for (const makro_t& m : makros) {
        if (m.letter == letter) {
            m.expand(dest);
            return dest;
        }
    }
    dest[0] = '%';
    dest[1] = letter;
    dest[2] = 0;
    return dest;
}

char* expandmakro(const char* text, char* dest) {
    lastfunc("expandmakro");
    size_t len = 0;
    char piece[MAKRO_LEN];
    dest[0] = 0;
    while (*text) {
        if (text[0] == '%' && text[1]) {
            chartomakro(text[1], piece);
            text += 2;
        } else {
            piece[0] = *text++;
            piece[1] = 0;
        }
        size_t add = std::strlen(piece);
        if (len + add > MAKRO_RESULT_MAX) break;
        std::memcpy(dest + len, piece, add + 1);
        len += add;
    }
    return dest;
}

}  // namespace tarn
