#include "link/ax25/params.h"

#include <strings.h>

namespace tarn::ax25 {

namespace {

struct numkey_t {
    const char* name;
    int lo, hi;
    int Params::*field;
    bool tnc;
};

const numkey_t numkeys[] = {
    {"txdelay", 0, 255, &Params::txdelay, true},      {"persist", 0, 255, &Params::persist, true},
    {"slottime", 0, 255, &Params::slottime, true},    {"txtail", 0, 255, &Params::txtail, true},
    {"bitrate", 300, 1000000, &Params::bitrate, false}, {"window", 1, PARAM_MAXWINDOW, &Params::window, false},
    {"paclen", 1, PARAM_MAXPACLEN, &Params::paclen, false}, {"t1", 100, 60000, &Params::t1_ms, false},
    {"t2", 0, 10000, &Params::t2_ms, false},          {"t3", 10, 3600, &Params::t3_s, false},
    {"n2", 1, 32, &Params::n2, false},
};

struct flagkey_t {
    const char* name;
    bool Params::*field;
    bool tnc;
};

const flagkey_t flagkeys[] = {{"fullduplex", &Params::fullduplex, true}, {"extended", &Params::extended, false}};

}  // namespace

bool param_set(Params& p, const char* name, int value) {
    for (const numkey_t& k : numkeys) {
        if (strcasecmp(name, k.name) != 0) continue;
        if (value < k.lo || value > k.hi) return false;
        p.*k.field = value;
        return true;
    }
    for (const flagkey_t& k : flagkeys) {
        if (strcasecmp(name, k.name) != 0) continue;
        if (value != 0 && value != 1) return false;
        p.*k.field = value != 0;
        return true;
    }
    return false;
}

bool param_get(const Params& p, const char* name, int& value) {
    for (const numkey_t& k : numkeys)
        if (strcasecmp(name, k.name) == 0) return value = p.*k.field, true;
    for (const flagkey_t& k : flagkeys)
        if (strcasecmp(name, k.name) == 0) return value = p.*k.field ? 1 : 0, true;
    return false;
}

bool param_is_tnc(const char* name) {
    for (const numkey_t& k : numkeys)
        if (strcasecmp(name, k.name) == 0) return k.tnc;
    for (const flagkey_t& k : flagkeys)
        if (strcasecmp(name, k.name) == 0) return k.tnc;
    return false;
}

}  // namespace tarn::ax25
