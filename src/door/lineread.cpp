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

}  // namespace tarn
