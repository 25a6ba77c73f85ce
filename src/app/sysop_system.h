// The sysop's commands on the running mailbox: its tasks (KILL, MONITOR,
// TEST), its configuration and state (NEW, DISABLE, ENABLE, SHUTDOWN), the
// background jobs (REORG, POSTFWD, BEACON) and the log (NOTE, MACRO).
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr uint16_t SYSOPJOB_FLAGS = 0x09;   // mailbox task, background job
constexpr int BEACON_LINEREAD = 80;         // characters of a beacon.trn line for BEACON <text>

// REORG [letters]; answered as unknown while no reorganisation is installed.
int scmd_reorg(cmdcall_t& call);
// POSTFWD; answered as unknown while no post-forward job is installed.
int scmd_postfwd(cmdcall_t& call);
// BEACON: the mail beacon task; BEACON <text>: the text as one unproto
// frame behind every address line of beacon.trn.
int scmd_beacon(cmdcall_t& call);
// SHUTDOWN [-R]: the orderly shutdown; with R the process ends with the
// restart status, so that its supervisor starts it again.
int scmd_shutdown(cmdcall_t& call);
// NEW [-Q]: reads the configuration files again.
int scmd_new(cmdcall_t& call);
// KILL <id> [<id> ...].
int scmd_kill(cmdcall_t& call);
// MONITOR [-iords] <id>.
int scmd_monitor(cmdcall_t& call);
// TEST S: ends the sysop's own task with a level-3 trace.
int scmd_test(cmdcall_t& call);
// DISABLE, ENABLE: the saved parameter `disable`.
int scmd_disable(cmdcall_t& call);
// NOTE <text>: a line in the system log.
int scmd_note(cmdcall_t& call);
// MACRO: no effect.
int scmd_macro(cmdcall_t& call);

}  // namespace tarn
