// The POP3 door: a user's own mailbox for a mail client (RFC 1939).
//
// USER and PASS log in with call sign and TTY password; then STAT, LIST,
// UIDL (the BID), RETR (marks the mail read as READ does), TOP (does not),
// DELE, RSET, NOOP, CAPA and QUIT. DELE only marks a message; QUIT erases
// the marked ones as the user's own ERASE would, a connection that ends
// without QUIT erases nothing (RFC 1939 6). Messages are numbered 1..n in
// the order of the user's directory, erased ones left out.
//
// Pop3Session is the dialogue alone, fed one line at a time, over a
// Pop3Backend.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "door/door.h"

namespace tarn {

constexpr size_t POP3_LINE_MAX = 255;      // RFC 2449: a command line with its CR LF
constexpr unsigned POP3_IDLE_S = 600;      // RFC 1939 3: ten minutes

struct pop3msg_t {
    size_t size = 0;         // octets as RETR sends them (CR LF line ends)
    std::string uid;
};

class Pop3Backend {
public:
    virtual ~Pop3Backend() = default;
    virtual DoorLogin login(const std::string& call, const std::string& password) = 0;
    // The login user's messages; false when the mailbox cannot be read.
    virtual bool load(std::vector<pop3msg_t>& messages) = 0;
    // Message i (0-based) as an Internet message with LF line ends.
    virtual std::string message(size_t i) = 0;
    // Message i was retrieved whole: it counts as read.
    virtual void retrieved(size_t i) = 0;
    // Erases message i (the user's own erase); false when that failed.
    virtual bool erase(size_t i) = 0;
};

class Pop3Session {
public:
    Pop3Session(Pop3Backend& backend, std::string host);
    std::string greeting() const;
    // One command line (without line end; toolong: over the bound). The
    // reply with CR LF line ends, multi-line ones with their final ".".
    std::string input(const std::string& line, bool toolong = false);
    bool done() const { return done_; }

private:
    std::string authorization(const std::string& word, const std::string& arg);
    std::string transaction(const std::string& word, const std::string& arg);
    std::string update();
    // The message of argument text, 0-based; -1 with the error reply in err.
    long message_number(const std::string& arg, std::string& err) const;
    std::string listing(const std::string& arg, bool uids) const;
    std::string top(const std::string& arg);
    std::string retr(const std::string& arg);

    Pop3Backend& backend_;
    std::string host_;
    bool authorized_ = false, done_ = false;
    std::string user_;
    std::vector<pop3msg_t> messages_;
    std::vector<bool> deleted_;
};

// Installs the POP3 door (port "POP3") over the mailbox.
void pop3_install();

}  // namespace tarn
