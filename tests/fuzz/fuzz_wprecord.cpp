// The white-pages line readers on arbitrary lines; a record read from an
// "On" line is written back and must read again the same.
#include <cstdlib>
#include <cstring>
#include <string>

#include "forward/wprecord.h"
#include "fuzzhome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    const std::string line = fuzz::text(data, size);
    const int32_t now = 1783000000;
    wprec_t r;
    wperase_t e;
    wp_parse_b(line.c_str(), r);
    wp_parse_m(line.c_str(), now, r);
    wp_parse_e(line.c_str(), e);
    wp_parse_r(line.c_str(), now, r);
    wp_parse_v(line.c_str());
    if (wp_parse_on(line.c_str(), now, r)) {
        char out[400];
        const int n = wp_format_on(out, sizeof out, r);
        if (n <= 0) return 0;
        out[n - 1] = 0;   // the line feed
        wprec_t again;
        if (!wp_parse_on(out, now, again)) std::abort();
        if (std::strcmp(r.call, again.call) || std::strcmp(r.name, again.name) || std::strcmp(r.qth, again.qth))
            std::abort();
    }
    return 0;
}
