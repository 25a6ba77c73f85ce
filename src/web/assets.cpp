#include "web/assets.h"

#include "kernel/boxparams.h"

namespace tarn {

namespace {

const char css[] = R"(body{font-family:sans-serif;margin:0;background:#f4f4f0;color:#111}
header{display:flex;flex-wrap:wrap;align-items:center;gap:1em;background:#234;color:#fff;padding:.4em 1em}
header a{color:#fff;margin-right:.8em}header .box{font-weight:bold}
form.logout{margin-left:auto}main{padding:0 1em 1em}
pre.out{background:#fff;border:1px solid #ccc;padding:.5em;overflow-x:auto;font-size:.95em}
label{display:block;margin:.4em 0}input,textarea{font-family:monospace;font-size:1em}
textarea{display:block;width:100%;max-width:80ch}form.send input{width:40ch}ul.boards li.sub{margin-left:1.5em}.error{color:#a00;font-weight:bold}
form.erase{display:inline}.actions{display:inline;margin-right:1em}
)";

// Asks before an erase; counts the characters of a text being written.
const char js[] = R"('use strict';
document.querySelectorAll('form.erase').forEach(function (f) {
  f.addEventListener('submit', function (e) { if (!confirm('Erase this message?')) e.preventDefault(); });
});
document.querySelectorAll('form.send textarea').forEach(function (t) {
  var n = document.createElement('span');
  t.after(n);
  var show = function () { n.textContent = ' ' + t.value.length + ' characters'; };
  t.addEventListener('input', show);
  show();
});
)";

HttpResponse fixed(const char* type, const char* body) {
    HttpResponse r;
    r.type = type;
    r.body = body;
    return r;
}

}  // namespace

HttpResponse asset_css(WebCall&) { return fixed("text/css", css); }
HttpResponse asset_js(WebCall&) { return fixed("text/javascript", js); }
HttpResponse asset_robots(WebCall&) {
    return fixed("text/plain", boxparams.httprobots ? "User-agent: *\nAllow: /\n" : "User-agent: *\nDisallow: /\n");
}

}  // namespace tarn
