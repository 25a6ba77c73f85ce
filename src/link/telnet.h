// The telnet side of a TCP link: IAC escaping both ways and option
// negotiation that never reaches the mailbox as data.
//
// Received: IAC IAC is one 0xFF data byte; WILL and DO of any option are
// refused (DONT, WONT), WONT and DONT need no answer (so two refusing peers
// cannot loop), subnegotiations (SB ... IAC SE) and the other commands
// (NOP, GA, AYT, ...) are dropped. The decoder keeps its state between
// calls, so a sequence split across reads is handled.
// Sent: 0xFF is doubled; in text mode a carriage return goes out as CR LF,
// the newline of a telnet terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

enum : uint8_t {
    TN_SE = 240, TN_NOP = 241, TN_SB = 250, TN_WILL = 251, TN_WONT = 252, TN_DO = 253, TN_DONT = 254, TN_IAC = 255,
};

class TelnetDecoder {
public:
    // Decodes n received bytes: data is appended to data, the answers to
    // send back are appended to reply.
    void decode(const uint8_t* in, size_t n, std::string& data, std::string& reply);

private:
    enum State { Data, Command, Option, Sub, SubIac };
    State state_ = Data;
    uint8_t verb_ = 0;
};

// Appends one character as it goes out on a telnet connection.
void telnet_encode(uint8_t c, bool textmode, std::string& out);

}  // namespace tarn
