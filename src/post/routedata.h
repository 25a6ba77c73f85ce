// Wiring of the routing data into the subsystems that use it without
// knowing it: the parameters refresh this mailbox's own address record, the
// mail rules ask when a mailbox was last heard of, and the board-name
// conversion matches its conditions with the pattern language.
#pragma once

namespace tarn {

// Installs params_hooks.ownhadr, mailpolicy_hooks.hadr_lasttime and
// convert_hooks.pattern_test. Call once at start, before the parameters are
// loaded (their load refreshes the own record through the hook).
void routedata_install();

}  // namespace tarn
