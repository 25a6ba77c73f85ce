// The frame monitor: the console window "Monitor" shows the AX.25 frames
// that the link backends see on the radio ports, one decoded line per frame
// followed by its text. TNC TRACE switches it on and chooses the ports.
//
// The backends hand every monitored frame to monitor_frame (or, for the
// AGWPE client, the data of a raw 'K' frame to monitor_kframe). While the
// monitor runs, frames of the ports in the mask wait in a bounded queue; the
// monitor task takes them one by one, decodes them (link/ax25decode) and
// writes their lines into its window. Without a link driver the task's only
// duty is the last step of the shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ax25decode.h"

namespace tarn {

// Monitor modes (monsettings_t::mode).
enum : uint8_t { MONMODE_OFF = 0, MONMODE_ON = 3 };

constexpr size_t MONQUEUE_MAX = 64;     // frames waiting for the window; more are dropped
constexpr size_t MONFRAME_MAX = 4096;   // longest frame taken
constexpr size_t MON_TEXTSTART = 40;    // info bytes looked at for binary, skipped for TCP/IP
constexpr int MON_BINLIMIT = 10;        // more non-text bytes among the first 40: binary

// Settings written by TNC TRACE and read by the monitor task between waits.
// Bit n of the port mask selects port n (ports 0..15).
struct monsettings_t {
    uint16_t portmask;
    uint8_t mode;        // MONMODE_*
};
extern monsettings_t monsettings;
// Sets the settings and wakes the monitor task, which takes them up at once.
void monitor_set(uint16_t portmask, uint8_t mode);

// What the link driver offers the monitor. The link layer fills it when it
// has decided about its driver (before the monitor's start delay is over);
// a null present (or present() false) means there is no driver.
struct mondriver_t {
    bool (*present)() = nullptr;
    // Starts the delivery of monitored frames; true when it runs. Null: the
    // driver delivers without being asked.
    bool (*start)() = nullptr;
    // False when the delivery has stopped on its own (a backend lost its
    // server); the monitor then starts it again. Null: always running.
    bool (*running)() = nullptr;
    // Stops the delivery. Null: nothing to stop.
    void (*stop)() = nullptr;
};
extern mondriver_t mondriver;

// A frame seen on port (0..15): the bytes from the destination address to
// the end of the information field, without FCS. sent: this station sent
// it. Queued only while the monitor runs and the port is in the mask;
// anything else, and anything longer than MONFRAME_MAX, is dropped.
void monitor_frame(int port, const uint8_t* frame, size_t len, bool sent);
// The data of an AGWPE 'K' frame of port: a KISS command byte (data frames
// only, low four bits 0) followed by the AX.25 frame. Received frames.
void monitor_kframe(int port, const uint8_t* data, size_t len);

// The monitor line of a decoded frame: "\n" T or R, port, the addresses and
// the frame type and flags, then its text (see monitor.cpp).
std::string monitor_line(const ax25frame_t& frame, int port, bool sent);

// TNC command of the sysop: "TRACE <port>", "TRACE -" (all ports) or
// "TRACE" with anything else (off). Prints the result.
void tnctrace(const char* argument);

// Body of the task "Monitor" (started by the desktop with a window).
void monitortask(char* param);

// Frames dropped because the queue was full, since the start.
uint32_t monitor_dropped();
// Clears settings, queue and state (tests).
void monitor_reset();

}  // namespace tarn
