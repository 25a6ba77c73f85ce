// The routing-line reader and the address database's learner on arbitrary
// lines: address and time of a line, then what update_hadr learns from it
// at the hop the first byte chooses.
#include <cstdlib>
#include <cstring>
#include <string>

#include "post/hadr.h"
#include "fuzzhome.h"
#include "store/rline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    const int hop = int(data[0] % 4) - 1;
    const std::vector<std::string> lines = fuzz::lines(data + 1, size - 1);
    fuzz::in_task([&](taskstate_t&) {
        for (size_t i = 0; i < lines.size(); i++) {
            const char* line = lines[i].c_str();
            const char* adr = rline_addr(line);
            if (adr && std::strlen(adr) > 39) std::abort();
            rline_time(line);
            update_hadr(line, hop < 0 ? hop : hop + int(i), i + 1 == lines.size());
            if (adr) {
                char full[40];
                std::strcpy(full, adr);
                expand_hadr(full, 3);
            }
        }
    });
    hadr_reset();
    return 0;
}
