// The HTTP request parser: good requests, broken ones and ones that pass
// a limit, each as a table of cases; and requests that arrive in pieces.
#include <gtest/gtest.h>

#include <string>

#include "web/httprequest.h"

namespace tarn {
namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(HttpParser, RequestsAreRefusedWithTheirStatus) {
    struct Case {
        const char* what;
        std::string bytes;
        int status;   // 0: accepted
    };
    const Case cases[] = {
        {"plain GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"bare LF line ends", "GET /mail HTTP/1.0\nHost: x\n\n", 0},
        {"empty lines before", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0},
        {"body by length", "POST /login HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"two equal lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", 0},
        {"no version", "GET /\r\n\r\n", 400},
        {"three blanks", "GET / x HTTP/1.1\r\n\r\n", 400},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
        {"control in target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
        {"bad method", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\n\r\n", 400},
        {"version 2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"blank in header name", "GET / HTTP/1.1\r\nHo st: x\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"NUL in a value", [] {
             static const char bytes[] = "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n";
             return std::string(bytes, sizeof bytes - 1);
         }(), 400},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"chunked upload", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"long request line", "GET /" + repeat('a', HTTP_LINE_MAX) + " HTTP/1.1\r\n\r\n", 414},
        {"request line never ends", "GET /" + repeat('a', HTTP_LINE_MAX + 10), 414},
        {"header block too large", "GET / HTTP/1.1\r\nA: " + repeat('b', HTTP_HEAD_MAX) + "\r\n\r\n", 431},
        {"header line never ends", "GET / HTTP/1.1\r\nA: " + repeat('b', HTTP_HEAD_MAX + 10), 431},
        {"too many headers", "GET / HTTP/1.1\r\n" + [] {
             std::string s;
             for (size_t i = 0; i <= HTTP_HEADERS_MAX; i++) s += "A: b\r\n";
             return s;
         }() + "\r\n", 431},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(HTTP_BODY_MAX + 1) + "\r\n\r\n", 413},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
    };
    for (const Case& c : cases) {
        HttpParser p;
        const HttpParser::Result r = p.feed(c.bytes.data(), c.bytes.size());
        if (c.status == 0) {
            EXPECT_EQ(r, HttpParser::DONE) << c.what;
        } else {
            EXPECT_EQ(r, HttpParser::FAILED) << c.what;
            EXPECT_EQ(p.status(), c.status) << c.what;
        }
    }
}

TEST(HttpParser, FieldsOfARequest) {
    HttpParser p;
    const std::string bytes =
        "POST /send?x=1&y=2 HTTP/1.1\r\nHost: box:8080\r\nCOOKIE:  a=b \r\nContent-Length: 5\r\n\r\nhello";
    ASSERT_EQ(p.feed(bytes.data(), bytes.size()), HttpParser::DONE);
    const HttpRequest& r = p.request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/send");
    EXPECT_EQ(r.query, "x=1&y=2");
    EXPECT_EQ(r.minor, 1);
    ASSERT_NE(r.header("cookie"), nullptr);
    EXPECT_EQ(*r.header("cookie"), "a=b");   // name lower-cased, value trimmed
    EXPECT_EQ(r.body, "hello");
    EXPECT_TRUE(r.keepalive());
}

TEST(HttpParser, KeepAliveFollowsVersionAndConnectionHeader) {
    struct Case {
        const char* head;
        bool keep;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        HttpParser p;
        ASSERT_EQ(p.feed(c.head, strlen(c.head)), HttpParser::DONE) << c.head;
        EXPECT_EQ(p.request().keepalive(), c.keep) << c.head;
    }
}

// A request that comes a byte at a time is the same request; two requests
// in one read are taken one after the other.
TEST(HttpParser, PiecesAndPipelinedRequests) {
    const std::string one = "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
    HttpParser p;
    for (size_t i = 0; i + 1 < one.size(); i++) ASSERT_EQ(p.feed(&one[i], 1), HttpParser::MORE) << i;
    ASSERT_EQ(p.feed(&one.back(), 1), HttpParser::DONE);
    EXPECT_EQ(p.request().body, "body");

    const std::string two = "GET /x HTTP/1.1\r\n\r\nGET /y HTTP/1.1\r\n\r\nGET /z";
    HttpParser q;
    ASSERT_EQ(q.feed(two.data(), two.size()), HttpParser::DONE);
    EXPECT_EQ(q.request().path, "/x");
    q.reset();
    ASSERT_EQ(q.feed(), HttpParser::DONE);
    EXPECT_EQ(q.request().path, "/y");
    q.reset();
    EXPECT_EQ(q.feed(), HttpParser::MORE);
    EXPECT_FALSE(q.idle());
    EXPECT_EQ(q.feed(" HTTP/1.1\r\n\r\n", 13), HttpParser::DONE);
    EXPECT_EQ(q.request().path, "/z");
}

// A refused request stays refused: nothing after it is parsed.
TEST(HttpParser, AFailureEndsTheConnection) {
    HttpParser p;
    const std::string bad = "BAD\r\n\r\nGET / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(p.feed(bad.data(), bad.size()), HttpParser::FAILED);
    EXPECT_EQ(p.feed("x", 1), HttpParser::FAILED);
}

}  // namespace
}  // namespace tarn
