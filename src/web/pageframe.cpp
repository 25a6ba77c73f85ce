#include "web/pageframe.h"

#include <regex>
#include <sstream>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "web/form.h"

namespace tarn {

web_hooks_t web_hooks;

uint32_t web_now() { return uint32_t(ticks() / TICKS_PER_SECOND); }

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

bool board_name_ok(const std::string& s) {
    if (s.empty() || s.size() > 17) return false;
    for (unsigned char c : s)
        if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '_'))
            return false;
    return true;
}

bool number_ok(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string run_command(const std::string& line, int html, FILE* input) {
    Capture out(html);
    if (!out.ok()) return "";
    if (input) {
        out.input(input);
        curstate()->verbatim = 1;   // the empty lines of a text are text too
    }
    if (web_hooks.command) web_hooks.command(line.c_str(), 0);
    return out.take();
}

std::string read_link(const std::string& board, const std::string& number) {
    return "/read?board=" + url_encode(board) + "&amp;n=" + number;
}

void page_csrf(const WebCall& call) {
    if (call.session) web_markup("<input type=\"hidden\" name=\"csrf\" value=\"" + call.session->csrf + "\">");
}

void page_begin(const WebCall& call, const std::string& title) {
    web_markup("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"iso-8859-1\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>");
    web_text(std::string(boxparams.boxcall) + " - " + title);
    web_markup("</title><link rel=\"stylesheet\" href=\"/web.css\"><script src=\"/web.js\" defer></script>"
               "</head><body><header><span class=\"box\">");
    web_text(boxparams.boxcall);
    web_markup("</span>");
    if (call.session) {
        web_markup("<nav><a href=\"/mail\">Mail</a> <a href=\"/boards\">Boards</a> <a href=\"/check\">Check</a> "
                   "<a href=\"/send\">Write</a> <a href=\"/sysop\">Sysop</a></nav>"
                   "<form class=\"logout\" method=\"post\" action=\"/logout\">");
        page_csrf(call);
        web_markup("<button type=\"submit\">Log out ");
        web_text(call.session->call);
        web_markup("</button></form>");
    }
    web_markup("</header><main><h1>");
    web_text(title);
    web_markup("</h1>\n");
}

HttpResponse page_end(Capture& page, int status) {
    web_markup("</main></body></html>\n");
    HttpResponse r;
    r.status = status;
    r.body = page.take();
    return r;
}

namespace {

// Calls each(line) for the lines of text (without their line feeds).
template <typename F>
void each_line(const std::string& text, F each) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) each(line);
}

}  // namespace

void page_output(const std::string& escaped, const std::string& board) {
    // The number leads a listing line; the status letter that follows it
    // (LIST -K) is never a digit, so the number ends where the digits do.
    static const std::regex numbered(R"(^( *)(\d+)(\D.*)?$)");
    web_markup("<pre class=\"out\">");
    each_line(escaped, [&](const std::string& line) {
        std::smatch m;
        if (!board.empty() && std::regex_match(line, m, numbered))
            web_markup(m.str(1) + "<a href=\"" + read_link(board, m.str(2)) + "\">" + m.str(2) + "</a>" + m.str(3));
        else
            web_markup(line);
        web_markup("\n");
    });
    web_markup("</pre>\n");
}

void page_checklist(const std::string& escaped) {
    // "<check number> <sender> &gt; <board>....<number> ..." (the ">" is escaped)
    static const std::regex entry(R"(^( *\d+ +\S+ *&gt; )([A-Za-z0-9_-]+)(\.* *)(\d+)( .*)?$)");
    web_markup("<pre class=\"out\">");
    each_line(escaped, [&](const std::string& line) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            web_markup(m.str(1) + m.str(2) + m.str(3) + "<a href=\"" + read_link(m.str(2), m.str(4)) + "\">" +
                       m.str(4) + "</a>" + m.str(5));
        else
            web_markup(line);
        web_markup("\n");
    });
    web_markup("</pre>\n");
}

}  // namespace tarn
