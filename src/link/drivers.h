// The driver set: every link driver of the mailbox behind one handle space,
// with the operations the channels use, named after what they do.
//
// A handle of the set carries the driver's slot in its top four bits and
// the driver's own handle (1..4095) in the rest, so it fits the 16-bit
// handle of a channel entry and 0 still means none.
#pragma once

#include <cstdint>
#include <string>

#include "link/driver.h"

namespace tarn {

constexpr int L2_MAXDRIVERS = 4;

// Channel commands (the codes the channels give a connection).
enum : int {
    CC_START = 1,      // start the connect just created (drivers start it in connect())
    CC_TAKE = 2,       // take over the incoming connection just accepted
    CC_REFUSE = 3,     // refuse an incoming connection
    CC_DISC = 4,       // disconnect
    CC_RELEASE = 6,    // forget a connection that has gone
    CC_SEND = 7,       // send what is queued now
    CC_RXDONE = 15,    // release the current receive buffer
    CC_NOTIFY = 18,    // an external program takes over (nothing to do on Linux)
};

// Adds a driver (not owned). False when the set is full or it is already in.
bool l2drivers_add(LinkDriver* driver);
// Removes a driver; its handles become unknown.
void l2drivers_remove(LinkDriver* driver);
// Empties the set (the drivers are not deleted).
void l2drivers_clear();
int l2drivers_count();
// The registered driver of that name, or null.
LinkDriver* l2drivers_find(const char* name);
// The registered drivers' names joined by "+" ("AGWPE+TCP"), "" when none.
std::string l2drivers_names();

int l2d_accept(const l2addr_t* call);
int l2d_state(int handle);
bool l2d_info(int handle, l2frame_t& frame, l2peer_t& peer);
int l2d_find(const l2frame_t& frame);
// Connects through the first driver that reaches the destination; 0 when none does.
int l2d_connect(const l2frame_t& frame, const char* destination);
// True when some driver reaches the destination.
bool l2d_reaches(const char* destination);
l2rxbuf_t l2d_rxbuf(int handle);
bool l2d_ended(int handle);
bool l2d_cansend(int handle, int n);
void l2d_putc(int handle, uint8_t c);
void l2d_write(int handle, const uint8_t* data, size_t n);
void l2d_command(int code, int handle);
void l2d_textmode(int handle, bool on);
void l2d_hide_input(int handle, bool on);
// Sends a UI frame through every driver.
void l2d_sendui(const l2frame_t& frame);
void l2d_listen(const l2addr_t* calls, int count);
void l2d_service();
// The nearest service_due_ms of the drivers; -1 when none has timed work.
int l2d_service_due_ms();
// Starts or stops the monitor delivery of every driver; true when one has a monitor.
bool l2d_monitor(bool on);
// True while some driver hands monitored frames on.
bool l2d_monitoring();
void l2d_shutdown();
// Channel parameters of radio port `port` of the first driver that has it
// (see LinkDriver::set_param); false when none has.
bool l2d_set_param(int port, const char* name, int value);
bool l2d_get_param(int port, const char* name, int& value);
// The reports of every driver, one after the other ("" when none).
std::string l2d_report();

}  // namespace tarn
