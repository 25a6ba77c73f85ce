// The LOG command (see logextract.h): reads the day files of the log book
// from the first day of the period to the last, line by line, yielding after
// each and stopping when the user interrupts.
#include "users/logextract.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection/logbook.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int FMT_DAY = 2;           // dd.mm.yyyy
constexpr int32_t DAY = 86400;
constexpr int32_t NOON = DAY / 2;    // a day's files are found by its noon: summer time cannot shift it
constexpr int SEARCH_MAX = 40;

struct query_t {
    uint32_t opts = 0;
    char search[SEARCH_MAX + 1] = "";
    int32_t lastday = 0;   // UTC seconds of the last day's local midnight
    int days = 1;
    bool sysop = false;
};

bool has(const query_t& q, char letter) { return (q.opts & optbit(letter)) != 0; }

int period(const query_t& q) {
    int days = 1;
    if (has(q, 'Y')) days = 366;
    if (has(q, 'Q')) days = 91;
    if (has(q, 'M')) days = 31;
    if (has(q, 'W')) days = 8;
    return days;
}

// The search word, or a date when it starts with a digit and is no call.
// False when the date was invalid (parsedate has told the user).
bool read_argument(char* arg, query_t& q) {
    char* word = arg;
    while (*word == ' ') word++;
    skip(word);
    char blank[2] = "";
    q.lastday = parsedate(blank);
    if (!*word) return true;
    char call[8];
    std::snprintf(call, sizeof call, "%.7s", word);
    if (ascii_isdigit(static_cast<unsigned char>(word[0])) && !callok(call)) {
        int32_t day = parsedate(word);
        if (!day) return false;
        q.lastday = day;
        return true;
    }
    std::snprintf(q.search, sizeof q.search, "%s", word);
    return true;
}

// True when the line of kind k is shown for the query.
bool wanted(const query_t& q, const char* line, const logentry_t& e) {
    if (q.search[0] && !stristr(line, q.search)) return false;
    char k = e.kind;
    if (k == LOGKIND_FORWARD && !has(q, 'F') && !has(q, 'G')) return false;
    if (has(q, 'S') && k != LOGKIND_SYSOP) return false;
    if (has(q, 'U') && k != LOGKIND_USERSF) return false;
    static const char hidden[] = {LOGKIND_HTTP, LOGKIND_SMTP, LOGKIND_TELNET, LOGKIND_POP3, LOGKIND_NNTP};
    for (char h : hidden)
        if (k == h && has(q, h)) return false;
    if (has(q, 'G') && k != LOGKIND_FORWARD) return false;
    if (!q.sysop && std::strstr(e.portpart, "TTY")) return false;
    return true;
}

// Calls every wanted line of the period until visit returns false or the
// user interrupts.
template <typename Visit>
void scan(const query_t& q, Visit visit) {
    int32_t first = q.lastday - (q.days - 1) * DAY;
    for (int32_t day = first; day <= q.lastday; day += DAY) {
        SharedFile f(logbook_path(day + NOON).c_str(), "srt");
        if (!f) continue;
        char line[LOGBOOK_LINEMAX + 2];
        while (std::fgets(line, sizeof line, f.get())) {
            if (checkbreak()) return;
            logentry_t e;
            if (!logbook_parse(line, e) || !wanted(q, line, e)) continue;
            if (!visit(line, e)) return;
        }
    }
}

// "<first day>[-<last day>][ ("<search>")]"
void put_period(const query_t& q) {
    putf("%s", timestr(q.lastday - (q.days - 1) * DAY + NOON, FMT_DAY));
    if (q.days > 1) putf("-%s", timestr(q.lastday + NOON, FMT_DAY));
    if (q.search[0]) putf(" (\"%s\")", q.search);
}

void put_count(int count) {
    if (count == 1) putf(ms(65), 0);
    else if (count > 1) putf(ms(64), count);
    else putf(ms(63), 0);
}

void listing(const query_t& q) {
    bool all = has(q, 'A'), count_only = has(q, 'C');
    if (!count_only) {
        putf(ms(62), 0);
        if (!all) putf("(max %d) ", LOG_RING);
        put_period(q);
        putf(":\n%s", LOGBOOK_HEADER);
    }
    std::vector<std::string> ring;
    int count = 0;
    scan(q, [&](const char* line, const logentry_t&) {
        count++;
        if (all) {
            putstr(line);
        } else {
            if (ring.size() == size_t(LOG_RING)) ring.erase(ring.begin());
            ring.push_back(line);
        }
        return true;
    });
    if (!all && !count_only)
        for (const std::string& line : ring) putstr(line.c_str());
    put_count(count);
}

struct callsum_t {
    char call[7];
    double tx, rx, txf, rxf;
    int logins;
};

void put_dashes() {
    putstr(std::string(62, '-').c_str());
    putv('\n');
}

void summary(const query_t& q) {
    std::vector<callsum_t> sums;
    bool overflow = false;
    scan(q, [&](const char*, const logentry_t& e) {
        callsum_t* s = nullptr;
        for (callsum_t& c : sums)
            if (!std::strcmp(c.call, e.call)) s = &c;
        if (!s) {
            if (sums.size() >= size_t(LOG_SUMMARY_MAX)) {
                overflow = true;
                return false;
            }
            sums.push_back(callsum_t{});
            s = &sums.back();
            std::snprintf(s->call, sizeof s->call, "%s", e.call);
        }
        s->tx += e.txbytes;
        s->rx += e.rxbytes;
        s->txf += e.txmails;
        s->rxf += e.rxmails;
        s->logins++;
        return true;
    });
    if (overflow) {
        putf("More than %d entries found, too much for me... aborting.\n\n", LOG_SUMMARY_MAX + 1);
        return;
    }
    if (sums.empty()) {
        putf(ms(63), 0);
        return;
    }
    putstr("Summary ");
    put_period(q);
    putstr(":\n\n");
    putstr("Call      TXBytes    RXBytes    TXFiles    RXFiles     Logins\n");
    put_dashes();
    callsum_t total{};
    for (const callsum_t& s : sums) {
        putf("%6s %10.0f %10.0f %10.0f %10.0f %10d\n", s.call, s.tx, s.rx, s.txf, s.rxf, s.logins);
        total.tx += s.tx;
        total.rx += s.rx;
        total.txf += s.txf;
        total.rxf += s.rxf;
        total.logins += s.logins;
    }
    put_dashes();
    putf("       %10.0f %10.0f %10.0f %10.0f %10d\n\n", total.tx, total.rx, total.txf, total.rxf, total.logins);
}

}  // namespace

void logextract(char* arg) {
    lastfunc("logextract");
    taskstate_t* ts = curstate();
    if (!ts || !arg) return;
    scanoptions(arg);
    query_t q;
    q.opts = ts->optplus;
    q.sysop = ts->sysop != 0;
    if (!read_argument(arg, q)) return;
    q.days = period(q);
    if (has(q, 'Z')) summary(q);
    else listing(q);
}

}  // namespace tarn
