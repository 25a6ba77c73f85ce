// A YAPP transfer against a station that sends arbitrary bytes: the first
// input byte chooses whether the mailbox receives a file or sends one (and
// so reads the station's answers, resumptions among them); the rest is what
// the station sends.
#include <sys/stat.h>

#include <cstdio>

#include "fuzzhome.h"
#include "transfer/yapp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    fuzz::link_input.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool sending = data[0] & 1;
    fuzz::in_task([&](taskstate_t&) {
        mkdir("files", 0755);
        std::remove("files/in.bin");
        std::remove("files/in.bin.$$$");
        yapp x;
        if (sending) {
            static const uint8_t file[600] = {'Y', 'A', 'P', 'P'};
            fuzz::write_file("files/out.bin", file, sizeof file);
            x.setfile("files/out.bin");
            x.send();
        } else {
            x.setfile("files/in.bin");
            x.receive();
        }
    });
    return 0;
}
