// reject.trn as any file: each line read as a rule, and the whole file
// searched for a mail of the kind the first byte chooses.
#include <cstring>
#include <string>

#include "fuzzhome.h"
#include "store/reject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    for (const std::string& line : fuzz::lines(data + 1, size - 1)) {
        rejrule_t rule;
        parse_rej(rule, line.c_str());
    }
    fuzz::with_state([&](taskstate_t& ts) {
        fuzz::write_file("reject.trn", data + 1, size - 1);
        std::strcpy(ts.sender, "N0ABC");
        std::strcpy(ts.dest, data[0] & 1 ? "ALL" : "N0XYZ");
        std::strcpy(ts.atbbs, "WW");
        std::strcpy(ts.bid, "1234_N0BBS");
        ts.mailflags[0] = data[0] & 1 ? 'B' : 'P';
        ts.fwdmode = int16_t(data[0] >> 1 & 1);
        searchreject();
    });
    return 0;
}
