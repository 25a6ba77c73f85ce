// The HTTP request parser of the web front end.
//
// A request arrives in pieces as the connection delivers them; feed()
// takes each piece and says when a whole request is there. Everything is
// bounded, so that a caller can hold no more than a little memory however
// it sends:
//
//   request line   at most HTTP_LINE_MAX bytes           else 414
//   header block   at most HTTP_HEAD_MAX bytes in all,   else 431
//                  at most HTTP_HEADERS_MAX lines
//   body           only by Content-Length, at most
//                  HTTP_BODY_MAX bytes                   else 413
//
// Transfer-Encoding (chunked uploads) is answered 501, a version other than
// HTTP/1.0 and HTTP/1.1 505, anything malformed 400: a request line that is
// not "METHOD /target HTTP/x.y", a header line without a name and a colon,
// a folded header line, a Content-Length that is not a number or two that
// differ. Lines end with CR LF or a bare LF; empty lines before the request
// line are skipped. After a finished request the bytes that follow it (the
// next request of a keep-alive connection) stay for the next feed().
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarn {

constexpr size_t HTTP_LINE_MAX = 2048;
constexpr size_t HTTP_HEAD_MAX = 8192;
constexpr size_t HTTP_HEADERS_MAX = 64;
constexpr size_t HTTP_BODY_MAX = 65536;   // a mail text from the form, with room to spare

struct HttpRequest {
    std::string method;    // as sent ("GET", "POST"); methods are case-sensitive
    std::string target;    // "/path?query"
    std::string path;      // before the "?", not decoded
    std::string query;     // after the "?", not decoded
    int minor = 1;         // HTTP/1.<minor>
    std::vector<std::pair<std::string, std::string>> headers;   // names in lower case, values trimmed
    std::string body;

    // The value of the first header called name (lower case), or nullptr.
    const std::string* header(const char* name) const;
    // Whether the connection stays open after the answer.
    bool keepalive() const;
};

class HttpParser {
public:
    enum Result { MORE, DONE, FAILED };

    // Takes the next bytes of the connection. DONE: request() holds a whole
    // request; FAILED: status() is the error to answer, and the connection
    // is to be closed after it. Call reset() before the next request.
    Result feed(const char* data, size_t n);
    // The same with no new bytes: a request already waiting in the buffer.
    Result feed() { return feed(nullptr, 0); }
    const HttpRequest& request() const { return request_; }
    int status() const { return status_; }
    // Starts the next request; bytes already received beyond the last one stay.
    void reset();
    // True while nothing of a next request has arrived.
    bool idle() const { return buffer_.empty() && stage_ == HEAD; }

private:
    enum Stage { HEAD, BODY, FINISHED, BROKEN };
    Result fail(int status);
    Result parse_head(size_t end);
    bool parse_request_line(const std::string& line);
    Result parse_headers(const std::vector<std::string>& lines);
    Result take_body();

    std::string buffer_;
    HttpRequest request_;
    Stage stage_ = HEAD;
    size_t body_length_ = 0;
    int status_ = 0;
};

}  // namespace tarn
