#include "forward/fbbproposal.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "forward/fwdtask.h"
#include "kernel/boxparams.h"
#include "post/accept.h"
#include "util/callsign.h"
#include "store/mailheader.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int ADDRESSEE_SHORT = 6;
constexpr int SIZE_WORD = 10;
constexpr int LIFETIME_WORD = 3;
constexpr const char* SYSOP_ADDRESSEE = "SYSOP";

// The address names this mailbox (its call is the address's first part).
bool names_this_box(const char* address) { return strcasecmp(atcall(address), boxparams.boxcall) == 0; }

// A proposal has no quoted words: a word that came in quotes with a blank
// or an '@' inside would put it into the sender, address or BID of a mail
// (or make the header parser take an address out of the BID).
bool blank_or_at(const char* word) { return std::strpbrk(word, " @") != nullptr; }

}  // namespace

// The crc flag must be set before the first line is added, because it decides which of the two
// sums grows.
void fbb_blocksum_t::add_line(const char* line) {
    for (const char* p = line; *p; p++) {
        if (crc) thp.add(uint8_t(*p));
        else sum += uint8_t(*p);
    }
    if (!crc) sum += 13;
}

void fbb_blocksum_t::format(char* out) const {
    // The low byte comes first: value 0x1234 is written as "3412", and matches() swaps the bytes
    // the same way.
    if (crc) std::snprintf(out, 5, "%02X%02X", unsigned(thp.value & 0xFF), unsigned(thp.value >> 8));
    else std::snprintf(out, 5, "%02X", unsigned((0u - sum) & 0xFF));
}

bool fbb_blocksum_t::matches(unsigned long v) const {
    if (crc) return v == ((unsigned long)(thp.value & 0xFF) << 8 | (thp.value >> 8));
    // A sum of 0x4E was sent as B2, and 0xB2 + 0x4E = 0x100 leaves zero in the low byte.
    return ((v + sum) & 0xFF) == 0;
}

void fbb_proposal_line(char* line, int size) {
    const taskstate_t* ts = curstate();
    if (!ts) {
        line[0] = 0;
        return;
    }
    const uint32_t f = ts->opts;
    const char* form = (f & feature('D')) ? "FD" : (f & feature('B')) ? "FA" : "FB";
    const int destmax = (f & feature('D')) ? HDR_DEST_MAX : ADDRESSEE_SHORT;
    const char* at = (ts->fwdmode == 2 || !ts->atbbs[0]) ? ts->logincall : ts->atbbs;
    int n = std::snprintf(line, size_t(size), "%s %c %s %s %.*s %s %lu", form, ts->mailflags[FLAG_TYPE], ts->sender, at,
                          destmax, ts->dest, ts->bid, (unsigned long)ts->bytes);
    // The lifetime is added only if the line fitted so far; after a cut line, size - n would wrap
    // to a huge length.
    if (n >= 0 && n < size && (f & feature('D')) && ts->lifetime > 0)
        std::snprintf(line + n, size_t(size - n), " %d", int(ts->lifetime));
}

int parse_proposal(const char* line) {
    taskstate_t* ts = curstate();
    if (!ts || !line || line[0] != 'F' || !std::strchr("ABD", line[1]) || line[1] == 0 || line[2] != ' ') return 0;
    char type = line[3];
    if (!type || type == ' ') return 0;
    char sender[HDR_CALL_MAX + 1], at[HDR_ATBBS_MAX + 1], dest[HDR_DEST_MAX + 1], bid[HDR_BID_MAX + 1];
    char size[SIZE_WORD + 1], life[LIFETIME_WORD + 1];
    const char* p = line + 4;
    p = nextword(p, sender, HDR_CALL_MAX);
    p = nextword(p, at, HDR_ATBBS_MAX);
    p = nextword(p, dest, HDR_DEST_MAX);
    p = nextword(p, bid, HDR_BID_MAX);
    p = nextword(p, size, SIZE_WORD);
    nextword(p, life, LIFETIME_WORD);
    ascii_upcase(dest);
    ascii_upcase(at);
    if (std::strcmp(dest, SYSOP_ADDRESSEE) == 0 && (!at[0] || names_this_box(at)) && boxparams.sysopcall[0]) {
        std::snprintf(dest, sizeof dest, "%s", boxparams.sysopcall);
        type = TYPE_PERSONAL;
    }
    if (ts->fwdmode != 0 && at[0] && names_this_box(at)) at[0] = 0;
    const unsigned long bytes = std::strtoul(size, nullptr, 10);
    if (!sender[0] || !dest[0] || !bid[0] || bytes == 0) return 0;
    if (blank_or_at(sender) || blank_or_at(at) || blank_or_at(dest) || blank_or_at(bid)) return 0;
    // The fields go through the header parser as a SEND line would, so
    // that every derived field (store destination, user mail) is set.
    char send[160];
    int n = std::snprintf(send, sizeof send, "%s", dest);
    if (at[0]) n += std::snprintf(send + n, sizeof send - size_t(n), " @ %s", at);
    n += std::snprintf(send + n, sizeof send - size_t(n), " < %s $%s", sender, bid);
    const int lifetime = std::atoi(life);
    if (lifetime > 0) std::snprintf(send + n, sizeof send - size_t(n), " # %d", lifetime);
    mailflags_reset(ascii_toupper(type));
    mbsend_parse(send, PARSE_SEND);
    ts->bytes = uint32_t(bytes);
    ts->lifetime = int16_t(lifetime);
    if (ts->fwdmode == 1) copyfield(ts->rxfrom, ts->logincall);
    else ts->rxfrom[0] = 0;
    return ts->mailflags[FLAG_TYPE] && ts->sender[0] && ts->dest[0] && ts->bid[0] ? 1 : 0;
}

int fbb_answer_kind(char c) {
    switch (c) {
    case '+': case 'H': case 'Y': case '!': case 'A': return FA_SEND;
    case '-': case '=': case 'E': case 'L': case 'N': case 'R': return FA_SKIP;
    default: return FA_INVALID;
    }
}

int32_t fbb_answer_offset(const char*& p) {
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        // At most 99999999 is multiplied, so the result stays below 1000000000 and fits 32 bits;
        // further digits are skipped but still consumed.
        if (v < 100000000L) v = v * 10 + (*p - '0');
        p++;
    }
    return int32_t(v);
}

}  // namespace tarn
