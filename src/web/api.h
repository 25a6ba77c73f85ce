// The JSON API beside the pages: the same reads, for programs.
//
//   GET /api/boards              {"boards":[{"path":"ALL/TEST","name":"TEST"},...]}
//   GET /api/list?board=B        {"board":"B","lines":["   1 N0CALL ...",...]}
//   GET /api/mail                the same for the user's own directory
//   GET /api/read?board=B&n=N    {"board":"B","number":N,"text":"..."}
//   GET /api/check               {"lines":[...]}
//
// The lines and texts are the mailbox's output of LIST, READ and CHECK for
// the session's user, unescaped; the API needs the session cookie as the
// pages do, and answers 401 without one, 400 for a bad field.
#pragma once

#include <string>

#include "web/webcall.h"

namespace tarn {

HttpResponse api_boards(WebCall& call);
HttpResponse api_list(WebCall& call);
HttpResponse api_mail(WebCall& call);
HttpResponse api_read(WebCall& call);
HttpResponse api_check(WebCall& call);
// {"error":text} with status.
HttpResponse api_error(int status, const std::string& text);

// text as a JSON string, quotes included. "<", ">" and "&" are written as
// \u escapes, so that no browser can take the answer for HTML.
std::string json_string(const std::string& text);

}  // namespace tarn
