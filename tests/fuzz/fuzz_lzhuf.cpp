// The LZHUF decoder on arbitrary compressed files, and a round trip of the
// input through the encoder, which must give back exactly the input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzzhome.h"
#include "transfer/lzhuf.h"

namespace {

std::string contents(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    fuzz::in_task([&](taskstate_t&) {
        fuzz::write_file("temp/fuzz.in", data, size);
        huf_t* h = huf_open(nullptr);
        if (h->error) std::abort();
        huf_decompress(h, "temp/fuzz.in", "temp/fuzz.out", 0);
        huf_close(h);
        if (size == 0) return;
        h = huf_open(nullptr);
        if (huf_compress(h, "temp/fuzz.in", "temp/fuzz.lzh") != 0) std::abort();
        if (huf_decompress(h, "temp/fuzz.lzh", "temp/fuzz.out", 0) != 0) std::abort();
        huf_close(h);
        if (contents("temp/fuzz.out") != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    });
    return 0;
}
