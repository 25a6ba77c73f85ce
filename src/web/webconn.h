// An HTTP connection served by the mailbox task that owns it.
//
// The connection layer hands the task a WebConn: bytes in with a timeout,
// bytes out (both counted in the task's byte counters by the connection),
// the caller's address. web_serve reads requests with the
// parser (httprequest.h), answers each (webapp.h) and keeps the connection
// open between requests as the client asks (keep-alive), for at most
// WEB_REQUESTS_MAX requests. A connection that sends nothing for
// WEB_IDLE_S seconds between requests is closed; one that takes longer
// than WEB_REQUEST_S seconds for one request gets 408. A request the parser
// refuses gets its error answer, and the connection is closed after it.
// At the end the task's web login, if any, is logged out.
//
// A request of a session logs the task in as the session's call through
// enter(): by default the mailbox login itself (mblogin on the port
// "HTTP" with the caller's address); a connection layer with its own login
// bookkeeping overrides enter() and leave().
#pragma once

#include <cstddef>
#include <string>

namespace tarn {

constexpr unsigned WEB_IDLE_S = 15;
constexpr unsigned WEB_REQUEST_S = 30;
constexpr int WEB_REQUESTS_MAX = 200;
constexpr size_t WEB_READ_CHUNK = 4096;

class WebConn {
public:
    virtual ~WebConn() = default;
    // Waits at most timeout_ms for bytes (the task yields meanwhile) and
    // reads up to size of them into buffer: their count, 0 when the peer
    // has closed or the connection is gone, -1 when the time ran out.
    virtual int receive(char* buffer, size_t size, unsigned timeout_ms) = 0;
    // Sends all of data; false when the connection is gone.
    virtual bool send(const std::string& data) = 0;
    // The caller's network address.
    virtual std::string remote() const = 0;
    // Logs the current task in as call (checked already); false when the
    // login refused it (its answer was written to the task's user output).
    virtual bool enter(const char* call);
    // Logs the current task out (its log book line); nothing when it is not
    // logged in.
    virtual void leave();
    // Called after each whole request: the connection is in use, it is no
    // longer a caller holding a channel without a word (the limits on
    // pending logins need not count it). Nothing by default.
    virtual void settle() {}
};

// Serves conn until it closes (see above).
void web_serve(WebConn& conn);

}  // namespace tarn
