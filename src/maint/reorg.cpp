// The reorganisation task: the run of one REORG letter, step by step.
#include "maint/reorg.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/hadr.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "maint/purge.h"
#include "maint/userdirs.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/indexbuild.h"
#include "store/maildir.h"
#include "util/textscan.h"
#include "users/userdb.h"

namespace tarn {

namespace {

// `nopurge` values that forbid REORG X: 1, and 4 or more.
bool x_forbidden() { return boxparams.nopurge == NOPURGE_ALL || boxparams.nopurge >= NOPURGE_BULLETINS; }

// What one run does, decided from its letter before the steps begin.
struct run_t {
    char letter = 0;          // the argument's letter, upper case; 0 for none
    bool full = false;        // the steps of a full run
    int mode = REBUILD_CHECKED;   // createdirlist mode of the board step
    bool aside = false;       // REORG X keeps the real BID database aside
    int16_t olddisable = 0;   // `disable` before REORG X set it
};

// The end of REORG X: `disable` back to its old value, the real BID
// database back in place.
void end_aside(run_t& run) {
    if (!run.aside) return;
    boxparams.disable = run.olddisable;
    bid_putback();
    run.aside = false;
}

// Ends REORG X also when the task is ended (killed) while it runs.
struct AsideGuard {
    run_t& run;
    ~AsideGuard() { end_aside(run); }
};

// The task's name for the scope; the caller's comes back at its end (the
// purge runs "c" in its own task).
class TaskName {
public:
    TaskName() {
        if (current_task) std::snprintf(saved_, sizeof saved_, "%s", current_task->name);
    }
    ~TaskName() {
        if (saved_[0]) t_setname(saved_);
    }
    TaskName(const TaskName&) = delete;
    TaskName& operator=(const TaskName&) = delete;
    void set(const char* name) { t_setname(name); }

private:
    char saved_[sizeof task_t::name] = "";
};

char first_letter(const char* text) {
    while (*text == ' ') text++;
    return ascii_toupper(*text);
}

// Decides the run; REORG X sets the BID database aside here. A forbidden X,
// or one whose database could not be set aside, does nothing further.
void plan(run_t& run) {
    switch (run.letter) {
    case 0: run.full = true; break;
    case 'F':
        run.full = true;
        run.mode = REBUILD_REFILE;
        break;
    case 'X':
        if (x_forbidden()) {
            trace(T_LOG, "reorg", "REORG X disabled because NOPURGE=1 or >=4");
            break;
        }
        run.olddisable = boxparams.disable;
        boxparams.disable = 1;
        if (!bid_setaside()) {
            boxparams.disable = run.olddisable;
            trace(T_SERIOUS, "reorg", "REORG X not done: BID files not set aside");
            break;
        }
        run.aside = true;
        run.full = true;
        run.mode = REBUILD_DUPES;
        break;
    default: break;
    }
}

void boards_step(run_t& run) {
    trace(T_LOG, "reorg", "bulletins");
    for (int b = 1; b <= board_count(); b++) {
        const board_t* board = board_entry(b);
        if (!board) continue;
        char path[BOARD_PATH_MAX + 1];
        std::snprintf(path, sizeof path, "%s", board->path);   // the tree may change while we yield
        reorgboard(path, run.mode);
    }
}

void checklist_step(run_t&) { makecheck(); }

void restore_step(run_t& run) { end_aside(run); }

void usermail_step(run_t&) {
    trace(T_LOG, "reorg", "usermails");
    if (taskstate_t* ts = curstate()) ts->usermail = 1;
    DirNames names = userdirs(REORG_USERDIRS_MAX, "reorg");
    for (size_t k = names.size(); k-- > 0;) reorgboard(names[k], REBUILD_CHECKED);
}

void users_step(run_t&) { reorguser(0); }
void users_purge_step(run_t&) { reorguser(1); }
void bids_step(run_t&) { reorgbid(); }
void addresses_step(run_t&) { reorghadr(); }
void numbers_step(run_t&) { makechecknum("reorg"); }

// The steps in the order they run.
struct step_t {
    const char* letters;   // the letters that run it
    bool in_full;          // also part of a full run
    bool aside_only;       // only while REORG X has the BID database aside
    const char* name;      // task name while it runs
    void (*work)(run_t& run);
};
const step_t steps[] = {
    {"BC", true, false, "Reorg B", &boards_step},
    {"C", true, false, "Reorg C", &checklist_step},
    {"X", false, true, "Reorg X", &restore_step},
    {"U", true, false, "Reorg U", &usermail_step},
    {"L", false, false, "Reorg L", &users_step},
    {"P", false, false, "Reorg P", &users_purge_step},
    {"I", true, false, "Reorg I", &bids_step},
    {"H", true, false, "Reorg H", &addresses_step},
    {"N", false, false, "Reorg N", &numbers_step},
};

bool runs(const step_t& step, const run_t& run) {
    if (step.aside_only && !run.aside) return false;
    if (step.in_full && run.full) return true;
    return run.letter != 0 && std::strchr(step.letters, run.letter) != nullptr;
}

// Every counter of damage found since the last reorganisation.
void reset_repairs() {
    repaircount = 0;
    checklist.repairs = 0;
    biddb.repairs = 0;
    userdb.repairs = 0;
}

}  // namespace

void reorg(const char* argument) {
    lastfunc("reorg");
    taskstate_t* ts = curstate();
    if (!ts) {
        trace(T_SERIOUS, "reorg", "no mailbox task");
        return;
    }
    char arg[REORG_ARG_MAX + 1];
    std::snprintf(arg, sizeof arg, "%s", argument ? argument : "");
    NamedLock lock(PURGE_LOCK);   // a kill gives it back with the task
    if (!lock.held()) return;
    SysopMark sysop(ts);
    TaskName name;
    name.set("Reorg");
    run_t run;
    run.letter = first_letter(arg);
    AsideGuard guard{run};
    plan(run);
    ts->job = J_REORG;
    ts->usermail = 0;
    index_mismatches = index_mismatch_t{};
    for (const step_t& step : steps) {
        if (!runs(step, run)) continue;
        name.set(step.name);
        step.work(run);
    }
    if (index_mismatches.unlisted || index_mismatches.fileless)
        trace(T_LOG, "reorg", "%lu mails without index record, %lu index records without file",
              index_mismatches.unlisted, index_mismatches.fileless);
    trace(T_LOG, "reorg", "ready, %s sec cputime",
          durstr(int32_t(current_task ? current_task->cputicks : 0), REORG_CPUTIME_FORMAT));
    lock.release();
    reset_repairs();
}

void reorgboard(const char* name, int mode) {
    lastfunc("reorgboard");
    taskstate_t* ts = curstate();
    if (!ts || !name) return;
    const int found = selectdir(name, true);
    ts->boardnum = int16_t(found);
    setactivity(name);
    waitfor(WF_YIELD);
    if (found != SELECT_NONE && found != SELECT_NEWUSER) {
        trace(T_REPORT, "reorgboard", "%s", ts->boardpath);
        if (set_dirmask(ts->boardpath) &&
            mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "reorgboard"))
            createdirlist(mode);
    }
    waitfor(WF_YIELD);
}

void reorg_task(char* letters) { reorg(letters); }

int reorg_start(const char* letters) {
    lastfunc("reorg_start");
    return newtask(TF_MAILBOX | TF_BACKGROUND, 0, &reorg_task, letters ? letters : "");
}

}  // namespace tarn
