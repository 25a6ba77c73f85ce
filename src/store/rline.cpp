#include "store/rline.h"

#include <cstring>
#include <ctime>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int HEADER_LIMIT = 58;   // line length up to the end of the box header
constexpr int ADDRESS_MAX = 39;
constexpr int TIME_FORMAT_YYMMDD_HHMM = 5;

// Two decimal digits at s, or -1.
int two_digits(const char* s) {
    if (!ascii_isdigit(s[0]) || !ascii_isdigit(s[1])) return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

}  // namespace

const char* rline(int entered_here) {
    static char line[100];
    lastfunc("rline");
    const taskstate_t* ts = curstate();
    int32_t now = utcnow();
    fmt_text(line, sizeof line, "R:%sz @:%s", timestr(now - localoffset(), TIME_FORMAT_YYMMDD_HHMM),
             boxparams.boxadress);
    size_t len = std::strlen(line);
    char* end = line + len;
    size_t room = sizeof line - len;
    if (entered_here) {
        int keep = HEADER_LIMIT - int(len);
        if (keep < 0) keep = 0;
        if (std::strlen(boxparams.boxheader) > size_t(keep)) boxparams.boxheader[keep] = 0;
        int lifetime = ts ? ts->lifetime : 0;
        if (lifetime > 0 && lifetime <= 999)
            fmt_text(end, room, " [%s] TRNM%s LT:%03d", boxparams.boxheader, VERSION + 1, lifetime);
        else
            fmt_text(end, room, " [%s] TRNM%s", boxparams.boxheader, VERSION + 1);
    } else {
        fmt_text(end, room, " $:%s", ts ? ts->bid : "");
    }
    return line;
}

const char* rline_addr(const char* line) {
    static char address[ADDRESS_MAX + 1];
    lastfunc("rline_addr");
    if (std::strncmp(line, "R:", 2) != 0) return nullptr;
    const char* at = std::strchr(line, '@');
    if (!at) at = std::strchr(line, '&');
    if (!at) return nullptr;
    at++;
    if (*at == ':') at++;
    nextword(at, address, ADDRESS_MAX);
    return address;
}

int32_t rline_time(const char* line) {
    lastfunc("rline_time");
    size_t len = strnlen(line, 15);
    // In "R:240131/1205z @:" the slash is at index 8 and the blank at 14, behind the 'z'; without
    // a 'z' the blank must be at 13.
    if (len < 14 || line[8] != '/') return 0;
    if (line[13] != ' ' && !(len > 14 && line[14] == ' ')) return 0;
    int yy = two_digits(line + 2), month = two_digits(line + 4), day = two_digits(line + 6);
    int hour = two_digits(line + 9), minute = two_digits(line + 11);
    if (yy < 0 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return 0;
    struct tm tm {};
    // Years count from 1900: 24 becomes 124 for 2024, while 85 stays 85 for 1985.
    tm.tm_year = yy < 70 ? yy + 100 : yy;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // The line's time is UTC (the 'z' behind it), so no zone is applied.
    int64_t t = tm_to_secs(&tm);
    return t > 0 && t <= INT32_MAX ? int32_t(t) : 0;
}

}  // namespace tarn
