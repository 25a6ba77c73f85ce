// The global parameter record of the mailbox.
//
// One plain record, filled with defaults and read from "init.trn" by the
// parameter loader (connection/params), read by every subsystem by name.
// It sits at the bottom layer because the kernel itself reads some of it
// (trace level, time zone rules, timeouts); the file handling lives above.
#pragma once

#include <cstdint>

namespace tarn {

struct boxparams_t {
    // Derived fields (not keys of their own).
    char boxcall[7];            // own call: BOXADDRESS up to "." and "-", at most 6 characters
    char mycall[4][10];         // listen calls of the link listener
    int16_t mycalls;            // number of listen calls in use, 0..4
    int32_t loadtime;           // UTC time of the last load

    // One field per key of init.trn, in key-table order.
    char boxadress[40];         // BOXADDRESS, hierarchical address of the mailbox
    char boxheader[45];
    char sysopcall[7];
    uint16_t sysopbell;
    uint16_t infolife;
    uint16_t userlife;
    uint16_t oldestfwd;
    uint16_t oldestbeacon;
    uint16_t tracelevel;
    uint16_t fwdtrace;
    char userpath[29];
    char infopath[29];
    uint16_t fwdssid;
    int16_t userquota;
    int16_t usvsense;
    int16_t watchdog;
    int16_t maxlogins;
    int16_t disable;
    char defprompt[21];
    uint16_t defhelp;
    uint16_t deflines;
    uint16_t deflf;
    uint16_t defswaplf;
    char defcmd[21];
    uint32_t defidir;
    uint32_t defudir;
    uint32_t defilist;
    uint32_t defulist;
    int16_t mailbeacon;
    uint32_t defiread;
    uint32_t defuread;
    uint32_t defcheck;
    uint32_t defps;
    int16_t readlock;
    int16_t scrolldelay;
    int16_t timeslot;
    int16_t dosinput;
    int16_t userpw;
    uint16_t remerase;
    uint16_t eraselog;
    int16_t createboard;
    uint32_t maxbids;
    uint16_t fwdtimeout;
    uint16_t usrtimeout;
    uint16_t nopurge;
    int16_t savebroken;
    uint16_t bidoffset;
    int16_t callformat;
    int16_t paclen;
    int16_t minpaclen;
    int16_t maxpaclen;
    int16_t altboardinfo;
    int16_t timeoutwarning;
    int16_t nounknownroute;
    int16_t asklogin;
    int16_t smoothheader;
    int16_t sfonly;
    char m_filter[51];
    uint16_t oldumail;
    uint16_t ltquery;
    uint16_t defstatus;
    uint16_t tellmode;
    uint16_t holdtime;
    int16_t defrea;
    uint16_t defhold;
    int16_t summertime;
    uint16_t crtsave;
    int16_t pcisutc;
    int16_t stimeoffset;
    uint16_t deffbbcheckmode;
    int16_t defhttpsurface;     // always 1: the key is accepted and ignored, the save writes it
    int16_t syncmail;           // 1: saved mail is on disk before it is reported saved
    uint32_t maxmsgsize;        // largest message text accepted, in bytes
    int16_t nopopsmtp;          // 1: the SMTP and POP3 doors refuse every client
    // Limits of the logins over TCP (link/loginlimit.h); 0 = no limit.
    uint16_t logintimeout;      // seconds for each answer at the login and password prompts
    uint16_t loginperaddr;      // connections of one remote address logging in at once
    uint16_t loginpending;      // connections logging in at once; a new one closes the oldest
    uint16_t loginfails;        // failed logins of one address before it is locked out
    uint16_t loginlock;         // minutes of that lock; failures are forgotten after as long
    int16_t httprobots;         // 1: robots.txt of the web front end lets search engines in
};

// The one instance. The kernel's start-up clears it; the parameter loader fills it.
extern boxparams_t boxparams;

// Sets the fields the kernel depends on to their defaults (used before init.trn
// is read and by tests that need a sane record without loading a file).
void boxparams_kernel_defaults();

}  // namespace tarn
