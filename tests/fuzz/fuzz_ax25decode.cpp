// The AX.25 frame decoder of the monitor on arbitrary frames: it must read
// only the given bytes, and what it decodes must be consistent.
#include <cstdlib>
#include <cstring>

#include "link/ax25decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    // A copy of exactly the input size, so that any read beyond it is caught.
    uint8_t* frame = new uint8_t[size ? size : 1];
    if (size) std::memcpy(frame, data, size);
    ax25frame_t f;
    if (ax25_decode(frame, size, f) == AX25_OK) {
        char text[AX25_CALLTEXT];
        ax25_calltext(f.dest, text);
        ax25_calltext(f.src, text);
        if (f.ndigis > AX25_MAXDIGIS || f.passed > f.ndigis) std::abort();
        for (int i = 0; i < f.ndigis; i++) ax25_calltext(f.digis[i], text);
        if (f.infolen && (f.info < frame || f.info + f.infolen > frame + size)) std::abort();
    }
    delete[] frame;
    return 0;
}
