// One request as the handlers of the web front end see it.
#pragma once

#include <string>

#include "web/form.h"
#include "web/httprequest.h"
#include "web/httpresponse.h"
#include "web/session.h"

namespace tarn {

class WebConn;

struct WebCall {
    const HttpRequest& http;
    WebConn& conn;                   // the connection it came over
    std::string remote;              // the caller's address
    FormFields query;                // fields of the target's query
    FormFields form;                 // fields of a POST body
    WebSession* session = nullptr;   // the caller's live session, if any
};

using WebHandler = HttpResponse (*)(WebCall& call);

// Seconds of the monotonic clock (the sessions' time).
uint32_t web_now();

// The port name of web logins (log book, X-Info line, the login checks).
constexpr const char* WEB_PORT = "HTTP";

}  // namespace tarn
