#include "post/genmail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/mailname.h"

namespace tarn {

void (*genmail_feed)(const char* path) = nullptr;

namespace {

constexpr const char* UNNAMED_BOXHEADER = "Tarnmail";

}  // namespace

std::string genmail_value(const char* value) {
    std::string out = value ? value : "";
    for (char& c : out)
        if (c == ';' || static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    return out;
}

std::string genmail(const char* cmdline, const char* text) {
    lastfunc("genmail");
    if (!std::strcmp(boxparams.boxheader, UNNAMED_BOXHEADER)) {
        trace(T_REPORT, "genmail", "ignored - boxheader %s", boxparams.boxheader);
        return "";
    }
    std::string path = std::string(GENMAIL_DIR) + "/" + time2f(0) + GENMAIL_EXT;
    FILE* f = s_fopen(path.c_str(), "swt");
    if (!f) {
        int err = errno;
        trace(T_SERIOUS, "genmail", "fopen %s errno=%d %s", path.c_str(), err, std::strerror(err));
        return "";
    }
    std::fprintf(f, "%s\n", genmail_value(cmdline).c_str());
    std::fprintf(f, "%s\nnnnn\nimpdel\n", text ? text : "");
    s_fclose(f);
    if (genmail_feed) genmail_feed(path.c_str());
    return path;
}

}  // namespace tarn
