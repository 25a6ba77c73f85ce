// The log book: one text file per day below "log", one line per login,
// written at the logout.
//
// log/log<d>.trn, <d> the day in timestr format 16 (last digit of the year,
// month, day: "log60315.trn" for 15 March 2026), LF line ends. A new file
// starts with LOGBOOK_HEADER. Each line:
//
//   col  0  call, "%-6.6s"
//   col  6  " " and the login time in format 10 cut to 14 ("dd.mm.yy hh:mm")
//   col 21  "-" and the logout time in format 3 ("hh:mmz")
//   col 28  bytes sent to the user, "%8lu"
//   col 36  bytes received from the user, "%8lu"
//   col 44  CPU seconds, "%6s" (durstr kind 3 of the task's ticks)
//   col 50  " " and the kind letter (LOGKIND_*)
//   col 52  mails sent to the user, "%4u"; col 56 mails received, "%4u"
//   col 60  the port part: "  via <port>", "  <network address>" or "  via
//           <service>", or nothing; then "\n"
//
// A CPU figure of 1000 s and more is one column wider and moves everything
// behind it; readers find the kind letter behind the CPU field rather than
// at a fixed column (logbook_parse). docs/formats/logbook.md has the details.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/taskstate.h"

namespace tarn {

constexpr const char* LOGBOOK_DIR = "log";
constexpr const char* LOGBOOK_HEADER =
    "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n";
constexpr int LOGBOOK_LINEMAX = 160;        // longest line written, line feed included
constexpr int LOGBOOK_COL_LOGOUT = 21;      // the "-" before the logout time
constexpr int LOGBOOK_COL_TXBYTES = 28;
constexpr int LOGBOOK_COL_RXBYTES = 36;
constexpr int LOGBOOK_COL_CPU = 44;
constexpr int LOGBOOK_BYTEWIDTH = 8;
constexpr int LOGBOOK_MAILWIDTH = 4;
constexpr int32_t LOGBOOK_QUITWINDOW = 8;   // seconds after a QUIT that count as "Q"
constexpr uint16_t LOGBOOK_CPUMAX = 30000;  // a larger 16-bit tick count is shown as...
constexpr uint16_t LOGBOOK_CPUBAD = 100;    // ...this many ticks

// Kind letters of a log book line.
enum : char {
    LOGKIND_USER = ' ', LOGKIND_QUIT = 'Q', LOGKIND_FORWARD = 'F', LOGKIND_USERSF = 'U',
    LOGKIND_SMTP = 'E', LOGKIND_POP3 = 'P', LOGKIND_NNTP = 'N', LOGKIND_TELNET = 'T',
    LOGKIND_HTTP = 'H', LOGKIND_SYSOP = 'S',
};

// The day file that holds the logins that ended at time t (UTC seconds).
std::string logbook_path(int32_t t);

// The kind letter of a login: blank, then each rule that applies overrides
// the ones before it: Q (the user's last QUIT lies within the last
// LOGBOOK_QUITWINDOW seconds of now), F, U (forward mode 1, 2), E, P, N
// (ports SMTP, POP3, NNTP), T (port TCP/IP, not for a forward partner), H
// (port HTTP), S (sysop mark, unless the letter is E or P).
char logbook_kind(const taskstate_t& ts, int32_t now);

// Formats the line of the login in ts ended at logout with cputicks of CPU
// time into line (LOGBOOK_LINEMAX bytes). Returns the length.
int logbook_format(const taskstate_t& ts, int32_t logout, uint32_t cputicks, char* line);

// Writes the log book line of the current task's login (logout now). Nothing
// is written when the user sent at most one byte and the kind is none of
// E, P, N, T, H, S, or when the day file cannot be opened.
void logbook();

// The fields of a stored line.
struct logentry_t {
    char call[7];
    uint32_t txbytes, rxbytes;
    uint32_t txmails, rxmails;
    char kind;
    const char* portpart;   // points into the line: "" when there is none
};
// Reads a stored line (the header and damaged lines give false).
bool logbook_parse(const char* line, logentry_t& entry);

}  // namespace tarn
