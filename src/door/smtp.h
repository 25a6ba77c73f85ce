// The SMTP door: mail submission by a mail client (RFC 5321 with AUTH of
// RFC 4954, the part a submission server needs).
//
// Commands: EHLO, HELO, AUTH PLAIN and AUTH LOGIN (call sign and TTY
// password), MAIL FROM, RCPT TO, DATA (dot-unstuffed, at most the
// mailbox's message size), RSET, NOOP, HELP, VRFY (252), QUIT. Mail is
// taken only after AUTH, and the sender is always the authenticated call:
// MAIL FROM must name it (any domain), else 553. Each recipient is checked
// by the mailbox's acceptance rules at RCPT, so a refusal names its reason
// for that address (550 "user unknown", "bulletin to user" ...); the text
// is stored at the end of DATA for every accepted recipient.
//
// SmtpSession is the dialogue alone, fed one line at a time; what it asks
// of the mailbox goes through SmtpBackend, so the dialogue is tested and
// fuzzed without one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "door/door.h"

namespace tarn {

constexpr size_t SMTP_LINE_MAX = 1000;       // a command or text line with its CR LF (RFC 5321 4.5.3.1)
constexpr size_t SMTP_RCPT_MAX = 100;        // recipients of one message
constexpr unsigned SMTP_IDLE_S = 300;        // RFC 5321 4.5.3.2: five minutes for a command

class SmtpBackend {
public:
    virtual ~SmtpBackend() = default;
    // The login with call sign and TTY password.
    virtual DoorLogin login(const std::string& call, const std::string& password) = 0;
    // The login call, "" before the login.
    virtual std::string call() = 0;
    // Checks a recipient address: "" accepted, else the whole reply line.
    virtual std::string recipient(const std::string& address) = 0;
    // Stores the message (RFC 5322 text, LF line ends) for the accepted
    // recipients: "" stored for all, else the reply line.
    virtual std::string deliver(const std::vector<std::string>& recipients, const std::string& message) = 0;
    // The largest message in bytes.
    virtual size_t size_limit() = 0;
};

class SmtpSession {
public:
    // host: the name in the greeting and EHLO (the box call).
    SmtpSession(SmtpBackend& backend, std::string host);

    // The greeting (one line without line end).
    std::string greeting() const;
    // One input line (without its line end; toolong: the line was over the
    // bound and dropped). Returns the reply, lines joined by CR LF without
    // the last one's, or "" while DATA text is being collected.
    std::string input(const std::string& line, bool toolong = false);
    // True after QUIT.
    bool done() const { return done_; }

private:
    enum class State { command, auth_plain, auth_user, auth_password, data };

    std::string command(const std::string& line);
    std::string ehlo(const std::string& arg, bool extended);
    std::string auth(const std::string& arg);
    std::string auth_plain(const std::string& response);
    std::string auth_result(const std::string& user, const std::string& password);
    std::string mail(const std::string& arg);
    std::string rcpt(const std::string& arg);
    std::string data();
    std::string data_line(const std::string& line, bool toolong);
    void reset();

    SmtpBackend& backend_;
    std::string host_;
    State state_ = State::command;
    bool done_ = false;
    bool mail_ = false;                    // MAIL FROM given
    std::vector<std::string> rcpts_;
    DotText data_;
    std::string auth_user_;
};

// Reads the local part and domain of an address "<local@domain>" or
// "local@domain" at the start of text (blank-separated parameters may
// follow). False for a malformed one; an empty "<>" gives empty parts.
bool smtp_path(const std::string& text, std::string& local, std::string& domain, std::string& rest);

// Installs the SMTP door (port "SMTP") over the mailbox.
void smtp_install();

}  // namespace tarn
