// The HTTP request parser on arbitrary input, split into reads at the points
// the first byte chooses: the same input gives the same requests however it
// is split, a request never holds more than the limits allow, and a refused
// request always names one of the parser's error statuses.
#include <cstdlib>
#include <string>
#include <vector>

#include "web/form.h"
#include "web/httprequest.h"

namespace {

using namespace tarn;

// The requests (method, target, body) parsed from in, read step bytes at a
// time; the final error status, or 0.
int parse_all(const uint8_t* in, size_t n, size_t step, std::vector<std::string>& out) {
    HttpParser p;
    for (size_t pos = 0; pos < n; pos += step) {
        HttpParser::Result r = p.feed(reinterpret_cast<const char*>(in + pos), std::min(step, n - pos));
        while (r == HttpParser::DONE) {
            const HttpRequest& q = p.request();
            if (q.body.size() > HTTP_BODY_MAX || q.headers.size() > HTTP_HEADERS_MAX || q.target.size() > HTTP_LINE_MAX)
                std::abort();
            if (q.target.empty() || q.target[0] != '/') std::abort();
            out.push_back(q.method + " " + q.target + " " + std::to_string(q.headers.size()) + " " + q.body);
            // What the pages do with the fields must hold on any input too.
            parse_form(q.query);
            parse_form(q.body);
            if (const std::string* c = q.header("cookie")) cookie_value(*c, "tarnsession");
            p.reset();
            r = p.feed();
        }
        if (r == HttpParser::FAILED) {
            const int s = p.status();
            if (s != 400 && s != 413 && s != 414 && s != 431 && s != 501 && s != 505) std::abort();
            return s;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = data[0] % 32 + 1;
    std::vector<std::string> whole, split;
    const int s1 = parse_all(data + 1, size - 1, size, whole);
    const int s2 = parse_all(data + 1, size - 1, step, split);
    if (s1 != s2 || whole != split) std::abort();
    return 0;
}
