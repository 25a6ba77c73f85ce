// The parameter key table and the reading and writing of "init.trn".
//
// Each key is one row of keytable: where its value lives in boxparams, how
// the value is read (text, path, number, option letters, listen calls), its
// default, its corrections and its save line. The table order is the order
// in which abbreviations are resolved. The save writes the keys in the order
// of saveorder, a second table that also carries the section lines. Both
// tables are checked at compile time: every save format fits the type of its
// field, and every key of saveorder exists and is saved exactly once.
//
// Bad lines never harm the record: a line is read into a bounded buffer
// (the rest of an overlong line is skipped), control and NUL bytes become
// blanks, text values are cut to their field widths and numbers are clamped
// to the range of their fields before the corrections of the table apply.
#include "connection/params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "connection/tablematch.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"

namespace tarn {

// The call-sign check of the utility library: 1 when call is a valid call
// sign under the current CALLFORMAT, else 0. Upper-cases call in place.
int callok(char* call);

params_hooks_t params_hooks;

namespace {

enum class ptype : uint8_t {
    none,     // accepted, no effect, not saved
    text,     // char array, cut to its width
    path,     // char array: lower case, "/" separators, no trailing "/"; directory created
    i16,
    u16,
    u32,
    letters,  // 32-bit option mask; the letters of a value are added to it
    mycall,   // the listen calls and their count
};

enum : uint8_t {
    K_UPPER = 1,    // the text is upper-cased
    K_NOREAD = 2,   // saved, but a line that sets it has no effect
    K_NONZERO = 4,  // saved only when not 0
    K_CLOCK = 8,    // a clock setting: read ahead of the rest (loadclockparams)
};

// A value outside lo..hi becomes to; msg, when set, is logged at level 2.
struct range_t {
    bool on = false;
    int64_t lo = 0, hi = 0, to = 0;
    const char* msg = nullptr;
};

constexpr range_t outside(int64_t lo, int64_t hi, int64_t to, const char* msg = nullptr) {
    return range_t{true, lo, hi, to, msg};
}

struct paramkey_t {
    const char* key;                  // upper case, as matched
    ptype type = ptype::none;
    uint16_t offset = 0;              // the field in boxparams_t
    uint16_t size = 0;
    uint8_t flags = 0;
    const char* deftext = nullptr;    // default of text, path and letter fields
    int64_t defnum = 0;               // default of numbers
    range_t range{};                  // correction when read
    void (*fix)(int fromfile) = nullptr;  // further correction after the value was set
    const char* save = nullptr;       // save line format; null = not saved
};

// Corrections that need more than a range (defined below the tables).
void fix_boxaddress(int fromfile);
void fix_boxheader(int fromfile);
void fix_callformat(int fromfile);
void fix_paclen(int fromfile);
void fix_maxpaclen(int fromfile);

constexpr int64_t U16MAX = 65535;
constexpr int64_t U32MAX = 4294967295LL;

#define FIELD(name) .offset = offsetof(boxparams_t, name), .size = sizeof(boxparams_t::name)

// In this order abbreviations are resolved: the first key an abbreviation
// begins wins (T is TRACELEVEL, D is DISABLE, DEFI is DEFIDIR).
constexpr paramkey_t keytable[] = {
    {.key = "BOXADRESS", .type = ptype::text, FIELD(boxadress), .flags = K_UPPER,
     .deftext = "MYCALL.#BAY.DEU.EU", .fix = fix_boxaddress},
    {.key = "BOXADDRESS", .type = ptype::text, FIELD(boxadress), .flags = K_UPPER,
     .deftext = "MYCALL.#BAY.DEU.EU", .fix = fix_boxaddress, .save = "boxaddress %s\n"},
    {.key = "BOXHEADER", .type = ptype::text, FIELD(boxheader), .deftext = "Tarnmail",
     .fix = fix_boxheader, .save = "boxheader %s\n"},
    {.key = "SYSOPCALL", .type = ptype::text, FIELD(sysopcall), .flags = K_UPPER, .deftext = "N0CALL",
     .save = "sysopcall %s\n"},
    {.key = "SYSOPBELL", .type = ptype::u16, FIELD(sysopbell), .save = "sysopbell %u\n"},
    {.key = "INFOLIFE", .type = ptype::u16, FIELD(infolife), .defnum = 999,
     .range = outside(1, U16MAX, 999), .save = "infolife %u\n"},
    {.key = "USERLIFE", .type = ptype::u16, FIELD(userlife), .defnum = 999,
     .range = outside(1, U16MAX, 999), .save = "userlife %u\n"},
    {.key = "OLDESTFWD", .type = ptype::u16, FIELD(oldestfwd), .defnum = 30,
     .range = outside(1, U16MAX, 999), .save = "oldestfwd %u\n"},
    {.key = "OLDESTBEACON", .type = ptype::u16, FIELD(oldestbeacon), .defnum = 1,
     .range = outside(1, 1000, 1), .save = "oldestbeacon %u\n"},
    {.key = "TRACELEVEL", .type = ptype::u16, FIELD(tracelevel), .defnum = 1, .save = "tracelevel %u\n"},
    {.key = "FWDTRACE", .type = ptype::u16, FIELD(fwdtrace), .save = "fwdtrace %u\n"},
    {.key = "USERPATH", .type = ptype::path, FIELD(userpath), .deftext = "user", .save = "userpath %s\n"},
    {.key = "INFOPATH", .type = ptype::path, FIELD(infopath), .deftext = "info", .save = "infopath %s\n"},
    {.key = "FWDSSID", .type = ptype::u16, FIELD(fwdssid), .defnum = 8, .save = "fwdssid %u\n"},
    {.key = "USERQUOTA", .type = ptype::i16, FIELD(userquota), .save = "userquota %d\n"},
    {.key = "USVSENSE", .type = ptype::i16, FIELD(usvsense), .save = "usvsense %d\n"},
    {.key = "WATCHDOG", .type = ptype::i16, FIELD(watchdog), .defnum = 6, .save = "watchdog %d\n"},
    {.key = "MAXLOGINS", .type = ptype::i16, FIELD(maxlogins), .save = "maxlogins %d\n"},
    {.key = "DISABLE", .type = ptype::i16, FIELD(disable), .defnum = 1, .save = "disable %d\n"},
    {.key = "DEFPROMPT", .type = ptype::text, FIELD(defprompt), .deftext = "(%b)-->", .save = "defprompt %s\n"},
    {.key = "DEFHELP", .type = ptype::u16, FIELD(defhelp), .defnum = 2, .save = "defhelp %u\n"},
    {.key = "DEFLINES", .type = ptype::u16, FIELD(deflines), .save = "deflines %u\n"},
    {.key = "DEFLF", .type = ptype::u16, FIELD(deflf), .save = "deflf %u\n"},
    {.key = "DEFSWAPLF", .type = ptype::u16, FIELD(defswaplf), .defnum = 2, .save = "defswaplf %u\n"},
    {.key = "DEFCMD", .type = ptype::text, FIELD(defcmd), .flags = K_UPPER, .deftext = "D", .save = "defcmd %s\n"},
    {.key = "DEFSPEECH"},
    {.key = "DEFIDIR", .type = ptype::letters, FIELD(defidir), .deftext = "ADEKLMWYZ", .save = "defidir %s\n"},
    {.key = "DEFUDIR", .type = ptype::letters, FIELD(defudir), .deftext = "ADKLMTWYZ", .save = "defudir %s\n"},
    {.key = "DEFILIST", .type = ptype::letters, FIELD(defilist), .deftext = "ABDJQTWXY", .save = "defilist %s\n"},
    {.key = "DEFULIST", .type = ptype::letters, FIELD(defulist), .deftext = "ABDJQTWXY", .save = "defulist %s\n"},
    {.key = "MAILBEACON", .type = ptype::i16, FIELD(mailbeacon), .defnum = 1, .save = "mailbeacon %d\n"},
    {.key = "PURGEHOUR"},
    {.key = "DEFIREAD", .type = ptype::letters, FIELD(defiread), .deftext = "ABDEILMPRTUWYZ", .save = "defiread %s\n"},
    {.key = "DEFUREAD", .type = ptype::letters, FIELD(defuread), .deftext = "ABDEILMPRTUWYZ", .save = "defuread %s\n"},
    {.key = "DEFCHECK", .type = ptype::letters, FIELD(defcheck), .deftext = "ABDEJLMWXY", .save = "defcheck %s\n"},
    {.key = "DEFPS", .type = ptype::letters, FIELD(defps), .deftext = "", .save = "defps %s\n"},
    {.key = "READLOCK", .type = ptype::i16, FIELD(readlock), .save = "readlock %d\n"},
    {.key = "NEXTBID"},
    {.key = "NEXTFILE"},
    {.key = "SCROLLDELAY", .type = ptype::i16, FIELD(scrolldelay), .flags = K_NOREAD, .defnum = 1,
     .save = "scrolldelay %d\n"},
    {.key = "TIMESLOT", .type = ptype::i16, FIELD(timeslot), .flags = K_NOREAD, .defnum = 2, .save = "timeslot %d\n"},
    {.key = "DOSINPUT", .type = ptype::i16, FIELD(dosinput), .defnum = 1, .save = "dosinput %d\n"},
    {.key = "HADRSTORE"},
    {.key = "USERPW", .type = ptype::i16, FIELD(userpw), .defnum = 1, .save = "userpw %d\n"},
    {.key = "REMERASE", .type = ptype::u16, FIELD(remerase), .defnum = 1, .save = "remerase %u\n"},
    {.key = "ERASELOG", .type = ptype::u16, FIELD(eraselog), .save = "eraselog %u\n"},
    {.key = "CREATEBOARD", .type = ptype::i16, FIELD(createboard), .defnum = 1, .save = "createboard %d\n"},
    {.key = "MAXBIDS", .type = ptype::u32, FIELD(maxbids), .defnum = 8388608,
     .range = outside(131072, U32MAX, 131072), .save = "maxbids %lu\n"},
    {.key = "FWDTIMEOUT", .type = ptype::u16, FIELD(fwdtimeout), .defnum = 60, .save = "fwdtimeout %u\n"},
    {.key = "USRTIMEOUT", .type = ptype::u16, FIELD(usrtimeout), .save = "usrtimeout %u\n"},
    {.key = "MYCALL", .type = ptype::mycall, FIELD(mycall), .save = "mycall"},
    {.key = "NOPURGE", .type = ptype::u16, FIELD(nopurge), .save = "nopurge %u\n"},
    {.key = "SAVEBROKEN", .type = ptype::i16, FIELD(savebroken), .save = "savebroken %d\n"},
    {.key = "BIDOFFSET", .type = ptype::u16, FIELD(bidoffset), .flags = K_NONZERO, .range = outside(0, 3, 0),
     .save = "bidoffset %u\n"},
    {.key = "CALLFORMAT", .type = ptype::i16, FIELD(callformat), .flags = K_NONZERO, .range = outside(0, 2, 0),
     .fix = fix_callformat, .save = "callformat %d\n"},
    {.key = "PACLEN", .type = ptype::i16, FIELD(paclen), .fix = fix_paclen, .save = "paclen %i\n"},
    {.key = "MINPACLEN", .type = ptype::i16, FIELD(minpaclen), .defnum = 40,
     .range = outside(40, INT16_MAX, 40, "minpaclen too small, now 40"), .save = "minpaclen %i\n"},
    {.key = "MAXPACLEN", .type = ptype::i16, FIELD(maxpaclen), .defnum = 256,
     .range = outside(INT16_MIN, 256, 256, "maxpaclen too big, now 256"), .fix = fix_maxpaclen,
     .save = "maxpaclen %i\n"},
    {.key = "ALTBOARDINFO", .type = ptype::i16, FIELD(altboardinfo), .save = "altboardinfo %d\n"},
    {.key = "TIMEOUTWARNING", .type = ptype::i16, FIELD(timeoutwarning), .defnum = 1, .save = "timeoutwarning %d\n"},
    {.key = "NOUNKNOWNROUTE", .type = ptype::i16, FIELD(nounknownroute), .save = "nounknownroute %d\n"},
    {.key = "ASKLOGIN", .type = ptype::i16, FIELD(asklogin), .save = "asklogin %d\n"},
    {.key = "SMOOTHHEADER", .type = ptype::i16, FIELD(smoothheader), .save = "smoothheader %d\n"},
    {.key = "SFONLY", .type = ptype::i16, FIELD(sfonly), .save = "sfonly %d\n"},
    {.key = "M_FILTER", .type = ptype::text, FIELD(m_filter), .deftext = "off", .save = "m_filter %s\n"},
    {.key = "OLDUMAIL", .type = ptype::u16, FIELD(oldumail), .save = "oldumail %u\n"},
    {.key = "LTQUERY", .type = ptype::u16, FIELD(ltquery), .range = outside(0, 2, 0), .save = "ltquery %u\n"},
    {.key = "DEFSTATUS", .type = ptype::u16, FIELD(defstatus), .save = "defstatus %u\n"},
    {.key = "TELLMODE", .type = ptype::u16, FIELD(tellmode), .defnum = 2, .range = outside(0, 2, 2),
     .save = "tellmode %u\n"},
    // 1 switches the SMTP and POP3 doors off; saved only when set.
    {.key = "NOPOPSMTP", .type = ptype::i16, FIELD(nopopsmtp), .flags = K_NONZERO, .save = "nopopsmtp %d\n"},
    {.key = "HTTPACCOUNT"},
    {.key = "DEFHTTPSURFACE", .type = ptype::i16, FIELD(defhttpsurface), .flags = K_NOREAD, .defnum = 1,
     .save = "defhttpsurface %d\n"},
    {.key = "HTTPGUESTFIRST"},
    {.key = "HTTPTTYPW"},
    {.key = "HTTPROBOTS", .type = ptype::i16, FIELD(httprobots), .range = outside(0, 1, 0), .save = "httprobots %d\n"},
    {.key = "UNSECURETTYPW"},
    {.key = "HOLDTIME", .type = ptype::u16, FIELD(holdtime), .save = "holdtime %u\n"},
    {.key = "DEFREA", .type = ptype::i16, FIELD(defrea), .save = "defrea %i\n"},
    {.key = "DEFHOLD", .type = ptype::u16, FIELD(defhold), .save = "defhold %u\n"},
    {.key = "SUMMERTIME", .type = ptype::i16, FIELD(summertime), .flags = K_CLOCK, .defnum = 1,
     .range = outside(0, 1, 1, "summertime only 0 or 1, set to 1"), .save = "summertime %d\n"},
    {.key = "CRTSAVE", .type = ptype::u16, FIELD(crtsave), .save = "crtsave %u\n"},
    {.key = "PCISUTC", .type = ptype::i16, FIELD(pcisutc), .flags = K_CLOCK, .save = "pcisutc %d\n"},
    {.key = "STIMEOFFSET", .type = ptype::i16, FIELD(stimeoffset), .flags = K_CLOCK, .defnum = 1,
     .save = "stimeoffset %d\n"},
    {.key = "DEFFBBCHECKMODE", .type = ptype::u16, FIELD(deffbbcheckmode), .save = "deffbbcheckmode %u\n"},
    // Written by every save (see saveorder) and read without effect, so that
    // the saved file loads without complaint. Last, so that no abbreviation
    // of an older key changes its meaning.
    {.key = "TCPIPTRACE"},
    // Message store: after every older key, so that no abbreviation changes.
    {.key = "SYNCMAIL", .type = ptype::i16, FIELD(syncmail), .defnum = 1, .range = outside(0, 1, 1),
     .save = "syncmail %d\n"},
    {.key = "MAXMSGSIZE", .type = ptype::u32, FIELD(maxmsgsize), .defnum = 2097152,
     .range = outside(1024, 0x7FFFFFFF, 2097152), .save = "maxmsgsize %lu\n"},
    // Limits of the logins over TCP, after the older keys for the same reason.
    {.key = "LOGINTIMEOUT", .type = ptype::u16, FIELD(logintimeout), .defnum = 60, .save = "logintimeout %u\n"},
    {.key = "LOGINPERADDR", .type = ptype::u16, FIELD(loginperaddr), .defnum = 3, .save = "loginperaddr %u\n"},
    {.key = "LOGINPENDING", .type = ptype::u16, FIELD(loginpending), .defnum = 20, .save = "loginpending %u\n"},
    {.key = "LOGINFAILS", .type = ptype::u16, FIELD(loginfails), .defnum = 10, .save = "loginfails %u\n"},
    {.key = "LOGINLOCK", .type = ptype::u16, FIELD(loginlock), .defnum = 10, .save = "loginlock %u\n"},
};

#undef FIELD

constexpr size_t NKEYS = std::size(keytable);

// The order of the saved file. An entry ending in a line feed is written as
// it stands (section lines, and "tcpiptrace", whose key has no effect); any
// other entry names a row of keytable.
constexpr const char* saveorder[] = {
    "; --- mailbox ---\n",
    "BOXADDRESS", "BOXHEADER", "SYSOPCALL", "CALLFORMAT", "SAVEBROKEN", "INFOPATH", "USERPATH",
    "REMERASE", "MAXBIDS", "BIDOFFSET",
    "; --- packet interface ---\n",
    "MYCALL", "FWDSSID",
    "; --- timers ---\n",
    "INFOLIFE", "USERLIFE", "OLDESTFWD", "OLDESTBEACON", "FWDTIMEOUT", "USRTIMEOUT", "HOLDTIME",
    "; --- logging ---\n",
    "TRACELEVEL", "FWDTRACE", "tcpiptrace 0\n", "ERASELOG",
    "; --- system ---\n",
    "DISABLE", "SFONLY", "USVSENSE", "WATCHDOG", "TIMESLOT", "DOSINPUT", "SUMMERTIME", "SYSOPBELL",
    "CRTSAVE", "PCISUTC", "STIMEOFFSET", "SCROLLDELAY",
    "; --- telnet logins (0: no limit) ---\n",
    "; logintimeout: seconds for each answer at the login and password prompts\n",
    "; loginperaddr: connections from one address that may be logging in at once\n",
    "; loginpending: connections logging in at once; one more closes the oldest\n",
    "; loginfails: failed logins from one address before it is locked out\n",
    "; loginlock: minutes of the lock; failures are forgotten after as long without one\n",
    "LOGINTIMEOUT", "LOGINPERADDR", "LOGINPENDING", "LOGINFAILS", "LOGINLOCK",
    "; --- user constraints ---\n",
    "PACLEN", "MINPACLEN", "MAXPACLEN", "MAILBEACON", "ALTBOARDINFO", "TIMEOUTWARNING",
    "NOUNKNOWNROUTE", "ASKLOGIN", "SMOOTHHEADER", "USERQUOTA", "MAXLOGINS", "USERPW", "READLOCK",
    "CREATEBOARD", "NOPURGE", "LTQUERY", "M_FILTER",
    "; --- server ---\n",
    "TELLMODE", "OLDUMAIL", "DEFSWAPLF", "NOPOPSMTP",
    "; --- user defaults ---\n",
    "DEFSTATUS", "DEFFBBCHECKMODE", "DEFPROMPT", "DEFCMD", "DEFHELP", "DEFLINES", "DEFLF",
    "DEFIDIR", "DEFUDIR", "DEFILIST", "DEFULIST", "DEFIREAD", "DEFUREAD", "DEFCHECK", "DEFPS",
    "DEFREA", "DEFHOLD", "DEFHTTPSURFACE",
    "; --- message store ---\n",
    "; syncmail 1: a saved mail is on disk (synced) before the sender is told it is saved;\n",
    ";   0 leaves the writing to the system (faster, but a power cut can lose mail)\n",
    "SYNCMAIL",
    "; maxmsgsize: the largest message accepted, in bytes (text and binary part);\n",
    ";   a larger one is refused (2 MB default: an hour and more at radio speeds)\n",
    "MAXMSGSIZE",
    "; --- web front end ---\n",
    "; httprobots 1: robots.txt lets search engines in; 0 keeps them out\n",
    "HTTPROBOTS",
};

// ---- compile-time checks of the two tables ----

constexpr bool streq(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

constexpr size_t cstrlen(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

constexpr bool is_literal(const char* entry) {
    size_t n = cstrlen(entry);
    return n > 0 && entry[n - 1] == '\n';
}

constexpr const paramkey_t* findkey(const char* key) {
    for (const paramkey_t& k : keytable)
        if (streq(k.key, key)) return &k;
    return nullptr;
}

// True when fmt holds exactly one conversion and it is "%" conv.
constexpr bool format_is(const char* fmt, const char* conv) {
    size_t i = 0;
    while (fmt[i] && fmt[i] != '%') i++;
    if (!fmt[i]) return false;
    i++;
    size_t j = 0;
    while (conv[j] && fmt[i + j] == conv[j]) j++;
    if (conv[j]) return false;
    for (size_t k = i + j; fmt[k]; k++)
        if (fmt[k] == '%') return false;
    return true;
}

constexpr bool row_ok(const paramkey_t& k) {
    switch (k.type) {
    case ptype::none: return k.save == nullptr && k.size == 0;
    case ptype::text:
    case ptype::path:
        return k.size > 1 && (!k.deftext || cstrlen(k.deftext) < k.size) && (!k.save || format_is(k.save, "s"));
    case ptype::letters: return k.size == 4 && (!k.save || format_is(k.save, "s"));
    case ptype::i16: return k.size == 2 && (!k.save || format_is(k.save, "d") || format_is(k.save, "i"));
    case ptype::u16: return k.size == 2 && (!k.save || format_is(k.save, "u"));
    case ptype::u32: return k.size == 4 && (!k.save || format_is(k.save, "lu"));
    case ptype::mycall: return k.size == sizeof(boxparams_t::mycall);
    }
    return false;
}

constexpr bool tables_ok() {
    for (const paramkey_t& k : keytable)
        if (!row_ok(k)) return false;
    for (const char* entry : saveorder) {
        if (is_literal(entry)) continue;
        const paramkey_t* k = findkey(entry);
        if (!k || !k->save) return false;
        int uses = 0;
        for (const char* other : saveorder)
            if (streq(other, entry)) uses++;
        if (uses != 1) return false;
    }
    for (const paramkey_t& k : keytable) {
        if (!k.save) continue;
        bool listed = false;
        for (const char* entry : saveorder)
            if (streq(entry, k.key)) listed = true;
        if (!listed) return false;
    }
    return true;
}

static_assert(tables_ok(), "parameter key table and save order disagree");

// The keys as the matcher wants them: in table order, ended by a null pointer.
constexpr auto keynames = [] {
    std::array<const char*, NKEYS + 1> names{};
    for (size_t i = 0; i < NKEYS; i++) names[i] = keytable[i].key;
    names[NKEYS] = nullptr;
    return names;
}();

// ---- access to the fields of boxparams ----

char* fieldof(const paramkey_t& k) { return reinterpret_cast<char*>(&boxparams) + k.offset; }

void typerange(ptype t, int64_t* lo, int64_t* hi) {
    switch (t) {
    case ptype::i16: *lo = INT16_MIN; *hi = INT16_MAX; return;
    case ptype::u16: *lo = 0; *hi = U16MAX; return;
    default: *lo = 0; *hi = U32MAX; return;
    }
}

int64_t getnum(const paramkey_t& k) {
    const char* p = fieldof(k);
    if (k.type == ptype::i16) { int16_t v; memcpy(&v, p, sizeof v); return v; }
    if (k.type == ptype::u16) { uint16_t v; memcpy(&v, p, sizeof v); return v; }
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int64_t clamp_to_type(const paramkey_t& k, int64_t v) {
    int64_t lo, hi;
    typerange(k.type, &lo, &hi);
    return v < lo ? lo : v > hi ? hi : v;
}

// Stores v, clamped to the range of the field's type.
void setnum(const paramkey_t& k, int64_t v) {
    v = clamp_to_type(k, v);
    char* p = fieldof(k);
    if (k.type == ptype::i16) { int16_t x = int16_t(v); memcpy(p, &x, sizeof x); return; }
    if (k.type == ptype::u16) { uint16_t x = uint16_t(v); memcpy(p, &x, sizeof x); return; }
    uint32_t x = uint32_t(v);
    memcpy(p, &x, sizeof x);
}

// The text of a text field, terminated even if the record was damaged.
void fieldtext(const paramkey_t& k, char* out, size_t max) {
    size_t n = k.size < max ? k.size : max - 1;
    memcpy(out, fieldof(k), n);
    out[n] = 0;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool iscontrol(char c) { return (unsigned char)c < 0x20 || c == 0x7F; }

// Copies value into the text field, cut to its width (and the blanks the cut
// leaves at its end removed, as a reading of the saved file would), the rest
// zeroed.
void settext(const paramkey_t& k, const char* value) {
    char* f = fieldof(k);
    memset(f, 0, k.size);
    size_t n = strnlen(value, k.size - 1u);
    while (n > 0 && value[n - 1] == ' ') n--;
    memcpy(f, value, n);
    if (k.flags & K_UPPER)
        for (size_t i = 0; i < n; i++) f[i] = upper(f[i]);
}

uint32_t letters_of(const char* s) {
    uint32_t mask = 0;
    for (; *s; s++) {
        char c = upper(*s);
        if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
    }
    return mask;
}

// The letters of a mask in alphabetical order (out holds 27 characters).
void letters_text(uint32_t mask, char* out) {
    int n = 0;
    for (int bit = 0; bit < 26; bit++)
        if (mask & (1u << bit)) out[n++] = char('A' + bit);
    out[n] = 0;
}

uint32_t getmask(const paramkey_t& k) {
    uint32_t v;
    memcpy(&v, fieldof(k), sizeof v);
    return v;
}

void setmask(const paramkey_t& k, uint32_t v) { memcpy(fieldof(k), &v, sizeof v); }

// ---- values of the special kinds ----

// Creates every directory of a path that does not exist yet.
void makepath(const char* path) {
    char p[sizeof(boxparams_t::userpath)];
    ::snprintf(p, sizeof p, "%s", path);
    for (char* s = p + 1;; s++) {
        if (*s != '/' && *s) continue;
        char c = *s;
        *s = 0;
        ::mkdir(p, 0755);
        *s = c;
        if (!c) break;
    }
    struct stat st;
    if (::stat(p, &st) != 0 || !S_ISDIR(st.st_mode)) trace(T_SERIOUS, "mbinitbef", "mkdir %s error", p);
}

// Lower case, "/" separators, no trailing "/". A value that leaves nothing
// (such as "/") changes nothing. Returns 1 when the field was set.
int setpath(const paramkey_t& k, const char* value) {
    char p[sizeof(boxparams_t::userpath)];
    size_t n = strnlen(value, k.size - 1u);
    if (n >= sizeof p) n = sizeof p - 1;
    for (size_t i = 0; i < n; i++) p[i] = value[i] == '\\' ? '/' : lower(value[i]);
    while (n > 0 && p[n - 1] == '/') n--;
    p[n] = 0;
    if (!n) return 0;
    settext(k, p);
    makepath(p);
    return 1;
}

// The listen calls: up to four words, each cut to 9 characters; more than
// four give none.
void setmycall(const char* value) {
    char calls[4][10] = {};
    int count = 0;
    for (const char* s = value;;) {
        while (*s == ' ') s++;
        if (!*s) break;
        if (count == 4) { count = 0; break; }
        size_t len = strcspn(s, " ");
        for (size_t i = 0; i < len && i < sizeof calls[0] - 1; i++) calls[count][i] = upper(s[i]);
        count++;
        s += len;
    }
    memcpy(boxparams.mycall, calls, sizeof boxparams.mycall);
    boxparams.mycalls = int16_t(count);
}

// The box call: the box address up to its first ".", cut to 6 characters
// and at its first "-".
void derive_boxcall() {
    char address[sizeof boxparams.boxadress + 1];
    memcpy(address, boxparams.boxadress, sizeof boxparams.boxadress);
    address[sizeof boxparams.boxadress] = 0;
    address[strcspn(address, ".")] = 0;
    address[sizeof boxparams.boxcall - 1] = 0;
    address[strcspn(address, "-")] = 0;
    memset(boxparams.boxcall, 0, sizeof boxparams.boxcall);
    memcpy(boxparams.boxcall, address, strlen(address));
}

int boxcall_valid() {
    char call[sizeof boxparams.boxcall + 1];
    memcpy(call, boxparams.boxcall, sizeof boxparams.boxcall);
    call[sizeof boxparams.boxcall] = 0;
    return callok(call);
}

void fix_boxaddress(int fromfile) {
    derive_boxcall();
    if (!fromfile && boxcall_valid()) boxparams.disable = 0;
}

void fix_boxheader(int) {
    if (params_hooks.ownheader) params_hooks.ownheader();
}

void fix_callformat(int) {
    if (boxcall_valid()) return;
    trace(T_SERIOUS, "mbinitbef", "box callformat wrong, not saved");
    boxparams.callformat = 2;
}

void fix_paclen(int) {
    int v = boxparams.paclen;
    if (v == 0 || (v >= 40 && v <= 255)) return;
    trace(T_SERIOUS, "mbinitbef", "paclen only between 40-255 or 0");
    boxparams.paclen = 0;
}

void fix_maxpaclen(int) {
    if (boxparams.maxpaclen > boxparams.minpaclen) return;
    trace(T_SERIOUS, "mbinitbef", "maxpaclen <= minpaclen, now 256");
    boxparams.maxpaclen = 256;
}

// ---- reading a value ----

// The number at the start of s (sign, digits; 0 when there are none). Very
// long digit strings saturate far above every field's range.
int64_t parsenum(const char* s) {
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (v < 100000000000LL) v = v * 10 + (*s - '0');
    return negative ? -v : v;
}

// The value a line gives a numeric key: clamped to its field, then
// corrected by the key's range. *msg is the correction's log text, or null.
int64_t numvalue(const paramkey_t& k, const char* value, const char** msg) {
    int64_t v = clamp_to_type(k, parsenum(value));
    *msg = nullptr;
    if (k.range.on && (v < k.range.lo || v > k.range.hi)) {
        *msg = k.range.msg;
        v = k.range.to;
    }
    return v;
}

void setnumber(const paramkey_t& k, const char* value) {
    const char* msg;
    int64_t v = numvalue(k, value, &msg);
    if (msg) trace(T_SERIOUS, "mbinitbef", "%s", msg);
    setnum(k, v);
}

void apply(const paramkey_t& k, const char* value, int fromfile) {
    if (k.flags & K_NOREAD) return;
    switch (k.type) {
    case ptype::none: return;
    case ptype::text: settext(k, value); break;
    case ptype::path:
        if (!setpath(k, value)) return;
        break;
    case ptype::letters: setmask(k, getmask(k) | letters_of(value)); break;
    case ptype::mycall: setmycall(value); break;
    case ptype::i16:
    case ptype::u16:
    case ptype::u32: setnumber(k, value); break;
    }
    if (k.fix) k.fix(fromfile);
}

void setdefault(const paramkey_t& k) {
    switch (k.type) {
    case ptype::none:
    case ptype::mycall: return;
    case ptype::text:
    case ptype::path: settext(k, k.deftext ? k.deftext : ""); return;
    case ptype::letters: setmask(k, letters_of(k.deftext ? k.deftext : "")); return;
    case ptype::i16:
    case ptype::u16:
    case ptype::u32: setnum(k, k.defnum); return;
    }
}

// ---- the file ----

bool regular(const char* name, struct stat* st) { return ::stat(name, st) == 0 && S_ISREG(st->st_mode); }

bool exists(const char* name) {
    struct stat st;
    return ::stat(name, &st) == 0;
}

// True when a is a regular file modified later than b (a missing b is oldest).
bool newer(const char* a, const char* b) {
    struct stat sa, sb;
    if (!regular(a, &sa)) return false;
    if (::stat(b, &sb) != 0) return true;
    if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
    return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

// Reads one line of at most max - 1 characters; the rest of a longer line is
// skipped and *cut set. Control characters (NUL included) read as blanks.
// Returns the length, or -1 at the end of the file.
int readline(FILE* f, char* buf, size_t max, bool* cut) {
    size_t n = 0;
    int c;
    *cut = false;
    while ((c = getc(f)) != EOF && c != '\n') {
        if (n + 1 < max) buf[n++] = iscontrol(char(c)) ? ' ' : char(c);
        else *cut = true;
    }
    buf[n] = 0;
    if (c == EOF && n == 0 && !*cut) return -1;
    return int(n);
}

void strip_trailing(char* s) {
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ') n--;
    s[n] = 0;
}

// Cleans a parameter line into buf (control characters read as blanks; in
// the file, the comment from ";" on is cut off; trailing blanks dropped) and
// finds its key. Returns the row with *value pointing at the value in buf,
// or null: *known is then 1 for an empty or comment line, 0 for a key that
// is not in the table.
const paramkey_t* parseline(const char* line, int fromfile, char (&buf)[PARAMS_LINEMAX + 1], char** value,
                            int* known) {
    size_t n = 0;
    for (; line[n] && n < PARAMS_LINEMAX; n++) buf[n] = iscontrol(line[n]) ? ' ' : line[n];
    buf[n] = 0;
    if (fromfile) buf[strcspn(buf, ";")] = 0;
    strip_trailing(buf);
    char* s = buf;
    while (*s == ' ') s++;
    *known = 1;
    if (!*s || *s == ';' || *s == '[') return nullptr;
    int index = tablematch(keynames.data(), &s, 0);
    if (!index) {
        *known = 0;
        return nullptr;
    }
    if (*s == '=') {
        s++;
        while (*s == ' ') s++;
    }
    *value = s;
    return &keytable[index - 1];
}

// Sets the clock keys to their defaults and then to the values the file
// gives them, quietly: the full read that follows logs what it corrects.
// Leaves f at its start. Never waits.
void readclock(FILE* f) {
    for (const paramkey_t& k : keytable)
        if (k.flags & K_CLOCK) setdefault(k);
    if (!f) return;
    char line[PARAMS_LINEMAX + 1], buf[PARAMS_LINEMAX + 1];
    bool cut;
    while (readline(f, line, sizeof line, &cut) >= 0) {
        char* value;
        int known;
        const paramkey_t* k = parseline(line, 1, buf, &value, &known);
        if (!k || !(k->flags & K_CLOCK) || !*value) continue;
        const char* msg;
        setnum(*k, numvalue(*k, value, &msg));
    }
    rewind(f);
}

// Reads the open "init.trn" into boxparams; f null: the open failed with
// open_errno. Returns 1 when it was read to its end or does not exist, 0
// when it exists but could not be read completely.
int readfile(FILE* f, int open_errno) {
    if (!f) {
        if (!exists(PARAMS_FILE)) return 1;
        trace(T_SERIOUS, "ini", "%s not readable errno=%d, not saved", PARAMS_FILE, open_errno);
        return 0;
    }
    char line[PARAMS_LINEMAX + 1];
    bool cut;
    for (int number = 0; readline(f, line, sizeof line, &cut) >= 0; number++) {
        if (cut) trace(T_LOG, "ini", "line %d: longer than %d characters, cut", number, PARAMS_LINEMAX);
        strip_trailing(line);
        if (mbinitbef(line, 1)) continue;
        line[100] = 0;   // the log line is short anyway; no overflow report for it
        trace(T_LOG, "ini", "line %d: %s", number, line);
    }
    int complete = !ferror(f);
    if (!complete) trace(T_SERIOUS, "ini", "%s read error errno=%d, not saved", PARAMS_FILE, errno);
    return complete;
}

void writekey(FILE* f, const paramkey_t& k) {
    char text[64];
    switch (k.type) {
    case ptype::none: return;
    case ptype::text:
    case ptype::path:
        // The reader takes one '=' after the key as the separator: a value
        // that begins with '=' goes after "= ", so that it reads back whole.
        text[0] = '=';
        text[1] = ' ';
        fieldtext(k, text + 2, sizeof text - 2);
        fprintf(f, k.save, text[2] == '=' ? text : text + 2);
        return;
    case ptype::letters:
        letters_text(getmask(k), text);
        fprintf(f, k.save, text);
        return;
    case ptype::i16:
        if (!(k.flags & K_NONZERO) || getnum(k)) fprintf(f, k.save, int(getnum(k)));
        return;
    case ptype::u16:
        if (!(k.flags & K_NONZERO) || getnum(k)) fprintf(f, k.save, unsigned(getnum(k)));
        return;
    case ptype::u32:
        if (!(k.flags & K_NONZERO) || getnum(k)) fprintf(f, k.save, (unsigned long)getnum(k));
        return;
    case ptype::mycall: {
        fputs(k.save, f);
        int count = boxparams.mycalls;
        for (int i = 0; i < count && i < 4; i++) {
            memcpy(text, boxparams.mycall[i], sizeof boxparams.mycall[i]);
            text[sizeof boxparams.mycall[i]] = 0;
            fprintf(f, " %s", text);
        }
        fputc('\n', f);
        return;
    }
    }
}

void writeall(FILE* f) {
    for (const char* entry : saveorder) {
        if (is_literal(entry)) fputs(entry, f);
        else writekey(f, *findkey(entry));
    }
}

// Everything written reached the disk. Returns 0 (errno set) on any failure.
int flushed(FILE* f) {
    if (ferror(f)) return 0;
    if (fflush(f) != 0) return 0;
    return ::fsync(fileno(f)) == 0;
}

// Copies a file; a failed copy leaves no partial target.
void copyfile(const char* from, const char* to) {
    SharedFile in(from, "srb");
    if (!in) return;
    SharedFile out(to, "swb");
    if (!out) return;
    char buf[4096];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, in.get())) > 0) ok = fwrite(buf, 1, n, out.get()) == n;
    ok = ok && !ferror(in.get()) && fflush(out.get()) == 0;
    out.close();
    if (!ok) s_remove(to);
}

// Keeps the current file as the backup without ever removing it: a second
// name for it (or a copy), so that the rename of the new file replaces it
// in one step.
void keep_backup() {
    struct stat st;
    if (!regular(PARAMS_FILE, &st)) return;
    s_remove(PARAMS_BACKUP);
    if (::link(PARAMS_FILE, PARAMS_BACKUP) == 0) return;
    copyfile(PARAMS_FILE, PARAMS_BACKUP);
}

void refresh_ownhadr() {
    if (params_hooks.ownhadr) params_hooks.ownhadr();
}

// The first listen call is the box call with SSID 8, the second with SSID 7,
// where they are not configured.
void complete_mycalls() {
    if (!boxcall_valid()) return;
    if (boxparams.mycalls == 0) {
        fmt_text(boxparams.mycall[0], sizeof boxparams.mycall[0], "%s-8", boxparams.boxcall);
        boxparams.mycalls = 1;
    }
    if (boxparams.mycalls == 1) {
        fmt_text(boxparams.mycall[1], sizeof boxparams.mycall[1], "%s-7", boxparams.boxcall);
        boxparams.mycalls = 2;
    }
}

}  // namespace

int mbinitbef(const char* line, int fromfile) {
    lastfunc("mbinitbef");
    char buf[PARAMS_LINEMAX + 1];
    char* value;
    int known;
    const paramkey_t* k = parseline(line, fromfile, buf, &value, &known);
    if (!k) return known;
    if (*value) apply(*k, value, fromfile);
    return 1;
}

void params_defaults() {
    memset(&boxparams, 0, sizeof boxparams);
    for (const paramkey_t& k : keytable) setdefault(k);
    derive_boxcall();
}

void loadclockparams() {
    FILE* f = std::fopen(newer(PARAMS_LEGACY, PARAMS_FILE) ? PARAMS_LEGACY : PARAMS_FILE, "r");
    readclock(f);
    if (f) std::fclose(f);
}

// The clock keys are set from the file before anything else, and the file
// is opened (which may wait) before the record is touched: so no other
// task, and no time taken here (the load time, the log lines of the read),
// ever sees the default clock instead of the configured one.
void loadparams() {
    lastfunc("loadparams");
    if (newer(PARAMS_LEGACY, PARAMS_FILE)) s_rename(PARAMS_LEGACY, PARAMS_FILE);
    FILE* f = s_fopen(PARAMS_FILE, "srt");
    const int open_errno = errno;
    params_defaults();
    readclock(f);
    boxparams.loadtime = utcnow();
    int complete = readfile(f, open_errno);
    if (f) s_fclose(f);
    if (complete) parsave();
    complete_mycalls();
    refresh_ownhadr();
    t_wake_io();   // the link listener gives the drivers the new listen calls now
}

int parsave() {
    lastfunc("parsave");
    if (!boxcall_valid() && exists(PARAMS_FILE)) {
        trace(T_SERIOUS, "parsave", "BOXADDR not specified, not saved");
        return 0;
    }
    FILE* f = s_fopen(PARAMS_SCRATCH, "swt");
    if (!f) {
        trace(T_SERIOUS, "mbparsave", "fopen errno=%d", errno);
        refresh_ownhadr();
        return 0;
    }
    s_fsetopt(f, SOPT_DELETE_ON_KILL);
    writeall(f);
    if (!flushed(f)) {
        trace(T_SERIOUS, "mbparsave", "errno=%d", errno);
        s_fclose(f);
        s_remove(PARAMS_SCRATCH);
        return 0;
    }
    s_fclose(f);
    keep_backup();
    if (s_rename(PARAMS_SCRATCH, PARAMS_FILE) != 0) {
        trace(T_SERIOUS, "mbparsave", "rename errno=%d", errno);
        s_remove(PARAMS_SCRATCH);
        return 0;
    }
    refresh_ownhadr();
    return 1;
}

}  // namespace tarn
