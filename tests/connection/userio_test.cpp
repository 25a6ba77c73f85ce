// User input and output: paging, interrupts, escaping, link framing, the
// line readers of link, file and console, yes/no and the monitor record.
#include "connection/userio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "connection/taskstate.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

constexpr int CH = 5;

// A link channel played by the test: what the user "types" waits in input,
// what the mailbox sends collects in the current frame, and each flush
// closes a frame.
struct FakeLink {
    std::string input;
    std::deque<std::string> answers;   // typed only when the mailbox waits for input
    std::string pending;               // characters queued since the last flush
    std::vector<std::string> frames;   // flushed frames
    std::vector<std::string> pieces;   // what each call of the block operation queued
    // Reported unchanged however much is sent, so output never has to wait for room.
    int credit = 256;

    // Joins the flushed frames in order and adds what still waits, so tests that do not care about
    // framing can compare the plain text.
    std::string sent() const {
        std::string all;
        for (const auto& f : frames) all += f;
        return all + pending;
    }
};
// The hooks capture nothing and reach the link through this pointer. Assigning a new FakeLink to
// the same object therefore resets the state without installing the hooks again.
FakeLink* fake = nullptr;

// With blocks, the link layer also takes runs of characters in one call,
// as the real one does; without, every character comes singly.
void install_fake(FakeLink& link, bool blocks) {
    fake = &link;
    linkio.putc = [](int ch, int c) { if (ch == CH) fake->pending += char(c); };
    if (blocks)
        linkio.write = [](int ch, const uint8_t* data, size_t n) {
            if (ch != CH) return;
            fake->pending.append(reinterpret_cast<const char*>(data), n);
            fake->pieces.emplace_back(reinterpret_cast<const char*>(data), n);
        };
    linkio.flush = [](int) {
        fake->frames.push_back(fake->pending);
        fake->pending.clear();
    };
    linkio.txcredit = [](int) { return fake->credit; };
    linkio.unsent = [](int) { return fake->pending.empty() ? 0 : 1; };
    linkio.inwaiting = [](int) { return fake->input.empty() ? 0 : fake->input[0] == '\r' ? 13 : 1; };
    linkio.rxchar = [](int) {
        if (fake->input.empty()) return -1;
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
    linkio.getchar = [](int) {
        while (fake->input.empty()) {
            if (!fake->answers.empty()) {
                fake->input = fake->answers.front();
                fake->answers.pop_front();
                break;
            }
            wdelay(242);
        }
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
}

// Kernel, home directory and fake link for one test; body runs inside a
// logged-in mailbox task bound to channel CH.
class UserIo : public ::testing::Test {
protected:
    void SetUp() override { install_fake(link, blocks()); }
    virtual bool blocks() const { return false; }
    void TearDown() override {
        linkio = linkio_t{};
        fake = nullptr;
        userio_text = nullptr;
        console_sink = nullptr;
        console_reset();
    }

    // Runs body in a new task on each call, so loops over cases start from a fresh task state. It
    // returns after env.run is through, which keeps the captured locals valid; link is not reset
    // here.
    void as_link_user(std::function<void(taskstate_t*)> body) {
        env.run([&] {
            spawn([&] {
                // Must equal CH, as the fake's putc drops characters for other channels.
                current_task->channel = CH;
                current_task->inkind = current_task->outkind = IO_LINK;
                std::strcpy(curstate()->logincall, "N0CALL");
                body(curstate());
            }, "user", TF_MAILBOX);
        });
    }

    KernelEnv env;
    TestHome home;
    FakeLink link;
};

// The output tests, run with a link layer that takes single characters and
// with one that takes blocks: both must see the same bytes and frames.
class UserIoLink : public UserIo, public ::testing::WithParamInterface<bool> {
protected:
    bool blocks() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(CharactersAndBlocks, UserIoLink, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Blocks" : "Characters"; });

// Searches on from the next character, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Ten numbered lines, abandoned when the stop counter says so.
void ten_lines(taskstate_t* s) {
    // Looks at stopcount before each line, as a real listing would, so a refused page prompt ends
    // the output between two lines.
    for (int i = 1; i <= 10 && !s->stopcount; i++) putf("line %d\n", i);
}

TEST_P(UserIoLink, PagePromptAnswers) {
    struct Case {
        const char* answer;
        int prompts;
        int last_line;
        int stop, quit, continuous;
    };
    const Case cases[] = {
        {"\r", 3, 10, 0, 0, 0},    // Return: next page
        {"C\r", 1, 10, 0, 0, 1},   // continuous: no more prompts
        {"q\r", 1, 3, 1, 1, 0},    // quit: output stops, user is logged out
        {"B\r", 1, 3, 1, 1, 0},
        {"x\r", 1, 3, 1, 0, 0},    // anything else abandons this output
    };
    for (const Case& c : cases) {
        link = FakeLink{};
        // Enough answers for every prompt.
        for (int i = 0; i < 3; i++) link.answers.push_back(c.answer);
        as_link_user([&](taskstate_t* s) {
            s->user.lines = 3;
            ten_lines(s);
            EXPECT_EQ(s->stopcount, c.stop) << c.answer;
            EXPECT_EQ(s->quit, c.quit) << c.answer;
            EXPECT_EQ(s->continuous, c.continuous) << c.answer;
        });
        std::string out = link.sent();
        EXPECT_EQ(count(out, "+?>"), c.prompts) << c.answer;
        // The prompt follows the third line, before its line end.
        EXPECT_NE(out.find("line 3+?>\r"), std::string::npos) << c.answer;
        EXPECT_NE(out.find("line " + std::to_string(c.last_line)), std::string::npos) << c.answer;
        EXPECT_EQ(out.find("line " + std::to_string(c.last_line + 1)), std::string::npos) << c.answer;
    }
}

TEST_P(UserIoLink, NothingIsPagedOnceTheOutputWasStoppedOrTheUserLeaves) {
    // What follows the stop (here seven lines, as the goodbye text of the
    // logout after Q) goes out whole, and no answer is waited for.
    struct Case {
        const char* answer;
        bool quit_before;   // QUIT given: no page prompt at all
        int prompts;
    };
    const Case cases[] = {{"q\r", false, 1}, {"x\r", false, 1}, {"\r", true, 0}};
    for (const Case& c : cases) {
        link = FakeLink{};
        link.answers = {c.answer, "spare\r"};
        as_link_user([&](taskstate_t* s) {
            s->user.lines = 3;
            s->quit = c.quit_before;
            if (!c.quit_before) ten_lines(s);
            for (int i = 1; i <= 7; i++) putf("bye %d\n", i);
        });
        const std::string out = link.sent();
        EXPECT_EQ(count(out, "+?>"), c.prompts) << c.answer;
        EXPECT_NE(out.find("bye 6\rbye 7\r"), std::string::npos) << c.answer;
        EXPECT_EQ(link.answers.size(), size_t(2 - c.prompts)) << c.answer << ": nothing more was read";
    }
}

TEST_F(UserIo, NoPagingWithoutPageLengthOrWhileReadingAFile) {
    home.write("batch.imp", "second command\n");
    as_link_user([&](taskstate_t* s) {
        s->user.lines = 0;
        ten_lines(s);
        // An import answers nothing: its lines must not be eaten by the prompt.
        s->user.lines = 3;
        // Sets up an import by hand: infile and the file input kind together, with saveinkind
        // holding the kind that returns at the end of the file.
        s->infile = s_fopen("batch.imp", "srb");
        s->saveinkind = IO_LINK;
        current_task->inkind = IO_FILE;
        ten_lines(s);
        char line[81];
        // The command is still complete, so ten lines at a page length of 3 took nothing from the
        // file.
        EXPECT_EQ(getline(line, 80, 1), 1);
        EXPECT_STREQ(line, "second command");
    });
    EXPECT_EQ(count(link.sent(), "+?>"), 0);
    // Ten line ends from each of the two runs, so no output was lost either.
    EXPECT_EQ(count(link.sent(), "\r"), 20);
}

TEST_F(UserIo, TheEndOfTheInputIsToldApartFromANulByte) {
    // The length is given because a plain literal would end at the NUL.
    home.write("bytes.imp", std::string("A\0", 2));
    as_link_user([&](taskstate_t* s) {
        s->infile = s_fopen("bytes.imp", "srb");
        s->saveinkind = IO_LINK;
        current_task->inkind = IO_FILE;
        EXPECT_EQ(getv_or_end(), 'A');
        EXPECT_EQ(getv_or_end(), 0);
        // Taken after both real bytes, to show that reading at the end does not count as received
        // data.
        uint32_t received = s->rxbytes;
        EXPECT_EQ(getv_or_end(), -1);
        // This is why getv_or_end exists beside it: a 0 from getv can be a byte of the file or the
        // end of it.
        EXPECT_EQ(getv(), 0);         // getv keeps giving 0 at the end
        EXPECT_EQ(s->rxbytes, received);
        current_task->inkind = IO_NONE;
        // A task without an input source gets the same answer as one at the end of a file.
        EXPECT_EQ(getv_or_end(), -1);
    });
}

TEST_P(UserIoLink, ReturnInterruptsLongOutputAndBreakTextComesOnce) {
    as_link_user([&](taskstate_t* s) {
        EXPECT_EQ(checkbreak(), 0);
        putf("start\n");
        EXPECT_EQ(s->stopcount, 0);
        link.input = "\r";
        putv('x');
        EXPECT_EQ(s->stopcount, 1);
        EXPECT_EQ(checkbreak(), 2);
        EXPECT_EQ(checkbreak(), 2);
    });
    EXPECT_EQ(count(link.sent(), "Output stopped."), 1);
}

TEST_F(UserIo, LanguageTextsAreUsedWithoutFormatSurprises) {
    // A text from the language file with a stray conversion must not read
    // arguments that were never passed.
    userio_text = [](int n) -> const char* { return n == 156 ? "\n*** %d abort %s 100%%\n" : nullptr; };
    as_link_user([&](taskstate_t* s) {
        s->stopcount = 1;
        EXPECT_EQ(checkbreak(), 2);
    });
    // The %d stays as it is, the %s is replaced by nothing, hence the two blanks, and %% becomes a
    // single %.
    EXPECT_EQ(link.sent(), "\r*** %d abort  100%\r");
}

TEST_P(UserIoLink, HtmlModeEscapesWhatHtmlGivesAMeaningTo) {
    struct Case {
        int mode;
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {2, "a<b\n", "a&lt;b\r"},
        {2, "<x>\n", "&lt;x&gt;\r"},
        // "&" so that a text holding "&lt;" shows as written; quotes so
        // that text is safe inside an attribute.
        {2, "&lt; \"q\" 'a'\n", "&amp;lt; &quot;q&quot; &#39;a&#39;\r"},
        {1, "a<b>\n", "a<b>\r"},
        {0, "a<b>\n", "a<b>\r"},
    };
    for (const Case& c : cases) {
        link = FakeLink{};
        as_link_user([&](taskstate_t* s) {
            s->htmlmode = int16_t(c.mode);
            putstr(c.text);
        });
        EXPECT_EQ(link.sent(), c.written) << c.mode << " " << c.text;
    }
}

TEST_P(UserIoLink, LinkOutputIsFramedAtThePacketLength) {
    struct Case {
        int user_paclen, box_paclen;
        std::vector<size_t> frames;   // sizes, the last one sent by flushout
    };
    const Case cases[] = {
        {80, 0, {80, 80, 80, 80, 80, 80, 80, 40}},
        {0, 100, {100, 100, 100, 100, 100, 100, 0}},
        {0, 0, {600}},                       // no packet length: one flush
        {300, 0, {256, 256, 88}},            // a frame holds at most 256
    };
    for (const Case& c : cases) {
        link = FakeLink{};
        boxparams.paclen = int16_t(c.box_paclen);
        as_link_user([&](taskstate_t* s) {
            s->user.paclen = uint16_t(c.user_paclen);
            for (int i = 0; i < 600; i++) putv(i % 61 == 60 ? '\n' : 'a' + i % 26);
            flushout();
            EXPECT_EQ(s->framecount, 0);
            EXPECT_EQ(s->txbytes, 600u);
        });
        std::vector<size_t> sizes;
        for (const auto& f : link.frames) sizes.push_back(f.size());
        EXPECT_EQ(sizes, c.frames) << c.user_paclen << "/" << c.box_paclen;
    }
}

TEST_F(UserIo, TextReachesTheLinkInRunsBetweenLineEndsAndEscapedSigns) {
    link = FakeLink{};
    install_fake(link, true);
    as_link_user([&](taskstate_t* s) {
        s->htmlmode = 2;
        putf("first line\nsecond <b> %d\n", 42);
        putstr("no line end");
    });
    const std::vector<std::string> pieces = {"first line", "\r", "second ", "&lt;", "b", "&gt;", " 42", "\r",
                                             "no line end"};
    EXPECT_EQ(link.pieces, pieces);
    EXPECT_EQ(link.sent(), "first line\rsecond &lt;b&gt; 42\rno line end");
}

// The flag drops the line feed from the result. A negative maximum is used with ";" as the
// separator, which takes effect only when the flag is set as well.
TEST_F(UserIo, LinkLines) {
    struct Case {
        std::string input;
        int maximum, flag;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"HELLO\r", 80, 0, {"HELLO\n"}},
        {"HELLO\r", 80, 1, {"HELLO"}},
        {"A;B\r", -10, 1, {"A", "B"}},
        {"A;B\r", -10, 0, {"A;B\n"}},                           // ";" ends a line only with the flag
        {std::string("\nab\0c\r", 6), 80, 1, {"abc"}},          // LF and NUL are dropped
        {"abcdefgh\r", 5, 1, {"abcde", "fgh"}},                  // bounded: the rest is the next line
    };
    for (const Case& c : cases) {
        link = FakeLink{};
        link.input = c.input;
        as_link_user([&](taskstate_t* s) {
            for (const std::string& want : c.lines) {
                // One byte more than the maximum, for the closing NUL. With 5, "abcdefgh" gives
                // "abcde" and leaves "fgh" for the next call.
                std::vector<char> buf(size_t(std::abs(c.maximum)) + 1, '#');
                getline(buf.data(), c.maximum, c.flag);
                EXPECT_EQ(std::string(buf.data()), want) << c.input;
            }
            EXPECT_GT(s->rxbytes, 0u);
            // Reading a line also renews the time of the last input, from which the idle time is
            // reckoned.
            EXPECT_NE(current_task->lastinput, 0);
        });
    }
}

TEST_P(UserIoLink, LinkGetlineSendsPendingOutputBeforeWaiting) {
    as_link_user([&](taskstate_t*) {
        putf("prompt>");
        spawn([&] {
            wdelay(1000);
            link.input = "answer\r";
        });
        char line[81];
        getline(line, 80, 1);
        EXPECT_STREQ(line, "answer");
    });
    ASSERT_FALSE(link.frames.empty());
    EXPECT_EQ(link.frames[0], "prompt>");
}

TEST_F(UserIo, FileLinesWithEveryLineEnd) {
    std::string longline(10000, 'x');
    // The length is explicit because of the NUL in "fourth". The 32 bytes also take in the closing
    // NUL of the literal, directly before the long line; the reader drops both.
    std::string content = std::string("first\r\nsecond\nthird\rfour\0th\n\n\r\n", 32) + longline + "\nlast";
    home.write("in.imp", content);
    for (int flag : {1, 0}) {
        std::vector<std::string> lines;
        int saved_kind = -1;
        as_link_user([&](taskstate_t* s) {
            s->infile = s_fopen("in.imp", "srb");
            s->saveinkind = IO_LINK;
            current_task->inkind = IO_FILE;
            const int maximum = 80;
            // One byte beyond the maximum + 1 that getline may use, filled with a marker so that a
            // write past the limit is noticed.
            std::vector<char> buf(maximum + 2, '#');
            while (getline(buf.data(), maximum, flag) == 1) {
                EXPECT_EQ(buf[maximum + 1], '#');   // nothing past |maximum| + 1 bytes
                lines.push_back(buf.data());
            }
            EXPECT_STREQ(buf.data(), "");
            // At the end of the file getline itself closes infile, clears it and restores the
            // saved input kind, so the test closes nothing.
            EXPECT_EQ(s->infile, nullptr);
            saved_kind = current_task->inkind;
        });
        EXPECT_EQ(saved_kind, IO_LINK) << flag;
        const std::string end = flag ? "" : "\n";
        ASSERT_GE(lines.size(), 6u) << flag;
        EXPECT_EQ(lines[0], "first" + end);
        EXPECT_EQ(lines[1], "second" + end);
        EXPECT_EQ(lines[2], "third" + end);
        EXPECT_EQ(lines[3], "fourth" + end);
        // The long line arrives whole, in bounded pieces, with nothing lost.
        std::string joined;
        // Everything between "fourth" and "last". The two empty lines must add nothing here, or
        // the comparison would fail without the flag.
        for (size_t i = 4; i + 1 < lines.size(); i++) {
            EXPECT_LE(lines[i].size(), 80u);
            joined += lines[i];
        }
        // Without the flag only the last piece of the long line carries the line feed, so one is
        // removed before comparing.
        if (!flag && !joined.empty() && joined.back() == '\n') joined.pop_back();
        EXPECT_TRUE(joined == longline) << joined.size();
        // Has no line feed with either flag, because the file ends without one.
        EXPECT_EQ(lines.back(), "last");
    }
    EXPECT_EQ(t_used(), 0);
}

TEST_F(UserIo, ConsoleLineEditor) {
    struct Case {
        std::vector<uint16_t> keys;
        int maximum, flag;
        const char* line;
    };
    // The low byte is the character, 08 for backspace and 0D for Return. F5 has 0 there, which
    // marks a key without a character.
    const uint16_t BS = 0x0E08, ENTER = 0x1C0D, F5 = 0x3F00;
    const Case cases[] = {
        {{'a', 'b', BS, 'c', ENTER}, 10, 0, "ac\n"},
        {{'a', 'b', BS, 'c', ENTER}, 10, 1, "ac"},
        {{'a', 'b', 'c', 'd', ENTER}, 3, 0, "ab\n"},   // room for the line feed
        {{'a', 'b', 'c', 'd', ENTER}, -3, 1, "abc"},
        {{BS, 'x', F5, 0x1519, 'y', ENTER}, 10, 1, "y"},   // Ctrl-Y clears, extended keys do nothing
    };
    // Static because the sink captures nothing and could not reach an ordinary local.
    static std::string shown;
    console_sink = [](const char* t, int n) { shown.append(t, size_t(n)); };
    for (const Case& c : cases) {
        shown.clear();
        std::string got;
        env.run([&] {
            spawn([&] {
                focus_task(current_tid);
                // Drops what taking the focus has drawn, so only the editing is compared.
                shown.clear();
                // The keys are all queued before getline starts, so it finds a complete line and
                // does not have to wait.
                for (uint16_t k : c.keys) putkey(current_tid, k);
                std::vector<char> buf(size_t(std::abs(c.maximum)) + 1, '#');
                EXPECT_EQ(getline(buf.data(), c.maximum, c.flag), 1);
                got = buf.data();
            }, "Sysop", TF_MAILBOX | TF_WINDOW);
        });
        EXPECT_EQ(got, c.line);
        // The window shows the finished line on a line of its own.
        std::string text = got.substr(0, got.find('\n'));
        EXPECT_EQ(shown.substr(shown.size() - text.size() - 1), text + "\n");
    }
}

TEST_F(UserIo, ConsoleOutputShowsOnlyTheFocusedWindow) {
    static std::string shown;
    shown.clear();
    console_sink = [](const char* t, int n) { shown.append(t, size_t(n)); };
    console_open();   // headless: only the hooks
    env.run([&] {
        int front = spawn([] {
            putf("front\n");
            // Keeps the front task alive, and with it the focus, while the second one writes.
            wdelay(500);
        }, "front", TF_WINDOW | TF_FRONT);
        spawn([] { putf("behind\n"); }, "behind", TF_WINDOW);
        EXPECT_EQ(focustask, front);
        wdelay(1000);
        EXPECT_EQ(focustask, 0);   // the focus went back when front ended
    });
    EXPECT_NE(shown.find("front\n"), std::string::npos);
    EXPECT_EQ(shown.find("behind"), std::string::npos);
}

TEST_F(UserIo, FunctionKeysFocusAWindowAndShowItsNewestLines) {
    static std::string shown;
    shown.clear();
    console_sink = [](const char* t, int n) { shown.append(t, size_t(n)); };
    console_open();
    uint16_t typed = 0;
    env.run([&] {
        int quiet = spawn([&] {
            for (int i = 1; i <= 30; i++) putf("old line %d\n", i);
            typed = getkey();
        }, "quiet", TF_WINDOW);
        EXPECT_EQ(shown, "");
        console_key(uint16_t((0x3A + taskwin(quiet)->number) << 8));   // F<window number>
        EXPECT_EQ(focustask, quiet);
        console_key(0x1E61);                           // reaches the focused task
        console_key(0x4300);                           // F9: no such window, nothing changes
        EXPECT_EQ(focustask, quiet);
        wdelay(100);
    });
    EXPECT_EQ(typed, 0x1E61);
    EXPECT_NE(shown.find(" quiet"), std::string::npos) << shown;
    EXPECT_NE(shown.find("old line 30\n"), std::string::npos);
    EXPECT_EQ(shown.find("old line 1\n"), std::string::npos);   // only the newest lines
}

TEST_F(UserIo, YesNo) {
    struct Case {
        const char* answer;
        int result;
    };
    // The first letter decides, in either case. Anything that is neither yes nor no, an empty line
    // included, gives -1 and not a silent no.
    const Case english[] = {{"y", 1}, {"Yes", 1}, {"j", 1}, {"o", 1}, {"n", 0}, {"no", 0}, {"x", -1}, {"", -1}, {"s", -1}};
    for (const Case& c : english) {
        link = FakeLink{};
        link.input = std::string(c.answer) + "\r";
        as_link_user([&](taskstate_t*) { EXPECT_EQ(yesno("Erase"), c.result) << c.answer; });
        EXPECT_EQ(link.sent(), "Erase (Y/N) ? \r") << c.answer;
    }
    // The letter behind "(" in the language's own question also means yes.
    userio_text = [](int n) -> const char* { return n == 155 ? "%s (S/N)? " : nullptr; };
    for (const Case& c : {Case{"s", 1}, Case{"n", 0}, Case{"", -1}}) {
        link = FakeLink{};
        link.input = std::string(c.answer) + "\r";
        as_link_user([&](taskstate_t*) { EXPECT_EQ(yesno("Borrar"), c.result) << c.answer; });
    }
}

TEST_F(UserIo, OutputGoesToTheFileOfABatch) {
    as_link_user([&](taskstate_t* s) {
        s->outfile = s_fopen("out.txt", "swb");
        s->saveinkind = IO_LINK;
        s->saveoutkind = IO_LINK;
        current_task->outkind = IO_FILE;
        // No input source is left, as after the last line of a batch, so the next getline has to
        // wind the batch up.
        current_task->inkind = IO_NONE;
        putf("to the file\n");
        char line[10];
        // Reports a line all the same, but on the way it closes the output file and restores the
        // saved kinds; the second text therefore reaches the link.
        EXPECT_EQ(getline(line, 9, 0), 1);   // no input: the batch ends
        EXPECT_EQ(current_task->outkind, IO_LINK);
        EXPECT_EQ(s->outfile, nullptr);
        putf("to the link\n");
    });
    EXPECT_EQ(home.read("out.txt"), "to the file\n");
    EXPECT_EQ(link.sent(), "to the link\r");
}

// 300 characters are refused as a whole and not cut, while 257 still pass. The error is counted
// once and the task goes on to the next call.
TEST_F(UserIo, OverlongFormattedOutputIsAnErrorAndWritesNothing) {
    as_link_user([&](taskstate_t*) {
        std::string big(300, 'z');
        putf("%s", big.c_str());
        putf("%s", std::string(257, 'y').c_str());
    });
    EXPECT_EQ(env.aborts(), 1);
    EXPECT_EQ(link.sent(), std::string(257, 'y'));
}

TEST_F(UserIo, MonitorRecordHonoursTheOptions) {
    struct Case {
        const char* letters;
        int job;
        bool input_kept, output_kept;
    };
    const Case cases[] = {
        {"", 0, true, true},  {"I", 0, false, true}, {"O", 0, true, false},
        {"R", 14, false, false}, {"R", 0, true, true}, {"S", 13, false, false},
        {"D", 16, false, false}, {"S", 16, true, true},
    };
    for (const Case& c : cases) {
        std::string ring;
        link = FakeLink{};
        link.input = "k\r";
        as_link_user([&](taskstate_t* s) {
            auto* m = static_cast<monbuf_t*>(t_malloc(sizeof(monbuf_t), "monb"));
            for (const char* p = c.letters; *p; p++) m->options |= 1u << (*p - 'A');
            current_task->monitor = m;
            s->job = int16_t(c.job);
            char line[10];
            getline(line, 9, 1);
            putv('o');
            // Taken off the task before the buffer is freed, as each further character would go
            // through the pointer.
            current_task->monitor = nullptr;
            // Recording starts at index 0 and these few characters do not wrap, so the bytes up to
            // writeidx are the whole record.
            ring.assign(reinterpret_cast<char*>(m->ring), m->writeidx);
            t_free(m);
        });
        // The Return from the link is recorded as a line feed.
        EXPECT_EQ(ring.find("k\n") != std::string::npos, c.input_kept) << c.letters << c.job;
        EXPECT_EQ(ring.find('o') != std::string::npos, c.output_kept) << c.letters << c.job;
    }
}

// Nobody reads the ring here. The writer must set the overflow mark and carry on, because waiting
// for a reader that never comes would hang the watched task.
TEST_F(UserIo, FullMonitorRingOverflowsInsteadOfBlockingForever) {
    as_link_user([&](taskstate_t*) {
        auto* m = static_cast<monbuf_t*>(t_malloc(sizeof(monbuf_t), "monb"));
        current_task->monitor = m;
        for (int i = 0; i < MONRING + 100; i++) putraw('a');
        EXPECT_EQ(m->overflow, 1);
        EXPECT_EQ(m->writeidx, MONRING - 1);   // one slot stays free
        current_task->monitor = nullptr;
        t_free(m);
    });
    // Whatever the ring lost, the user's own output is complete.
    EXPECT_EQ(link.sent().size(), size_t(MONRING + 100));
}

}  // namespace
}  // namespace tarn
