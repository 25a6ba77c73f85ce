#include "store/maildir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "util/textscan.h"

namespace tarn {

maildir_hooks_t maildir_hooks;

namespace {

constexpr int PREFIX_CHECK = 24;   // bytes of the first record that are checked

template <size_t N>
bool join(char (&out)[N], const char* a, const char* b, const char* tail = "") {
    // snprintf returns the length the full text needs, so a result of N or more means the path was
    // cut and must not be used.
    int n = std::snprintf(out, N, "%s/%s%s", a, b, tail);
    return n > 0 && size_t(n) < N;
}

// The last component of name after '/', at most 8 characters, trailing
// blanks removed.
void last_component(const char* name, char* out) {
    const char* slash = std::strrchr(name, '/');
    std::snprintf(out, BOARD_NAME_MAX + 1, "%s", slash ? slash + 1 : name);
    cut_blank(out);
}

enum class Damage { none, empty, broken };

// Whether a freshly opened index is usable: at least one record, the first
// one beginning like a record, and no record cut short (appends would go
// astray). The file is looked at through its descriptor, so the stream is
// left as it was opened.
Damage damage(FILE* f) {
    struct stat st;
    const int fd = fileno(f);
    if (fstat(fd, &st) != 0 || st.st_size < IREC_LEN) return Damage::empty;
    char head[PREFIX_CHECK];
    bool read = pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    if (!read || head[IREC_OPEN] != IREC_OPEN_MARK || head[IREC_TILDE] != IREC_TILDE_MARK) return Damage::broken;
    return st.st_size % IREC_LEN != 0 ? Damage::broken : Damage::none;
}

}  // namespace

int selectdir(char* name, bool privileged) {
    lastfunc("selectdir");
    taskstate_t* ts = curstate();
    if (!ts || !name) return SELECT_NONE;
    ts->dirname[0] = ts->dirpath[0] = ts->boardpath[0] = 0;
    ascii_upcase(name);
    char component[BOARD_NAME_MAX + 1];
    last_component(name, component);
    if (std::strlen(component) == 1 && !privileged && ts->fwdmode == FWDMODE_USER) return SELECT_NONE;

    char call[16];
    std::snprintf(call, sizeof call, "%s", name);
    if (std::strlen(name) <= 6 && callok(call)) {
        if (!join(ts->dirpath, boxparams.userpath, call)) return SELECT_NONE;
        std::snprintf(ts->dirname, sizeof ts->dirname, "%.9s", call);
        std::snprintf(ts->boardpath, sizeof ts->boardpath, "%.9s", call);
        ts->lifetime_eff = int16_t(boxparams.userlife);
        ts->minlife = 0;
        ts->usermail = 1;
        return filetime(ts->dirpath) ? SELECT_USER : SELECT_NEWUSER;
    }
    ts->usermail = 0;
    int number = board_find(component);
    if (number == 0) return SELECT_NONE;
    const board_t* b = board_entry(number);
    if (!join(ts->dirpath, boxparams.infopath, b->path)) return SELECT_NONE;
    std::snprintf(ts->boardpath, sizeof ts->boardpath, "%s", b->path);
    std::snprintf(ts->dirname, sizeof ts->dirname, "%s", board_ownname(*b));
    ts->lifetime_eff = b->maxlife;
    ts->minlife = b->minlife;
    return number;
}

int selectdir(const char* name, bool privileged) {
    // The other overload changes the name in place. Working on a copy keeps the caller's text as
    // it was and turns a null name into an empty one; anything beyond 63 characters is cut.
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", name ? name : "");
    return selectdir(copy, privileged);
}

bool set_dirmask(const char* boardpath) {
    taskstate_t* ts = curstate();
    if (!ts) return false;
    char call[16];
    std::snprintf(call, sizeof call, "%s", boardpath);
    // The same test as in selectdir, so that the mask lies under the same root as dirpath.
    const char* root = std::strlen(boardpath) <= 6 && callok(call) ? boxparams.userpath : boxparams.infopath;
    return join(ts->dirmask, root, boardpath, "/*.*");
}

FILE* preparedir(const char* name, bool verbose) {
    lastfunc("preparedir");
    taskstate_t* ts = curstate();
    if (!ts) return nullptr;
    waitfor(WF_YIELD);
    int r = selectdir(name, ts->sysop != 0);
    ts->boardnum = int16_t(r);
    FILE* index = nullptr;
    if (r != SELECT_NONE && set_dirmask(ts->boardpath) &&
        mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "preparedir")) {
        index = s_fopen(ts->listpath, "lrb");
        if (index) {
            Damage why = damage(index);
            if (why != Damage::none) {
                if (why == Damage::empty) trace(T_SERIOUS, "prepdir", "len0 %s", ts->listpath);
                else trace(T_SERIOUS, "prepdir", "kaputt %s", ts->listpath);
                s_fclose(index);
                index = nullptr;
                xunlink(ts->listpath);
            }
        }
        if (!index && !sema_refused()) {
            createdirlist(REBUILD_CHECKED);
            index = s_fopen(ts->listpath, "lrb");
        }
    }
    if (r == SELECT_NONE && verbose && maildir_hooks.nodir) maildir_hooks.nodir(name);
    waitfor(WF_YIELD);
    return index;
}

}  // namespace tarn
