// Checks on the kind of login the current task serves.
//
// asysop.trn lets the sysop name links on which a call gets sysop status
// without a password: one line per link, three blank-separated words
//
//   <call> <port> <downlink>
//
// where port "none" stands for a login on this mailbox's own call and
// downlink "none" for a connection without a downlink. All three must match
// the login exactly.
#pragma once

namespace tarn {

// 1 when a line of asysop.trn grants sysop status to the current login
// (level-0 trace "sysoplink for %s detected"), else 0.
int autosysop();
// 0 when the task's port is a batch or gateway port (Import, TCP/IP, HTTP,
// POP3, SMTP, NNTP, any case), 1 otherwise.
int interactive();
// True when port is a front end's (HTTP, SMTP, POP3, NNTP, any case): a web
// or mail client logged in with its TTY password, with no terminal behind it.
bool frontend_port(const char* port);

}  // namespace tarn
