// The operations of the task manager that read the mailbox state of the
// tasks: conversation queues and talk, the MONITOR of another task, the
// process list (PS), the who list, the login count and the idle-timeout
// sweep.
//
// A conversation message is a task-memory block ("conv") owned by the task
// that receives it, so it goes with that task. The queue is a chain from
// taskstate_t::convqueue; the command loop and the conversation mode print
// and empty it (convtake).
#pragma once

#include <cstdint>

#include "kernel/task.h"

namespace tarn {

struct taskstate_t;

constexpr int CONVTEXT = 100;    // text of a conversation message, with its zero
constexpr int CONVMAX = 19;      // a queue that holds this many takes no more

struct convmsg_t {
    convmsg_t* next;
    char text[CONVTEXT];
};

// Queues text for task tid (whose state is state). With header the text is
// "*sender*: text" (or "*sender*:\ntext" for 69 characters and more). The
// result is the message's position in the queue; 20 and more means the queue
// was full and the message was dropped; 0 when tid has no state.
int convin(int tid, taskstate_t* state, const char* sender, const char* text, int header);
// Takes the first waiting message of the current task into text (at least
// CONVTEXT bytes) and frees it. False when the queue is empty.
bool convtake(char* text);
// Sends text from sender to every other task logged in as receiver ("ALL":
// every logged-in task), in pieces of at most 80 characters, the first
// with the header. The result of the last convin, 0 when nobody got it.
int mbtalk(const char* sender, const char* receiver, const char* text);

// The one-byte sender of a mail notice.
constexpr char NOTICE_MARK = 0x01;
// Tells call, when logged in, that a personal mail has just arrived: text
// is "<sender> <number>", queued under NOTICE_MARK so that the printing of
// the queue knows it for a mail notice.
int mailnotice(const char* call, const char* text);
// Watches task tid until input waits for the caller or tid ends; options
// are the MONITOR letters (bit n = 'A' + n). 1 when it watched, 0 refused.
int monitor(int tid, uint32_t options);
// PS: the process list for the option letters (bit n = 'A' + n).
void listprocess(uint32_t options);
// The who list of kind 0 (count only), 1, 2 or a compact kind k > 2.
// Returns the number of mailbox tasks with a login.
int listusers(int kind);
// With count 0: 1 when another task is logged in as call (with job code job
// when job is non-zero). With count 1: how many such logins count toward
// MAXLOGINS. The caller's own task never counts.
int loggedin(const char* call, int job, int count);
// The idle-timeout sweep: warns and ends tasks whose deadlines have passed.
void test_killtime();

// The name the user database keeps for a call sign, or null when the call
// is no call sign or has no name. Set by the user database; null (the
// default) shows no names in PS.
extern const char* (*tasklist_username)(const char* call);

// Installs the task manager hooks of this file (monitors of ended tasks).
void tasklist_install();

}  // namespace tarn
