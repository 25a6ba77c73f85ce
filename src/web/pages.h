// The mailbox pages of the web front end: mail, boards, reading, writing,
// erasing, the check list and the sysop page. Each page runs the mailbox's
// own command for what it shows or does, as the session's user, so that
// the rules and answers are those of a terminal login (see pageframe.h).
#pragma once

#include "web/webcall.h"

namespace tarn {

HttpResponse page_mail(WebCall& call);       // GET /mail: the user's own directory
HttpResponse page_boards(WebCall& call);     // GET /boards: the board tree
HttpResponse page_board(WebCall& call);      // GET /board?name=B: one directory
HttpResponse page_read(WebCall& call);       // GET /read?board=B&n=N
HttpResponse page_check(WebCall& call);      // GET /check: the check list
HttpResponse page_write(WebCall& call);      // GET /send[?to=T] and /reply?board=B&n=N: the form
HttpResponse page_send(WebCall& call);       // POST /send: SEND (or REPLY) with the form's text
HttpResponse page_erase(WebCall& call);      // POST /erase: ERASE B N
HttpResponse page_sysop(WebCall& call);      // GET /sysop: tasks, links, queues, log

// The destination of a form ("CALL", "BOARD", "CALL @ ROUTE" in any
// spacing) as the words of a SEND line, or "" when it holds anything else.
std::string send_destination(const std::string& to);
// A text of a form as input lines for SEND: CR LF and CR become LF, and
// the last line gets its line feed.
std::string send_input(const std::string& text);

}  // namespace tarn
