// The web front end's view of user I/O: a command's output, or a page,
// collected into a string instead of going to a device.
//
// While a Capture lives, the current task's output goes to a memory
// stream through the output kind "file" of user I/O (counted, monitored,
// never paged), and its input is a file that the caller may set (the text
// of a message to send) or none: a command that asks a question reads an
// empty line. With HTML mode 2, user I/O writes every character that HTML
// gives a meaning to as its entity, so text written with putf/putstr is
// safe inside a page; web_markup writes the page's own tags unchanged.
// What is collected is not counted as sent to the user: the connection
// counts the bytes it really sends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarn {

struct task_t;
struct taskstate_t;

class Capture {
public:
    // html: the HTML mode of the task meanwhile (2 escapes, 0 leaves text as it is).
    explicit Capture(int html);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // False when the task has no mailbox state or no stream could be made.
    bool ok() const { return out_ != nullptr; }
    // The input of the commands from now on: a file opened with s_fopen
    // (user I/O closes it at its end; the Capture closes what is left).
    void input(FILE* f);
    // What was written so far; the buffer starts empty again.
    std::string take();

private:
    task_t* task_;
    taskstate_t* ts_;
    FILE* out_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
    uint8_t inkind_ = 0, outkind_ = 0, saveinkind_ = 0, saveoutkind_ = 0, continuous_ = 0;
    int16_t htmlmode_ = 0;
    uint32_t txbytes_ = 0;
    FILE* outfile_ = nullptr;
    FILE* infile_ = nullptr;
};

// Writes markup of the page as it is (no escaping), through user I/O.
void web_markup(const std::string& markup);
// Writes text through user I/O (escaped in HTML mode 2).
void web_text(const std::string& text);

}  // namespace tarn
