#include "web/pages.h"

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "store/boards.h"
#include "web/form.h"
#include "web/pageframe.h"

namespace tarn {

namespace {

constexpr size_t SUBJECT_MAX = 79;
constexpr const char* SEND_TEXT_FILE = "temp/web%02d.txt";   // by task id

// A page with a command's output, linked to the messages of board.
HttpResponse command_page(WebCall& call, const std::string& title, const std::string& line, const std::string& board) {
    const std::string out = run_command(line, 2);
    Capture page(2);
    page_begin(call, title);
    page_output(out, board);
    return page_end(page);
}

HttpResponse bad_field(WebCall& call, const char* what) {
    Capture page(2);
    page_begin(call, "Error");
    web_markup("<p class=\"error\">");
    web_text(what);
    web_markup("</p>");
    return page_end(page, 400);
}

// The board and number of a request, checked; false when either is bad.
bool message_ref(const FormFields& f, std::string& board, std::string& number) {
    board = upper(field(f, "board"));
    number = field(f, "n");
    return board_name_ok(board) && number_ok(number);
}

// The task's text file (by task id) below temp.
std::string text_name() {
    char name[32];
    std::snprintf(name, sizeof name, SEND_TEXT_FILE, current_task->id);
    return name;
}

// Writes input into the task's text file and opens it for reading; nullptr on failure.
FILE* text_file(const std::string& input) {
    const std::string name = text_name();
    {
        FILE* w = s_fopen(name.c_str(), "swb");
        if (!w) return nullptr;
        std::fwrite(input.data(), 1, input.size(), w);
        s_fclose(w);
    }
    return s_fopen(name.c_str(), "srb");
}

bool dest_char(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' || c == '#' || c == '-' ||
           c == '_';
}

}  // namespace

std::string send_destination(const std::string& to) {
    std::string dest, route;
    std::string* part = &dest;
    for (unsigned char c : to) {
        if (c == ' ' || c == '\t') continue;
        if (c == '@' && part == &dest) {
            part = &route;
            continue;
        }
        if (!dest_char(c)) return "";
        *part += char(c);
    }
    if (dest.empty() || dest.size() > 8 || route.size() > 40 || (part == &route && route.empty())) return "";
    return route.empty() ? upper(dest) : upper(dest) + " @ " + upper(route);
}

std::string send_input(const std::string& text) {
    std::string in;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            in += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
        } else {
            in += text[i];
        }
    }
    if (!in.empty() && in.back() != '\n') in += '\n';
    return in;   // the text ends where the input does
}

HttpResponse page_mail(WebCall& call) {
    const std::string me = call.session->call;
    return command_page(call, "Mail for " + me, "LIST -K " + me, me);
}

HttpResponse page_boards(WebCall& call) {
    Capture page(2);
    page_begin(call, "Boards");
    web_markup("<ul class=\"boards\">");
    for (int i = 0; i < board_count(); i++) {
        const board_t* b = board_entry(i);
        if (!b) continue;
        const std::string name = board_ownname(*b);
        web_markup(std::strchr(b->path, '/') ? "<li class=\"sub\">" : "<li>");
        web_markup("<a href=\"/board?name=" + url_encode(name) + "\">");
        web_text(b->path);
        web_markup("</a></li>");
    }
    web_markup("</ul>");
    return page_end(page);
}

HttpResponse page_board(WebCall& call) {
    const std::string name = upper(field(call.query, "name"));
    if (!board_name_ok(name)) return bad_field(call, "No such board.");
    return command_page(call, "Board " + name, "LIST -K " + name, name);
}

HttpResponse page_read(WebCall& call) {
    std::string board, number;
    if (!message_ref(call.query, board, number)) return bad_field(call, "No such message.");
    const std::string out = run_command("READ " + board + " " + number, 2);
    Capture page(2);
    page_begin(call, board + " " + number);
    page_output(out, "");
    web_markup("<p class=\"actions\"><a href=\"/reply?board=" + url_encode(board) + "&amp;n=" + number +
               "\">Reply</a></p><form method=\"post\" action=\"/erase\" class=\"erase\">");
    page_csrf(call);
    web_markup("<input type=\"hidden\" name=\"board\" value=\"" + board + "\"><input type=\"hidden\" name=\"n\" value=\"" +
               number + "\"><button type=\"submit\">Erase</button></form>");
    return page_end(page);
}

HttpResponse page_check(WebCall& call) {
    const std::string out = run_command("CHECK", 2);
    Capture page(2);
    page_begin(call, "Check");
    page_checklist(out);
    return page_end(page);
}

HttpResponse page_write(WebCall& call) {
    std::string board, number;
    const bool reply = call.http.path == "/reply";
    if (reply && !message_ref(call.query, board, number)) return bad_field(call, "No such message.");
    const std::string shown = reply ? run_command("READ " + board + " " + number, 2) : "";
    Capture page(2);
    page_begin(call, reply ? "Reply to " + board + " " + number : "Write");
    if (reply) page_output(shown, "");
    web_markup("<form class=\"send\" method=\"post\" action=\"/send\">");
    page_csrf(call);
    if (reply) {
        web_markup("<input type=\"hidden\" name=\"board\" value=\"" + board + "\"><input type=\"hidden\" name=\"n\" value=\"" +
                   number + "\">");
    } else {
        web_markup("<label>To <input name=\"to\" required maxlength=\"60\" placeholder=\"CALL @ BBS or BOARD\" value=\"");
        web_text(field(call.query, "to"));
        web_markup("\"></label><label>Subject <input name=\"subject\" required maxlength=\"79\"></label>");
    }
    web_markup("<label>Text <textarea name=\"text\" rows=\"16\" cols=\"79\"></textarea></label>"
               "<button type=\"submit\">Send</button></form>");
    return page_end(page);
}

HttpResponse page_send(WebCall& call) {
    std::string board, number, line;
    const bool reply = call.form.count("board") > 0;
    std::string subject = field(call.form, "subject");
    if (reply) {
        if (!message_ref(call.form, board, number)) return bad_field(call, "No such message.");
        line = "REPLY " + board + " " + number;
    } else {
        const std::string dest = send_destination(field(call.form, "to"));
        if (dest.empty()) return bad_field(call, "The address is not a call, a board or CALL @ BBS.");
        if (subject.find_first_not_of(" \t") == std::string::npos) return bad_field(call, "The subject is missing.");
        if (subject.size() > SUBJECT_MAX) subject.resize(SUBJECT_MAX);
        for (char& c : subject)
            if (c == '\r' || c == '\n') c = ' ';   // one line: the rest is not text
        line = "SEND " + dest;
    }
    // SEND asks for the title first; a reply takes the title of the message
    // it answers.
    std::string input = send_input(field(call.form, "text"));
    if (!reply) input = send_input(subject) + input;
    FILE* in = text_file(input);
    if (!in) return http_error(503);
    const std::string out = run_command(line, 2, in);   // closes the file
    s_remove(text_name().c_str());
    Capture page(2);
    page_begin(call, reply ? "Reply" : "Send");
    page_output(out, "");
    return page_end(page);
}

HttpResponse page_erase(WebCall& call) {
    std::string board, number;
    if (!message_ref(call.form, board, number)) return bad_field(call, "No such message.");
    return command_page(call, "Erase " + board + " " + number, "ERASE " + board + " " + number, "");
}

HttpResponse page_sysop(WebCall& call) {
    struct Section {
        const char* title;
        const char* command;
    };
    static const Section sections[] = {
        {"Tasks", "PS"},
        {"Links", "USERS *"},
        {"Forward queues", "DIR OUTSTANDING"},
        {"Log book", "LOG"},
    };
    std::string out[std::size(sections)];
    for (size_t i = 0; i < std::size(sections); i++) out[i] = run_command(sections[i].command, 2);
    Capture page(2);
    page_begin(call, "Sysop");
    for (size_t i = 0; i < std::size(sections); i++) {
        web_markup("<h2>");
        web_text(sections[i].title);
        web_markup("</h2>");
        page_output(out[i].find_first_not_of(" \n") == std::string::npos ? "(none)\n" : out[i], "");
    }
    return page_end(page);
}

}  // namespace tarn
