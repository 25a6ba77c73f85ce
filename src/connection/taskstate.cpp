#include "connection/taskstate.h"

#include <cstdio>
#include <cstring>

using std::memset;

#include "kernel/trace.h"
#include "kernel/watchdog.h"

namespace tarn {

namespace {

// A new mailbox task starts cleared, or as a copy of its creator's state.
// The copy shares nothing: conversation queue and files stay with the creator.
void state_init(task_t* task, const task_t* copy_of) {
    taskstate_t* s = task->taskstate;
    if (copy_of) {
        std::memcpy(s, copy_of->taskstate, sizeof *s);
        s->convqueue = nullptr;
        s->infile = s->outfile = nullptr;
        memset(s->incomingbid, 0, sizeof s->incomingbid);  // the parent's transfers stay its own
    } else {
        std::memset(s, 0, sizeof *s);
    }
    s->job = J_IDLE;
}

const char* state_logincall() {
    taskstate_t* s = curstate();
    return s ? s->logincall : nullptr;
}

const char* state_uplink() {
    taskstate_t* s = curstate();
    return s ? s->uplink : nullptr;
}

void state_reportline(const task_t* task, char* line, size_t size) {
    std::snprintf(line, size, "#W board=%s userjob=%d", task->taskstate->curboard, task->taskstate->job);
}

}  // namespace

void taskstate_install() {
    watchdog_stateline = &state_reportline;
    task_hooks.state_size = sizeof(taskstate_t);
    task_hooks.state_init = &state_init;
    trace_hooks.logincall = &state_logincall;
    trace_hooks.uplink = &state_uplink;
}

}  // namespace tarn
