#include "connection/beep.h"

#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

bool reported = false;

}  // namespace

int beep(int kind) {
    lastfunc("beep");
    if (!boxparams.sysopbell) return 0;
    if (kind < BEEP_CONNECT || kind > BEEP_ABORTED) return 0;
    if (!reported) {
        reported = true;
        trace(T_REPORT, "beep", "no speaker: sysopbell sounds are not played");
    }
    return 1;
}

void beep_reset() { reported = false; }

}  // namespace tarn
