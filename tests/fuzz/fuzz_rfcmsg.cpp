// The Internet message reader of the mail doors on arbitrary messages: the
// title stays within its bound and holds no control character, and the
// text (decoded, first text part) ends in a line feed unless empty.
#include <cstdlib>
#include <string>

#include "door/mailsubmit.h"
#include "door/rfcmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    const std::string text(reinterpret_cast<const char*>(data), size);
    rfcmsg_t msg;
    rfcmsg_parse(text, msg);
    const std::string title = rfcmsg_title(msg, 80, "(none)");
    if (title.size() > 80 || title.size() < 2) std::abort();
    for (char c : title)
        if (static_cast<unsigned char>(c) < ' ') std::abort();
    const std::string body = rfcmsg_text(msg);
    if (!body.empty() && body.back() != '\n') std::abort();
    mailaddr_t addr;
    if (mailaddr_map(title, addr) && (addr.dest.empty() || addr.dest.size() > 8)) std::abort();
    return 0;
}
