// The LOG command: logins of the log book by call or text and period.
//
// LOG [options] [call|text|date]
//   period  1 day ending with the date (today by default); option W 8 days,
//           M 31, Q 91, Y 366 (of several, W wins over M over Q over Y)
//   kinds   F or G show forward logins (G only those), S only sysop logins,
//           U only user store-and-forward; H, E, T, P, N hide the HTTP,
//           SMTP, telnet, POP3, NNTP logins
//   output  the last LOG_RING lines (A: every line), C: only the count,
//           Z: sums per call
// Users without the sysop mark do not see logins whose port names "TTY".
#pragma once

namespace tarn {

constexpr int LOG_RING = 20;          // lines kept for the plain listing
constexpr int LOG_SUMMARY_MAX = 999;  // calls of a summary

// Runs LOG with its argument (option words and the search word); arg may be
// changed.
void logextract(char* arg);

}  // namespace tarn
