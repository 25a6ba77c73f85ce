// The connect-path parser of fwd.trn on arbitrary paths: every part it
// gives is a terminated string within its field.
#include <cstdlib>
#include <cstring>
#include <string>

#include "post/fwdconfig.h"
#include "fuzzhome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    const std::string path = fuzz::text(data, size);
    fwdpath_t p;
    fwdpath_is_tcp(path.c_str());
    if (!fwdpath_parse(path.c_str(), p)) return 0;
    if (p.segments < 0 || p.segments > FWDPATH_MAXSEGMENTS) std::abort();
    if (strnlen(p.host, sizeof p.host) == sizeof p.host || strnlen(p.target, sizeof p.target) == sizeof p.target)
        std::abort();
    for (int i = 0; i < p.segments; i++)
        if (strnlen(p.segment[i], sizeof p.segment[i]) == sizeof p.segment[i]) std::abort();
    return 0;
}
