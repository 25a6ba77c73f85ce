// The AutoBIN header line reader on arbitrary lines, and an AutoBIN
// reception from a station that sends the input (header line and data).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzhome.h"
#include "transfer/autobin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    const std::string line = fuzz::text(data, size);
    const autobin_header_t h = parse_autobin_header(line.c_str());
    if (h.valid && h.length < 0) std::abort();

    fuzz::link_input.assign(reinterpret_cast<const char*>(data), size);
    fuzz::in_task([&](taskstate_t&) {
        mkdir("files", 0755);
        std::remove("files/in.bin");
        autobin x;
        x.setfile("files/in.bin");
        x.receive();
    });
    return 0;
}
