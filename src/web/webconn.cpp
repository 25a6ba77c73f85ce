#include "web/webconn.h"

#include "connection/taskstate.h"
#include <cstdio>

#include "session/login.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "web/httprequest.h"
#include "web/webapp.h"
#include "web/weblogin.h"

namespace tarn {

namespace {

enum class Got { REQUEST, REFUSED, CLOSED };

// Reads until the parser has a request (or refuses one); CLOSED when the
// peer went or was silent too long (with 408 sent when a request had begun).
Got next_request(WebConn& conn, HttpParser& parser) {
    HttpParser::Result r = parser.feed();
    const uint32_t deadline = ticks() + uint32_t(WEB_REQUEST_S * TICKS_PER_SECOND);
    char buffer[WEB_READ_CHUNK];
    while (r == HttpParser::MORE) {
        const bool idle = parser.idle();
        const int left = ms_until_tick(deadline);
        const unsigned wait = idle ? WEB_IDLE_S * 1000 : unsigned(left);
        const int n = idle || left > 0 ? conn.receive(buffer, sizeof buffer, wait) : -1;
        if (n <= 0) {
            if (n < 0 && !parser.idle()) {
                conn.send(http_format(http_error(408), false, false));
            }
            return Got::CLOSED;
        }
        r = parser.feed(buffer, size_t(n));
    }
    return r == HttpParser::DONE ? Got::REQUEST : Got::REFUSED;
}

}  // namespace

bool WebConn::enter(const char* call) {
    taskstate_t* ts = curstate();
    if (!ts) return false;
    std::snprintf(ts->remoteaddr, sizeof ts->remoteaddr, "%s", remote().c_str());
    mblogin(call, LT_USER, WEB_PORT);
    return ts->logincall[0] != 0;
}

void WebConn::leave() {
    taskstate_t* ts = curstate();
    if (ts && ts->logincall[0]) mblogout(LOGOUT_NORMAL);
}

void web_serve(WebConn& conn) {
    lastfunc("web_serve");
    HttpParser parser;
    for (int served = 0; served < WEB_REQUESTS_MAX; served++) {
        const Got got = next_request(conn, parser);
        if (got == Got::CLOSED) break;
        if (got == Got::REFUSED) {
            conn.send(http_format(http_error(parser.status()), false, false));
            break;
        }
        conn.settle();
        const HttpRequest& req = parser.request();
        const bool keep = req.keepalive() && served + 1 < WEB_REQUESTS_MAX;
        if (!conn.send(http_format(web_handle(req, conn), keep, req.method == "HEAD")) || !keep) break;
        parser.reset();
    }
    web_leave(conn);
}

}  // namespace tarn
