// Start-up after a crash: what a save cut short leaves behind is mended
// from the journal of new mail. A message file is complete before it is
// moved into its directory, so every listed file that exists is a whole
// message; what may be missing is its index record (with the check list
// and the BID), an index record cut short, or its forward queue entries.
#include "post/mailrecover.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "post/queue.h"
#include "kernel/sharedfile.h"
#include "kernel/trace.h"
#include "store/commitjournal.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailcommit.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/maildir.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr const char* STAGING_DIR = "temp";
constexpr const char* STAGING_EXT = ".sav";
constexpr int FWDLINE_MAX = 300;

// The directory of a mail path and its last component, upper case.
bool split_path(const std::string& path, std::string& dir, std::string& dirname) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    dir = path.substr(0, slash);
    size_t up = dir.rfind('/');
    dirname = up == std::string::npos ? dir : dir.substr(up + 1);
    for (char& c : dirname) c = ascii_toupper(c);
    return !dirname.empty();
}

// The partners still to get the mail: the calls of its forward line that
// are followed by a blank. Empty for an erased or forwarded mail.
std::string pending_partners(const char* mailpath) {
    SharedFile f(mailpath, "srt");
    char line[FWDLINE_MAX];
    if (!f || mailfile_readline(f.get(), line, sizeof line) < 0 || mailfile_readline(f.get(), line, sizeof line) < 0)
        return "";
    if (line[0] == '*') return "";
    std::string pending;
    for (const char* p = line; *p && *p != '.';) {
        size_t n = 0;
        while (ascii_isalnum((unsigned char)p[n])) n++;
        if (n == 0) {
            p++;
            continue;
        }
        if (p[n] == ' ') pending.append(p, n).append(" ");
        p += n;
    }
    return pending;
}

bool index_holds(const char* listpath, const char* name) {
    SharedFile index(listpath, "srb");
    if (!index) return false;
    bool found = false;
    seek_fname(index.get(), name, found, true);
    return found;
}

// Points the task's directory fields at the directory of the entry; false
// when no board or user of the board tree has it.
bool select_entry(taskstate_t& ts, const journal_entry_t& e) {
    std::string dir, dirname;
    if (!split_path(e.path, dir, dirname)) return false;
    if (selectdir(dirname.c_str(), true) == SELECT_NONE || !set_dirmask(ts.boardpath)) return false;
    char path[sizeof ts.mailpath];
    if (!mask_replace(ts.dirmask, e.name.c_str(), path, sizeof path, "commit_recover") || e.path != path) return false;
    return mask_replace(ts.dirmask, INDEX_FILE, ts.listpath, sizeof ts.listpath, "commit_recover");
}

void mend_entry(taskstate_t& ts, const journal_entry_t& e) {
    if (filetime(e.path.c_str()) == 0) return;   // never moved, or purged since
    if (!select_entry(ts, e)) {
        trace(T_SERIOUS, "recover", "no directory for %s", e.path.c_str());
        return;
    }
    long size = filesize(ts.listpath);
    if (size > 0 && size % IREC_LEN != 0) {
        trace(T_LOG, "recover", "index %s cut short: rebuilt", ts.listpath);
        createdirlist(REBUILD_CHECKED);
    }
    copyfield(ts.fname, e.name.c_str());
    copyfield(ts.mailpath, e.path.c_str());
    if (!index_holds(ts.listpath, ts.fname)) {
        ts.mailflags[FLAG_CONT] = CONT_TEXT;
        uint32_t n = appenddirlist(true);
        if (n) trace(T_LOG, "recover", "%s listed as %s %lu", e.path.c_str(), ts.dirname, (unsigned long)n);
        else trace(T_SERIOUS, "recover", "%s could not be listed", e.path.c_str());
        copyfield(ts.mailpath, e.path.c_str());
    }
    if (!parse_headerline()) return;
    copyfield(ts.fname, e.name.c_str());
    std::string pending = pending_partners(e.path.c_str());
    if (pending.empty()) return;
    if (int added = queue_missing(pending.c_str()))
        trace(T_LOG, "recover", "%s queued again for %d partners", e.path.c_str(), added);
}

}  // namespace

void commit_drop_scratch() {
    lastfunc("commit_drop_scratch");
    std::vector<std::string> names;
    if (DIR* d = opendir(fsname(STAGING_DIR).c_str())) {
        while (dirent* e = readdir(d)) {
            size_t len = std::strlen(e->d_name);
            if (len > 4 && std::strcmp(e->d_name + len - 4, STAGING_EXT) == 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    for (const std::string& name : names) s_remove((std::string(STAGING_DIR) + "/" + name).c_str());
    if (!names.empty())
        trace(T_LOG, "recover", "%u unfinished saves dropped (never reported saved)", unsigned(names.size()));
}

void commit_recover() {
    lastfunc("commit_recover");
    taskstate_t* ts = curstate();
    journal_load();
    std::vector<journal_entry_t> entries = journal_entries();
    if (!ts || entries.empty()) return;
    // These mails were accepted before the crash: their records go in
    // also while new mail is refused.
    const int sysop = ts->sysop;
    const int16_t disable = boxparams.disable;
    ts->sysop = 1;
    boxparams.disable = 0;
    for (const journal_entry_t& e : entries) mend_entry(*ts, e);
    ts->sysop = uint8_t(sysop);
    boxparams.disable = disable;
    journal_settle();
}

}  // namespace tarn
