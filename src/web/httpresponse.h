// An answer of the web front end and its bytes on the wire.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarn {

struct HttpResponse {
    int status = 200;
    std::string type = "text/html; charset=iso-8859-1";   // stored mail is bytes, shown as Latin-1
    std::vector<std::pair<std::string, std::string>> headers;   // beside the standard ones
    std::string body;

    void header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

// The reason phrase of a status ("Unknown" for one we never send).
const char* http_reason(int status);
// A short plain-text answer for status (an error page of the parser, 404 ...).
HttpResponse http_error(int status);
// 303 See Other to location.
HttpResponse http_redirect(const std::string& location);
// Status line, headers (Content-Length, Content-Type, Connection, the
// security headers every page carries) and, unless head_only, the body.
std::string http_format(const HttpResponse& r, bool keepalive, bool head_only);

}  // namespace tarn
