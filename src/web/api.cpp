#include "web/api.h"

#include <sstream>

#include "store/boards.h"
#include "web/pageframe.h"

namespace tarn {

namespace {

HttpResponse json(const std::string& body) {
    HttpResponse r;
    r.type = "application/json";
    r.body = body + "\n";
    return r;
}

std::string json_lines(const std::string& text) {
    std::istringstream in(text);
    std::string line, out = "[";
    bool first = true;
    while (std::getline(in, line)) {
        if (!first) out += ",";
        out += json_string(line);
        first = false;
    }
    return out + "]";
}

HttpResponse listing(const std::string& board) {
    return json("{\"board\":" + json_string(board) + ",\"lines\":" + json_lines(run_command("LIST " + board, 0)) + "}");
}

}  // namespace

std::string json_string(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else if (c >= 0x80) {
                // Stored text is bytes of any code page: each byte above 127
                // is taken as Latin-1, so that the answer is valid UTF-8.
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

HttpResponse api_error(int status, const std::string& text) {
    HttpResponse r = json("{\"error\":" + json_string(text) + "}");
    r.status = status;
    return r;
}

HttpResponse api_boards(WebCall&) {
    std::string out = "{\"boards\":[";
    for (int i = 0; i < board_count(); i++) {
        const board_t* b = board_entry(i);
        if (!b) continue;
        if (out.back() != '[') out += ",";
        out += "{\"path\":" + json_string(b->path) + ",\"name\":" + json_string(board_ownname(*b)) + "}";
    }
    return json(out + "]}");
}

HttpResponse api_list(WebCall& call) {
    const std::string board = upper(field(call.query, "board"));
    if (!board_name_ok(board)) return api_error(400, "bad board");
    return listing(board);
}

HttpResponse api_mail(WebCall& call) { return listing(call.session->call); }

HttpResponse api_read(WebCall& call) {
    const std::string board = upper(field(call.query, "board")), number = field(call.query, "n");
    if (!board_name_ok(board) || !number_ok(number)) return api_error(400, "bad board or number");
    const std::string text = run_command("READ " + board + " " + number, 0);
    return json("{\"board\":" + json_string(board) + ",\"number\":" + std::to_string(std::stoul(number)) +
                ",\"text\":" + json_string(text) + "}");
}

HttpResponse api_check(WebCall&) { return json("{\"lines\":" + json_lines(run_command("CHECK", 0)) + "}"); }

}  // namespace tarn
