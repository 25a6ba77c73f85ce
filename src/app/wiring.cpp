#include "app/wiring.h"

#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "console/window.h"
#include "forward/routedata.h"
#include "kernel/watchdog.h"
#include "store/macros.h"

namespace tarn {

void install_hooks() {
    taskstate_install();
    tasklist_install();
    console_open();
    routedata_install();
    makro_hooks.cpu_average = &cpu_average;
}

}  // namespace tarn
