/*
 * Tells callers whether a sound is due without playing it, and logs that silence once.
 */
#include "connection/beep.h"

#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

bool announced = false;

}  // namespace

int beep(int kind) {
    if (!boxparams.sysopbell) return 0;
    return kind >= BEEP_CONNECT && kind <= BEEP_ABORTED ? 1 : 0;
}

void beep_announce() {
    // While sysopbell is zero the flag stays false, so a later call can still log.
    if (!boxparams.sysopbell || announced) return;
    announced = true;
    trace(T_REPORT, "beep", "sysopbell %u: no speaker, sounds are not played", unsigned(boxparams.sysopbell));
}

void beep_reset() { announced = false; }

}  // namespace tarn
