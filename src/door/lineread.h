// The line reader of the front ends: protocol lines out of a stream of
// bytes, with a bound on their length; and the dot-stuffed blocks of text
// that POP3 and NNTP send.
//
// Mail and web protocols end their lines in CR LF; a bare LF ends one too
// (clients typed by hand, netcat). A CR is dropped only right before the LF,
// so a CR inside a line stays data. A line longer than the bound is read to
// its end and dropped whole, so that its tail never becomes a command.
#pragma once

#include <cstddef>
#include <string>

namespace tarn {

// What a byte source gives besides a byte (0..255).
enum : int {
    DOOR_END = -1,       // the connection has ended
    DOOR_TIMEOUT = -2,   // nothing came within the idle limit
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next byte, waiting for it; DOOR_END or DOOR_TIMEOUT.
    virtual int next() = 0;
};

enum class LineStatus {
    ok,        // a line, without its line end
    toolong,   // a line longer than the bound was read and dropped (line is empty)
    end,       // the connection ended or timed out before a line end (line: what came)
    timeout,   // as end, by the idle limit
};

// Reads one line of at most max bytes (without the line end) into line.
LineStatus read_line(ByteSource& in, std::string& line, size_t max);

// text (LF line ends) as the body of a multi-line response of POP3 and
// NNTP: CR LF line ends, a dot doubled at the start of a line, and the
// closing "." line (without its line end).
std::string dot_block(const std::string& text);

// The text of a block that a client ends with a "." line (SMTP DATA, NNTP
// POST): dot-unstuffed, LF line ends, at most a limit of bytes. A text over
// the limit, or with a line over the line bound, is read to its end and
// kept empty, and says so.
class DotText {
public:
    void start(size_t limit);
    // One line as read (toolong: over the line bound). True at the end line.
    bool add(const std::string& line, bool toolong);
    bool oversize() const { return oversize_; }
    bool badline() const { return badline_; }
    const std::string& text() const { return text_; }

private:
    size_t limit_ = 0;
    bool oversize_ = false, badline_ = false;
    std::string text_;
};

// A byte source over a text held in memory (tests, fuzzing, a request body).
class TextSource : public ByteSource {
public:
    explicit TextSource(std::string text) : text_(std::move(text)) {}
    int next() override { return at_ < text_.size() ? int(static_cast<unsigned char>(text_[at_++])) : int(DOOR_END); }

private:
    std::string text_;
    size_t at_ = 0;
};

}  // namespace tarn
