// convert.trn and convat.trn as any files (the first byte says where the
// input is split between them): loaded, then a board name and an @ address
// converted; what comes out fits its buffer.
#include <cstdlib>
#include <cstring>

#include "fuzzhome.h"
#include "store/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    const size_t split = std::min<size_t>(size - 1, data[0] * 4u);
    fuzz::with_state([&](taskstate_t& ts) {
        fuzz::write_file(CONVERT_FILE, data + 1, split);
        fuzz::write_file(CONVAT_FILE, data + 1 + split, size - 1 - split);
        cvtload();
        std::strcpy(ts.sender, "N0ABC");
        std::strcpy(ts.bid, "1234_N0BBS");
        ts.mailflags[0] = 'B';
        for (const char* board : {"ALL", "TEST", "KEPLER", "N0XYZ"}) {
            char name[9 + 8];
            std::memset(name, 0, sizeof name);
            std::strcpy(name, board);
            int lifetime = 0;
            convert(name, &lifetime);
            if (strnlen(name, 9) > 8) std::abort();
        }
        for (const char* at : {"WW", "EU", "N0BBS.#NCA.CA.USA.NOAM", "DL"}) {
            char address[40 + 8];
            std::memset(address, 0, sizeof address);
            std::strcpy(address, at);
            convat(address);
            if (strnlen(address, 40) > 39) std::abort();
        }
    });
    cvt_reset();
    return 0;
}
