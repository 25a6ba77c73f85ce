// The frame of every page and the pieces the pages share: a mailbox
// command run for the page, its output made into links, the forms.
//
// A page is written through user I/O inside a Capture with HTML mode 2:
// the page's tags with web_markup, every text with web_text or by the
// mailbox's own commands, which user I/O escapes on the way out.
#pragma once

#include <string>

#include "web/capture.h"
#include "web/webcall.h"

namespace tarn {

// What the pages need of the layer above them: the mailbox's command
// dispatcher (docommand of the command interpreter), set at start. Without
// it a command shows nothing.
struct web_hooks_t {
    int (*command)(const char* line, int interactive) = nullptr;
};
extern web_hooks_t web_hooks;

// The output of a mailbox command line run as the task's user, with the
// HTML mode given (2 for a page, 0 for the JSON API), input from input
// (an s_fopen'd file, or nullptr for none).
std::string run_command(const std::string& line, int html, FILE* input = nullptr);

// Starts a page: the head, the navigation for the session's user (or none).
void page_begin(const WebCall& call, const std::string& title);
// Ends the page; the whole page as the answer.
HttpResponse page_end(Capture& page, int status = 200);
// A <pre> block of escaped command output; lines beginning with a message
// number link it to the message of board (when board is not empty).
void page_output(const std::string& escaped, const std::string& board);
// The output of CHECK: each line links the message it names.
void page_checklist(const std::string& escaped);
// The hidden field with the session's CSRF token.
void page_csrf(const WebCall& call);
// The link to message number of board.
std::string read_link(const std::string& board, const std::string& number);

// Field checks: a board or user directory name (letters, digits and the
// characters of board names, at most 17), a message number (1..9 digits).
bool board_name_ok(const std::string& s);
bool number_ok(const std::string& s);
std::string upper(std::string s);

}  // namespace tarn
