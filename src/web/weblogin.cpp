#include "web/weblogin.h"

#include <cstring>

#include "session/login.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/loginlimit.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "users/password.h"
#include "web/pageframe.h"
#include "web/webconn.h"

namespace tarn {

namespace {

constexpr size_t WEB_PASSWORD_MAX = 80;

// The sysop mark the task's login itself gave (asysop.trn), kept apart from
// the one a session earned, so that another session on the same connection
// does not inherit it.
bool login_sysop[MAXTASKS];

HttpResponse login_page(WebCall& call, const std::string& error, int status) {
    Capture page(2);
    page_begin(call, "Login");
    if (!error.empty()) {
        web_markup("<p class=\"error\">");
        web_text(error);
        web_markup("</p>");
    }
    web_markup("<form class=\"login\" method=\"post\" action=\"/login\">"
               "<label>Call <input name=\"call\" autocomplete=\"username\" maxlength=\"9\" required autofocus></label>"
               "<label>TTY password <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
               "maxlength=\"80\" required></label><button type=\"submit\">Log in</button></form>");
    return page_end(page, status);
}

}  // namespace

HttpResponse login_form(WebCall& call) {
    if (call.session) return http_redirect("/mail");
    return login_page(call, "", 200);
}

HttpResponse login_post(WebCall& call) {
    const char* addr = call.remote.c_str();
    if (loginlimit_locked(addr)) return login_page(call, LOGIN_LOCKED_TEXT, 429);
    char typed[LOGIN_CALLBUF] = "";
    const std::string given = field(call.form, "call");
    std::string password = field(call.form, "password");
    if (given.size() < LOGIN_CALLBUF) std::snprintf(typed, sizeof typed, "%s", given.c_str());
    ascii_upcase(typed);
    const bool ok = password.size() <= WEB_PASSWORD_MAX && ttypw_check(typed, password.c_str(), WEB_PORT) == TTYPW_OK;
    std::fill(password.begin(), password.end(), '\0');
    if (!ok) {
        ttypw_failed(typed, addr);
        return login_page(call, "login incorrect.", 403);
    }
    loginlimit_succeeded(addr);
    if (call.session) web_sessions.drop(call.session->token);
    WebSession* s = web_sessions.create(typed, web_now());
    if (!s) return http_error(503);
    HttpResponse r = http_redirect("/mail");
    r.header("Set-Cookie", session_cookie(s->token));
    return r;
}

HttpResponse logout_post(WebCall& call) {
    if (call.session) web_sessions.drop(call.session->token);
    call.session = nullptr;
    web_leave(call.conn);
    HttpResponse r = http_redirect("/login");
    r.header("Set-Cookie", session_cookie(""));
    return r;
}

HttpResponse sysopcheck_form(WebCall& call) {
    char password[SYSOPPW_MAX + 1];
    char numbers[PLOVER_NUMBERS], expected[PLOVER_COUNT + 1];
    Capture page(2);
    page_begin(call, "Sysop check");
    if (passwd_line(1, password, sizeof password) <= 0) {
        web_markup("<p class=\"error\">No sysop password is set (passwd.trn).</p>");
        return page_end(page, 403);
    }
    pw_challenge(password, numbers, sizeof numbers, expected);
    std::memset(password, 0, sizeof password);
    call.session->challenge = numbers;
    call.session->expected = expected;
    web_markup("<form method=\"post\" action=\"/sysop\"><p>");
    web_text(std::string(boxparams.boxcall) + ">" + numbers);
    web_markup("</p>");
    page_csrf(call);
    web_markup("<label>Answer <input name=\"answer\" type=\"password\" maxlength=\"299\" autocomplete=\"off\" required "
               "autofocus></label><button type=\"submit\">Check</button></form>");
    return page_end(page);
}

HttpResponse sysopcheck_post(WebCall& call) {
    WebSession& s = *call.session;
    const std::string answer = field(call.form, "answer");
    // A challenge answers once: a second try needs a new one.
    const bool ok = !s.expected.empty() && pw_answered(s.expected.c_str(), answer.c_str());
    s.challenge.clear();
    s.expected.clear();
    pwlog(s.call.c_str(), WEB_PORT, ok ? "sysop ok" : "sysop failure");
    if (!ok) {
        wdelay(loginlimit_failed(s.call.c_str(), call.remote.c_str()));
        return http_redirect("/sysop?failed=1");
    }
    s.sysop = true;
    return http_redirect("/sysop");
}

bool web_enter(const WebSession& session, WebConn& conn, std::string& refusal) {
    taskstate_t* ts = curstate();
    if (!ts) return false;
    const int id = current_task->id;
    if (session.call != ts->logincall) {
        // What the login says (a refusal, the greeting) is caught here.
        Capture said(0);
        conn.leave();
        ts->sysop = 0;
        if (!conn.enter(session.call.c_str()) || !ts->logincall[0]) {
            refusal = said.take();
            return false;
        }
        login_sysop[id] = ts->sysop != 0;
        std::snprintf(current_task->name, sizeof current_task->name, "%s", ts->logincall);
    }
    ts->sysop = login_sysop[id] || session.sysop;
    return true;
}

void web_leave(WebConn& conn) {
    Capture quiet(2);
    conn.leave();
    login_sysop[current_task->id] = false;
}

}  // namespace tarn
