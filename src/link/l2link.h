// The link channels: the mailbox's table of link connections and the
// operations that every task uses on its channel.
//
// A channel entry binds one connection of the driver set (drivers.h) to a
// task (task_t::channel). Channels 1 to 70 are used; outgoing connections
// take 2 to 70, so channel 1 only ever carries an incoming one; entry 0 is
// scratch while a caller is refused. Received characters are read straight
// out of the driver's buffer, one buffer at a time; sending asks the driver
// for room once per 256 characters.
//
// Unless a channel is named, an operation acts on the channel of the
// current task. Without a driver (l2present false) every operation is
// inert: reading waits 341 ms and gives a carriage return, output is
// dropped, connects fail.
//
// A channel's connection can end at any wait: a task that waits for input,
// credit or a connect on a channel whose connection has been replaced or
// freed meanwhile stops waiting (input gives -1, output is dropped), so it
// never reads or writes a connection that is not its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/driver.h"
#include "link/l2addr.h"

namespace tarn {

constexpr int L2_ENTRIES = 73;       // channel table entries 0..72
constexpr int L2_FIRST = 1;          // first channel in use
constexpr int L2_LAST = 70;          // last channel in use
constexpr int L2_CHANNELS = 71;      // what init_tnc reports: the first number not used
constexpr int L2_CREDIT = 256;       // characters per credit check
constexpr int L2_CONNECTTEXT = 64;   // connect text buffer of l2accept

// Link states of a channel entry.
enum : uint8_t {
    CH_FREE = 0,
    CH_CONNECTING = 2,     // outgoing, not yet up
    CH_CONNECTED = 3,      // the task survives the loss of the link
    CH_BOUND = 4,          // the task lives for this link
    CH_DISCONNECTING = 5,
};

struct l2channel_t {
    uint16_t credit;       // characters that may still be queued before asking again
    uint16_t handle;       // connection handle of the driver set, 0 = none
    uint8_t linkstate;     // CH_*
    uint8_t unsent;        // 1 when characters were queued since the last flush
    uint16_t rxindex;      // read position in rxbuf
    l2rxbuf_t rxbuf;       // the receive buffer lent by the driver (count 0: none)
};

extern bool l2present;                   // a driver is there (decided by init_tnc)
extern int l2kind;                       // 1 shows as "mini", anything else as "digi"
extern l2channel_t l2chan[L2_ENTRIES];
extern uint8_t peekchar[L2_ENTRIES];
extern bool peekvalid[L2_ENTRIES];

// Sets up the link: reads link.trn (writing it when missing), starts the
// configured drivers beside any registered before, clears the table, fills
// the character operations of the user input and output and the frame
// monitor's driver operations. 71 when a driver is present, else 0.
int init_tnc();
// Program exit: stops the monitor delivery and closes the drivers
// (registered with atexit by init_tnc; safe to call more than once).
void l2exit();
// Forgets everything: table, drivers started by init_tnc (closed), the
// driver set, hooks installed by init_tnc. For tests and a restart.
void l2reset();

// Receiving (current task's channel).
// The next received character (0..255), or -1 when none is waiting.
int l2rxchar();
// 0 nothing waiting, 13 the next character ends a line (CR, or an LF not
// behind a CR), 1 another. The LF or NUL behind a CR that ended the last
// line read is dropped here (see lineend.h).
int l2inwaiting();
// The next character, waiting for it; -1 when the channel lost its connection.
int l2getchar();
// The link trace (TNC TRACE): bit 0 incoming connections, bit 1
// disconnects, bit 2 UI frames sent; each event a level-0 log line under
// "l2trace". 0 = off.
enum : uint16_t { L2T_ACCEPT = 0x01, L2T_DISC = 0x02, L2T_UI = 0x04 };
extern uint16_t l2trace;

// Drops every received character that waits (not the look-ahead).
void l2flushin();
// One line of at most |maximum| characters plus a zero (lineend_read):
// CR, CR LF, CR NUL and LF each end it (stored as LF when flag is 0), other
// NULs are dropped, with a negative maximum and a set flag ";" ends it too.
// Queued output is sent before the line reader waits.
void l2getline(char* buffer, int maximum, int flag);

// Sending (current task's channel).
int l2txcredit();
// Queues one character, waiting in steps of 167 ms for credit.
void l2putc(int c);
void l2flush();

// The same operations on a named channel (the user input and output's table).
int l2rxchar_ch(int channel);
int l2inwaiting_ch(int channel);
int l2getchar_ch(int channel);
// As l2getchar_ch, but waiting at most milliseconds: -2 when nothing came
// in that time (the front ends' idle limit).
int l2getchar_wait(int channel, unsigned milliseconds);
int l2txcredit_ch(int channel);
void l2putc_ch(int channel, int c);
// Queues n characters as l2putc_ch does each of them: credit is asked for
// once per L2_CREDIT characters, and the driver takes them in one piece.
void l2write_ch(int channel, const uint8_t* data, size_t n);
void l2flush_ch(int channel);
int l2unsent_ch(int channel);
// Sends a short text to a channel that its task is not writing to (the
// listener's refusals), LF as CR, without waiting: what finds no credit is
// dropped.
void l2tell(int channel, const char* text);
// The channel's line-end state (lineend.h), null for no channel.
bool* l2lineend_ch(int channel);

// Frees a channel entry (link state free, no handle); the driver forgets
// its connection, disconnecting it when it is still up.
void l2free(int channel);
// Disconnects the channel's connection without waiting; the entry stays
// until the listener sees the link down.
void l2disc(int channel);
// Disconnects the task's channel; with wait, until the link is down, and
// then frees the entry. The task's channel number is left to the caller.
void l2disconnect(int wait);
// The call the caller connected to (own call of the connection), "" without
// a channel; buffer holds L2_CALLTEXT bytes.
void l2tocall(char* buffer);
// Makes the link the task's input and output; a connected channel becomes bound.
void l2bind();
// Channel command 18 to every channel in use (before an external program).
void l2notify();
// Line ends on a telnet channel: on, a carriage return goes out as CR LF
// (the default of an incoming telnet login); off, characters go out
// unchanged (binary forward data). No effect on radio links.
void l2textmode(int channel, bool on);
// The station on channel is about to type a secret (on) or is done (off);
// a telnet client then does not show what is typed.
void l2hideinput(int channel, bool on);
// The port name and network address of a channel's connection (both empty
// for radio and for a free channel).
void l2peer(int channel, l2peer_t& peer);

// Takes a waiting incoming connection for the listen call (null: telnet
// connections, addressed to no call) into channel (0: refuse it). The entry
// then holds the handle, or 0; text gets the connect text ("CALL LAST
// FIRST" with the last and first digipeater), L2_CONNECTTEXT bytes.
// refuse, when given, is asked only once a connection waits: true refuses
// it as channel 0 would.
void l2accept(const char* listencall, int channel, char* text, bool (*refuse)() = nullptr);
// Connects from own call to the destination (destination call and
// digipeaters, or HOST:PORT for TCP), both upper-cased in place; own holds
// at least 16 bytes. 1 when connected (the task's channel is set), 0 not.
int makeconn(char* own, char* destination);

// Sends one UI frame: the address line's first word is the source call,
// the rest the destination and the digipeaters.
void l2sendui(const char* addressline, const char* text);
// The link line of VERSION: "FlexNet V%s %s\n", or "-\n" without a driver.
const char* l2status();
// The link capacity figure: 255.
int l2capacity();

// Hooks of the layers above; the defaults do without them.
struct link_hooks_t {
    // Entry of the login task of a radio connection (boxusertask); its
    // parameter is the connect text. Null: radio callers are disconnected.
    void (*usertask)(char* connecttext) = nullptr;
    // The console login prompt (getlogin) with the password flag: 0 after
    // the failed tries, else the call is in call (10 bytes).
    int (*getlogin)(char* call, int pwflag, const char* port) = nullptr;
    // The whole session of a login (usersession) with the port name and
    // remote network address it came from, which the login stores in the
    // task's state (uplink, remoteaddr).
    void (*usersession)(const char* call, const char* port, const char* tocall, const char* remoteaddr) = nullptr;
    // Talk to every logged-in user (mbtalk).
    int (*talk)(const char* sender, const char* receiver, const char* text) = nullptr;
    // Console sound (beep) of the given kind.
    int (*beep)(int kind) = nullptr;
    // Non-zero when the user asked to stop (checkbreak).
    int (*checkbreak)() = nullptr;
    // Free memory in bytes for the 50000-byte threshold; null: the system's available memory.
    long (*freemem)() = nullptr;
    // The session of a front-end connection (a TCP port name other than
    // "TCP/IP" and "Console", see tcplink.h): the door of that port speaks
    // its protocol in the caller's task. Null: such callers are disconnected.
    void (*door)(const char* port, const char* remoteaddr) = nullptr;
};
extern link_hooks_t link_hooks;

}  // namespace tarn
