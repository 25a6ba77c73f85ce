// The KISS decoder on an arbitrary byte stream from a TNC, cut into reads
// at places the input chooses, and each data frame it yields read as an
// AX.25 frame of a connection (both moduli), as the KISS driver does. Every
// frame must be within the size limit, its port and command within their
// nibbles, must come back the same through the encoder, and the AX.25
// decoder must read only the frame's bytes and read a frame of a known
// kind back from its own encoding.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/ax25/frame.h"
#include "link/kiss.h"

namespace {

void check_ax25(const std::string& data) {
    using namespace tarn;
    // A copy of exactly the frame's size, so that any read beyond it is caught.
    std::vector<uint8_t> copy(data.begin(), data.end());
    for (bool mod128 : {false, true}) {
        ax25::Frame f;
        if (!ax25::decode(copy.data(), copy.size(), mod128, f)) continue;
        if (f.path.ndigi > L2_MAXDIGI || f.repeated > f.path.ndigi) std::abort();
        if (f.info.size() >= copy.size()) std::abort();
        if (f.kind == ax25::Kind::Unknown) continue;   // no encoding of its own
        ax25::Frame again;
        const std::string bytes = ax25::encode(f, mod128);
        if (!ax25::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mod128, again)) std::abort();
        if (again.kind != f.kind || again.info != f.info || again.path.ndigi != f.path.ndigi) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    // The first byte chooses the read size, the rest is the stream.
    const size_t step = size_t(data[0] % 64) + 1;
    data++;
    size--;
    std::vector<std::string> frames;
    KissDecoder dec([&](int port, uint8_t command, const std::string& frame) {
        if (port < 0 || port >= KISS_PORTS || command > 0x0F) std::abort();
        if (frame.size() > KISS_MAXFRAME) std::abort();
        const std::string wire = kiss_encode(port, command, frame);
        int port2 = -1;
        uint8_t command2 = 0xFF;
        std::string frame2;
        KissDecoder back([&](int p, uint8_t c, const std::string& f) {
            port2 = p;
            command2 = c;
            frame2 = f;
        });
        back.feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
        if (port2 != port || command2 != command || frame2 != frame) std::abort();
        if (command == KISS_DATA) frames.push_back(frame);
    });
    for (size_t at = 0; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        std::vector<uint8_t> chunk(data + at, data + at + n);   // exact size again
        dec.feed(chunk.data(), chunk.size());
    }
    for (const std::string& f : frames) check_ax25(f);
    return 0;
}
