// The forward configuration: the partners of fwd.trn (how each is reached,
// when forwarding to it is allowed, its options) and the destinations
// routed to them, loaded into three tables; the lookups on them and the
// listings DIR PATH and DIR DESTINATIONS. Grammar: docs/formats/fwd-trn.md.
//
// The tables are allocated once and replaced in place by every load; a load
// while forward tasks run changes the table under them. A faulty line is
// reported and skipped: the rest of the file still loads.
#pragma once

#include <cstdint>

#include "users/userlist.h"

namespace tarn {

constexpr const char* FWD_FILE = "fwd.trn";
constexpr int FWD_MAXPARTNERS = 24;
constexpr int FWD_MAXDEST = 250;          // mask words; the list holds at most 249 names
constexpr int FWD_DESTLISTSIZE = 3000;    // bytes of the destination list
constexpr int FWD_LINEMAX = 126;          // characters of a line
constexpr int FWD_PATHSIZE = 100;
constexpr int FWD_PATHWORDMAX = 14;       // characters of a path word (radio paths)
constexpr int FWD_DESTWORDMAX = 39;
constexpr const char* FWD_DEFSCHEDULE = "APAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* FWD_ANYSCHEDULE = "AAAAAAAAAAAAAAAAAAAAAAAA";

// One forward partner. Runtime fields (linkok onwards) start at zero at
// every load, except linkok = 1 and ssid = fwdssid for a partner with a path.
struct fwdpartner_t {
    char call[7];           // upper case; "DUMMY" is a placeholder partner
    char path[FWD_PATHSIZE];// connect path words, each followed by one blank
    char schedule[25];      // 24 letters for the hours 0..23 of local time, or ""
    int32_t bsize;          // number of option -B
    uint32_t options;       // bit n set by option letter 'A' + n
    uint8_t linkok;
    uint16_t connfail;      // outgoing attempts since the last success
    int32_t lastout;        // last successful outgoing forward
    int32_t lastin;         // last incoming forward login
    int32_t lastwpmail;
    int32_t rtt;            // seconds to the partner's prompt, plus one
    int32_t resumerefused;  // when the partner refused a resumed stream from us; 0 never
    int32_t outcount, incount;
    int32_t mailtx, mailrx;
    uint8_t ssid;           // SSID of the own call for the next connection
    uint8_t pending;        // 2 personal mail queued, 1 bulletin, 0 scan started
    uint16_t wprouting;
    int32_t qualtime;       // last link-quality measurement
    int32_t qualsent;       // last routing record generated for the partner
    int32_t quality;        // smoothed link quality; 32767 = none
    int32_t qualcount;
    int32_t qualsample;
    uint8_t reserved[4];
};
static_assert(sizeof(fwdpartner_t) == 208);

// The loaded configuration.
struct fwdtables_t {
    fwdpartner_t* partners = nullptr;   // FWD_MAXPARTNERS entries; empty call ends the table
    char* destlist = nullptr;           // every destination name followed by one blank
    uint32_t* destmask = nullptr;       // per destination: bit p = partner p serves it
    int partnercount = 0;
    int destcount = 0;
    int destlen = 0;
};
extern fwdtables_t fwdtab;

// Kinds of isforwardtime.
enum : int { FWDKIND_PERSONAL = 0, FWDKIND_BULLETIN = 1, FWDKIND_OTHER = 2, FWDKIND_NOMAIL = 3 };

// (Re)loads fwd.trn; writes the sample file when it is missing. Reports go
// to the trace log and, when user is given, to the user.
void initfwdlist(const listsink_t* user = nullptr);
// Partner index of call (exact, case-sensitive), -1 when not configured and
// always for "DUMMY".
int fwd_index(const char* call);
// The partner entry of the current task's partner (its logged-in call): the
// table entry; for a task that is not forwarding the first entry; otherwise
// a private entry of the task filled as for an unknown partner. Never null.
fwdpartner_t* fpara();
// 0 when forwarding of kind to call is not allowed in the current local
// hour, else 2 when the partner's link is good and 1 when not.
int isforwardtime(const char* call, int kind);
// Cuts from word (in place) the components it has in common with the end
// of the own box address, never within a component.
void strip_hadr(char* word);
// 1 when word is an option ("-" and a letter) and was applied to partner p.
int scanforwardoption(const char* word, int p);
// DIR PATH: the partners whose call contains text (all for ""), in the
// syntax of fwd.trn. Login answers of a TCP path are not shown.
void printfwdlist(const char* text, const listsink_t& out);
// DIR DESTINATIONS: without text all destinations; with a text ("+" = all)
// each destination containing it with its partners.
void dirfwdlist(const char* text, const listsink_t& out);
// Appends one line to the forward trace file of the current task's partner
// (parameter fwdtrace; with 2 only for partners with option -T).
void fwd_trace(const char* prefix, const char* text, char direction);

// A connect path taken apart. Radio: the first segment is the target with
// its digipeaters, every further segment a step through a node (a "C "
// command or, after '=', raw lines). TCP: the first segment is HOST:PORT and
// every further segment holds raw lines that answer the partner's login
// prompts.
constexpr int FWDPATH_MAXSEGMENTS = 8;
struct fwdpath_t {
    enum Kind { NONE, RADIO, TCP } kind = NONE;
    char host[FWD_PATHSIZE] = {};        // TCP: host name or address ("[v6]" without brackets)
    uint16_t port = 0;                   // TCP: port
    char target[FWD_PATHSIZE] = {};      // radio: target call and digipeaters (words)
    int segments = 0;                    // further segments
    char segment[FWDPATH_MAXSEGMENTS][FWD_PATHSIZE] = {};
};
// Takes a stored path apart. False for an empty or malformed path, for more
// than FWDPATH_MAXSEGMENTS further segments and for a segment that does not
// fit FWD_PATHSIZE.
bool fwdpath_parse(const char* path, fwdpath_t& out);
// True when the first segment of the path is HOST:PORT.
bool fwdpath_is_tcp(const char* path);

// Forgets the tables (tests, start-up).
void fwdconfig_reset();

}  // namespace tarn
