// STATUS, PS, SEMAPHORES and MEM: the listings of the kernel's tables.
#include "app/cmd_status.h"

#include <cstdio>
#include <string>

#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/queue.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/taskmem.h"
#include "kernel/watchdog.h"
#include "store/boards.h"
#include "util/fileutil.h"
#include "users/langtext.h"
#include "store/indexrec.h"
#include "store/convert.h"
#include "store/bid.h"
#include "post/hadrrec.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "connection/user.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr long BIDS_EXTRA = 10000;        // the BID database holds MAXBIDS and this many more
constexpr int LIMIT_USERDIRS = 2000;      // user directories

// Records of the address database; record 0 is the placeholder.
long hadr_records() {
    const long records = long(filesize(HADR_FILE) / HADR_RECSIZE);
    return records > 0 ? records - 1 : 0L;
}

// The STATUS LIMITS table: what each store and table holds against its limit.
std::string limits_text() {
    std::string out = "Item          Current      Limit\n";
    char line[96];
    auto row = [&](const char* item, unsigned long current, unsigned long limit) {
        std::snprintf(line, sizeof line, "%-11s %8lu %11lu\n", item, current, limit);
        out += line;
    };
    row("boardnames", unsigned(board_count()), BOARDS_MAX);
    row("convert", unsigned(cvt_count()), CVT_MAXRULES);
    row("fwdpartners", unsigned(fwdtab.partnercount), FWD_MAXPARTNERS);
    row("fwddest", unsigned(fwdtab.destcount), FWD_MAXDEST);
    row("fwddestlen", unsigned(fwdtab.destlen), FWD_DESTLISTSIZE);
    row("h-addrs", hadr_records(), HADR_MAXRECORDS);
    row("bids", bid_count(), boxparams.maxbids + BIDS_EXTRA);
    std::snprintf(line, sizeof line, "users       %8lu         -\n", (unsigned long)(filesize(USERS_FILE) / USER_RECSIZE));
    out += line;
    unsigned long infomails = (unsigned long)(filesize("check.trn") / IREC_LEN);
    row("infomails", infomails, infomails + diskfree(boxparams.infopath, 0) / 8);
    row("u-mailcalls", dir_entries(boxparams.userpath, false).size(), LIMIT_USERDIRS);
    row("languages", unsigned(msg_count(0)), unsigned(msg_count(1)));
    return out;
}

void statuslimits() {
    lastfunc("statuslimits");
    putstr(limits_text().c_str());
}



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
