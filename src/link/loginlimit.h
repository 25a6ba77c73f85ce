// Limits on the logins over TCP: callers who hold channels without logging
// in, and password guessing.
//
// A connection is "pending" from the moment the listener gives it a channel
// until its caller has logged in. The listener (logind.cpp) keeps at most
// LOGINPERADDR pending connections of one remote address (more are refused)
// and at most LOGINPENDING in all (one more closes the oldest, so that
// connections that never log in cannot hold the channels of those who do);
// each pending caller has LOGINTIMEOUT seconds for every answer.
//
// Failed logins are counted per remote address and per call. After each
// failure the caller waits a delay that doubles with the larger of the two
// counts (1 s, 2 s, 4 s ... at most 30 s), and no password of a call is
// checked sooner than that after the call's last failure, from whatever
// address (so that guessing from many addresses at once gains little); an
// address with LOGINFAILS failures is locked out for LOGINLOCK minutes, and
// its connections are refused meanwhile. A call is never locked: its real
// user, from another address, logs in, waiting at most the longest delay
// while the call is being guessed. A count is forgotten LOGINLOCK minutes after its
// last failure; a login from an address clears that address's count.
// A parameter of 0 switches its limit off.
//
// Every connection that the mailbox closes before a login gets one line
// saying why (the texts below).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tarn {

// The refusal lines (each ends the connection).
constexpr const char* LOGIN_BUSY_TEXT = "*** All channels are busy, please try again later.\n";
constexpr const char* LOGIN_PERADDR_TEXT = "*** Too many logins from your address at once.\n";
constexpr const char* LOGIN_LOCKED_TEXT = "*** Too many failed logins from your address, please try again later.\n";
constexpr const char* LOGIN_TIMEOUT_TEXT = "\n*** Login timeout.\n";
constexpr const char* LOGIN_CROWDED_TEXT = "\n*** Too many logins at once, please try again later.\n";
constexpr const char* LOGIN_SHUTDOWN_TEXT = "\n*** Mailbox shutdown.\n";

// A refusal line as the connection's protocol says it: on a door port
// (tcplink.h) an HTTP "503" answer, an SMTP "421", a POP3 "-ERR" or an NNTP
// "400" reply around the text; the text itself on any other port. Lines end
// in LF, as for the link's other output.
std::string login_refusal(const char* port, const char* text);

constexpr unsigned LOGIN_DELAY_MAX_S = 30;     // the longest delay after a failure
constexpr size_t LOGIN_RECORDS_MAX = 4096;     // addresses and calls remembered, each

// The failure counts. Times are seconds of a monotonic clock.
class LoginFailures {
public:
    // Records a failed login of call (empty: no valid call was typed) from
    // addr; the seconds the caller waits before the next try.
    unsigned failed(const std::string& call, const std::string& addr, uint32_t now);
    // Seconds before a password of call may be checked: a call that is
    // being guessed is checked no faster than its failures allow, from
    // whatever address (its real user waits at most the longest delay).
    unsigned wait(const std::string& call, uint32_t now) const;
    // Records a login from addr: its count is cleared.
    void succeeded(const std::string& addr);
    // True while addr is locked out.
    bool locked(const std::string& addr, uint32_t now) const;
    void clear();

private:
    struct Count {
        unsigned failures = 0;
        uint32_t last = 0;          // time of the last failure
    };
    using Table = std::map<std::string, Count>;
    unsigned count(Table& table, const std::string& key, uint32_t now);
    static unsigned delay(unsigned n);
    bool expired(const Count& c, uint32_t now) const;
    void make_room(Table& table, uint32_t now) const;

    Table addrs_, calls_;
};

// The mailbox's counts, with the parameters of init.trn and the tick clock.
// Records a failure; the milliseconds to wait before the next try.
unsigned loginlimit_failed(const char* call, const char* addr);
// Milliseconds before a password of call may be checked (LoginFailures::wait).
unsigned loginlimit_wait(const char* call);
void loginlimit_succeeded(const char* addr);
bool loginlimit_locked(const char* addr);
// Forgets every count (tests).
void loginlimit_reset();

}  // namespace tarn
