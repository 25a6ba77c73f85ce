// init.trn as any file: loaded, written back, and loaded again, after which
// writing it gives the same file (a value that does not survive its own
// file is lost at the next start).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "connection/params.h"
#include "fuzzhome.h"

namespace {

std::string saved() {
    std::ifstream in(tarn::PARAMS_FILE, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    fuzz::with_state([&](taskstate_t&) {
        fuzz::write_file(PARAMS_FILE, data, size);
        loadparams();
        if (!parsave()) return;
        const std::string first = saved();
        loadparams();
        if (!parsave()) std::abort();
        if (saved() != first) std::abort();
    });
    return 0;
}
