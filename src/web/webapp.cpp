#include "web/webapp.h"

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/task.h"
#include "web/api.h"
#include "web/assets.h"
#include "web/pageframe.h"
#include "web/pages.h"
#include "web/webconn.h"
#include "web/weblogin.h"

namespace tarn {

namespace {

// What a route needs beyond a well-formed request.
enum : unsigned {
    R_OPEN = 0,
    R_SESSION = 1,   // a live session, logged in as a mailbox task
    R_SYSOP = 2,     // and the sysop mark
    R_API = 4,       // answers in JSON
};

struct Route {
    const char* method;
    const char* path;
    WebHandler handler;
    unsigned needs;
};

HttpResponse start_page(WebCall& call) { return http_redirect(call.session ? "/mail" : "/login"); }

const Route routes[] = {
    {"GET", "/", start_page, R_OPEN},
    {"GET", "/login", login_form, R_OPEN},
    {"POST", "/login", login_post, R_OPEN},
    {"POST", "/logout", logout_post, R_SESSION},
    {"GET", "/robots.txt", asset_robots, R_OPEN},
    {"GET", "/web.css", asset_css, R_OPEN},
    {"GET", "/web.js", asset_js, R_OPEN},
    {"GET", "/mail", page_mail, R_SESSION},
    {"GET", "/boards", page_boards, R_SESSION},
    {"GET", "/board", page_board, R_SESSION},
    {"GET", "/read", page_read, R_SESSION},
    {"GET", "/check", page_check, R_SESSION},
    {"GET", "/send", page_write, R_SESSION},
    {"GET", "/reply", page_write, R_SESSION},
    {"POST", "/send", page_send, R_SESSION},
    {"POST", "/erase", page_erase, R_SESSION},
    {"GET", "/sysop", page_sysop, R_SESSION | R_SYSOP},
    {"POST", "/sysop", sysopcheck_post, R_SESSION},
    {"GET", "/api/boards", api_boards, R_SESSION | R_API},
    {"GET", "/api/list", api_list, R_SESSION | R_API},
    {"GET", "/api/mail", api_mail, R_SESSION | R_API},
    {"GET", "/api/read", api_read, R_SESSION | R_API},
    {"GET", "/api/check", api_check, R_SESSION | R_API},
};

const Route* find_route(const std::string& method, const std::string& path, bool& path_known) {
    const std::string m = method == "HEAD" ? "GET" : method;
    path_known = false;
    for (const Route& r : routes) {
        if (path != r.path) continue;
        path_known = true;
        if (m == r.method) return &r;
    }
    return nullptr;
}

// The host:port a request was sent to, from its Host header.
std::string host_of(const HttpRequest& req) {
    const std::string* h = req.header("host");
    return h ? *h : "";
}

// A POST from a page of another site: its Origin names another host.
bool foreign_origin(const HttpRequest& req) {
    const std::string* origin = req.header("origin");
    if (!origin) return false;
    const size_t scheme = origin->find("://");
    const std::string host = scheme == std::string::npos ? *origin : origin->substr(scheme + 3);
    return host != host_of(req);
}

WebSession* session_of(const HttpRequest& req) {
    const std::string* cookie = req.header("cookie");
    if (!cookie) return nullptr;
    const std::string token = cookie_value(*cookie, WEB_COOKIE);
    return token.empty() ? nullptr : web_sessions.find(token, web_now());
}

HttpResponse refused(WebCall& call, const std::string& text) {
    Capture page(2);
    page_begin(call, "Login refused");
    web_markup("<pre class=\"out\">");
    web_text(text);
    web_markup("</pre>");
    call.session = nullptr;
    return page_end(page, 403);
}

HttpResponse dispatch(const Route& route, WebCall& call) {
    const bool api = route.needs & R_API;
    if (call.http.method == "POST" && foreign_origin(call.http)) return api ? api_error(403, "foreign origin") : http_error(403);
    if (!(route.needs & R_SESSION)) return route.handler(call);
    if (!call.session) return api ? api_error(401, "login required") : http_redirect("/login");
    if (call.http.method == "POST" && !csrf_matches(*call.session, field(call.form, "csrf")))
        return api ? api_error(403, "bad form token") : http_error(403);
    std::string refusal;
    if (!web_enter(*call.session, call.conn, refusal)) {
        web_sessions.drop(call.session->token);
        return api ? api_error(403, refusal) : refused(call, refusal);
    }
    if ((route.needs & R_SYSOP) && !curstate()->sysop) return sysopcheck_form(call);
    return route.handler(call);
}

}  // namespace

HttpResponse web_handle(const HttpRequest& req, WebConn& conn) {
    WebCall call{req, conn, conn.remote(), parse_form(req.query), {}, session_of(req)};
    if (req.method == "POST") call.form = parse_form(req.body);
    bool known = false;
    const Route* route = find_route(req.method, req.path, known);
    if (!route) {
        HttpResponse r = http_error(known ? 405 : 404);
        if (known) r.header("Allow", "GET, HEAD, POST");
        return r;
    }
    return dispatch(*route, call);
}

}  // namespace tarn
