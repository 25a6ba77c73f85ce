#include "users/textfile.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"
#include "users/macros.h"
#include "users/langfile.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int FMT_NEWSTIME = 12;   // dd.mm.yyyy hh:mm:ss

// The extra empty lines a user asked for (0..5; LF_NONE gives none).
int extra_lines(const user_t& u) { return u.lf == LF_NONE ? 0 : (u.lf > 5 ? 5 : u.lf); }

// Copies the open text to the user, expanding the macros.
void copy_text(FILE* f) {
    // Starting with a line feed means an empty file gets no extra one at the end.
    int c, last = '\n';
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '%') {
            int letter = std::fgetc(f);
            // A percent sign as the very last byte has no macro letter, so it is printed as it is.
            if (letter == EOF) {
                putv(c);
                last = c;
                break;
            }
            char expanded[MAKRO_LEN];
            chartomakro(char(letter), expanded);
            putstr(expanded);
            // An empty expansion prints nothing, so the previous last character still counts.
            if (expanded[0]) last = static_cast<unsigned char>(expanded[std::strlen(expanded) - 1]);
            continue;
        }
        putv(c);
        last = c;
        if (c == '\n') waitfor(WF_SLICE);
    }
    if (last != '\n') putv('\n');
}

}  // namespace

std::string textfile_path(const char* name, const char* language) {
    char path[64];
    // The precisions bound the result: "msg/" plus 20, a dot and 3 give at most 28 characters.
    std::snprintf(path, sizeof path, "%s/%.20s.%.3s", TEXT_DIR, name, language);
    return path;
}

std::string textfile_find(const char* name) {
    const char* file_language = ms(MS_FILELANG);
    const char* languages[] = {file_language[0] ? file_language : "GB", "GB", "DL"};
    for (const char* language : languages) {
        std::string path = textfile_path(name, language);
        // An empty file still counts as found if it has a nonzero time.
        if (regfiletime(path.c_str()) || filesize(path.c_str()) > 0) return path;
    }
    return "";
}

int readtext(const char* name) {
    lastfunc("readtext");
    const char* file_language = ms(MS_FILELANG);
    const char* languages[] = {file_language[0] ? file_language : "GB", "GB", "DL"};
    for (const char* language : languages) {
        SharedFile f(textfile_path(name, language).c_str(), "lrt");
        if (!f) continue;
        copy_text(f.get());
        return 1;
    }
    return 0;
}

int aktuell(int force) {
    lastfunc("aktuell");
    taskstate_t* ts = curstate();
    std::string path = textfile_find(TEXT_NEWS);
    if (path.empty()) {
        if (force) putf(ms(67), 0);
        return 0;
    }
    int32_t changed = regfiletime(path.c_str());
    // A file time equal to the last login counts as already seen; without a task state the news is
    // shown.
    if (!force && ts && changed <= ts->user.lastlogin) return 0;
    SharedFile f(path.c_str(), "lrt");
    if (!f) return 0;
    putf(ms(66), timestr(changed, FMT_NEWSTIME));
    copy_text(f.get());
    if (ts)
        for (int n = extra_lines(ts->user); n > 0; n--) putv('\n');
    return 1;
}

}  // namespace tarn
