#include "door/lineread.h"

namespace tarn {

LineStatus read_line(ByteSource& in, std::string& line, size_t max) {
    line.clear();
    bool toolong = false;
    for (;;) {
        const int c = in.next();
        if (c == DOOR_END || c == DOOR_TIMEOUT) {
            if (toolong) line.clear();
            return c == DOOR_END ? LineStatus::end : LineStatus::timeout;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (toolong || line.size() > max) {
                line.clear();
                return LineStatus::toolong;
            }
            return LineStatus::ok;
        }
        // One byte beyond the bound is kept: it may be the CR of the line end.
        if (line.size() <= max) {
            line += char(c);
        } else {
            toolong = true;
            line.erase(0, line.size() - 1);   // only a last CR matters from here on
        }
    }
}

void DotText::start(size_t limit) {
    limit_ = limit;
    oversize_ = badline_ = false;
    text_.clear();
}

bool DotText::add(const std::string& line, bool toolong) {
    if (!toolong && line == ".") return true;
    if (toolong) badline_ = true;
    if (oversize_ || badline_) {
        text_.clear();
        return false;
    }
    if (text_.size() + line.size() + 1 > limit_) {
        oversize_ = true;
        text_.clear();
        return false;
    }
    text_.append(line, !line.empty() && line[0] == '.' ? 1 : 0, std::string::npos);
    text_ += '\n';
    return false;
}

std::string dot_block(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 8);
    bool bol = true;
    for (char c : text) {
        if (bol && c == '.') out += '.';
        if (c == '\n') out += "\r\n";
        else out += c;
        bol = c == '\n';
    }
    if (!bol) out += "\r\n";
    return out + ".";
}

}  // namespace tarn
