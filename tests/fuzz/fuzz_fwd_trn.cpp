// fwd.trn as any file: loaded, listed with DIR PATH and DIR DESTINATIONS,
// and every stored connect path taken apart.
#include <string>

#include "post/fwdconfig.h"
#include "fuzzhome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    fuzz::in_task([&](taskstate_t&) {
        fuzz::write_file(FWD_FILE, data, size);
        initfwdlist();
        std::string out;
        listsink_t sink{[&](const char* text) { out += text; }, [] { return false; }};
        printfwdlist("", sink);
        dirfwdlist("", sink);
        dirfwdlist("+", sink);
        for (int i = 0; i < fwdtab.partnercount; i++) {
            fwdpath_t p;
            fwdpath_parse(fwdtab.partners[i].path, p);
            isforwardtime(fwdtab.partners[i].call, FWDKIND_PERSONAL);
        }
    });
    fwdconfig_reset();
    return 0;
}
