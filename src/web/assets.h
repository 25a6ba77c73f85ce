// The fixed files of the web front end: the style sheet, the little script
// and robots.txt (HTTPROBOTS of init.trn: 1 lets search engines in).
#pragma once

#include "web/webcall.h"

namespace tarn {

HttpResponse asset_css(WebCall& call);
HttpResponse asset_js(WebCall& call);
HttpResponse asset_robots(WebCall& call);

}  // namespace tarn
