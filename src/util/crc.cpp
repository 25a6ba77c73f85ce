#include "util/crc.h"

#include <cstdio>
#include <memory>

#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"

namespace tarn {

namespace {

constexpr size_t CHUNK = 1024;

// Task-memory block that goes back to the table when the scope ends (also
// while a killed task unwinds).
struct block_free {
    void operator()(void* p) const { t_free(p); }
};

}  // namespace

void crc16acc::add_buffer(const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) add(p[i]);
}

long crc_file(crc16acc& acc, const char* name, long offset) {
    lastfunc("crc_file");
    if (offset < 0) return 0;
    SharedFile f(name, "srb");
    if (!f || std::fseek(f.get(), offset, SEEK_SET) != 0) return 0;
    std::unique_ptr<uint8_t, block_free> buf(static_cast<uint8_t*>(t_malloc(CHUNK, "crcf")));
    if (!buf) return 0;
    long total = 0;
    size_t got;
    while ((got = std::fread(buf.get(), 1, CHUNK, f.get())) > 0) {
        acc.add_buffer(buf.get(), got);
        total += long(got);
        waitfor(WF_YIELD);
    }
    return total;
}

}  // namespace tarn
