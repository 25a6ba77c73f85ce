/*
 * Translates between the telnet byte stream and plain characters, one byte at a time. decode()
 * steps through the states and keeps the pending verb in verb_, so a byte adds to data, to reply
 * or to neither; offer_echo() sets the flag that decides how decode() answers a DO ECHO.
 */
#include "link/telnet.h"

namespace tarn {

void TelnetDecoder::decode(const uint8_t* in, size_t n, std::string& data, std::string& reply) {
    for (size_t i = 0; i < n; i++) {
        uint8_t c = in[i];
        switch (state_) {
        case Data:
            if (c == TN_IAC) state_ = Command;
            else data += char(c);
            break;
        case Command:
            if (c == TN_IAC) {
                data += char(TN_IAC);
                state_ = Data;
            } else if (c >= TN_WILL && c <= TN_DONT) {
                verb_ = c;
                state_ = Option;
            } else if (c == TN_SB) {
                state_ = Sub;
            } else {
                state_ = Data;  // NOP, GA, AYT, BRK, ...: nothing to pass on
            }
            break;
        case Option:
            if (verb_ == TN_DO && c == TN_ECHO && echo_offered_) {
                // the client takes our offer: nothing to answer
            } else if (verb_ == TN_WILL || verb_ == TN_DO) {
                // The answer names the same option with the refusing verb: 255 251 1 (WILL ECHO)
                // gives 255 254 1 (DONT ECHO).
                reply += char(TN_IAC);
                reply += char(verb_ == TN_WILL ? TN_DONT : TN_WONT);
                reply += char(c);
            }
            state_ = Data;
            break;
        case Sub:
            if (c == TN_IAC) state_ = SubIac;
            break;
        case SubIac:
            // Only IAC SE ends the block; an IAC IAC inside it returns to Sub and is dropped with
            // the rest.
            state_ = c == TN_SE ? Data : Sub;
            break;
        }
    }
}

void TelnetDecoder::offer_echo(bool on, std::string& out) {
    // Repeating the current setting sends nothing.
    if (on == echo_offered_) return;
    echo_offered_ = on;
    out += char(TN_IAC);
    out += char(on ? TN_WILL : TN_WONT);
    out += char(TN_ECHO);
}

void telnet_encode(uint8_t c, bool textmode, std::string& out) {
    out += char(c);
    if (c == TN_IAC) out += char(TN_IAC);
    else if (c == '\r' && textmode) out += '\n';
}

}  // namespace tarn
