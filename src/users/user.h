// The user record. Placeholder layout of the right size until the user
// database defines its fields; the state record of every mailbox task embeds it.
#pragma once

#include <cstdint>

namespace tarn {

struct user_t {
    char call[7];
    char name[13];
    uint16_t lines;       // page length, 0 = no paging
    uint16_t paclen;      // packet length, 0 = PACLEN
    uint32_t opt[8];      // stored option masks per option set
    char speech[4];       // language code
    uint8_t rest[640 - 7 - 13 - 2 - 2 - 32 - 4];
};
static_assert(sizeof(user_t) == 640, "user_t is the 640-byte record of users4.trn");

}  // namespace tarn
