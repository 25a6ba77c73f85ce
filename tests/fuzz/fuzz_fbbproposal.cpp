// The reader of FBB proposal lines and "FS" answers on arbitrary lines: a
// proposal it accepts fills the mail fields so that the line made from them
// again is accepted with the same fields.
#include <cstdlib>
#include <cstring>
#include <string>

#include "forward/fbbproposal.h"
#include "forward/fwdtask.h"
#include "fuzzhome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    const int fwdmode = data[0] % 3;
    const std::string line = fuzz::text(data + 1, size - 1);
    fuzz::with_state([&](taskstate_t& ts) {
        ts.fwdmode = int16_t(fwdmode);
        ts.opts = feature('B') | feature('D');
        if (parse_proposal(line.c_str())) {
            char again[FBB_PROPLINE + 1];
            fbb_proposal_line(again, sizeof again);
            const taskstate_t first = ts;
            if (!parse_proposal(again)) std::abort();
            if (std::strcmp(first.dest, ts.dest) || std::strcmp(first.bid, ts.bid) ||
                std::strcmp(first.sender, ts.sender) || first.bytes != ts.bytes)
                std::abort();
        }
        for (const char* p = line.c_str(); *p;) {
            const char c = *p++;
            if (fbb_answer_kind(c) == FA_SEND && (c == '!' || c == 'A') && fbb_answer_offset(p) < 0) std::abort();
        }
        fbb_blocksum_t sum;
        sum.crc = fwdmode == 1;
        sum.add_line(line.c_str());
        char out[8];
        sum.format(out);
        sum.matches(std::strtoul(out, nullptr, 16));
    });
    return 0;
}
