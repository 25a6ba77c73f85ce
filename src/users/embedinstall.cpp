/*
 * Writes those embedded files to disk whose names begin with a given prefix and which are not
 * there yet; a file that exists is left as it is. Each goes to a scratch name first and is renamed
 * when complete, so a failed write leaves no partial file that the next run would take for
 * installed.
 */
#include "users/embedinstall.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/embedded.h"

namespace tarn {

static bool exists(const char* name) {
    struct stat st;
    return stat(name, &st) == 0;
}

static bool write_file(const platform::EmbeddedFile& file) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(file.name).parent_path();
    // An error here is not examined, because a missing directory makes the opening below fail, and
    // that is traced.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);

    std::string scratch = std::string(file.name) + ".$$$";
    FILE* f = s_fopen(scratch.c_str(), "swb");
    if (!f) {
        trace(T_SERIOUS, "install_missing", "cannot create %s", scratch.c_str());
        return false;
    }
    // The flush brings out write errors, such as a full disk, before the rename.
    bool ok = std::fwrite(file.data, 1, file.size, f) == file.size && std::fflush(f) == 0;
    s_fclose(f);
    if (ok && s_rename(scratch.c_str(), file.name) == 0) return true;
    trace(T_SERIOUS, "install_missing", "cannot write %s", file.name);
    s_remove(scratch.c_str());
    return false;
}

int install_missing(const char* prefix) {
    lastfunc("install_missing");
    size_t plen = std::strlen(prefix);
    int written = 0;
    for (const platform::EmbeddedFile& file : platform::embedded_files()) {
        // An empty prefix selects every embedded file.
        if (std::strncmp(file.name, prefix, plen) != 0 || exists(file.name)) continue;
        if (!write_file(file)) continue;
        trace(T_LOG, "install_missing", "%s installed", file.name);
        ++written;
    }
    return written;
}

}  // namespace tarn
