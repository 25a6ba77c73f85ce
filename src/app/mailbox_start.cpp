#include "app/mailbox_start.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "users/userdb.h"

namespace tarn {

void emptytempdir() {
    lastfunc("emptytempdir");
    DIR* d = opendir("temp");
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = std::string("temp/") + e->d_name;
        struct stat st;
        if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) s_remove(name.c_str());
    }
    closedir(d);
}

void mbmainbegin() {
    lastfunc("mbmainbegin");
    trace(T_LOG, "Start", "%s DOS mem %skB hd %ldMB", VERSION, freemem_text(0), long(diskfree(".", 0) / 1024));
    emptytempdir();
    userinit();
    sys.starttime = utcnow();
}

void sysoptask(char*) {
    lastfunc("sysoptask");
    mbmainbegin();
    while (!sys.shutdown_req) wdelay(500);
}

}  // namespace tarn
