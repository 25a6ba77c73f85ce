#include "link/monitor.h"

#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2link.h"

namespace tarn {

void monitortask(char*) {
    lastfunc("monitortask");
    while (!sys.shutdown_req) wdelay(548);
    // With a link driver the link listener ends the program after its own
    // shutdown steps; without one the listener has long ended.
    if (l2present) return;
    trace(T_LOG, "l2sim", "stop %s DOS (%s)", VERSION, sys.shutdown_reason[0] ? sys.shutdown_reason : " ??");
    sys.stopflag = true;
}

}  // namespace tarn
