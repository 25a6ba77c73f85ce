// link.trn: the link drivers of the mailbox, in the home directory.
//
// One "key value" per line; ";" starts a comment that runs to the line's
// end; keys are case-blind; unknown keys and bad values are reported (level
// 2) and the default stays. A missing file is written with every key, its
// default and a comment that explains it (the text below, LINKCONF_DEFAULT).
//
//   telnet    ADDRESS:PORT | off    telnet listener (logins over TCP)      127.0.0.1:6300
//   agw       ADDRESS:PORT | off    AGWPE server (soundmodem, TNC)         127.0.0.1:8000
//   agwport   0..255                radio port for connects and beacons    0
//   agwwindow 1..32                 unacknowledged frames per connection   4
//   http smtp pop3 nntp ADDRESS:PORT | off  the front-end listeners   off (see below)
//   kiss      HOST:PORT [TNCPORT] [NAME]         a KISS TNC over TCP       (none)
//             /dev/DEVICE BAUD [TNCPORT] [NAME]  a KISS TNC on a serial line
//   txdelay persist slottime txtail fullduplex bitrate window paclen t1 t2
//   t3 n2 extended: channel parameters of the kiss line above them, or,
//   before the first kiss line, the defaults of every kiss port (see
//   LINKCONF_DEFAULT for their meaning, units and defaults).
#pragma once

#include <vector>

#include "link/kissport.h"

namespace tarn {

constexpr const char* LINKCONF_FILE = "link.trn";
constexpr int LINKCONF_ADDR = 64;
constexpr int LINKCONF_MAXKISS = 8;      // kiss lines taken; more are reported

// The front-end listeners (the doors): a mail or web protocol on a TCP
// port of its own. Each connection carries the door's port name and, like
// a telnet caller, logs in with call sign and TTY password.
struct linkdoor_t {
    const char* key;        // key of link.trn
    const char* port;       // port name of its connections
    const char* address;    // listener address of the written default file (a missing key: off)
};
constexpr int LINKCONF_DOORS = 4;
extern const linkdoor_t LINKCONF_DOORLIST[LINKCONF_DOORS];

struct linkconf_t {
    char telnet[LINKCONF_ADDR];   // listener address, "" = off
    char agw[LINKCONF_ADDR];      // AGWPE server, "" = off
    char console[LINKCONF_ADDR];  // console socket below home, "" = off
    char doors[LINKCONF_DOORS][LINKCONF_ADDR];   // by LINKCONF_DOORLIST, "" = off
    int agwport;
    int agwwindow;
    ax25::Params kissdefaults;           // channel parameters before the first kiss line
    std::vector<kissport_conf_t> kiss;   // the KISS ports, in file order
};

// The default content of link.trn.
extern const char* const LINKCONF_DEFAULT;

// Sets the defaults.
void linkconf_defaults(linkconf_t& conf);
// Reads link.trn (writing the default file when it is missing) into conf,
// which starts from the defaults. False when the file could neither be read
// nor written (conf then holds the defaults).
bool linkconf_load(linkconf_t& conf);
// Applies the lines of a link.trn text to conf (for the loader and tests).
void linkconf_parse(linkconf_t& conf, const char* text);

}  // namespace tarn
