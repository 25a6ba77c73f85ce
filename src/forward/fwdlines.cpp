#include "forward/fwdlines.h"

#include <strings.h>

#include <cstring>

#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/textscan.h"

namespace tarn {

namespace {

// A node's failure words, each with the text traced for it.
struct failword_t {
    // Must be upper case, as waitconnect converts the line before it searches.
    const char* word;
    const char* traced;
};
const failword_t failwords[] = {
    {"INVALID", "'INVALID' detected"},   {"FAILURE", "'FAILURE' detected"}, {"BUSY", "'BUSY' detected"},
    {"LOOP", " 'LOOP' detected"},        {"FULL", " 'FULL' detected"},      {"NO CHAN", "'NO CHAN' detected"},
    {"NO ROUT", "'NO ROUT' detected"},   {"T ROUTE ", "'T ROUTE' detected"}, {"PODRTA", "'PODRTA' detected"},
    {"PREKINUTA", "'PREKINUTA' detected"},
};

bool contains_nocase(const char* line, const char* word) {
    size_t n = std::strlen(word);
    for (const char* p = line; *p; p++)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

bool is_connect(const char* line, int alternative) {
    if (alternative) return (std::strstr(line, " @ ") && std::strstr(line, "CONNECTE")) || std::strstr(line, "ZPOSTAVLJEN");
    return std::strstr(line, "CONNECTED TO") != nullptr;
}

}  // namespace

void fwd_getline(char* buffer, int max) {
    getline(buffer, max, 1);
    fwd_trace("", buffer, 'R');
    // Set after the read, so the time allowed for the next line counts from the arrival of this
    // one.
    settimeout(boxparams.fwdtimeout);
}

void fwd_putline(const char* text) {
    putstr(text);
    putv('\n');
    // Sent at once: the reader's own flush is left out while input waits
    // (the line feed of a telnet CR LF), and the partner answers only
    // once it has the whole line.
    flushout();
    fwd_trace("", text, 'S');
}

int waitconnect(int alternative) {
    lastfunc("waitconnect");
    char line[FWD_CONNLINE + 1];
    for (;;) {
        if (!current_task || !current_task->channel) return 0;
        fwd_getline(line, FWD_CONNLINE);
        ascii_upcase(line);
        // Must come before is_connect, since "RECONNECTED TO" also contains "CONNECTED TO" and
        // would pass for a success.
        if (std::strstr(line, "RECONNECTED")) {
            trace(T_REPORT, "waitconnect", "'RECONNECTED' detected");
            return 0;
        }
        // Tested before the failure words, so a line holding both counts as connected.
        if (is_connect(line, alternative)) return 1;
        for (const failword_t& f : failwords)
            if (std::strstr(line, f.word)) {
                trace(T_REPORT, "waitconnect", "%s", f.traced);
                return 0;
            }
    }
}

int waitfwdprompt() {
    lastfunc("waitfwdprompt");
    char line[FWD_RXLINE + 1];
    for (;;) {
        if (!current_task || !current_task->channel) return 0;
        fwd_getline(line, FWD_RXLINE);
        // Goes before the prompt tests: a failure line that ends in '>' is still a failure.
        if (contains_nocase(line, "RECONNECT") || contains_nocase(line, "FAILURE")) return 0;
        // A line ending in "|>" would also meet the '>' test below, so it must be caught first;
        // fwdsendfile reads 2 as a failed binary part.
        if (std::strstr(line, "|>")) return 2;
        size_t n = std::strlen(line);
        if (n && line[n - 1] == '>') return 1;
    }
}

}  // namespace tarn
