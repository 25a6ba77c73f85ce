// The web front end: one HTTP request in, one answer out, served in the
// current mailbox task (one task per connection, see webconn.h).
//
// The routes are a table (webapp.cpp): method, path, handler and what the
// request must bring: a session (the login page otherwise; 401 for the
// API), the sysop mark (the sysop check otherwise). Every POST but the
// login's must carry the session's CSRF token, and a POST whose Origin
// header names another site is refused (403), the login's included.
// HEAD is answered as GET without the body.
#pragma once

#include <string>

#include "web/httprequest.h"
#include "web/httpresponse.h"

namespace tarn {

class WebConn;

// The answer to req, which came over conn.
HttpResponse web_handle(const HttpRequest& req, WebConn& conn);

}  // namespace tarn
