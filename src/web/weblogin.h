// Logins over the web front end.
//
// A caller logs in with call sign and TTY password, limited as the telnet
// login is (link/loginlimit.h): an address with too many failures is
// locked out, a call being guessed is checked slowly, and every failure
// delays the answer. A login gives a session (session.h).
//
// Each request of a session runs in the connection's mailbox task as a
// login of the session's call on the port "HTTP" (mblogin, with all its
// checks): the task logs in at the first request of a call and out (with
// its log book line, kind H) when the connection ends or another call's
// session comes along the same connection.
//
// The sysop page needs the sysop mark. It is had as at a terminal: the
// page shows a challenge on the sysop password (passwd.trn line 1), and the
// answer is checked; the mark then stays with the session.
#pragma once

#include <string>

#include "web/webcall.h"

namespace tarn {

HttpResponse login_form(WebCall& call);
HttpResponse login_post(WebCall& call);
HttpResponse logout_post(WebCall& call);
HttpResponse sysopcheck_form(WebCall& call);
HttpResponse sysopcheck_post(WebCall& call);

class WebConn;

// Logs the current task in as the session's call over conn (when it is not
// already); false, with the mailbox's answer in refusal, when the login is
// refused.
bool web_enter(const WebSession& session, WebConn& conn, std::string& refusal);
// Logs the current task out (log book line), when it is logged in.
void web_leave(WebConn& conn);

}  // namespace tarn
