// The telnet side of a TCP link: IAC escaping both ways and option
// negotiation that never reaches the mailbox as data.
//
// Received: IAC IAC is one 0xFF data byte; WILL and DO of any option are
// refused (DONT, WONT), except the DO that acknowledges our own offer of
// ECHO, which needs no answer; WONT and DONT need no answer (so two refusing
// peers cannot loop), subnegotiations (SB ... IAC SE) and the other commands
// (NOP, GA, AYT, ...) are dropped. The decoder keeps its state between
// calls, so a sequence split across reads is handled.
// Sent: 0xFF is doubled; in text mode a carriage return goes out as CR LF,
// the newline of a telnet terminal.
// Line ends are not mapped here: received data may hold binary forward
// blocks before the connection is switched to unchanged characters, so the
// line reader (lineend.h) alone takes CR LF, CR NUL and LF as line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

enum : uint8_t {
    TN_SE = 240, TN_NOP = 241, TN_SB = 250, TN_WILL = 251, TN_WONT = 252, TN_DO = 253, TN_DONT = 254, TN_IAC = 255,
};
enum : uint8_t { TN_ECHO = 1 };

class TelnetDecoder {
public:
    // Decodes n received bytes: data is appended to data, the answers to
    // send back are appended to reply.
    void decode(const uint8_t* in, size_t n, std::string& data, std::string& reply);
    // Appends our offer (on) or withdrawal of ECHO to out. While we offer
    // it the client leaves its local echo off: a password typed then is not
    // shown on the client's screen (the mailbox does not echo it either).
    void offer_echo(bool on, std::string& out);

private:
    enum State { Data, Command, Option, Sub, SubIac };
    State state_ = Data;
    uint8_t verb_ = 0;
    bool echo_offered_ = false;
};

// Appends one character as it goes out on a telnet connection.
void telnet_encode(uint8_t c, bool textmode, std::string& out);

}  // namespace tarn
