// The USERS search listing and the list of known calls.
//
// Both walk users4.trn from record 1 to its end through a buffered locked
// read; the record layout is connection/user.h. Every record's strings are
// terminated within their fields before they are looked at, so a damaged
// record prints as garbage at worst, never beyond its fields.
#include "users/userlist.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "connection/user.h"

namespace tarn {

namespace {

constexpr int LIST_BUFSIZE = 16384;
constexpr int SEARCH_YIELD = 32;    // records between two yields of the search
constexpr int CALLS_PER_LINE = 11;
constexpr int SINK_LINEMAX = 511;   // characters of one formatted piece
// Longer values are cut to this length, so two words that agree in their first 11 characters
// select the same users.
constexpr size_t FILTER_MAX = 11;   // characters of a filter value
constexpr int DURATION_SHORT = 1;   // durstr kind of the "Last" column

// Maps an option letter to its bit: 'A' is bit 0, 'C' is bit 2 (value 4), 'Z' is bit 25. Only
// capitals may be passed, since a lower-case letter would give a shift of 32 or more, which is
// undefined for this type.
constexpr uint32_t opt(char letter) { return uint32_t(1) << (letter - 'A'); }


// Gives the open users4.trn its read buffer and positions it on record 1.
// The buffer must outlive the stream (declare it before the file).
bool prepare_records(SharedFile& f, std::vector<char>& buffer) {
    if (!f) return false;
    buffer.resize(LIST_BUFSIZE);
    // setvbuf has to come before any other operation on the stream, hence ahead of the seek. The
    // stream keeps the pointer, so the vector must not be resized afterwards.
    setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
    // Skips the first USER_RECSIZE bytes, which are the place of record 0; the walk counts users
    // from record 1.
    return std::fseek(f.get(), USER_RECSIZE, SEEK_SET) == 0;
}

// Reads the next record with every string terminated within its field.
bool next_record(FILE* f, user_t& u) {
    // An incomplete record at the end of the file counts as the end, so the walk stops there and
    // the partial data is not used.
    if (std::fread(&u, USER_RECSIZE, 1, f) != 1) return false;
    u.call[sizeof u.call - 1] = u.name[sizeof u.name - 1] = u.qth[sizeof u.qth - 1] = 0;
    u.zip[sizeof u.zip - 1] = u.mybbs[sizeof u.mybbs - 1] = u.via[sizeof u.via - 1] = 0;
    u.speech[sizeof u.speech - 1] = u.password[sizeof u.password - 1] = 0;
    u.ttypw[sizeof u.ttypw - 1] = u.newcall[sizeof u.newcall - 1] = u.ufwd[sizeof u.ufwd - 1] = 0;
    return true;
}

// Substring search that ignores the case of ASCII letters.
bool contains_nocase(const char* haystack, const char* needle) {
    size_t n = std::strlen(needle);
    for (; *haystack; haystack++) {
        size_t i = 0;
        while (i < n && haystack[i] && toupper(static_cast<unsigned char>(haystack[i])) ==
                                           toupper(static_cast<unsigned char>(needle[i])))
            i++;
        // With an empty needle this already holds at the first character, and the final return
        // covers an empty haystack too. An unset filter therefore matches every record, which is
        // why matches() passes such filters without testing them.
        if (i == n) return true;
    }
    return n == 0;
}

// ---------------------------------------------------------------------------
// USERS search

struct filters_t {
    char call[FILTER_MAX + 1] = {};
    char name[FILTER_MAX + 1] = {};
    char qth[FILTER_MAX + 1] = {};
    char zip[FILTER_MAX + 1] = {};
    char mybbs[FILTER_MAX + 1] = {};
    char via[FILTER_MAX + 1] = {};
    char speech[FILTER_MAX + 1] = {};
    char since[FILTER_MAX + 1] = {};
};

// The keyed filters, in the order they are cut out of the argument.
struct filterkey_t { const char* key; char (filters_t::*value)[FILTER_MAX + 1]; };
// Order matters when one key stands inside another's word: in "N=C=X" the call filter takes X
// first and blanks "C=X", which leaves the name filter empty.
constexpr filterkey_t filter_keys[] = {
    {"C=", &filters_t::call}, {"N=", &filters_t::name}, {"Q=", &filters_t::qth},
    {"Z=", &filters_t::zip},  {"@=", &filters_t::mybbs}, {"V=", &filters_t::via},
    {"S=", &filters_t::speech}, {"L=", &filters_t::since},
};

// Cuts "key word" out of arg (blanked) and returns up to 11 characters of the word.
void cut_filter(std::string& arg, const char* key, char (&value)[FILTER_MAX + 1]) {
    size_t pos = arg.find(key);
    if (pos == std::string::npos) return;
    size_t start = pos + std::strlen(key), end = start;
    while (end < arg.size() && static_cast<unsigned char>(arg[end]) > ' ') end++;
    // Only the copy is limited; the blanking below covers the whole word. From "N=MAXIMILIANUS"
    // the value becomes MAXIMILIANU and all 14 characters are blanked, so the leftover S cannot be
    // taken for a call later.
    size_t n = end - start < FILTER_MAX ? end - start : FILTER_MAX;
    arg.copy(value, n, start);
    value[n] = 0;
    std::fill(arg.begin() + long(pos), arg.begin() + long(end), ' ');
}

// Option letters that select users.
struct selector_t { char letter; bool (*test)(const user_t& u); };
// A letter without an entry here selects nothing and is ignored by selected(); C and F are such
// letters, and users_search reads them itself. L with O, or N with U, exclude each other, so
// giving both finds no user.
constexpr selector_t selectors[] = {
    {'L', [](const user_t& u) { return u.logins != 0; }},
    {'O', [](const user_t& u) { return u.logins == 0; }},
    {'N', [](const user_t& u) { return u.mybbs[0] != 0; }},
    {'U', [](const user_t& u) { return u.mybbs[0] == 0; }},
    {'M', [](const user_t& u) { return u.mybbsok != 0; }},
    {'P', [](const user_t& u) { return u.password[0] != 0; }},
    {'T', [](const user_t& u) { return u.ttypw[0] != 0; }},
    {'Q', [](const user_t& u) { return u.newcall[0] != 0; }},
    {'H', [](const user_t& u) { return u.helplevel == 0; }},
    {'S', [](const user_t& u) { return u.status != 0; }},
    {'R', [](const user_t& u) { return u.readlock != 0; }},
    {'W', [](const user_t& u) { return u.ufwd[0] != UFWD_PASSIVE; }},
    {'Y', [](const user_t& u) { return u.nopurge != 0; }},
    {'D', [](const user_t& u) { return u.fhold != 0; }},
    {'I', [](const user_t& u) { return u.rlimit != 0; }},
};

// The options are combined with AND: one failing test rejects the record, and no options at all
// accept it.
bool selected(const user_t& u, uint32_t options) {
    for (const auto& s : selectors)
        if ((options & opt(s.letter)) && !s.test(u)) return false;
    return true;
}

// All filters must hold. Call, mailbox and language are compared exactly with the upper-cased
// filter, so lower-case letters in those fields do not match; the other texts ignore case. bbscall
// is the mailbox up to its first dot, so a filter on later parts of the address finds nothing.
bool matches(const user_t& u, const char* bbscall, const filters_t& f, bool hassince, int32_t since) {
    return (!f.call[0] || std::strstr(u.call, f.call)) && (!f.mybbs[0] || std::strstr(bbscall, f.mybbs)) &&
           (!f.speech[0] || std::strstr(u.speech, f.speech)) && contains_nocase(u.name, f.name) &&
           contains_nocase(u.qth, f.qth) && contains_nocase(u.zip, f.zip) && contains_nocase(u.via, f.via) &&
           (!hassince || u.lastlogin >= since);
}

void print_user(const listsink_t& out, const user_t& u, const char* bbscall, int32_t now) {
    char line[256];
    int n = tarn::fmt_text(line, sizeof line, "%-6s %c%-6.6s ", u.call, u.mybbsok ? '@' : '?', bbscall);
    n += tarn::fmt_text(line + n, sizeof line - n, "%-12.12s %-12.12s %-5.5s %5ld %4s %-7.7s ", u.name, u.qth,
                        u.zip, long(u.logins), durstr(int32_t(int64_t(now) - u.lastlogin), DURATION_SHORT), u.via);
    unsigned pw = u.password[0] == PW_DISABLED ? 2 : u.password[0] ? 1 : 0;
    tarn::fmt_text(line + n, sizeof line - n, "%u%u%u%u%u%u%u%u%u%s\n", pw, unsigned(u.ttypw[0] != 0),
                   unsigned(u.helplevel), unsigned(u.readlock), unsigned(u.status),
                   unsigned(u.ufwd[0] != UFWD_PASSIVE), unsigned(u.nopurge), unsigned(u.away), unsigned(u.fhold),
                   u.speech);
    sink_put(out, line);
}

}  // namespace

void sink_put(const listsink_t& out, const char* text) {
    if (out.put) out.put(text);
}

void sink_printf(const listsink_t& out, const char* format, ...) {
    if (!out.put) return;
    char text[SINK_LINEMAX + 1];
    va_list ap;
    va_start(ap, format);
    tarn::vfmt_text(text, sizeof text, format, ap);
    va_end(ap);
    out.put(text);
}

// A sink without this hook counts as never interrupted, so the listing runs to the end of the
// file.
bool sink_interrupted(const listsink_t& out) { return out.interrupted && out.interrupted(); }

void users_search(const char* argument, uint32_t options, const listsink_t& out) {
    lastfunc("users_search");
    std::string arg = argument ? argument : "";
    for (char& c : arg) c = char(toupper(static_cast<unsigned char>(c)));
    filters_t f;
    for (const auto& k : filter_keys) cut_filter(arg, k.key, f.*k.value);
    bool hassince = f.since[0] != 0;
    int32_t since = hassince ? parsedate(f.since) : 0;
    if (!f.call[0]) {
        // The call filter is the first word of what is left.
        size_t start = arg.find_first_not_of(" ,");
        if (start != std::string::npos) {
            size_t n = 0;
            while (n < FILTER_MAX && start + n < arg.size() && static_cast<unsigned char>(arg[start + n]) > ' ') {
                f.call[n] = arg[start + n];
                n++;
            }
            f.call[n] = 0;
        }
    }

    std::vector<char> buffer;
    SharedFile file(USERS_FILE, "lrb");
    if (!prepare_records(file, buffer)) return;
    bool summary_only = options & opt('C');
    if (!summary_only) sink_put(out, "Call   Mybbs   Name         QTH          ZIP    Logs Last via     PTHRSUNAFS\n");
    const int32_t now = utcnow();
    unsigned records = 0, found = 0;
    user_t u;
    while (next_record(file.get(), u)) {
        records++;
        char bbscall[sizeof u.mybbs];
        std::memcpy(bbscall, u.mybbs, sizeof bbscall);
        if (char* dot = std::strchr(bbscall, '.')) *dot = 0;
        if (u.call[0] && selected(u, options) && matches(u, bbscall, f, hassince, since)) {
            if (!summary_only) print_user(out, u, bbscall, now);
            found++;
            if (options & opt('F')) break;
        }
        if (records % SEARCH_YIELD == 0) {
            waitfor(WF_YIELD);
            if (sink_interrupted(out)) break;
        }
    }
    file.close();
    char line[64];
    tarn::fmt_text(line, sizeof line, "%u users, %u found.\n", records, found);
    sink_put(out, line);
}

void users_calls(const char* pattern, int local, const listsink_t& out) {
    lastfunc("users_calls");
    char line[64];
    tarn::fmt_text(line, sizeof line, "Directory of all %sknown user-calls:\n", local ? "locally " : "");
    sink_put(out, line);
    std::string pat = pattern ? pattern : "";
    for (char& c : pat) c = char(toupper(static_cast<unsigned char>(c)));

    std::vector<char> buffer;
    SharedFile file(USERS_FILE, "lrb");
    if (!prepare_records(file, buffer)) return;
    unsigned count = 0;
    user_t u;
    while (next_record(file.get(), u)) {
        if (u.call[0] && std::strstr(u.call, pat.c_str()) && (!local || u.lastlogin != 0)) {
            tarn::fmt_text(line, sizeof line, "%-7s", u.call);
            sink_put(out, line);
            if (++count % CALLS_PER_LINE == 0) sink_put(out, "\n");
        }
        waitfor(WF_YIELD);
        if (sink_interrupted(out)) break;
    }
    if (count % CALLS_PER_LINE) sink_put(out, "\n");
}

}  // namespace tarn
