// STATUS, PS, SEMAPHORES and MEM: the listings of the kernel's tables.
#include "app/cmd_status.h"

#include <string>

#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/queue.h"
#include "kernel/sharedfile.h"
#include "kernel/taskmem.h"
#include "kernel/watchdog.h"
#include "store/boards.h"
#include "util/textscan.h"

namespace tarn {

namespace {

const char status_syntax[] =
    "Syntax: STATUS FORWARD\n"
    "        STATUS CPU\n"
    "        STATUS LIMITS\n"
    "        STATUS MEMORY\n"
    "        STATUS OPENFILES\n"
    "        STATUS SEMAPHORES\n";

// The option letters of the plus-set as a text ("ST" for -s -t).
std::string plus_letters() {
    std::string letters;
    const taskstate_t* ts = curstate();
    for (int i = 0; ts && i < 26; i++)
        if (ts->optplus & (1u << i)) letters += char('A' + i);
    return letters;
}

void put_cpu() { putstr(cpu_status().c_str()); }
void put_memlist() { putstr(memlist(plus_letters().c_str()).c_str()); }
void put_openfiles() { putstr(listfiles().c_str()); }
void put_semaphores() { putstr(listsemas().c_str()); }
// The word after FORWARD names the partners to show.
const char* status_rest = "";
void put_fwdstat() { fwdstat(status_rest, user_output()); }

// The sub-commands by their first letter.
struct substatus_t {
    char letter;
    void (*show)();
};
const substatus_t substatus[] = {
    {'C', put_cpu},
    {'F', put_fwdstat},
    {'L', statuslimits},
    {'M', put_memlist},
    {'O', put_openfiles},
    {'S', put_semaphores},
};

}  // namespace

int cmd_status(cmdcall_t& call) {
    options(call.arg);
    const char* p = call.arg;
    while (*p == ' ') p++;
    char letter = ascii_toupper(*p);
    const char* rest = p;
    while (*rest && *rest != ' ') rest++;
    while (*rest == ' ') rest++;
    status_rest = rest;
    for (const substatus_t& s : substatus)
        if (letter && s.letter == letter) {
            s.show();
            return CMD_DONE;
        }
    putstr(status_syntax);
    return CMD_DONE;
}

int cmd_ps(cmdcall_t& call) {
    options(call.arg);
    listprocess(curstate()->opts);
    return CMD_DONE;
}

int cmd_semaphores(cmdcall_t&) {
    put_semaphores();
    return CMD_DONE;
}

int cmd_mem(cmdcall_t& call) {
    options(call.arg);
    put_memlist();
    return CMD_DONE;
}

}  // namespace tarn
