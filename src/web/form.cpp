#include "web/form.h"

namespace tarn {

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string url_decode(const std::string& text, bool plus) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '+' && plus) c = ' ';
        else if (c == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
            c = char(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
            i += 2;
        }
        if (c) out += c;
    }
    return out;
}

std::string url_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

FormFields parse_form(const std::string& text) {
    FormFields f;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            const std::string name = url_decode(pair.substr(0, eq), true);
            const std::string value = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1), true);
            f.emplace(name, value);
        }
        at = end + 1;
    }
    return f;
}

std::string cookie_value(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) at++;
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        const std::string pair = header.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) return pair.substr(eq + 1);
        at = end;
    }
    return "";
}

std::string field(const FormFields& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? "" : it->second;
}

}  // namespace tarn
