// The cooperative scheduler and the task life cycle.
//
// The run queue holds the ids of all tasks that are not running. A task that
// waits is put at the front; the scheduler searches from the back, so the
// task that has waited longest among the runnable ones goes first. Each task
// runs on a platform::Coroutine; resuming it sets the current-task globals,
// and they are restored when it waits again.
//
// A kill resumes the victim once with killreq set: its pending wait throws
// task_killed, the stack unwinds to the task entry, and the coroutine
// finishes. The rest of the tear-down (window, channel, logout, files,
// memory, slot) then runs in the killer's context with the victim's lock
// raised, so nothing in it can switch away.
#include "kernel/task.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <string>

#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "platform/clock.h"
#include "platform/coroutine.h"
#include "platform/poller.h"

namespace tarn {

task_t* tasks[MAXTASKS];
int current_tid = -1;
task_t* current_task = nullptr;
int stepmarker = 0;
std::atomic<char> activityletter{' '};
int minfreestack = int(TASK_STACKSIZE);
int focustask = 0;
task_hooks_t task_hooks;

namespace {

int runq[MAXTASKS];
int runq_len = 0;
int exit_request = -1;          // id of a task that asked to be ended, -1 = none
uint32_t last_poll_tick = 0;
int io_waiter = -1;             // task woken by descriptor events (t_wake_on_io)

// Requests made from the scheduler context wait here for the next cycle.
struct request_t {
    uint16_t flags;
    int channel;
    void (*entry)(char*);
    std::string param;
};
std::deque<request_t> pending;

void runq_push_front(int id) {
    if (runq_len >= MAXTASKS) return;
    memmove(runq + 1, runq, sizeof(int) * runq_len);
    runq[0] = id;
    runq_len++;
}

void runq_remove_at(int i) {
    memmove(runq + i, runq + i + 1, sizeof(int) * (runq_len - i - 1));
    runq_len--;
}

int runq_find(int id) {
    for (int i = 0; i < runq_len; i++)
        if (runq[i] == id) return i;
    return -1;
}

void copy_text(char* dst, size_t size, const char* src) {
    while (*src == ' ') src++;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Runs a task until it waits or finishes; the current-task globals are the
// task's while it runs and are restored afterwards.
void run_task(task_t* tk) {
    int saved_tid = current_tid;
    task_t* saved_task = current_task;
    current_tid = tk->id;
    current_task = tk;
    tk->coro->resume();
    current_tid = saved_tid;
    current_task = saved_task;
}

// Gives the processor back to whoever resumed the current task. A sleeping
// task's waketick becomes its wake tick, after the CPU time of its slice has
// been counted.
void suspend_current(int16_t state, uint32_t wake = 0) {
    task_t* tk = current_task;
    tk->cputicks += ticks() - tk->waketick;
    tk->state = state;
    if (state == TS_DELAY) tk->waketick = wake;
    runq_push_front(tk->id);
    tk->coro->suspend();
    if (tk->killreq && !tk->unwinding) {
        tk->unwinding = true;
        throw task_killed{};
    }
}

// Entry of every task, on its own stack.
void start_newprocess(void* arg) {
    task_t* tk = static_cast<task_t*>(arg);
    lastfunc("start_newprocess");
    try {
        tk->entry(tk->param);
    } catch (task_killed&) {
        return;
    } catch (std::exception& e) {
        trace(T_SERIOUS, "start_newprocess", "%d exception %.60s", tk->id, e.what());
    } catch (...) {
        trace(T_SERIOUS, "start_newprocess", "%d exception", tk->id);
    }
    try {
        t_exit();
        trace(T_SERIOUS, "start_newprocess", "%d not terminated", tk->id);
    } catch (task_killed&) {
    }
}

int create_task(uint16_t flags, int channel, void (*entry)(char*), const char* param, const task_t* creator) {
    int id = 0;
    while (id < MAXTASKS && tasks[id]) id++;
    if (id == MAXTASKS) {
        trace(T_SERIOUS, "maintask", "tasks full");
        return -1;
    }
    const bool mailbox = flags & TF_MAILBOX;
    const size_t size = sizeof(task_t) + (mailbox ? task_hooks.state_size : 0);
    auto* tk = static_cast<task_t*>(t_malloc(size, "task"));
    if (!tk) return -1;
    t_settaskid(tk, id);
    tasks[id] = tk;
    tk->id = int16_t(id);
    tk->coro = new platform::Coroutine(TASK_STACKSIZE);
    tk->coro->prepare(&start_newprocess, tk, STACK_FILL);
    tk->entry = entry;
    tk->flags = flags & ~TF_INTERNAL;
    tk->waketick = ticks();
    tk->created = utcnow();
    copy_text(tk->name, sizeof tk->name, param);

    // Run the first steps as the new task: its blocks belong to it.
    int saved_tid = current_tid;
    task_t* saved_task = current_task;
    current_tid = id;
    current_task = tk;
    tk->param = static_cast<char*>(t_malloc(strlen(param) + 1, "parm"));
    if (tk->param) strcpy(tk->param, param);
    if (channel > 0) {
        tk->channel = int16_t(channel);
        tk->inkind = tk->outkind = IO_LINK;
    }
    if (flags & TF_WINDOW) {
        tk->window = t_malloc(WINDOW_RECSIZE, "edst");
        tk->inkind = tk->outkind = IO_WINDOW;
        if (tk->window && task_hooks.window_open) task_hooks.window_open(tk);
    }
    if (mailbox && task_hooks.state_size) {
        tk->taskstate = reinterpret_cast<taskstate_t*>(reinterpret_cast<uint8_t*>(tk) + sizeof(task_t));
        const bool copy = (flags & TF_COPY) == TF_COPY && creator && creator->taskstate;
        if (task_hooks.state_init) task_hooks.state_init(tk, copy ? creator : nullptr);
    }
    current_tid = saved_tid;
    current_task = saved_task;
    set_activityletter('N');
    run_task(tk);
    return id;
}

// Tears down a task that is not running.
void dealloctask(task_t* victim, int reason) {
    int saved_tid = current_tid;
    task_t* saved_task = current_task;
    copy_text(victim->funcname, sizeof victim->funcname, "dealloctask");
    victim->lock = 1;
    int untouched = stack_untouched(victim);
    if (untouched < minfreestack) minfreestack = untouched;

    // Unwind its stack: the destructors of its objects run in its own context.
    if (victim->coro->started() && !victim->coro->finished()) {
        victim->killreq = true;
        run_task(victim);
    }

    current_tid = -1;
    current_task = victim;
    if (victim->window && task_hooks.window_release) task_hooks.window_release(victim);
    if (victim->channel && task_hooks.channel_disconnect) task_hooks.channel_disconnect(victim->channel);
    if ((victim->flags & TF_MAILBOX) && !(victim->flags & TF_NOLOGOUT) && victim->taskstate && task_hooks.logout)
        task_hooks.logout(reason + 1);
    victim->channel = 0;
    victim->state = TS_NONE;
    s_closeall(victim->id);
    if (victim->taskstate && task_hooks.state_release) task_hooks.state_release(victim);
    int id = victim->id;
    delete victim->coro;
    victim->coro = nullptr;
    teardown_block = victim;
    t_allfree(id);
    teardown_block = nullptr;
    tasks[id] = nullptr;
    if (task_hooks.monitor_detach) task_hooks.monitor_detach(victim);
    current_tid = saved_tid;
    current_task = saved_task;
    t_nextfree();
    if (exit_request == id) exit_request = -1;
}

bool runnable(const task_t* tk, uint32_t now) {
    switch (tk->state) {
    case TS_DELAY: return int32_t(now - tk->waketick) >= 0;
    case TS_SLICE: return true;
    case TS_KBHIT: return tk->keyread != tk->keywrite;
    default: return true;  // reported and dropped by the dispatcher
    }
}

// Runs the runnable task that has waited longest, until its next wait
// (the scheduler's loop does this when no task is waiting to be created).
// True when one ran.
bool dispatch() {
    uint32_t now = ticks();
    for (int i = runq_len - 1; i >= 0; i--) {
        task_t* tk = tasks[runq[i]];
        if (!tk) {
            runq_remove_at(i);
            continue;
        }
        if (!runnable(tk, now)) continue;
        runq_remove_at(i);
        if (tk->state == TS_NONE) {
            trace(T_SERIOUS, "maintask", "no event");
            return true;
        }
        set_activityletter('R');
        tk->waketick = now;
        run_task(tk);
        watchdog_observe(tk);
        t_nextfree();
        return true;
    }
    return false;
}

// Milliseconds until some queued task becomes runnable; -1 when only events
// (keys, I/O) can wake one.
int idle_timeout() {
    int best = -1;
    for (int i = 0; i < runq_len; i++) {
        const task_t* tk = tasks[runq[i]];
        if (!tk) continue;
        int ms = -1;
        if (tk->state == TS_DELAY) ms = ms_until_tick(tk->waketick);
        else if (tk->state == TS_SLICE || tk->state == TS_NONE) ms = 0;
        else if (tk->state == TS_KBHIT && tk->keyread != tk->keywrite) ms = 0;
        if (ms >= 0 && (best < 0 || ms < best)) best = ms;
    }
    return best;
}

void poll_events(bool block) {
    if (!block) {
        uint32_t now = ticks();
        if (now == last_poll_tick) return;
        last_poll_tick = now;
        if (platform::poller().wait(0) > 0) t_wake_io();
        return;
    }
    int timeout = idle_timeout();
    if (timeout != 0) {
        // A test clock takes the idle time itself; the descriptors are
        // still looked at, without sleeping.
        int ready = platform::clock_idle(timeout) ? platform::poller().wait(0) : platform::poller().wait(timeout);
        if (ready > 0) t_wake_io();
    }
    last_poll_tick = ticks();
}

}  // namespace

bool in_task() { return current_task != nullptr && current_tid >= 0; }

int newtask(uint16_t flags, int channel, void (*entry)(char* param), const char* param) {
    if (!param) param = "";
    if (current_tid < 0) {
        pending.push_back({flags, channel, entry, param});
        return 0;
    }
    int id = create_task(flags, channel, entry, param, current_task);
    waitfor(WF_YIELD);
    return id;
}

int waitfor(int event) {
    task_t* tk = current_task;
    if (!tk || current_tid < 0 || tk->lock) return 1;
    switch (event) {
    case WF_SLICE:
        if (int32_t(ticks() - tk->waketick) < TIMESLOT) return 1;
        suspend_current(TS_SLICE);
        return 0;
    case WF_KEY:
        suspend_current(TS_KBHIT);
        return 0;
    default:
        suspend_current(TS_SLICE);
        return 0;
    }
}

int wdelay(unsigned milliseconds) {
    task_t* tk = current_task;
    if (!tk || current_tid < 0 || tk->lock) return 1;
    tk->delay = uint16_t(milliseconds > 65535 ? 65535 : milliseconds);
    suspend_current(TS_DELAY, ticks() + milliseconds / 55 + 1);
    return 0;
}

uint16_t getkey() {
    task_t* tk = current_task;
    if (!tk) return 0;
    while (tk->keyread == tk->keywrite) {
        if (waitfor(WF_KEY)) return 0;  // cannot wait: no key
    }
    uint16_t key = tk->keyring[tk->keyread];
    tk->keyread = uint16_t((tk->keyread + 1) % KEYRING);
    return key;
}

int keywaiting() {
    task_t* tk = current_task;
    if (!tk || tk->keyread == tk->keywrite) return 0;
    uint16_t key = tk->keyring[tk->keyread];
    return (key & 0xFF) ? (key & 0xFF) : (key >> 8);
}

bool putkey(int id, uint16_t key) {
    if (id < 0 || id >= MAXTASKS || !tasks[id]) return false;
    task_t* tk = tasks[id];
    uint16_t next = uint16_t((tk->keywrite + 1) % KEYRING);
    if (next == tk->keyread) return false;
    tk->keyring[tk->keywrite] = key;
    tk->keywrite = next;
    t_wake_input(id);
    return true;
}

void t_exit() {
    task_t* tk = current_task;
    if (!tk || current_tid < 0) return;
    if (tk->unwinding) return;  // already being torn down
    tk->lock = 0;               // the exit must be able to wait
    while (exit_request >= 0 && exit_request != tk->id) wdelay(249);
    exit_request = tk->id;
    for (;;) wdelay(24096);
}

int killtask(int id, int reason) {
    if (id < 0 || id >= MAXTASKS || !tasks[id] || id == current_tid) return 0;
    int pos = runq_find(id);
    if (pos < 0) return 0;
    runq_remove_at(pos);
    dealloctask(tasks[id], reason);
    return 1;
}

int killport(int channel) {
    if (channel == 0) return 0;
    for (int i = 0; i < MAXTASKS; i++)
        if (tasks[i] && tasks[i]->channel == channel) return killtask(i, 1);
    return 0;
}

int taskport0(int channel) {
    for (int i = 0; i < MAXTASKS; i++) {
        if (tasks[i] && tasks[i]->channel == channel) {
            tasks[i]->channel = 0;
            return 1;
        }
    }
    trace(T_REPORT, "taskport0", "%d not found", channel);
    return 0;
}

void t_unlock(int all) {
    if (all == 1 && current_task) current_task->lock = 0;
}

int t_id() { return current_tid; }

const char* t_name(int id) {
    if (id >= 1 && id < MAXTASKS && tasks[id]) return tasks[id]->name;
    return "SYSTEM";
}

void t_setname(const char* name) {
    if (!current_task || current_tid < 0 || !name) return;
    copy_text(current_task->name, sizeof current_task->name, name);
}

namespace {

// Overflow check on every lastfunc/setactivity: the lowest byte of the stack
// area must still hold the fill pattern.
void stack_check() {
    task_t* tk = current_task;
    if (!tk || !tk->coro || current_tid < 0) return;
    if (tk->coro->stack_bottom()[0] == STACK_FILL) return;
    char line[120];
    std::snprintf(line, sizeof line, "#W stack overflow state=%c tid=%d tjob=%d stk=%d ev=%d dly=%u", char(activityletter),
                  current_tid, stepmarker, stack_size(), tk->state, unsigned(tk->delay));
    syslog(line, T_SERIOUS);
    sleep(5);
    cold_restart();
}

}  // namespace

void lastfunc(const char* name) {
    if (!current_task || current_tid < 0 || !name) return;
    while (*name == ' ') name++;
    if (!*name) return;
    stack_check();
    copy_text(current_task->funcname, sizeof current_task->funcname, name);
}

void setactivity(const char* text) {
    if (!current_task || current_tid < 0 || !text) return;
    while (*text == ' ') text++;
    if (!*text) return;
    stack_check();
    copy_text(current_task->activity, sizeof current_task->activity, text);
}

void settimeout(unsigned minutes) {
    task_t* tk = current_task;
    if (!tk) return;
    if (minutes == 0) {
        tk->killtime = tk->warntime = 0;
        return;
    }
    int32_t now = utcnow();
    tk->killtime = now + int32_t(minutes) * 60;
    tk->warntime = now + int32_t(minutes) * 50;
}

void t_wake(int id) {
    if (id < 0 || id >= MAXTASKS || !tasks[id]) return;
    task_t* tk = tasks[id];
    if (tk->state == TS_DELAY && runq_find(id) >= 0) tk->waketick = ticks();
}

int wdelay_input(unsigned milliseconds) {
    task_t* tk = current_task;
    if (!tk || current_tid < 0 || tk->lock) return 1;
    tk->inputwait = true;
    int r;
    try {
        r = wdelay(milliseconds);
    } catch (...) {
        tk->inputwait = false;
        throw;
    }
    tk->inputwait = false;
    return r;
}

void t_wake_on_io(int id) { io_waiter = id; }

void t_wake_io() { t_wake_input(io_waiter); }

void t_wake_all_input() {
    for (int i = 0; i < MAXTASKS; i++) t_wake_input(i);
}

void t_wake_input(int id) {
    if (id >= 0 && id < MAXTASKS && tasks[id] && tasks[id]->inputwait) t_wake(id);
}

int stack_untouched(const task_t* tk) {
    if (!tk || !tk->coro) return 0;
    const uint8_t* p = tk->coro->stack_bottom();
    size_t n = tk->coro->stack_size(), i = 0;
    while (i < n && p[i] == STACK_FILL) i++;
    return int(i);
}

int stack_size() { return int(TASK_STACKSIZE); }

int runqueue(int* ids, int max) {
    int n = runq_len < max ? runq_len : max;
    memcpy(ids, runq, sizeof(int) * n);
    return n;
}

void maintask(void (*desktop)(char* param)) {
    std::srand(unsigned(std::time(nullptr)));
    s_init();
    ticks_reset();
    last_poll_tick = ticks();
    watchdog_set(1);
    newtask(TF_WINDOW, 0, desktop, "Desktop");
    while (!pending.empty() || runq_len > 0) {
        bool did = false;
        if (!pending.empty()) {
            request_t r = std::move(pending.front());
            pending.pop_front();
            create_task(r.flags, r.channel, r.entry, r.param.c_str(), nullptr);
            did = true;
        } else {
            did = dispatch();
        }
        if (task_hooks.console_refresh && task_hooks.console_refresh()) did = true;
        if (task_hooks.console_poll) task_hooks.console_poll();
        poll_events(false);
        if (exit_request >= 0) {
            int id = exit_request;
            exit_request = -1;
            killtask(id, 0);
        }
        set_activityletter('D');
        if (!did && !sys.stopflag) {
            // Going idle shows that the scheduler still cycles: no task hogs it.
            watchdog_set(1);
            poll_events(true);
            set_activityletter('I');
        }
        if (sys.stopflag) break;
    }
    // Whatever still runs is ended properly, so that its objects are released.
    while (runq_len > 0) {
        int id = runq[runq_len - 1];
        if (!killtask(id, 0)) runq_remove_at(runq_len - 1);
    }
}

void tasks_reset() {
    for (int i = 0; i < MAXTASKS; i++) {
        if (tasks[i]) {
            delete tasks[i]->coro;
            tasks[i] = nullptr;
        }
    }
    runq_len = 0;
    exit_request = -1;
    io_waiter = -1;
    pending.clear();
    current_tid = -1;
    current_task = nullptr;
    minfreestack = int(TASK_STACKSIZE);
    stepmarker = 0;
}

}  // namespace tarn
