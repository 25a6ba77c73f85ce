#include "web/httpresponse.h"

namespace tarn {

namespace {

struct Reason {
    int status;
    const char* text;
};

const Reason reasons[] = {
    {200, "OK"},
    {303, "See Other"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

// No page of the mailbox is framed, sniffed or loads anything from elsewhere.
const char* const security_headers =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: same-origin\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'\r\n";

}  // namespace

const char* http_reason(int status) {
    for (const Reason& r : reasons)
        if (r.status == status) return r.text;
    return "Unknown";
}

HttpResponse http_error(int status) {
    HttpResponse r;
    r.status = status;
    r.type = "text/plain; charset=utf-8";
    r.body = std::to_string(status) + " " + http_reason(status) + "\n";
    return r;
}

HttpResponse http_redirect(const std::string& location) {
    HttpResponse r;
    r.status = 303;
    r.type = "text/plain; charset=utf-8";
    r.header("Location", location);
    return r;
}

std::string http_format(const HttpResponse& r, bool keepalive, bool head_only) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + http_reason(r.status) + "\r\n";
    out += "Server: Tarnmail\r\n";
    out += "Content-Type: " + r.type + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += keepalive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += security_headers;
    for (const auto& h : r.headers) out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    if (!head_only) out += r.body;
    return out;
}

}  // namespace tarn
