// crontab.trn lines: every line classified for the time the first bytes
// give; the command word of a due line fits its buffer.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzzhome.h"
#include "maint/crontab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size < 4) return 0;
    struct tm t = {};
    t.tm_min = data[0] % 60;
    t.tm_hour = data[1] % 24;
    t.tm_mday = data[2] % 31 + 1;
    t.tm_mon = (data[3] & 0x0F) % 12;
    t.tm_wday = (data[3] >> 4) % 7;
    t.tm_year = 126;
    for (std::string line : fuzz::lines(data + 4, size - 4)) {
        line += '\n';
        char command[CRONTAB_WORDMAX + 1 + 16];
        std::memset(command, 0x55, sizeof command);
        if (cron_entry(line.c_str(), t, command) == CRON_DUE &&
            strnlen(command, CRONTAB_WORDMAX + 1) > CRONTAB_WORDMAX)
            std::abort();
    }
    return 0;
}
