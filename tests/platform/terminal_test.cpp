// The console terminal: key decoding into BIOS codes, output encoding, raw
// mode on a real pseudo-terminal and key delivery through the poller.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/poller.h"

namespace tarn::platform {
namespace {

using Keys = std::vector<uint16_t>;

TEST(KeyDecoder, TerminalSequencesBecomeBiosKeys) {
    struct Case {
        std::string bytes;
        Keys keys;
    };
    const Case cases[] = {
        {"a", {0x1E61}},
        {"A", {0x1E41}},
        {"1!", {0x0231, 0x0221}},
        {" ", {0x3920}},
        {"\r", {KEY_ENTER}},
        {"\n", {KEY_CTRLENTER}},
        {"\x7f", {KEY_BACKSPACE}},
        {"\b", {KEY_BACKSPACE}},
        {"\t", {KEY_TAB}},
        {"\x19", {0x1519}},                // Ctrl-Y
        {"\x03", {0x2E03}},                // Ctrl-C is a key, not a signal
        {"\x1bOP", {KEY_F1}},
        {"\x1bOS", {0x3E00}},              // F4
        {"\x1b[11~", {KEY_F1}},
        {"\x1b[15~", {0x3F00}},            // F5
        {"\x1b[21~", {KEY_F10}},
        {"\x1b[24~", {KEY_F12}},
        {"\x1b[[A", {KEY_F1}},             // Linux console
        {"\x1b[[E", {0x3F00}},
        {"\x1b[1;2P", {KEY_SHIFT_F1}},
        {"\x1b[15;5~", {0x6200}},          // Ctrl-F5
        {"\x1b[21;3~", {0x7100}},          // Alt-F10
        {"\x1b[A", {KEY_UP}},
        {"\x1bOB", {KEY_DOWN}},
        {"\x1b[C", {KEY_RIGHT}},
        {"\x1b[D", {KEY_LEFT}},
        {"\x1b[1;5C", {0x7400}},           // Ctrl-Right
        {"\x1b[H", {KEY_HOME}},
        {"\x1b[F", {KEY_END}},
        {"\x1b[1~", {KEY_HOME}},
        {"\x1b[4~", {KEY_END}},
        {"\x1b[5~", {KEY_PGUP}},
        {"\x1b[6~", {KEY_PGDN}},
        {"\x1b[2~", {KEY_INS}},
        {"\x1b[3~", {KEY_DEL}},
        {"\x1b[Z", {KEY_SHIFTTAB}},
        {"\x1bx", {0x2D00}},               // Alt-X
        {"\x1bK", {0x2500}},               // Alt-K
        {"\x1b" "0", {0x8100}},            // Alt-0
        {"\x1b" "1", {0x7800}},
        {"\x1b\x1b", {KEY_ESC, KEY_ESC}},  // the second ESC waits for its rest
        {"\x1b[99~x", {0x2D78}},           // unknown sequence: dropped
        {"\x1b[99999999999;5;7;9;11~", {}},          // overlong numbers stay bounded
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        Keys got = d.feed(c.bytes.data(), c.bytes.size());
        Keys rest = d.flush();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, c.keys) << c.bytes.substr(1);
    }
}

TEST(KeyDecoder, SplitSequencesWaitForTheirRest) {
    KeyDecoder d;
    EXPECT_EQ(d.feed("\x1b[1", 3), Keys{});
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.feed("5~", 2), Keys{0x3F00});
    EXPECT_FALSE(d.pending());
    // A lone ESC is the Escape key once the timeout flushes it.
    EXPECT_EQ(d.feed("\x1b", 1), Keys{});
    EXPECT_EQ(d.flush(), Keys{KEY_ESC});
    // An unfinished sequence at the timeout: ESC, then the rest as typed.
    EXPECT_EQ(d.feed("\x1b[", 2), Keys{});
    EXPECT_EQ(d.flush(), (Keys{KEY_ESC, 0x1A5B}));
}

TEST(KeyDecoder, Utf8InputBecomesCodePage437) {
    KeyDecoder d(true);
    EXPECT_EQ(d.feed("\xc3\xa4", 2), Keys{0x84});           // a umlaut
    EXPECT_EQ(d.feed("\xc3", 1), Keys{});                   // waits for the second byte
    EXPECT_EQ(d.feed("\x9f", 1), Keys{0xE1});               // sharp s
    EXPECT_EQ(d.feed("\xe2\x94\x80", 3), Keys{0xC4});       // box line
    EXPECT_EQ(d.feed("\xe2\x82\xac", 3), Keys{});           // euro sign: not in the code page
    EXPECT_EQ(d.feed("\xff" "a", 2), Keys{0x1E61});         // a broken byte is dropped
    KeyDecoder latin;                                        // without UTF-8: bytes as they are
    EXPECT_EQ(latin.feed("\xe4", 1), Keys{0xE4});
}

TEST(TerminalEncode, LineEndsAndCodePage) {
    EXPECT_EQ(terminal_encode("a\nb", 3, true, false), "a\r\nb");
    EXPECT_EQ(terminal_encode("a\nb", 3, false, false), "a\nb");
    EXPECT_EQ(terminal_encode("\x84\xc4", 2, false, true), "\xc3\xa4\xe2\x94\x80");
    EXPECT_EQ(terminal_encode("\x84", 1, false, false), "\x84");
}

TEST(Terminal, RawModeOnAPseudoTerminalIsRestoredAtClose) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before;
    tcgetattr(slave, &before);
    Keys keys;
    Terminal t;
    ASSERT_TRUE(t.open(slave, slave, [&](uint16_t k) { keys.push_back(k); }));
    EXPECT_TRUE(t.raw());
    termios during;
    tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Keys arrive through the poller, an escape sequence as one key.
    ASSERT_EQ(write(master, "h\x1b[A\r", 5), 5);
    for (int i = 0; i < 10 && keys.size() < 3; i++) poller().wait(100);
    EXPECT_EQ(keys, (Keys{0x2368, KEY_UP, KEY_ENTER}));
    // A lone ESC comes once the escape timeout has passed.
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    for (int i = 0; i < 10 && keys.size() < 4; i++) poller().wait(100);
    EXPECT_EQ(keys.back(), KEY_ESC);

    t.write("line\n", 5);
    t.flush();
    char out[16] = {};
    ssize_t n = read(master, out, sizeof out);
    EXPECT_EQ(std::string(out, size_t(n > 0 ? n : 0)), "line\r\n");

    t.close();
    termios after;
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(master);
    close(slave);
}

TEST(Terminal, NotATerminalIsNotRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Terminal t;
    EXPECT_FALSE(t.open(fds[0], fds[1], [](uint16_t) {}));
    EXPECT_FALSE(t.is_open());
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace tarn::platform
