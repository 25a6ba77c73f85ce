#include "post/routedata.h"

#include "connection/params.h"
#include "post/hadr.h"
#include "store/convert.h"
#include "store/mailpolicy.h"
#include "users/pattern.h"

namespace tarn {

namespace {

// Conditions of convert.trn match ignoring case, as a fresh pattern does.
int convert_pattern(const char* pattern, const char* text) { return pattern_test(pattern, text); }

}  // namespace

void routedata_install() {
    params_hooks.ownhadr = &hadr_ownentry;
    mailpolicy_hooks.hadr_lasttime = &hadr_lasttime;
    convert_hooks.pattern_test = &convert_pattern;
}

}  // namespace tarn
