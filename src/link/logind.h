// The link listener "logind": the task that watches every channel, turns
// waiting incoming connections into login tasks and ends the program at
// shutdown when a link driver is present.
//
// Each pass (every 66 ms) looks at channels 1 to 70: a connected channel
// whose link went down loses it (the task goes on without), a bound one
// ends its task; free channels take waiting callers, polling the listen
// calls in turn (and, after them, the telnet callers, which are addressed
// to no call), so several callers waiting on one call are all taken in the
// same pass. While free memory is 50000 bytes or less, callers are refused.
//
// A radio caller's task runs the login's entry (link_hooks.usertask) with
// the connect text; a telnet caller's task runs tcpusertask, which asks for
// call sign and password (link_hooks.getlogin with the password flag) and
// then runs the session with port "TCP/IP" and the caller's address; a
// caller on a door listener (tcplink.h) gets the door of its port
// (link_hooks.door), which logs in through its own protocol.
#pragma once

namespace tarn {

constexpr long L2_LOWMEM = 50000;   // free memory at or below which callers are refused

// Task body "logind", started by the mailbox start with no flags.
void logind(char* param);
// One pass of the listener over the channels (also used by tests).
void logind_pass();
// The shutdown steps of the listener: talk, stop line, tasks ended, links
// disconnected, stop flag.
void logind_shutdown();
// Task body of a telnet caller (started by the listener on its channel).
void tcpusertask(char* param);
// The caller of the current task has logged in: the limits on pending
// logins (loginlimit.h) no longer apply to its connection.
void logind_settled();
// Connections on port name port are never pending: neither the per-address
// limit nor the answer timeout applies (a door whose clients open several
// connections at once and that limits them itself). At most four ports.
void logind_unlimited(const char* port);

}  // namespace tarn
