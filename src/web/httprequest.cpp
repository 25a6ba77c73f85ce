// The HTTP request parser: the head is collected until its empty line,
// checked against the limits and split; the body follows by its length.
#include "web/httprequest.h"

#include <cstring>

namespace tarn {

namespace {

bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c && std::strchr("!#$%&'*+-.^_`|~", c);
}

bool is_token(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!is_tchar(c)) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

std::string trim_ows(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
    return s.substr(a, b - a);
}

// The line of text from at to the next LF (without CR LF); npos end when
// the line has not ended yet.
size_t line_end(const std::string& text, size_t at) { return text.find('\n', at); }

std::string line_at(const std::string& text, size_t at, size_t end) {
    size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') stop--;
    return text.substr(at, stop - at);
}

// A Content-Length value: decimal digits only, no larger than limit + 1
// (anything above the limit is refused the same way).
bool parse_length(const std::string& v, size_t limit, size_t& out) {
    if (v.empty()) return false;
    size_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        if (n <= limit) n = n * 10 + size_t(c - '0');
    }
    out = n > limit ? limit + 1 : n;
    return true;
}

}  // namespace

const std::string* HttpRequest::header(const char* name) const {
    for (const auto& h : headers)
        if (h.first == name) return &h.second;
    return nullptr;
}

bool HttpRequest::keepalive() const {
    const std::string* c = header("connection");
    const std::string v = c ? lower(*c) : "";
    if (minor == 0) return v.find("keep-alive") != std::string::npos;
    return v.find("close") == std::string::npos;
}

void HttpParser::reset() {
    if (stage_ == BROKEN) buffer_.clear();
    request_ = HttpRequest{};
    stage_ = HEAD;
    body_length_ = 0;
    status_ = 0;
}

HttpParser::Result HttpParser::fail(int status) {
    status_ = status;
    stage_ = BROKEN;
    return FAILED;
}

HttpParser::Result HttpParser::feed(const char* data, size_t n) {
    if (stage_ == BROKEN) return FAILED;
    if (stage_ == FINISHED) return DONE;
    if (n) buffer_.append(data, n);
    if (stage_ == BODY) return take_body();
    // A head read a byte at a time: nothing can end, or pass a limit, before
    // a line feed comes or the buffer outgrows the shortest limit.
    if (n && !std::memchr(data, '\n', n) && buffer_.size() <= HTTP_LINE_MAX) return MORE;
    // Empty lines before a request are allowed (a client's stray CR LF).
    size_t skip = 0;
    while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) skip++;
    buffer_.erase(0, skip);
    const size_t first = line_end(buffer_, 0);
    if (first == std::string::npos) return buffer_.size() > HTTP_LINE_MAX ? fail(414) : MORE;
    if (line_at(buffer_, 0, first).size() > HTTP_LINE_MAX) return fail(414);
    // The header block ends at the first empty line.
    size_t at = first + 1, lines = 0;
    for (;;) {
        const size_t end = line_end(buffer_, at);
        if (end == std::string::npos) return buffer_.size() - (first + 1) > HTTP_HEAD_MAX ? fail(431) : MORE;
        if (line_at(buffer_, at, end).empty()) return end + 1 - (first + 1) > HTTP_HEAD_MAX ? fail(431) : parse_head(end + 1);
        if (++lines > HTTP_HEADERS_MAX) return fail(431);
        at = end + 1;
    }
}

HttpParser::Result HttpParser::parse_head(size_t end) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < end;) {
        const size_t e = line_end(buffer_, at);
        lines.push_back(line_at(buffer_, at, e));
        at = e + 1;
    }
    buffer_.erase(0, end);
    lines.pop_back();   // the empty line
    if (!parse_request_line(lines.front())) return FAILED;
    lines.erase(lines.begin());
    return parse_headers(lines);
}

bool HttpParser::parse_request_line(const std::string& line) {
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return fail(400), false;
    request_.method = line.substr(0, sp1);
    request_.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (!is_token(request_.method) || request_.target.empty() || request_.target[0] != '/') return fail(400), false;
    for (unsigned char c : request_.target)
        if (c <= ' ' || c >= 0x7F) return fail(400), false;
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return fail(400), false;
    if (version[5] != '1') return fail(505), false;
    request_.minor = version[7] - '0';
    const size_t q = request_.target.find('?');
    request_.path = request_.target.substr(0, q);
    request_.query = q == std::string::npos ? "" : request_.target.substr(q + 1);
    return true;
}

HttpParser::Result HttpParser::parse_headers(const std::vector<std::string>& lines) {
    bool have_length = false;
    for (const std::string& l : lines) {
        if (l.empty() || l[0] == ' ' || l[0] == '\t') return fail(400);   // folding is obsolete
        const size_t colon = l.find(':');
        if (colon == std::string::npos) return fail(400);
        std::string name = l.substr(0, colon);
        if (!is_token(name)) return fail(400);
        std::string value = trim_ows(l.substr(colon + 1));
        for (unsigned char c : value)
            if ((c < ' ' && c != '\t') || c == 0x7F) return fail(400);
        name = lower(name);
        if (name == "transfer-encoding") return fail(501);
        if (name == "content-length") {
            size_t n = 0;
            if (!parse_length(value, HTTP_BODY_MAX, n)) return fail(400);
            if (have_length && n != body_length_) return fail(400);
            have_length = true;
            body_length_ = n;
        }
        request_.headers.emplace_back(std::move(name), std::move(value));
    }
    if (body_length_ > HTTP_BODY_MAX) return fail(413);
    stage_ = BODY;
    return take_body();
}

HttpParser::Result HttpParser::take_body() {
    if (buffer_.size() < body_length_) return MORE;
    request_.body = buffer_.substr(0, body_length_);
    buffer_.erase(0, body_length_);
    stage_ = FINISHED;
    return DONE;
}

}  // namespace tarn
