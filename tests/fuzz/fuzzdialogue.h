// The loop of the door dialogue targets: the input's lines (read as a door
// reads them) go to the session one by one until it is done; before(line)
// runs ahead of each, and every reply that is not empty must pass good().
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/lineread.h"

namespace tarn::fuzz {

template <class Session, class Before, class Good>
void run_dialogue(Session& session, const uint8_t* data, size_t size, size_t linemax, Before before, Good good) {
    TextSource in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (!session.done()) {
        const LineStatus st = read_line(in, line, linemax);
        if (st == LineStatus::end) break;
        before(line, st);
        const std::string reply = session.input(line, st == LineStatus::toolong);
        if (!reply.empty() && !good(reply)) std::abort();
    }
}

// A reply of SMTP or NNTP: three digits first.
inline bool coded_reply(const std::string& reply) {
    return reply.size() >= 3 && isdigit(static_cast<unsigned char>(reply[0])) &&
           isdigit(static_cast<unsigned char>(reply[1])) && isdigit(static_cast<unsigned char>(reply[2]));
}

}  // namespace tarn::fuzz
