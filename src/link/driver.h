// The link driver interface: what the link channels need of an AX.25 (or
// TCP) link layer, and the records it speaks in.
//
// A driver keeps its own connections and names each by a handle (1..4095,
// unique within the driver while the connection is known). It never waits:
// every operation returns at once, and progress (a connect being made, data
// arriving, a link going down) shows in the next call. Its sockets run in
// the platform poller; service() is called about fifteen times a second by
// the link listener for timers and retries.
//
// Four backends implement it: the KISS driver (kisslink.h) with our own
// AX.25 towards KISS TNCs, the AGWPE client (agwpe.h) towards a
// soundmodem, the telnet and outgoing TCP link (tcplink.h), and the
// in-process loopback (loopback.h) for tests. The driver set (drivers.h)
// puts them behind one handle space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

constexpr int L2_MAXDIGI = 8;
constexpr int L2_PORTTEXT = 10;     // port name of a connection, with its zero
constexpr int L2_NETADDR = 48;      // remote network address, with its zero
// The pace of service() for a driver with work it cannot give a time for
// (connections being drained, a name being resolved).
constexpr int L2_SERVICE_PACE_MS = 1000;

// A link address: six characters of the call in plain ASCII, left-aligned
// and padded with blanks, then a byte whose low four bits are the SSID.
struct l2addr_t {
    char call[6];
    uint8_t ssid;
};
static_assert(sizeof(l2addr_t) == 7, "link address layout");

// Frame types of a frame record.
enum : uint8_t {
    FT_NONE = 0, FT_I = 1, FT_RR = 2, FT_RNR = 3, FT_REJ = 4, FT_SABM = 5, FT_DISC = 6,
    FT_DM = 7, FT_UA = 8, FT_FRMR = 9, FT_UI = 10,
};

// The description of one frame or one connection, in the fields of the
// frame record. For a connection dest is the remote station and source the
// own call; digipeaters are in path order from the calling station.
struct l2frame_t {
    l2addr_t dest;
    l2addr_t source;
    uint8_t ndigi;             // digipeaters, at most L2_MAXDIGI
    uint8_t passed;            // digipeaters the frame has already passed
    uint8_t port;              // radio port
    uint8_t built;             // 1 in every record the mailbox builds
    uint8_t pid;               // protocol identifier
    uint8_t type;              // FT_*
    uint8_t command;           // non-zero: command, 0: response
    uint8_t poll;              // poll/final bit
    uint8_t nr, ns;            // sequence numbers
    uint8_t dama;              // DAMA flag
    uint8_t sent;              // non-zero: sent by this station
    uint16_t length;           // length of the information field
    const uint8_t* info;       // the information field (valid as the call that gave it says)
    l2addr_t digi[L2_MAXDIGI];
};

// What a driver knows of a connection beyond its addresses.
struct l2peer_t {
    char port[L2_PORTTEXT];       // port name for the login ("TCP/IP"); empty for radio
    char netaddr[L2_NETADDR];     // remote network address; empty for radio
};

// Connection states, as the low three bits of the driver's state byte.
enum : int {
    LS_NONE = 0,       // never made
    LS_GONE = 1,       // refused or gone
    LS_SETUP = 2,      // 2..4: being set up
    LS_UP = 5,         // 5..7: connected
};
// The nearer of two service_due_ms values (-1 = none).
inline int earlier_due(int a, int b) { return a < 0 ? b : b < 0 || a < b ? a : b; }

inline bool ls_down(int state) { return (state & 7) < LS_SETUP; }
inline bool ls_up(int state) { return (state & 7) >= LS_UP; }

// A receive buffer lent by a driver: valid until it is released.
struct l2rxbuf_t {
    const uint8_t* data = nullptr;
    uint16_t count = 0;
};

// Drivers call this when data or a state change arrived for some
// connection: the tasks waiting for a character of their channel are woken
// at once instead of at the end of their poll interval.
void link_activity();

class LinkDriver {
public:
    virtual ~LinkDriver() = default;

    // Short name for the version line and the logs ("AGWPE", "TCP").
    virtual const char* name() const = 0;
    // Timers and retries; called regularly by the link listener.
    virtual void service() {}
    // Milliseconds until service() has timed work (a retry, a connection's
    // timer); -1 when it has none until a descriptor event or a call brings
    // news. While no channel is in use the listener sleeps until the
    // nearest of these.
    virtual int service_due_ms() const { return L2_SERVICE_PACE_MS; }
    // The calls incoming connections may be addressed to (the listen calls).
    virtual void listen(const l2addr_t* calls, int count) { (void)calls; (void)count; }

    // The handle of a waiting incoming connection addressed to call, or 0.
    // A null call asks for connections addressed to no call (telnet).
    virtual int accept(const l2addr_t* call) = 0;
    // Takes over an accepted connection (after accept).
    virtual void take(int handle) = 0;
    // Refuses an accepted connection; the handle is forgotten.
    virtual void refuse(int handle) = 0;
    // The connection's state byte (LS_*); LS_NONE for an unknown handle.
    virtual int state(int handle) = 0;
    // The connection's addresses; false for an unknown handle.
    virtual bool info(int handle, l2frame_t& frame, l2peer_t& peer) = 0;
    // The handle of a connection between the two addresses of frame (dest =
    // remote, source = own), or 0.
    virtual int find(const l2frame_t& frame) = 0;

    // True when this driver makes connections to the destination text
    // (first word: a call for radio drivers, HOST:PORT for TCP).
    virtual bool reaches(const char* destination) const = 0;
    // Starts a connection from frame.source to frame.dest over frame's
    // digipeaters (destination is the text they came from). The new handle,
    // or 0 when it cannot even be started.
    virtual int connect(const l2frame_t& frame, const char* destination) = 0;

    // The next receive buffer of the connection, count 0 when nothing waits.
    // The same buffer is returned until rxrelease().
    virtual l2rxbuf_t rxbuf(int handle) = 0;
    virtual void rxrelease(int handle) = 0;
    // True when the peer has ended its sending side (a half-closed TCP
    // connection) and everything it sent has been read.
    virtual bool ended(int handle) { (void)handle; return false; }
    // True when n more characters may be queued now.
    virtual bool cansend(int handle, int n) = 0;
    // Queues one character.
    virtual void putc(int handle, uint8_t c) = 0;
    // Queues n characters, as putc does each of them.
    virtual void write(int handle, const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; i++) putc(handle, data[i]);
    }
    // Sends what is queued.
    virtual void flush(int handle) = 0;
    // Starts the disconnect; the state goes down when it is done.
    virtual void disconnect(int handle) = 0;
    // Forgets a connection; one that is still up is disconnected first.
    virtual void release(int handle) = 0;
    // Carriage returns go out as CR LF (on) or unchanged (off); only telnet
    // connections have line ends of their own.
    virtual void textmode(int handle, bool on) { (void)handle; (void)on; }
    // The station is about to type a secret (on) or is done (off): a
    // terminal link asks its client not to show what is typed.
    virtual void hide_input(int handle, bool on) { (void)handle; (void)on; }

    // Sends one UI frame (addresses, PID and information field of frame).
    virtual void sendui(const l2frame_t& frame) { (void)frame; }
    // Frame monitor: starts or stops handing the frames the driver sees to
    // the monitor (link/monitor.h monitor_frame, which filters the ports).
    // False when the driver has no monitor.
    virtual bool monitor(bool on) { (void)on; return false; }
    // True while the driver hands frames on (false when it lost its source).
    virtual bool monitoring() const { return false; }
    // Channel parameters of a radio port of this driver (the sysop's TNC
    // and CFGFLEX commands), by the names link.trn gives them ("txdelay",
    // "window", ...). False when the driver has no such port or parameter,
    // or the value is out of range. New connections use the new value; a
    // TNC is given its own parameters at once.
    virtual bool set_param(int port, const char* name, int value) { (void)port; (void)name; (void)value; return false; }
    // The current value; false as above.
    virtual bool get_param(int port, const char* name, int& value) { (void)port; (void)name; (void)value; return false; }
    // What the driver can tell of itself (its ports, their settings, its
    // peer): lines ending in a line feed, for the sysop (TNC MODE).
    virtual std::string report() const { return std::string(name()) + "\n"; }
    // Program exit: connections and sockets are closed.
    virtual void shutdown() {}
};

}  // namespace tarn
