// The door session of one connection (see door.h).
#include "door/door.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "session/login.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "link/l2link.h"
#include "link/logind.h"
#include "link/loginlimit.h"
#include "util/callsign.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int DOORS_MAX = 8;

struct door_t {
    char port[L2_PORTTEXT];
    door_handler handler;
    unsigned idle_s;
};
door_t doors[DOORS_MAX];

door_t* find_door(const char* port) {
    for (door_t& d : doors)
        if (d.handler && strcasecmp(d.port, port) == 0) return &d;
    return nullptr;
}

// The mailbox is closed to users (DISABLE, or SFONLY for anyone but a
// forward partner); its sysop still comes in.
bool closed_to(const char* call) {
    if (strcasecmp(call, boxparams.sysopcall) == 0) return false;
    if (boxparams.disable) return true;
    return boxparams.sfonly && !login_partner(call);
}

}  // namespace

DoorConn::DoorConn(const char* port, const char* remoteaddr, unsigned idle_s)
    : port_(port ? port : ""), addr_(remoteaddr ? remoteaddr : ""), idle_s_(idle_s),
      channel_(current_task ? current_task->channel : 0) {}

DoorConn::~DoorConn() { flush(); }

int DoorConn::next() {
    l2flush_ch(channel_);
    const int c = l2getchar_wait(channel_, idle_s_ * 1000);
    if (c == -2) return DOOR_TIMEOUT;
    if (c < 0) return DOOR_END;
    if (taskstate_t* ts = curstate()) ts->rxbytes++;
    return c;
}

LineStatus DoorConn::readline(std::string& line, size_t max) {
    if (current_task) current_task->lastinput = utcnow();
    return read_line(*this, line, max);
}

void DoorConn::write(const char* data, size_t n) {
    // One block to the link; it stops by itself when the connection goes away.
    if (connected()) l2write_ch(channel_, reinterpret_cast<const uint8_t*>(data), n);
    if (taskstate_t* ts = curstate()) ts->txbytes += uint32_t(n);
}

void DoorConn::reply(const std::string& line) {
    write(line);
    write("\r\n", 2);
}

void DoorConn::flush() {
    if (connected()) l2flush_ch(channel_);
}

bool DoorConn::connected() const {
    return channel_ > 0 && channel_ < L2_ENTRIES && l2chan[channel_].handle != 0;
}

DoorLogin DoorConn::login(const char* call, const char* password) {
    lastfunc("door_login");
    if (loginlimit_locked(addr_.c_str())) return DoorLogin::locked;
    char c[LOGIN_CALLBUF];
    std::snprintf(c, sizeof c, "%s", call ? call : "");
    ascii_upcase(c);
    const int checked = ttypw_check(c, password, port_.c_str());
    if (checked != TTYPW_OK) {
        ttypw_failed(c, addr_.c_str());
        if (checked == TTYPW_NOUSERFILE) return DoorLogin::refused;
        return loginlimit_locked(addr_.c_str()) ? DoorLogin::locked : DoorLogin::wrong;
    }
    loginlimit_succeeded(addr_.c_str());
    return enter(c);
}

DoorLogin DoorConn::enter(const char* call) {
    lastfunc("door_enter");
    taskstate_t* ts = curstate();
    if (!ts) return DoorLogin::refused;
    if (logged_in()) logout();
    char c[LOGIN_CALLBUF];
    std::snprintf(c, sizeof c, "%s", call ? call : "");
    ascii_upcase(c);
    if (!callok(c)) return DoorLogin::wrong;
    if (closed_to(c)) {
        trace(T_REPORT, "door", "%s %s refused: mailbox closed", c, port_.c_str());
        return DoorLogin::closed;
    }
    std::snprintf(ts->remoteaddr, sizeof ts->remoteaddr, "%s", addr_.c_str());
    mblogin(c, LT_USER, port_.c_str());
    if (!logged_in()) return DoorLogin::refused;
    logind_settled();
    t_setname(c);
    return DoorLogin::ok;
}

bool DoorConn::logged_in() const {
    const taskstate_t* ts = curstate();
    return ts && ts->logincall[0];
}

const char* DoorConn::call() const {
    const taskstate_t* ts = curstate();
    return ts ? ts->logincall : "";
}

void DoorConn::logout() {
    flush();
    if (logged_in()) mblogout(LOGOUT_NORMAL);
}

void door_register(const char* port, door_handler handler, unsigned idle_s) {
    door_t* d = find_door(port);
    for (int i = 0; !d && i < DOORS_MAX; i++)
        if (!doors[i].handler) d = &doors[i];
    if (!d) {
        trace(T_SERIOUS, "door_register", "no room for %s", port);
        return;
    }
    std::snprintf(d->port, sizeof d->port, "%s", port);
    d->handler = handler;
    d->idle_s = idle_s;
}

void door_install() { link_hooks.door = &door_run; }

void door_run(const char* port, const char* remoteaddr) {
    lastfunc("door_run");
    const door_t* d = find_door(port);
    if (!d || !current_task) {
        trace(T_SERIOUS, "door_run", "no door for %s %s", port, remoteaddr);
        return;
    }
    // The protocol has the connection to itself: the task's user output
    // goes nowhere, and its line ends are the protocol's own.
    current_task->inkind = current_task->outkind = IO_NONE;
    l2textmode(current_task->channel, false);
    setactivity(port);
    DoorConn conn(port, remoteaddr, d->idle_s);
    d->handler(conn);
    conn.logout();
}

}  // namespace tarn
