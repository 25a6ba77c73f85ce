// The task manager: cooperative tasks, each on a stack of its own.
//
// Every connected user, forward connection, console window and background
// job is a task. Exactly one task runs at a time and it gives up the
// processor only inside waitfor() and wdelay() (and what calls them), so code
// between two waits needs no locks. The scheduler (maintask) runs on the
// program's own stack: it creates requested tasks, dispatches the oldest
// runnable one from the run queue, ends tasks that asked to end, and sleeps
// in the platform poller when nothing is runnable.
//
// Everything a task owns carries its id (task memory, shared files, named
// locks, its link channel), so a task can be ended from outside. A kill
// resumes the victim once: its pending wait throws task_killed, which unwinds
// its stack (running the destructors of its C++ objects) back to the task
// entry; the rest of the tear-down runs in the killer's context. Code that
// catches everything must rethrow task_killed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarn {

namespace platform { class Coroutine; }
struct taskstate_t;   // mailbox state of a mailbox task (connection/taskstate.h)
struct monbuf_t;      // monitor buffer of a task that watches this one
struct convmsg_t;     // a waiting conversation message

constexpr int MAXTASKS = 80;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t TASK_STACKSIZE = 512 * 1024;  // sanitizer frames are much larger
#else
constexpr size_t TASK_STACKSIZE = 64 * 1024;
#endif
constexpr uint8_t STACK_FILL = 0xAA;
constexpr int TIMESLOT = 2;       // ticks a task may run before waitfor(1) yields
constexpr int KEYRING = 512;      // console key ring (holds 511 keys: a pasted line or several)
constexpr size_t WINDOW_RECSIZE = 113;  // bytes of a task's console window record (block "edst")

// Start flags of newtask().
enum : uint16_t {
    TF_MAILBOX = 0x01,     // has a mailbox state record
    TF_WINDOW = 0x02,      // has a console window
    TF_FRONT = 0x04,       // bring its window to the front
    TF_BACKGROUND = 0x08,  // background job
    TF_NOLOGOUT = 0x10,    // no logout when the task is killed
    TF_COPY = 0x11,        // start as a copy of the caller's state
    TF_INTERNAL = 0x100,   // cleared in a copied block
};

// Input and output kinds.
enum : int16_t { IO_NONE = 0, IO_WINDOW = 1, IO_LINK = 3, IO_FILE = 5 };

// Wait states of a task in the run queue.
enum : int16_t { TS_NONE = 0, TS_SLICE = 1, TS_DELAY = 3, TS_KBHIT = 4 };

// Wait events of waitfor().
enum : int { WF_SLICE = 1, WF_YIELD = 2, WF_KEY = 4 };

struct task_t {
    int16_t state;            // TS_*: what the task waits for while queued
    int16_t id;               // index of its slot, 0..79
    int16_t channel;          // link channel, 0 = none
    int16_t lock;             // non-zero: the waits return at once
    int16_t inkind;           // IO_*
    int16_t outkind;          // IO_*
    monbuf_t* monitor;        // buffer of the task that monitors this one
    uint16_t delay;           // milliseconds of the last wdelay
    uint32_t waketick;        // dispatch start; while sleeping, the wake tick
    uint32_t cputicks;        // ticks spent running
    uint16_t flags;           // TF_* start flags
    int32_t created;          // creation time (UTC seconds)
    int32_t lastinput;        // time of the last input line
    int32_t killtime;         // idle deadline, 0 = none
    int32_t warntime;         // idle warning deadline, 0 = none
    int16_t warned;           // 1 after the timeout warning went out
    uint16_t keyring[KEYRING];
    uint16_t keywrite, keyread;
    void* window;             // console window record, or null
    taskstate_t* taskstate;   // mailbox state, or null
    char name[16];
    char activity[60];
    char funcname[40];
    char downlink[10];
    // Platform side of the task.
    platform::Coroutine* coro;
    void (*entry)(char* param);
    char* param;
    bool inputwait;           // sleeping until input may have come (see wdelay_input)
    bool killreq;             // a kill is resuming it to unwind its stack
    bool unwinding;           // the kill exception has been thrown
};

// Thrown inside a task that is being killed. Never caught except by the task
// entry; any catch (...) in task code must rethrow it.
struct task_killed {};

// Scheduler globals.
extern task_t* tasks[MAXTASKS];   // null = free slot
extern int current_tid;           // current task id, -1 in the scheduler
extern task_t* current_task;       // current task block, null in the scheduler
extern int stepmarker;            // step of the scheduler or of a wait in progress
extern std::atomic<char> activityletter;  // letter of the scheduler's current step (read by the tick routine)
extern int minfreestack;          // lowest untouched stack depth at any task end
extern int focustask;             // task whose window has the keyboard

// Hooks the layers above install; the defaults do nothing.
struct task_hooks_t {
    size_t state_size = 0;                                       // sizeof(taskstate_t)
    void (*state_init)(task_t* task, const task_t* copy_of) = nullptr;  // fresh or copied state
    void (*window_open)(task_t* task) = nullptr;                 // a window task was created
    void (*window_release)(task_t* task) = nullptr;
    void (*channel_disconnect)(int channel) = nullptr;
    void (*logout)(int reason) = nullptr;                        // runs with the victim as current state
    void (*state_release)(task_t* task) = nullptr;               // free what the state points to
    int (*console_refresh)() = nullptr;                          // returns 1 when it did something
    void (*console_poll)() = nullptr;
    void (*monitor_detach)(task_t* dead) = nullptr;              // other tasks' monitors of a dead task
};
extern task_hooks_t task_hooks;

// Requests a new task running entry(param) and returns its id, or -1 when no
// slot was free. The parameter is copied at once. The caller yields and the
// new task runs until its first wait before the caller continues. From the
// scheduler itself the request stays pending and 0 is returned.
int newtask(uint16_t flags, int channel, void (*entry)(char* param), const char* param);

// Gives up the processor: event WF_SLICE only when the time slice is used,
// WF_YIELD always, WF_KEY until a console key is in the ring.
// Returns 0 after a switch, 1 when it returned without switching.
int waitfor(int event);
// Sleeps milliseconds / 55 + 1 ticks. Returns as waitfor().
int wdelay(unsigned milliseconds);
// Next console key (scan code high byte, character low byte); waits for it.
uint16_t getkey();
// The waiting key's character, or scan code when the character is 0; 0 = none.
int keywaiting();
// Puts a console key into a task's ring; false when the ring is full.
bool putkey(int id, uint16_t key);
// Ends the current task; inside a task it returns only while the task is
// already being torn down (then there is nothing left to end).
void t_exit();
// Ends a waiting task. 1 when it was queued and has been ended, else 0.
int killtask(int id, int reason);
// killtask(reason 1) of the task bound to a channel.
int killport(int channel);
// Unbinds a channel from its task (the task lost its link).
int taskport0(int channel);
void t_unlock(int all);
int t_id();
const char* t_name(int id);
// Renames the current task (cut to the 15 characters of task_t::name); the
// name the process list shows. Nothing outside a task.
void t_setname(const char* name);
void lastfunc(const char* name);
void setactivity(const char* text);
// Idle deadlines: killtime = now + minutes*60, warntime = now + minutes*50; 0 clears.
void settimeout(unsigned minutes);
// Makes a sleeping task runnable now (an event arrived for it).
void t_wake(int id);
// wdelay for a task that polls its input: input arriving for it (a key, a
// link character) ends the sleep early through t_wake_input.
int wdelay_input(unsigned milliseconds);
// Wakes the task if it sleeps in wdelay_input.
void t_wake_input(int id);
// Names the task that is woken from wdelay_input whenever a watched
// descriptor (socket, terminal, serial port, signal) becomes ready, so that
// it can sleep until something happens instead of polling; -1 = none.
void t_wake_on_io(int id);
// Wakes that task: a driver without a descriptor has news for it.
void t_wake_io();
// Wakes every task sleeping in wdelay_input (a shutdown was requested).
void t_wake_all_input();
// The scheduler; returns when the stop flag is set or the emergency key was pressed.
void maintask(void (*desktop)(char* param));
// True when the current task block has a running coroutine under it.
bool in_task();

// Untouched stack bytes of a task (still holding the fill pattern from the bottom).
int stack_untouched(const task_t* task);
// Size of every task stack in bytes (shown by PS).
int stack_size();
// Ids of the run queue from front to back.
int runqueue(int* ids, int max);

// Resets every scheduler table; used by tests between runs.
void tasks_reset();

}  // namespace tarn
