#include "maint/userdirs.h"

#include <dirent.h>

#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"

namespace tarn {

namespace {

// Closes a directory stream also when the task is killed in a yield.
struct DirHandle {
    DIR* d;
    explicit DirHandle(const std::string& path) : d(::opendir(path.c_str())) {}
    ~DirHandle() {
        if (d) ::closedir(d);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
};

}  // namespace

DirNames userdirs(size_t limit, const char* who) {
    DirNames names;
    DirHandle dir(fsname(boxparams.userpath));
    if (!dir.d) return names;
    while (const dirent* e = ::readdir(dir.d)) {
        char call[USERDIR_NAME_MAX + 2];
        size_t len = std::strlen(e->d_name);
        if (e->d_name[0] != '.' && len <= size_t(USERDIR_NAME_MAX)) {
            std::memcpy(call, e->d_name, len + 1);
            if (callok(call) && !names.add(call)) break;
            // A full table does not end the job: the directories found are
            // still worked through.
            if (limit != USERDIRS_NOLIMIT && names.size() >= limit) {
                trace(T_SERIOUS, who, "too many usermails");
                break;
            }
        }
        waitfor(WF_YIELD);
    }
    return names;
}

}  // namespace tarn
