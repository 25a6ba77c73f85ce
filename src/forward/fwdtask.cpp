/*
 * Keeps one forward record per task slot, chosen by the running task's id, while the forward state
 * itself sits in the job code of the task's mailbox state. Two scans of the task table compare
 * other tasks' login calls without regard to case.
 */
#include "forward/fwdtask.h"

#include <strings.h>

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/task.h"

namespace tarn {

namespace {

fwdtask_t tab[MAXTASKS];
fwdtask_t scratch;   // outside a task

bool forwarding_state(int s) { return (s >= FS_SETUP && s <= FS_ASCII_MAIL) || (s >= FS_FBB_PROPOSE && s <= FS_FBB_RECV); }

}  // namespace

fwdtask_t& fwdtask() {
    int id = t_id();
    return id >= 0 && id < MAXTASKS ? tab[id] : scratch;
}

void fwdtask_clear() {
    // Slots are static, so old values, deferred entries included, stay until this reset.
    fwdtask() = fwdtask_t{};
}

void fwd_defer(const char* entry) {
    if (!fwd_deferred(entry)) fwdtask().deferred.emplace_back(entry);
}

bool fwd_deferred(const char* entry) {
    for (const std::string& e : fwdtask().deferred)
        if (strcasecmp(e.c_str(), entry) == 0) return true;
    return false;
}

int fwd_state() {
    taskstate_t* ts = curstate();
    return ts ? ts->job : 0;
}

void fwd_setstate(int state) {
    if (taskstate_t* ts = curstate()) ts->job = int16_t(state);
}

int fwd_others(const char* call, int state) {
    int n = 0;
    for (int i = 0; i < MAXTASKS; i++) {
        const task_t* t = tasks[i];
        if (!t || t == current_task || !t->taskstate) continue;
        const taskstate_t& s = *t->taskstate;
        // An empty login call is skipped, so an empty call counts nobody.
        if (s.logincall[0] && strcasecmp(s.logincall, call) == 0 && s.job == state) n++;
    }
    return n;
}

bool fwd_busy(const char* call) {
    if (!call || !call[0]) return false;
    int idle = 0;
    for (int i = 0; i < MAXTASKS; i++) {
        const task_t* t = tasks[i];
        if (!t || t == current_task || !t->taskstate) continue;
        const taskstate_t& s = *t->taskstate;
        if (!s.logincall[0] || strcasecmp(s.logincall, call) != 0) continue;
        if (forwarding_state(s.job)) return true;
        // States 4, 5, 11 and 12 count as neither busy nor idle: one task in FS_FBB_END plus one
        // in FS_NONE gives false.
        if (s.job == FS_NONE) idle++;
    }
    return idle >= 2;
}

}  // namespace tarn
