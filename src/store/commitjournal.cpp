#include "store/commitjournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/sharedfile.h"
#include "kernel/trace.h"
#include "util/fileutil.h"
#include "store/mailcommit.h"
#include "util/mailname.h"

namespace tarn {

namespace {

constexpr const char* FLOOR_PATH = "-";

bool loaded = false;
bool dirty = false;              // lines beyond the floor line
std::string newest;              // the newest name made or read

void remember(const std::string& name) {
    if (name.size() != size_t(MAILNAME_LEN)) return;
    time2f_floor(name.c_str());
    if (name > newest) newest = name;
}

// Appends a line (settle: writes it at the start and cuts the rest).
// One write per line: a crash leaves whole lines, and a line cut by
// anything else is no entry. A settle never empties the file: a crash
// between its write and its cut leaves the floor line and old entries,
// which start-up only checks again.
bool write_line(const std::string& text, bool settle) {
    std::string path = fsname(COMMIT_JOURNAL);
    int fd = ::open(path.c_str(), (settle ? 0 : O_APPEND) | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        trace(T_SERIOUS, "journal", "open %s errno=%d %s", path.c_str(), e, std::strerror(e));
        return false;
    }
    ssize_t n = settle ? ::pwrite(fd, text.data(), text.size(), 0) : ::write(fd, text.data(), text.size());
    bool ok = n == ssize_t(text.size()) && (!settle || ::ftruncate(fd, off_t(text.size())) == 0);
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<journal_entry_t> journal_entries() {
    std::vector<journal_entry_t> entries;
    FILE* f = std::fopen(fsname(COMMIT_JOURNAL).c_str(), "r");
    if (!f) return entries;
    std::string line;
    while (read_text_line(f, line)) {
        size_t blank = line.find(' ');
        if (blank != size_t(MAILNAME_LEN) || line.size() <= blank + 1) continue;
        journal_entry_t e{line.substr(0, blank), line.substr(blank + 1)};
        while (!e.path.empty() && (e.path.back() == '\n' || e.path.back() == '\r')) e.path.pop_back();
        if (e.path.empty()) continue;
        remember(e.name);
        if (e.path != FLOOR_PATH) entries.push_back(e);
    }
    std::fclose(f);
    return entries;
}

void journal_load() {
    if (loaded) return;
    loaded = true;
    dirty = !journal_entries().empty();
}

void journal_add(const char* name, const char* path) {
    journal_load();
    remember(name);
    dirty = true;
    write_line(std::string(name) + " " + path + "\n", false);
}

void journal_settle() {
    if (!dirty || newest.empty()) return;
    if (write_line(newest + " " + FLOOR_PATH + "\n", true)) dirty = false;
}

void journal_reset() {
    loaded = dirty = false;
    newest.clear();
}

}  // namespace tarn
