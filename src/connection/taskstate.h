// The mailbox state of a mailbox task: the login it serves, its counters,
// the option letters of the current command, the current board and message,
// and the paging and interrupt state of its output.
//
// It lives behind the task control block in the same task-memory block and
// is plain data: a task started with TF_COPY gets a byte copy of its
// creator's state (the pointers that must not be shared are cleared).
#pragma once

#include <cstdint>
#include <cstdio>

#include "kernel/task.h"
#include "connection/user.h"

namespace tarn {

// Job codes (field job).
enum : int16_t {
    J_IDLE = 0, J_FWDLINK = 1, J_FWDSEND = 2, J_FWDRECV = 4, J_FBBFWD = 6,
    J_SEND = 13, J_READ = 14, J_CMD = 15, J_SEARCH = 16, J_PURGE = 17,
    J_REORG = 18, J_TELL = 19, J_CONVERS = 23,
};

struct taskstate_t {
    char logincall[7];        // empty = not logged in
    char uplink[10];          // port name of the login ("Console", "Import", ...)
    uint8_t countlogin;       // counts toward MAXLOGINS
    char remoteaddr[18];
    char tocall[10];          // call the caller connected to
    int16_t semarefused;      // last shared open refused by a semaphore
    uint32_t optplus;
    uint32_t optminus;
    int16_t optset;
    uint32_t opts;
    uint32_t txbytes;
    uint32_t rxbytes;
    uint16_t rxmails;
    uint16_t txmails;
    uint16_t linecount;
    uint16_t stopcount;
    int16_t quit;             // 0 running, 1 log out, 2 log out after QUIT
    uint8_t errors;
    char mailflags[16];
    convmsg_t* convqueue;     // first waiting conversation message
    uint8_t sysop;
    uint8_t priv;
    FILE* infile;
    FILE* outfile;
    uint8_t saveinkind, saveoutkind;
    uint8_t verbatim;         // file input is a message text: empty lines are kept
    uint8_t continuous;
    int32_t logintime;
    int16_t job;
    char curboard[30];
    char readboard[30];
    uint32_t readnum;
    char incomingbid[5][13];
    int32_t lastcheck;
    int16_t fwdmode;          // 0 user, 1 forward partner, 2 user store-and-forward
    int16_t htmlmode;
    user_t user;
    int16_t langindex, langgen;
    uint8_t framecount;

    // The current message (fields of the mail index layer, store/mailheader.h
    // and store/maildir.h). The flag characters are `mailflags` above. Path
    // fields are wider than the 50 characters of the old layout so that the
    // longest infopath and board path still fit with the file name.
    char dest[9];             // destination: board name or user call
    char storedest[9];        // destination after name conversion / temporary board
    char sender[7];
    char rxfrom[7];           // neighbour mailbox it came from; empty = entered here
    char atbbs[40];           // @ address
    char bid[13];             // bulletin or message ID
    int16_t lifetime;         // requested lifetime in days, 0 = none; remaining days after parse_indexline
    int16_t lifetime_eff;     // lifetime the message is stored with, 999 = unlimited
    int16_t minlife;          // minimum lifetime of the destination board (0 for users)
    uint32_t lines;           // text lines (the files keep at most 16383: saturated)
    uint32_t bytes;           // size in bytes
    uint32_t binstart;        // offset of the binary part, 0 = none
    char subject[81];
    char fwdlist[169];        // forward line (line 2 of the message file)
    uint8_t usermail;         // the current directory is a user's
    uint8_t isread;           // the addressee has read the message
    char erasemark;           // erase letter, 0 = not erased
    char fname[9];            // file name of the current message
    char mailpath[80];        // path of the current message file
    char listpath[80];        // path of the current directory's list.trn
    char dirmask[80];         // directory path followed by "/*.*"
    char dirpath[80];         // directory of the destination
    char dirname[10];         // board name or user call of the directory
    char boardpath[51];       // full board path, or the user call
    int16_t boardnum;         // selectdir result of the last preparedir
    char linebuf[300];        // line buffer; also the index record being worked on

    // Message range of the current command (1 .. 2^32-1 when none is given).
    uint32_t rangefirst;
    uint32_t rangelast;
    uint8_t rangeflag;        // 1 when the command line gave a range
};

// The state of the current task, or null (scheduler, system tasks).
inline taskstate_t* curstate() { return current_task ? current_task->taskstate : nullptr; }
// The user record of the current task, or null.
inline user_t* curuser() { taskstate_t* s = curstate(); return s ? &s->user : nullptr; }

// The sysop mark of a state for one scope, so that every board can be
// selected; the old mark comes back at its end.
class SysopMark {
public:
    explicit SysopMark(taskstate_t* ts) : ts_(ts), saved_(ts->sysop) { ts->sysop = 1; }
    ~SysopMark() { ts_->sysop = saved_; }
    SysopMark(const SysopMark&) = delete;
    SysopMark& operator=(const SysopMark&) = delete;

private:
    taskstate_t* ts_;
    uint8_t saved_;
};

// Installs the hooks through which the kernel reaches the state record.
void taskstate_install();

}  // namespace tarn
