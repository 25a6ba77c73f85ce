// The Desktop task: the first task of the scheduler. It prepares the home
// directory, starts the other system tasks, shows the About box and then
// carries out the console's hot-key commands and runs the guard checks.
#include "app/desktop.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/deskcmds.h"
#include "app/mailbox_start.h"
#include "app/wiring.h"
#include "connection/params.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "link/monitor.h"
#include "users/embedinstall.h"

namespace tarn {

namespace {


const char* const workdirs[] = {"log", "trace", "temp", "fwd", "fwd/export", "fwd/import",
                                "msg", "fwd/fbb", "fwd/wlog"};

// The log window writes to the terminal while there is no console screen.
void log_to_terminal(int c) {
    if (sys.novideo) return;
    putchar(c == '\n' ? '\n' : c);
    if (c == '\n') fflush(stdout);
}

// The desktop's sleep: until the next minute (the clock on its status row)
// or until the screen saver is due, whichever comes first. A hot-key
// command and a shutdown wake it earlier.
unsigned desktop_pause() {
    unsigned pause = ms_to_next_minute();
    int dark = screensaver_due_ms();
    return dark >= 0 && unsigned(dark) < pause ? unsigned(dark) : pause;
}

}  // namespace

void desktop_boot() {
    boxparams_kernel_defaults();
    loadclockparams();
}

void desktoptask(char*) {
    lastfunc("desktop");
    install_hooks();
    desktop_window();
    if (!trace_hooks.putchar) trace_hooks.putchar = &log_to_terminal;
    boxparams.tracelevel = 0;  // everything is logged until the parameters are loaded
    for (const char* d : workdirs) mkdir(d, 0755);
    install_missing("msg/");  // a fresh home gets the shipped texts
    newtask(TF_WINDOW, 0, &monitortask, "Monitor");
    newtask(TF_WINDOW, 0, &consoletask, "Console");
    newtask(TF_MAILBOX | TF_WINDOW | TF_FRONT, 0, &sysoptask, "Sysop");
    measure_cpu();
    if (console_screen()) about_box();
    while (!sys.shutdown_req) {
        desktop_hotkey();
        screensaver(0, 0);
        guard_check();
        wdelay_input(desktop_pause());
    }
}

}  // namespace tarn
