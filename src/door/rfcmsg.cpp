#include "door/rfcmsg.h"

#include <strings.h>

#include <cctype>

#include "door/base64.h"

namespace tarn {

namespace {

constexpr int MIME_DEPTH_MAX = 4;   // nested multiparts looked into

std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
    return s.substr(a, b - a);
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Quoted-printable (RFC 2045 6.7): "=XX" is a byte, "=" at a line end
// joins the lines; underscores are blanks in an encoded word (q_word).
std::string qp_decode(const std::string& text, bool q_word) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '_' && q_word) {
            out += ' ';
        } else if (c != '=') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            i++;
        } else if (i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
            out += char(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A parameter of a structured value such as Content-Type ("boundary").
std::string mime_param(const std::string& value, const char* name) {
    const std::string want = lower(name) + "=";
    const std::string low = lower(value);
    for (size_t at = low.find(want); at != std::string::npos; at = low.find(want, at + 1)) {
        if (at > 0 && low[at - 1] != ';' && low[at - 1] != ' ' && low[at - 1] != '\t') continue;
        size_t v = at + want.size();
        if (v < value.size() && value[v] == '"') {
            size_t end = value.find('"', v + 1);
            return value.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
        }
        size_t end = value.find_first_of("; \t", v);
        return value.substr(v, end == std::string::npos ? std::string::npos : end - v);
    }
    return "";
}

std::string decode_body(const rfcmsg_t& msg) {
    const std::string cte = lower(trim(rfcmsg_header(msg, "Content-Transfer-Encoding")));
    if (cte == "quoted-printable") return qp_decode(msg.body, false);
    if (cte == "base64") {
        std::string out;
        return base64_decode(msg.body, out) ? out : msg.body;
    }
    return msg.body;
}

// The first text/plain part of a multipart body, "" when there is none.
std::string first_text_part(const rfcmsg_t& msg, const std::string& boundary, int depth);

std::string plain_text(const rfcmsg_t& msg, int depth) {
    const std::string type = rfcmsg_header(msg, "Content-Type");
    const std::string ltype = lower(trim(type));
    if (ltype.rfind("multipart/", 0) == 0 && depth < MIME_DEPTH_MAX) {
        const std::string boundary = mime_param(type, "boundary");
        if (!boundary.empty()) return first_text_part(msg, boundary, depth + 1);
    }
    if (!ltype.empty() && ltype.rfind("text/", 0) != 0) return "";
    return decode_body(msg);
}

std::string first_text_part(const rfcmsg_t& msg, const std::string& boundary, int depth) {
    const std::string mark = "--" + boundary;
    size_t at = 0;
    std::vector<std::string> parts;
    bool inside = false;
    std::string part;
    while (at < msg.body.size()) {
        size_t end = msg.body.find('\n', at);
        if (end == std::string::npos) end = msg.body.size();
        const std::string line = msg.body.substr(at, end - at);
        at = end + 1;
        if (line.rfind(mark, 0) == 0) {
            if (inside) parts.push_back(part);
            part.clear();
            inside = line.compare(mark.size(), 2, "--") != 0;
            if (!inside) break;
            continue;
        }
        if (inside) part += line + "\n";
    }
    for (const std::string& p : parts) {
        rfcmsg_t sub;
        rfcmsg_parse(p, sub);
        const std::string ltype = lower(trim(rfcmsg_header(sub, "Content-Type")));
        if (ltype.empty() || ltype.rfind("text/plain", 0) == 0 || ltype.rfind("multipart/", 0) == 0) {
            std::string text = plain_text(sub, depth);
            if (!text.empty()) return text;
        }
    }
    return "";
}

}  // namespace

void rfcmsg_parse(const std::string& text, rfcmsg_t& msg) {
    msg = rfcmsg_t{};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && !msg.headers.empty()) {
            msg.headers.back().second += " " + trim(line);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            // Not a header field: the message has no header, this is text.
            msg.headers.clear();
            msg.body = text;
            return;
        }
        if (msg.headers.size() < RFCMSG_HEADER_MAX) msg.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (at < text.size()) msg.body = text.substr(at);
}

std::string rfcmsg_header(const rfcmsg_t& msg, const char* name) {
    for (const auto& [n, v] : msg.headers)
        if (strcasecmp(n.c_str(), name) == 0) return v;
    return "";
}

std::string rfcmsg_text(const rfcmsg_t& msg) {
    std::string text = plain_text(msg, 0);
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

// Encoded words "=?charset?B|Q?text?=" (RFC 2047); the bytes are kept as
// they are in their charset. Blanks between two encoded words go.
std::string rfc2047_decode(const std::string& value) {
    std::string out, pending_blank;
    size_t at = 0;
    bool last_encoded = false;
    while (at < value.size()) {
        size_t start = value.find("=?", at);
        size_t q1 = start == std::string::npos ? start : value.find('?', start + 2);
        size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
        size_t end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
        if (end == std::string::npos || q2 != q1 + 2) {
            out += value.substr(at);
            break;
        }
        std::string between = value.substr(at, start - at);
        bool blank = between.find_first_not_of(" \t") == std::string::npos;
        if (!(last_encoded && blank)) out += between;
        const char enc = char(toupper(static_cast<unsigned char>(value[q1 + 1])));
        const std::string word = value.substr(q2 + 1, end - q2 - 1);
        std::string decoded;
        if (enc == 'B' && base64_decode(word, decoded)) out += decoded;
        else if (enc == 'Q') out += qp_decode(word, true);
        else out += value.substr(start, end + 2 - start);
        last_encoded = true;
        at = end + 2;
    }
    return out;
}

std::string clean_title(std::string title, size_t max, const char* fallback) {
    for (char& c : title)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    title = trim(title);
    if (title.size() > max) title = trim(title.substr(0, max));
    return title.size() < 2 ? fallback : title;
}

std::string rfcmsg_title(const rfcmsg_t& msg, size_t max, const char* fallback) {
    return clean_title(rfc2047_decode(rfcmsg_header(msg, "Subject")), max, fallback);
}

}  // namespace tarn
