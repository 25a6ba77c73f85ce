// link.trn as any text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzhome.h"
#include "link/linkconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    const std::string text(reinterpret_cast<const char*>(data), size);
    linkconf_t conf;
    linkconf_defaults(conf);
    linkconf_parse(conf, text.c_str());
    if (strnlen(conf.telnet, sizeof conf.telnet) == sizeof conf.telnet ||
        strnlen(conf.agw, sizeof conf.agw) == sizeof conf.agw)
        std::abort();
    return 0;
}
