// The doors: the front ends through which web browsers and mail clients
// reach the mailbox (HTTP, SMTP, POP3, NNTP).
//
// Each door is a TCP listener of link.trn (link/tcplink.h). The link
// listener gives every connection a channel and a mailbox task, as it does
// for a telnet caller, under the same limits on logins that have not
// finished (link/loginlimit.h); the task then runs the door's handler,
// registered here by port name. The handler speaks its protocol through a
// DoorConn: bounded lines and raw bytes in, text out, and the login with
// call sign and TTY password through the login code (app/login.h) with its
// failure counts, delays and locks. Once logged in, the task is a user's
// login on port "SMTP" (...) like any other: MAXLOGINS, status 2 and 4, the
// log book line with its kind letter ("E", "P", "N", "H") at the end.
//
// A handler runs in the connection's task and may wait anywhere; when it
// returns (or the task is killed) the login, if any, is logged out and the
// connection closed. The task's own user output (putf ...) goes nowhere
// during a door session: store functions that tell a terminal user
// something do not disturb the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/lineread.h"

namespace tarn {

constexpr size_t DOOR_LINE_MAX = 1000;      // default bound of a protocol line (RFC 5321's)
constexpr unsigned DOOR_IDLE_S = 600;       // default idle limit once logged in

// Results of DoorConn::login.
enum class DoorLogin {
    ok,
    wrong,       // unknown call or wrong TTY password (counted, logged, delayed)
    locked,      // the caller's address is locked out for failed logins
    closed,      // the mailbox is closed to users (DISABLE, SFONLY)
    refused,     // the login itself refused the call (status, MAXLOGINS, user file)
};

class DoorConn : public ByteSource {
public:
    DoorConn(const char* port, const char* remoteaddr, unsigned idle_s);
    ~DoorConn() override;
    DoorConn(const DoorConn&) = delete;
    DoorConn& operator=(const DoorConn&) = delete;

    const char* port() const { return port_.c_str(); }
    const char* remoteaddr() const { return addr_.c_str(); }

    // Input. Queued output is sent before the reader waits. A connection
    // silent for the idle limit reads as DOOR_TIMEOUT.
    int next() override;
    LineStatus readline(std::string& line, size_t max = DOOR_LINE_MAX);
    // Seconds of silence before a read gives up.
    void set_idle(unsigned seconds) { idle_s_ = seconds; }

    // Output, exactly as given; reply() adds CR LF.
    void write(const char* data, size_t n);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void reply(const std::string& line);
    void flush();
    // False once the connection has gone.
    bool connected() const;

    // Logs in with call sign and TTY password (see DoorLogin).
    DoorLogin login(const char* call, const char* password);
    // Logs in as call without a password: for a door that has checked its
    // user otherwise already (a web session). Same results but wrong.
    DoorLogin enter(const char* call);
    bool logged_in() const;
    // The login call, "" before the login.
    const char* call() const;
    // Logs out (the log book line); nothing when not logged in.
    void logout();

private:
    std::string port_, addr_;
    unsigned idle_s_;
    int channel_;
};

// The loop of a line protocol: the session's greeting, then one reply per
// line read (none when the session gives ""), until the session is done or
// the connection ends; a connection silent for the idle limit gets
// timeout_reply. Session: greeting(), input(line, toolong), done().
template <class Session>
void door_dialogue(DoorConn& conn, Session& session, size_t linemax, const std::string& timeout_reply) {
    conn.reply(session.greeting());
    std::string line;
    while (!session.done()) {
        const LineStatus st = conn.readline(line, linemax);
        if (st == LineStatus::timeout) {
            conn.reply(timeout_reply);
            return;
        }
        if (st == LineStatus::end) return;
        const std::string reply = session.input(line, st == LineStatus::toolong);
        if (!reply.empty()) conn.reply(reply);
    }
}

using door_handler = void (*)(DoorConn& conn);

// Registers the handler of the door with port name port ("SMTP"), replacing
// an earlier one; idle_s is the idle limit of its connections.
void door_register(const char* port, door_handler handler, unsigned idle_s = DOOR_IDLE_S);
// Makes the link listener hand door connections to the registered doors.
void door_install();
// The session of a door connection in the current task (link_hooks.door).
void door_run(const char* port, const char* remoteaddr);

}  // namespace tarn
