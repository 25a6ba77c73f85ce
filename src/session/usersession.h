// The whole life of a login, and the login task of a link connection.
//
// usersession is what every task that serves a user runs: the access check
// of a closed mailbox, the login (mblogin), the command loop or the forward
// machine, and the logout. The console's Sysop task, the link login task
// boxusertask and the import task call it.
#pragma once

#include <cstddef>

namespace tarn {

constexpr unsigned SYSOPLINE_MAX = 80;   // the line a caller may type at a closed mailbox

// The link operations boxusertask needs of the task's channel; the link
// layer fills them in. Null entries do nothing (no call connected to).
struct boxuser_link_t {
    void (*flushin)() = nullptr;                        // drop the received characters
    void (*tocall)(char* buffer, size_t size) = nullptr; // the call the caller connected to
    void (*disconnect)(int wait) = nullptr;             // disconnect, with wait until it is down
};
extern boxuser_link_t boxuser_link;

// One login of call on port (any case), reached through the listen call
// tocall ("" for the console and imports): the access check, mblogin, the
// command loop (or the forward machine of a partner), mblogout. Returns when
// the session is over; a refused call returns at once.
void usersession(const char* call, const char* port, const char* tocall);

// The login task of an incoming link connection. Its parameter is the
// connect text: the caller's call, the port name, the downlink text.
void boxusertask(char* connecttext);

}  // namespace tarn
