// Standard input and output as the console terminal.
//
// open() puts the terminal into raw mode (no echo, no line buffering, no
// signal keys, no output processing) and puts it back at exit, on the
// signals that end the program abnormally, and around a stop (SIGTSTP).
// Input is read when the poller reports it, decoded into the 16-bit key
// codes of the PC BIOS (scan code in the high byte, character in the low
// byte; extended keys have character 0) and handed to the key handler.
// An incomplete escape sequence waits up to 50 ms for its rest; then its
// bytes count as the keys they are (a lone ESC is the Escape key).
//
// Output: in raw mode a line feed is written as CR LF; with a UTF-8 locale
// the characters 0x80..0xFF are taken as code page 437 and written as their
// Unicode forms, and typed Unicode characters of that code page come in as
// their code page 437 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::platform {

// BIOS key codes the mailbox uses.
enum : uint16_t {
    KEY_ESC = 0x011B, KEY_BACKSPACE = 0x0E08, KEY_TAB = 0x0F09, KEY_SHIFTTAB = 0x0F00,
    KEY_ENTER = 0x1C0D, KEY_CTRLENTER = 0x1C0A,
    KEY_F1 = 0x3B00, KEY_F10 = 0x4400, KEY_F11 = 0x8500, KEY_F12 = 0x8600,
    KEY_SHIFT_F1 = 0x5400, KEY_CTRL_F1 = 0x5E00, KEY_ALT_F1 = 0x6800,
    KEY_HOME = 0x4700, KEY_UP = 0x4800, KEY_PGUP = 0x4900, KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00, KEY_END = 0x4F00, KEY_DOWN = 0x5000, KEY_PGDN = 0x5100,
    KEY_INS = 0x5200, KEY_DEL = 0x5300,
};

// Keys without a BIOS code of their own: the arrows with Shift held (the
// BIOS tells them by its shift state; a terminal sends them as sequences).
enum : uint16_t { KEY_SHIFT_UP = 0xC800, KEY_SHIFT_DOWN = 0xD000, KEY_SHIFT_LEFT = 0xCB00, KEY_SHIFT_RIGHT = 0xCD00 };

// The Unicode code point of a code page 437 character; 0x00..0x1F and 0x7F
// are the glyphs a PC screen shows for them (0 is a blank).
uint32_t cp437_unicode(uint8_t c);
// Appends a code point below 0x10000 as UTF-8.
void append_utf8(std::string& out, uint32_t cp);

// The scan code of a character on the US keyboard (0 when it has none).
uint8_t scancode(int c);
// The BIOS code of Alt with a letter or digit (either case); 0 for others.
uint16_t altkey(int c);

// Turns the bytes a terminal sends into BIOS key codes.
class KeyDecoder {
public:
    explicit KeyDecoder(bool utf8 = false) : utf8_(utf8) {}
    // Decodes what is complete; an incomplete sequence at the end is kept.
    std::vector<uint16_t> feed(const char* data, size_t length);
    // Takes what is kept as the keys it is (after the escape timeout).
    std::vector<uint16_t> flush();
    bool pending() const { return !buffer_.empty(); }

private:
    // Decodes one key at the front of the buffer: bytes used, 0 = incomplete.
    size_t decode(size_t pos, bool final, std::vector<uint16_t>& keys) const;
    size_t decode_escape(size_t pos, bool final, std::vector<uint16_t>& keys) const;
    size_t decode_utf8(size_t pos, bool final, std::vector<uint16_t>& keys) const;
    std::string buffer_;
    bool utf8_;
};

// The text to write for output bytes: CR LF for a line feed in raw mode,
// UTF-8 for code page 437 characters when utf8 is set.
std::string terminal_encode(const char* data, size_t length, bool raw, bool utf8);

class Terminal {
public:
    using KeyHandler = std::function<void(uint16_t key)>;

    // Takes infd/outfd as the console: raw mode when infd is a terminal,
    // registration in the poller. False (nothing changed) when infd is not
    // a terminal and force is not set.
    bool open(int infd, int outfd, KeyHandler handler, bool force = false);
    // Restores the terminal mode and stops reading. Safe to call twice.
    void close();
    bool is_open() const { return infd_ >= 0; }
    bool raw() const { return raw_; }
    // Queues output (encoded as above); flush() writes it.
    void write(const char* data, size_t length);
    // Queues output as it is (a screen picture already encoded).
    void write_raw(const std::string& data);
    void flush();
    // The terminal's size in rows and columns; false when it has none.
    bool size(int& rows, int& cols) const;
    // Called (from the poller) after the terminal was resized (SIGWINCH).
    void on_resize(std::function<void()> handler);
    bool utf8() const { return utf8_; }
    // Text written to the terminal when it is given back (at close, at exit
    // and on a fatal signal), such as leaving the alternate screen; null
    // clears it.
    void set_exit_text(const char* text);

    Terminal() = default;
    ~Terminal() { close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

private:
    void on_input();
    void on_timer();
    void deliver(const std::vector<uint16_t>& keys);
    void on_winch();
    int infd_ = -1, outfd_ = -1, timerfd_ = -1;
    std::function<void()> resize_handler_;
    bool raw_ = false, utf8_ = false, at_line_start_ = true;
    KeyDecoder decoder_;
    KeyHandler handler_;
    std::string out_;
};

// The program's terminal.
Terminal& terminal();

// True when the locale asks for UTF-8 (LC_ALL, LC_CTYPE or LANG).
bool locale_is_utf8();

}  // namespace tarn::platform
