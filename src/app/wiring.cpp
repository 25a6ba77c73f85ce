#include "app/wiring.h"

#include "app/import.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "console/window.h"
#include "forward/routedata.h"
#include "kernel/watchdog.h"
#include "connection/userio.h"
#include "maint/bid.h"
#include "maint/crontab.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/macros.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "users/langtext.h"

namespace tarn {

void install_hooks() {
    taskstate_install();
    tasklist_install();
    console_open();
    routedata_install();
    makro_hooks.cpu_average = &cpu_average;

    // The message store and the BID database.
    mailheader_hooks.bid_new = &bid_new;
    indexbuild_hooks.bidnewfilename = &bidnewfilename;
    indexbuild_hooks.bidrein = &bidrein;
    boards_hooks.bid_count = [] { return long(bid_count()); };
    maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };

    // The crontab's batch jobs.
    cron_hooks.runbatch = &runbatch;
}

}  // namespace tarn
