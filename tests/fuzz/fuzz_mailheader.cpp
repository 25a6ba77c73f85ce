// The header-line grammar on arbitrary lines, in all three modes (the first
// byte chooses the mode and the login), with the layout finder and the line
// made back from the parsed fields, which must parse to the same fields.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzhome.h"
#include "store/mailheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    const int mode = data[0] % 3;
    const std::string line = fuzz::text(data + 1, size - 1);
    fuzz::with_state([&](taskstate_t& ts) {
        ts.fwdmode = int16_t((data[0] >> 2) % 3);
        ts.mailflags[FLAG_TYPE] = (data[0] & 0x20) ? TYPE_PERSONAL : TYPE_UNKNOWN;
        mbsend_parse(line.c_str(), mode);
        const header_layout_t at = header_layout(line.c_str());
        for (int pos : {at.atbbs, at.bid, at.lifetimes, at.sizes, at.binstart, at.flags})
            if (pos >= int(line.size())) std::abort();
        char made[400];
        const int n = headerline_make(made, sizeof made, data[0] & 0x40);
        if (n < 0 || mode != PARSE_FILE) return;
        if (n != int(std::strlen(made))) std::abort();
        const taskstate_t first = ts;
        if (!first.dest[0] || !first.sender[0]) return;   // no message is saved without them
        // A quoted board name of SEND may hold any character; the header line
        // does not quote it (such names are no board and no call).
        if (std::strpbrk(first.dest, " @\"")) return;
        mbsend_parse(made, PARSE_FILE);
        if (std::strcmp(first.dest, ts.dest) || std::strcmp(first.atbbs, ts.atbbs) ||
            std::strcmp(first.sender, ts.sender) || std::strcmp(first.bid, ts.bid))
            std::abort();
    });
    return 0;
}
