/*
 * Defines the shared parameter record, zeroed at program start, and a routine that sets eleven
 * kernel fields and leaves the others as they are.
 */
#include "kernel/boxparams.h"

#include <cstring>

namespace tarn {

boxparams_t boxparams;

void boxparams_kernel_defaults() {
    boxparams.tracelevel = 1;
    boxparams.watchdog = 6;
    boxparams.usvsense = 0;
    boxparams.timeslot = 2;
    boxparams.scrolldelay = 1;
    boxparams.timeoutwarning = 1;
    boxparams.summertime = 1;
    boxparams.pcisutc = 0;
    boxparams.stimeoffset = 1;
    boxparams.fwdtimeout = 60;
    boxparams.usrtimeout = 0;
}

}  // namespace tarn
