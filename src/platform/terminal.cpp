// The console terminal: raw mode and its restoration, key decoding, output
// encoding. See terminal.h for the contract.
#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "platform/poller.h"

namespace tarn::platform {

namespace {

// Code page 437, characters 0x80..0xFF, as Unicode code points.
const uint16_t cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// The US keyboard: each row of characters starts at the scan code given.
struct keyrow_t {
    // Scan codes run upwards along a row, so the position in the string is the offset from first:
    // 'e' has index 2 in the row starting at 0x10 and gets 0x12.
    uint8_t first;
    const char* plain;
    // Must name the same keys in the same order as plain, because the index alone picks the scan
    // code.
    const char* shifted;
};
const keyrow_t keyrows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// Scan codes of a key alone, with Shift, with Ctrl and with Alt.
struct extkey_t {
    uint8_t plain, shift, ctrl, alt;
};
enum : int { X_UP, X_DOWN, X_RIGHT, X_LEFT, X_HOME, X_END, X_INS, X_DEL, X_PGUP, X_PGDN, X_F1 };
const extkey_t extkeys[] = {
    {0x48, 0xC8, 0x8D, 0x98}, {0x50, 0xD0, 0x91, 0xA0}, {0x4D, 0xCD, 0x74, 0x9D}, {0x4B, 0xCB, 0x73, 0x9B},
    {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F}, {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3},
    {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1},
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

// What a PC screen shows for the control codes 0x00..0x1F.
const uint16_t cp437_controls[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Final letters of "ESC [" and "ESC O" sequences.
struct finalkey_t {
    char final;
    int key;
};
const finalkey_t finals[] = {
    {'A', X_UP}, {'B', X_DOWN}, {'C', X_RIGHT}, {'D', X_LEFT}, {'H', X_HOME}, {'F', X_END},
    {'P', X_F1}, {'Q', X_F1 + 1}, {'R', X_F1 + 2}, {'S', X_F1 + 3},
};

// Numbers of "ESC [ n ~" sequences; the Linux console sends Shift-F1 to
// Shift-F8 as the numbers of F13 to F20 (modifier 2 = Shift).
struct tildekey_t {
    int number;
    int key;
    int modifier = 0;
};
const tildekey_t tildes[] = {
    {1, X_HOME}, {2, X_INS}, {3, X_DEL}, {4, X_END}, {5, X_PGUP}, {6, X_PGDN}, {7, X_HOME}, {8, X_END},
    {11, X_F1}, {12, X_F1 + 1}, {13, X_F1 + 2}, {14, X_F1 + 3}, {15, X_F1 + 4}, {17, X_F1 + 5},
    {18, X_F1 + 6}, {19, X_F1 + 7}, {20, X_F1 + 8}, {21, X_F1 + 9}, {23, X_F1 + 10}, {24, X_F1 + 11},
    {25, X_F1, 2}, {26, X_F1 + 1, 2}, {28, X_F1 + 2, 2}, {29, X_F1 + 3, 2}, {31, X_F1 + 4, 2},
    {32, X_F1 + 5, 2}, {33, X_F1 + 6, 2}, {34, X_F1 + 7, 2},
};

// The BIOS code of an extended key with the xterm modifier parameter
// (2 Shift, 3 Alt, 5 Ctrl, ... : the parameter minus 1 has bit 0 Shift,
// bit 1 Alt, bit 2 Ctrl).
uint16_t extended(int key, int modifier) {
    const extkey_t& k = extkeys[key];
    // The parameters 0 and 1 both mean no modifier. For "ESC [ 1 ; 5 A" the modifier is 5, so bits
    // is 4, the Ctrl column of X_UP gives 0x8D and the key is 0x8D00.
    int bits = modifier > 1 ? modifier - 1 : 0;
    // One code can express one modifier only, so Ctrl wins over Alt and Alt over Shift: Ctrl with
    // Shift (6, bits 5) gives the Ctrl code.
    uint8_t scan = (bits & 4) ? k.ctrl : (bits & 2) ? k.alt : (bits & 1) ? k.shift : k.plain;
    return uint16_t(scan << 8);
}

// For 'a' the scan code is 0x1E and the key 0x1E61; 'A' shares the scan code and gives 0x1E41.
uint16_t charkey(int c) { return uint16_t((scancode(c) << 8) | (c & 0xFF)); }

// Control characters without a letter of their own.
uint16_t controlkey(int c) {
    // Backspace, Tab, line feed and carriage return are also Ctrl-H, I, J and M; the cases here
    // claim them before the default can treat them as letters.
    switch (c) {
    case 0x00: return 0x0300;
    case 0x08: return KEY_BACKSPACE;
    case 0x09: return KEY_TAB;
    case 0x0A: return KEY_CTRLENTER;
    case 0x0D: return KEY_ENTER;
    case 0x1B: return KEY_ESC;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    // Adding 0x60 turns the control code into its lower-case letter for the scan code lookup: 0x01
    // becomes 'a', which gives 0x1E01.
    default: return uint16_t((scancode(c + 0x60) << 8) | c);   // Ctrl-A .. Ctrl-Z
    }
}

// Saved terminal mode, restored at exit and on fatal signals.
struct termios saved_mode;
// The descriptor saved_mode belongs to, or -1 when there is nothing to restore. It is set only
// after tcgetattr() succeeded, so a value of 0 or more means saved_mode is filled.
int saved_fd = -1;
const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
// Indexed by signal number; only the entries of fatal_signals are filled.
struct sigaction old_actions[NSIG];
bool handlers_installed = false;

// What the terminal needs to be its old self again (leaving the alternate
// screen), written with the mode at close and on fatal signals.
char exit_text[64];
size_t exit_len = 0;
int exit_fd = -1;

void restore_mode() {
    if (exit_fd >= 0 && exit_len > 0 && ::write(exit_fd, exit_text, exit_len) < 0) {}
    exit_len = 0;
    if (saved_fd >= 0) tcsetattr(saved_fd, TCSANOW, &saved_mode);
}

// Starts from saved_mode and changes only the flags named here, so the speed and other settings of
// the user stay as they were.
void apply_raw(int fd) {
    struct termios raw = saved_mode;
    // With ICRNL off, a carriage return and a line feed arrive as different bytes, which
    // controlkey() needs to tell Enter from Ctrl-Enter. With IXON off, Ctrl-S and Ctrl-Q arrive as
    // keys.
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // The kernel no longer puts a CR before a line feed, so terminal_encode() has to do it.
    raw.c_oflag &= ~tcflag_t(OPOST);
    // Without ISIG, Ctrl-C and Ctrl-Z come in as the bytes 0x03 and 0x1A instead of raising
    // signals.
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
}

// A fatal signal: the terminal gets its mode back, then the signal takes its
// previous course: a real fault repeats at once under the old action, a
// signal sent by somebody is raised again.
void on_fatal(int sig, siginfo_t* info, void*) {
    restore_mode();
    sigaction(sig, &old_actions[sig], nullptr);
    // A positive si_code means the kernel raised the signal, so returning runs the faulting
    // instruction again. SIGABRT and SIGQUIT have no such instruction to repeat and are raised by
    // hand.
    bool fault = info && info->si_code > 0 && sig != SIGABRT && sig != SIGQUIT;
    if (!fault) raise(sig);
}

void on_stop(int) {
    // The handler can interrupt code that is about to look at errno, so the value is put back at
    // the end.
    int err = errno;
    restore_mode();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Continued: raw mode again.
    struct sigaction sa{};
    sa.sa_handler = &on_stop;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    if (saved_fd >= 0) apply_raw(saved_fd);
    errno = err;
}

// Exit handlers run in reverse order of registration. The terminal object exists before open()
// registers this one, so it is closed before its destructor runs; the destructor's own close()
// then finds nothing open.
void at_exit() { terminal().close(); }

// SIGWINCH reaches the poller through a pipe.
int winch_pipe[2] = {-1, -1};

void on_winch_signal(int) {
    int err = errno;
    char b = 1;
    if (winch_pipe[1] >= 0 && ::write(winch_pipe[1], &b, 1) < 0) {}
    errno = err;
}

void install_handlers() {
    // The handlers outlive close(). Installing them again at a second open() would store on_fatal
    // itself as the old action, and the real one would be lost.
    if (handlers_installed) return;
    handlers_installed = true;
    for (int sig : fatal_signals) {
        struct sigaction sa{};
        sa.sa_sigaction = &on_fatal;
        sa.sa_flags = SA_RESETHAND | SA_SIGINFO;
        sigaction(sig, &sa, &old_actions[sig]);
    }
    struct sigaction sa{};
    sa.sa_handler = &on_stop;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    atexit(&at_exit);
}

}  // namespace

// Writes at most three bytes, so cp must not exceed 0xFFFF; the cp437 table holds 16-bit values
// and keeps to that. 0x00E9 becomes C3 A9, and 0x2588 becomes E2 96 88.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

uint32_t cp437_unicode(uint8_t c) {
    if (c < 0x20) return cp437_controls[c];
    if (c == 0x7F) return 0x2302;
    if (c < 0x80) return c;
    return cp437[c - 0x80];
}

uint8_t scancode(int c) {
    if (c == ' ') return 0x39;
    for (const keyrow_t& row : keyrows) {
        // strchr() finds the terminating zero when asked for character 0, which would yield a scan
        // code past the end of the row; hence the test of c.
        const char* p = c ? strchr(row.plain, c) : nullptr;
        if (p) return uint8_t(row.first + (p - row.plain));
        p = c ? strchr(row.shifted, c) : nullptr;
        if (p) return uint8_t(row.first + (p - row.shifted));
    }
    return 0;
}

uint16_t altkey(int c) {
    // The digits 1 to 9 have consecutive codes, so '3' gives 0x7A00. '0' follows '9' on the
    // keyboard and is handled on its own.
    if (c >= '1' && c <= '9') return uint16_t((0x78 + c - '1') << 8);
    if (c == '0') return 0x8100;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c >= 'a' && c <= 'z') return uint16_t(scancode(c) << 8);
    return 0;
}

std::vector<uint16_t> KeyDecoder::feed(const char* data, size_t length) {
    // New bytes join what the last call kept, so a sequence split over two reads, such as "ESC ["
    // and then "A", is decoded as one key.
    buffer_.append(data, length);
    std::vector<uint16_t> keys;
    size_t pos = 0;
    while (pos < buffer_.size()) {
        size_t used = decode(pos, false, keys);
        if (used == 0) break;
        pos += used;
    }
    buffer_.erase(0, pos);
    return keys;
}

std::vector<uint16_t> KeyDecoder::flush() {
    std::vector<uint16_t> keys;
    // With final set, decode() uses at least one byte whatever it meets, and the loop depends on
    // that to end.
    size_t pos = 0;
    while (pos < buffer_.size()) pos += decode(pos, true, keys);
    buffer_.clear();
    return keys;
}

size_t KeyDecoder::decode(size_t pos, bool final, std::vector<uint16_t>& keys) const {
    int c = static_cast<unsigned char>(buffer_[pos]);
    if (c == 0x1B) return decode_escape(pos, final, keys);
    if (c == 0x7F) {
        keys.push_back(KEY_BACKSPACE);
    } else if (c < 0x20) {
        keys.push_back(controlkey(c));
    } else if (c < 0x80) {
        keys.push_back(charkey(c));
    } else if (utf8_) {
        return decode_utf8(pos, final, keys);
    } else {
        // Without UTF-8 the byte is taken as the character itself, with scan code 0.
        keys.push_back(uint16_t(c));
    }
    return 1;
}

size_t KeyDecoder::decode_escape(size_t pos, bool final, std::vector<uint16_t>& keys) const {
    const size_t n = buffer_.size() - pos;
    auto incomplete = [&]() -> size_t {
        if (!final) return 0;
        keys.push_back(KEY_ESC);   // the rest is decoded as what it is
        return 1;
    };
    if (n < 2) return incomplete();
    const int c = static_cast<unsigned char>(buffer_[pos + 1]);
    if (c == '[' || c == 'O') {
        size_t i = pos + 2;
        if (c == '[' && i < buffer_.size() && buffer_[i] == '[') {   // Linux console F1..F5
            if (i + 1 >= buffer_.size()) return incomplete();
            int f = buffer_[i + 1];
            if (f >= 'A' && f <= 'E') keys.push_back(extended(X_F1 + f - 'A', 0));
            return 4;
        }
        int params[2] = {0, 0}, count = 0;
        while (i < buffer_.size() && buffer_[i] >= 0x30 && buffer_[i] <= 0x3F) {
            char p = buffer_[i];
            if (p >= '0' && p <= '9' && count < 2) params[count] = params[count] * 10 + (p - '0');
            else if (p == ';') count++;
            if (count < 2 && params[count] > 9999) params[count] = 9999;   // garbage stays bounded
            i++;
        }
        while (i < buffer_.size() && buffer_[i] >= 0x20 && buffer_[i] <= 0x2F) i++;
        if (i >= buffer_.size()) return incomplete();
        const char f = buffer_[i];
        const size_t used = i - pos + 1;
        if (f < 0x40 || f > 0x7E) return i - pos;   // broken sequence: dropped
        const int modifier = count >= 1 ? params[1] : (c == 'O' ? params[0] : 0);
        if (f == '~') {
            for (const tildekey_t& t : tildes)
                if (t.number == params[0]) keys.push_back(extended(t.key, t.modifier ? t.modifier : modifier));
        } else if (f == 'Z') {
            keys.push_back(KEY_SHIFTTAB);
        } else if (f == 'M' && c == 'O') {
            keys.push_back(KEY_ENTER);   // keypad Enter in application mode
        } else {
            for (const finalkey_t& k : finals)
                if (k.final == f) keys.push_back(extended(k.key, modifier));
        }
        return used;
    }
    if (c == 0x1B) {
        keys.push_back(KEY_ESC);   // the second ESC starts the next key
        return 1;
    }
    uint16_t alt = altkey(c);
    if (!alt) {
        switch (c) {
        case 0x0D: alt = 0x1C00; break;
        case 0x7F:
        case 0x08: alt = 0x0E00; break;
        case '-': alt = 0x8200; break;
        case '=': alt = 0x8300; break;
        default: break;
        }
    }
    if (alt) {
        keys.push_back(alt);
        return 2;
    }
    keys.push_back(KEY_ESC);
    return 1;
}

size_t KeyDecoder::decode_utf8(size_t pos, bool final, std::vector<uint16_t>& keys) const {
    const int lead = static_cast<unsigned char>(buffer_[pos]);
    // 0xC0, 0xC1 and values above 0xF4 never start valid UTF-8, and continuation bytes are no
    // start either; they give length 0.
    size_t len = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (len == 0) return 1;   // not a lead byte: dropped
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t cp = uint32_t(lead) & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
        if (pos + k >= buffer_.size()) return final ? buffer_.size() - pos : 0;
        int b = static_cast<unsigned char>(buffer_[pos + k]);
        if ((b & 0xC0) != 0x80) return k;   // broken: the bytes so far are dropped
        cp = (cp << 6) | uint32_t(b & 0x3F);
    }
    // C3 A9 decodes to 0x00E9, found at index 2, so the key is 0x82. A character outside the code
    // page is consumed without giving a key.
    for (int i = 0; i < 128; i++) {
        if (cp437[i] == cp) {
            keys.push_back(uint16_t(0x80 + i));
            break;
        }
    }
    return len;
}

std::string terminal_encode(const char* data, size_t length, bool raw, bool utf8) {
    std::string out;
    out.reserve(length + 8);
    for (size_t i = 0; i < length; i++) {
        const int c = static_cast<unsigned char>(data[i]);
        if (c == '\n' && raw) out += "\r\n";
        else if (c >= 0x80 && utf8) append_utf8(out, cp437[c - 0x80]);
        else out += char(c);
    }
    return out;
}

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(name);
        // The first variable that is set and not empty decides, even against UTF-8: LC_ALL=C wins
        // over a UTF-8 LANG.
        if (v && *v) return strcasestr(v, "utf-8") || strcasestr(v, "utf8");
    }
    return false;
}

bool Terminal::open(int infd, int outfd, KeyHandler handler, bool force) {
    // A second open() changes nothing: the first descriptors and handler stay in use.
    if (is_open()) return true;
    const bool tty = isatty(infd);
    if (!tty && !force) return false;
    Poller& p = poller();   // exists before the exit handler is registered
    infd_ = infd;
    outfd_ = outfd;
    handler_ = std::move(handler);
    utf8_ = locale_is_utf8();
    decoder_ = KeyDecoder(utf8_);
    if (tty && tcgetattr(infd, &saved_mode) == 0) {
        // Set before the handlers and raw mode, so that a signal arriving in between already finds
        // a mode to restore.
        saved_fd = infd;
        install_handlers();
        apply_raw(infd);
        raw_ = true;
    }
    // The callbacks hold this, so the object must stay in place until close() has removed both
    // descriptors.
    p.add(infd_, EPOLLIN, [this](int, uint32_t) { on_input(); });
    timerfd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerfd_ >= 0) p.add(timerfd_, EPOLLIN, [this](int, uint32_t) { on_timer(); });
    return true;
}

void Terminal::set_exit_text(const char* text) {
    exit_len = text ? std::min(strlen(text), sizeof exit_text) : 0;
    if (exit_len) memcpy(exit_text, text, exit_len);
    exit_fd = outfd_;
}

void Terminal::close() {
    if (!is_open()) return;
    if (raw_ && !at_line_start_) write("\n", 1);   // the shell's prompt starts on a line of its own
    flush();
    if (!raw_ && exit_len > 0) {   // restore_mode writes it otherwise
        if (::write(outfd_, exit_text, exit_len) < 0) {}
        exit_len = 0;
    }
    poller().remove(infd_);
    if (timerfd_ >= 0) {
        poller().remove(timerfd_);
        ::close(timerfd_);
        timerfd_ = -1;
    }
    if (raw_) {
        restore_mode();
        saved_fd = -1;
        raw_ = false;
    }
    infd_ = outfd_ = -1;
    handler_ = nullptr;
}

void Terminal::write(const char* data, size_t length) {
    if (outfd_ < 0 || length == 0) return;
    out_ += terminal_encode(data, length, raw_, utf8_);
    // Looks at the caller's bytes, not the encoded ones; the length test above ensures that there
    // is a last byte.
    at_line_start_ = data[length - 1] == '\n';
    if (out_.size() >= 4096) flush();
}

void Terminal::write_raw(const std::string& data) {
    if (outfd_ < 0 || data.empty()) return;
    out_ += data;
    if (out_.size() >= 4096) flush();
}

bool Terminal::size(int& rows, int& cols) const {
    struct winsize ws{};
    if (outfd_ < 0 || ioctl(outfd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

void Terminal::on_resize(std::function<void()> handler) {
    resize_handler_ = std::move(handler);
    if (winch_pipe[0] >= 0 || !resize_handler_) return;
    if (pipe2(winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        winch_pipe[0] = winch_pipe[1] = -1;
        return;
    }
    poller().add(winch_pipe[0], EPOLLIN, [this](int, uint32_t) { on_winch(); });
    struct sigaction sa{};
    sa.sa_handler = &on_winch_signal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

void Terminal::on_winch() {
    char drain[64];
    while (::read(winch_pipe[0], drain, sizeof drain) > 0) {}
    if (resize_handler_ && is_open()) resize_handler_();
}

void Terminal::flush() {
    size_t done = 0;
    while (outfd_ >= 0 && done < out_.size()) {
        // write() may take only a part, so the loop continues from done.
        ssize_t n = ::write(outfd_, out_.data() + done, out_.size() - done);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;   // the terminal is gone or full: the rest is dropped
    }
    out_.clear();
}

void Terminal::on_input() {
    char data[256];
    ssize_t n = ::read(infd_, data, sizeof data);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {   // hung up: nothing more to read
        poller().remove(infd_);
        return;
    }
    deliver(decoder_.feed(data, size_t(n)));
    if (timerfd_ >= 0) {
        // A zero time disarms the timer, so a sequence completed in time is not flushed. Each new
        // input that leaves a rest starts the 50 ms afresh.
        itimerspec t{};
        if (decoder_.pending()) t.it_value.tv_nsec = 50 * 1000000L;
        timerfd_settime(timerfd_, 0, &t, nullptr);
    }
}

void Terminal::on_timer() {
    uint64_t expirations;
    // The read clears the expiry. It fails when input has set the timer again in the meantime, and
    // the kept bytes then go on waiting.
    if (::read(timerfd_, &expirations, sizeof expirations) < 0) return;
    deliver(decoder_.flush());
}

void Terminal::deliver(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys)
        if (handler_) handler_(k);
}

Terminal& terminal() {
    static Terminal t;
    return t;
}

}  // namespace tarn::platform
