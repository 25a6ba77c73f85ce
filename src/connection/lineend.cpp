#include "connection/lineend.h"

#include <cstdlib>

namespace tarn {

LineChar lineend_classify(int c, bool& after_cr) {
    const bool tail = after_cr;
    after_cr = c == '\r';
    if (c == '\r') return LineChar::End;
    if (c == '\n') return tail ? LineChar::Drop : LineChar::End;
    if (c == 0) return LineChar::Drop;
    return LineChar::Store;
}

bool lineend_read(LineSource& in, bool& after_cr, char* buffer, int maximum, int flag) {
    const int n = std::abs(maximum);
    const bool semicolon = maximum < 0 && flag;
    int len = 0;
    bool ended = false;
    while (len < n && !ended) {
        // Whatever still waits in the input, output is never held back
        // while the task waits for the rest of a line.
        if (!in.waiting()) in.before_wait();
        const int c = in.next();
        if (c < 0) {
            ended = true;
            break;
        }
        switch (lineend_classify(c, after_cr)) {
        case LineChar::Drop: break;
        case LineChar::End:
            if (!flag) buffer[len++] = '\n';
            ended = true;
            break;
        case LineChar::Store:
            if (semicolon && c == ';') ended = true;
            else buffer[len++] = char(c);
            break;
        }
    }
    buffer[len] = 0;
    // The LF or NUL of a CR LF or CR NUL that has already come goes now
    // (the channel drops it when asked), not at the start of the next read.
    if (after_cr) in.waiting();
    return ended;
}

}  // namespace tarn
