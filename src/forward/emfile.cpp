#include "forward/emfile.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdtask.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr char CTRL_Z = 26;

// Bit 0 stands for 'A', so 'E' tests 1 << 4 = 16; the letter must be a capital.
bool has_option(const fwdpartner_t& p, char letter) { return p.options & (1u << (letter - 'A')); }

// A THEBOX partner does not take the file-name suffix of an M line.
void thebox_form(char* line) {
    if (line[0] != 'M') return;
    char* dot = std::strchr(line, '.');
    if (!dot) return;
    char* end = dot;
    while (*end && *end != ' ') end++;
    // The rest moves left over the suffix with its terminating zero: "M.ABC @ WW" becomes "M @
    // WW".
    std::memmove(dot, end, std::strlen(end) + 1);
}

// Sends one prepared line as an empty message.
void send_offer(const char* line, bool optionE) {
    char out[EM_LINEMAX + 8];
    if (optionE) {
        // The word starting with '$' ends the offer line; the rest is the title.
        const char* bid = std::strchr(line, '$');
        // Without a '$' the whole line is the offer and the title stays empty.
        const char* cut = bid ? bid : line + std::strlen(line);
        while (*cut && *cut != ' ') cut++;
        std::snprintf(out, sizeof out, "S %.*s", int(cut - line), line);
        putstr(out);
        putv('\n');
        while (*cut == ' ') cut++;
        putstr(cut);
        putv('\n');
    } else {
        std::snprintf(out, sizeof out, "S %s ", line);
        putstr(out);
        putv('\n');
    }
    putv(CTRL_Z);
    putv('\n');
    fwd_trace("", out, 'S');
}

// Blanks the first character of the line at offset in file.
void mark_done(const char* file, long offset) {
    // One byte is overwritten in place, so the length of the file and the offsets of the later
    // lines stay valid.
    FILE* f = s_fopen(file, "sr+t");
    if (!f) return;
    if (std::fseek(f, offset, SEEK_SET) == 0) std::fputc(' ', f);
    s_fclose(f);
}

bool await(int& outstanding) {
    for (; outstanding > 0; outstanding--)
        if (!waitfwdprompt()) return false;
    return true;
}

}  // namespace

int scan_emfile(const char* prefix) {
    lastfunc("scan_emfile");
    taskstate_t* ts = curstate();
    fwdpartner_t& p = *fpara();
    char file[64];
    std::snprintf(file, sizeof file, "%s%s.trn", prefix, ts->logincall);
    ascii_lowcase(file);
    p.pending = 0;
    FILE* f = s_fopen(file, "srt");
    if (!f) return 1;
    const fwdtask_t& fw = fwdtask();
    const bool thebox = fw.softtype == SOFT_THEBOX;
    const bool optionE = has_option(p, 'E');
    bool stopped = false;
    int outstanding = 0;
    // For the THEBOX versions ruled out here the loop is skipped, and the file is removed below
    // without being sent.
    if (!(thebox && fw.version <= EM_THEBOX_OLDEST)) {
        char line[EM_LINEMAX + 2];
        long offset = std::ftell(f);
        while (std::fgets(line, sizeof line, f)) {
            long next = std::ftell(f);
            rm_crlf(line);
            size_t len = std::strlen(line);
            // The first test skips blanked lines; the cast keeps characters above 127 from
            // counting as negative.
            if ((unsigned char)line[0] > ' ' && len >= size_t(EM_MINLEN) && len <= size_t(EM_MAXLEN)) {
                s_fclose(f);
                f = nullptr;
                setactivity(line);
                if (thebox) thebox_form(line);
                send_offer(line, optionE);
                outstanding++;
                // Other partners get 12 offers before all 12 prompts are collected; THEBOX and
                // option E partners are awaited after each offer.
                if ((outstanding > EM_OUTSTANDING || thebox || optionE) && !await(outstanding)) return 4;
                mark_done(file, offset);
                if (p.pending) {
                    stopped = true;
                    break;
                }
                f = s_fopen(file, "srt");
                if (!f || std::fseek(f, next, SEEK_SET) != 0) break;
            }
            offset = next;
            waitfor(WF_SLICE);
        }
    }
    if (f) s_fclose(f);
    // Prompts still owed are collected before the file goes; a failure here keeps it.
    if (!await(outstanding)) return 4;
    if (!stopped) s_remove(file);
    return 0;
}

}  // namespace tarn
