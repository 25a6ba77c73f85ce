// The frame monitor: the line of each kind of frame, the information field
// rules, TNC TRACE, and the monitor cycle against a driver played by the test.
#include "link/monitor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;

// Tests the frame monitor in two layers. Frames written as hex are decoded and formatted directly
// to check the text of a line; then the monitor task runs under the test kernel, with frames fed
// in and its output captured. The captured text and the fake driver are reached through file-level
// pointers, which must be set before a task uses the hooks. The task tests change the settings,
// wait for a cycle to notice, and finish with a shutdown request.
std::vector<uint8_t> unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// EXPECT_EQ is used because the ASSERT macros need a function returning void; a failed decode is
// recorded and the test goes on.
std::string line_of(const std::vector<uint8_t>& f, int port = 0, bool sent = false) {
    ax25frame_t d;
    EXPECT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
    return monitor_line(d, port, sent);
}

// The hex starts with the destination, then the source, each call byte shifted left by one: 'N'
// 0x4E becomes 9C. The control byte gives the numbers: 0x52 is 010 1 001 0, so receive number 2,
// poll set, send number 1, shown as "I21,P". The flag letter is P or C for a command with or
// without poll, and F or R for a response with or without final.
struct LineCase {
    const char* what;
    const char* hex;
    int port;
    bool sent;
    const char* line;
};

// N0USR is 9C60AAA6A440, N0BBS 9C608484A640 (SSID bytes follow each call).
const LineCase line_cases[] = {
    {"UI via two digipeaters, the first passed",
     "848A82869E9CE09C608682989862AE92888A6240E2AE92888A64406503F048656C6C6F0D", 0, false,
     "\nR0 N0CALL-1/WIDE1-1*/WIDE2-2>BEACON>UI,C,F0\nHello"},
    {"I frame sent with poll, text ending in CR", "9C60AAA6A440E09C608484A6406152F06C696E65310D6C696E65320D", 1,
     true, "\nT1 N0BBS>N0USR>I21,P,F0\nline1\nline2"},
    {"RR response with final", "9C608484A640609C60AAA6A440E1B1", 0, false, "\nR0 N0USR>N0BBS>RR5,F"},
    {"RNR command", "9C608484A640E09C60AAA6A4406165", 0, false, "\nR0 N0USR>N0BBS>RNR3,C"},
    {"REJ response", "9C608484A640609C60AAA6A440E1E9", 0, false, "\nR0 N0USR>N0BBS>REJ7,R"},
    {"SREJ response with final", "9C608484A640609C60AAA6A440E13D", 0, false, "\nR0 N0USR>N0BBS>SREJ1,F"},
    {"SABM from SSID 15", "9C608484A640E09C60AAA6A4407F3F", 2, false, "\nR2 N0USR-15>N0BBS>SABM,P"},
    {"SABME", "9C608484A640E09C60AAA6A440617F", 0, false, "\nR0 N0USR>N0BBS>SABME,P"},
    {"DISC", "9C608484A640E09C60AAA6A4406153", 0, false, "\nR0 N0USR>N0BBS>DISC,P"},
    {"DM", "9C60AAA6A440609C608484A640E11F", 0, false, "\nR0 N0BBS>N0USR>DM,F"},
    {"UA", "9C60AAA6A440609C608484A640E173", 0, false, "\nR0 N0BBS>N0USR>UA,F"},
    {"FRMR", "9C60AAA6A440609C608484A640E197", 0, false, "\nR0 N0BBS>N0USR>FRMR,F"},
    {"XID", "9C608484A640E09C60AAA6A44061BF", 0, false, "\nR0 N0USR>N0BBS>XID,P"},
    {"TEST with text", "9C608484A640E09C60AAA6A44061F370696E67", 0, false, "\nR0 N0USR>N0BBS>TEST,P\nping"},
    {"unknown U frame", "9C608484A640E09C60AAA6A440618F", 0, false, "\nR0 N0USR>N0BBS>??,C"},
    {"DAMA master", "9C60AAA6A440E0888460B0B2B44110F078", 0, false, "\nR0 DB0XYZ>N0USR>I00,P,F0,DAMA\nx"},
    {"older form, both C bits clear", "928840404040609C60868298986103F06F6C64", 0, false,
     "\nR0 N0CALL>ID>UI,C,F0\nold"},
    {"older form, both C bits set, no text", "928840404040E09C6086829898E113F0", 0, false,
     "\nR0 N0CALL>ID>UI,P,F0"},
    {"IP with 30 bytes: mark, no text",
     "9C608484A640E09C60AAA6A4406103CC000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D", 0,
     false, "\nR0 N0USR>N0BBS>UI,C,CC <TCP/IP>"},
    {"ARP with 45 bytes: text from byte 40",
     "9C608484A640E09C60AAA6A4406100CD" "00000000000000000000000000000000000000000000000000000000000000000000000000000000" "4142434445",
     0, false, "\nR0 N0USR>N0BBS>I00,C,CD <TCP/IP>\nABCDE"},
    {"BEL as #, CR as line feed, both digipeaters passed",
     "86A240404040E09C608682989860886240404040E0886440404040E103F06107620D630D", 0, false,
     "\nR0 N0CALL/D1*/D2*>CQ>UI,C,F0\na#b\nc"},
};

TEST(MonitorLine, DecodedFrames) {
    for (const LineCase& c : line_cases) EXPECT_EQ(line_of(unhex(c.hex), c.port, c.sent), c.line) << c.what;
}

// A UI frame of N0USR to N0BBS with the given information field.
std::vector<uint8_t> ui(const std::string& info) {
    // E0 and 61 end the two addresses and mark a command, 03 is UI without poll and F0 the
    // protocol byte, hence the "UI,C,F0" in the expected lines.
    std::vector<uint8_t> f = unhex("9C608484A640E09C60AAA6A4406103F0");
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

// A field is counted instead of shown only if it is longer than 40 bytes and more than 10 of its
// first 40 are outside the text range. The cases sit on both limits: 11 against 10 odd bytes, and
// 41 against 40 bytes of length.
TEST(MonitorLine, BinaryFieldsAreCountedNotShown) {
    const std::string head = "\nR0 N0USR>N0BBS>UI,C,F0";
    struct Case {
        int length;
        int odd;  // bytes outside 0x20..0x7A among the first 40
        bool binary;
    };
    for (Case c : {Case{100, 11, true}, Case{100, 10, false}, Case{41, 40, true}, Case{40, 40, false}}) {
        std::string info(size_t(c.length), 'a');
        // '{' is 0x7B, the first value above the range. The index spreads the odd bytes without
        // repeating one: for 11 they land on 0, 3, 7, 10 and so on up to 36, so exactly c.odd
        // positions change.
        for (int i = 0; i < c.odd; i++) info[size_t(i) * 40 / size_t(c.odd)] = '{';
        // Non-text bytes beyond the first 40 do not count.
        for (size_t i = 40; i < info.size(); i++) info[i] = char(0x80);
        std::string line = line_of(ui(info));
        if (c.binary) {
            EXPECT_EQ(line, head + "\n<BIN " + std::to_string(c.length) + " Bytes>") << c.length << "/" << c.odd;
        } else {
            // The 0x80 bytes after the first 40 must come through unchanged here.
            EXPECT_EQ(line, head + "\n" + info) << c.length << "/" << c.odd;
        }
    }
}

TEST(MonitorLine, OnlyTheLastLineFeedIsLeftOut) {
    // Each CR becomes a line feed and then one trailing line feed is removed, so two CRs leave
    // one. An empty field adds no line feed after the header at all.
    EXPECT_EQ(line_of(ui("a\r\r")), "\nR0 N0USR>N0BBS>UI,C,F0\na\n");
    EXPECT_EQ(line_of(ui("a\n")), "\nR0 N0USR>N0BBS>UI,C,F0\na");
    EXPECT_EQ(line_of(ui("")), "\nR0 N0USR>N0BBS>UI,C,F0");
}

// Lines of random frames: whatever decodes gets a line that starts as one.
TEST(MonitorLine, RandomFramesGiveWellFormedLines) {
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    int lines = 0;
    for (int round = 0; round < 5000; round++) {
        std::vector<uint8_t> f(14 + rng() % 120);
        for (auto& b : f) b = uint8_t(rng());
        // Bit 0 of an SSID byte ends the address list. Bytes 6 and 13 are the SSID bytes of
        // destination and source, so these two lines force a list of exactly two addresses; left
        // random, many frames would fail to decode.
        f[6] &= ~1;   // destination is not the last address
        f[13] |= 1;   // the source is
        ax25frame_t d;
        if (ax25_decode(f.data(), f.size(), d) != AX25_OK) continue;
        std::string line = monitor_line(d, int(rng() % 16), rng() % 2);
        ASSERT_TRUE(line.rfind("\nR", 0) == 0 || line.rfind("\nT", 0) == 0) << line;
        ASSERT_NE(line.find('>'), std::string::npos);
        lines++;
    }
    // Undecodable frames are skipped above, so without this minimum the test could pass while
    // checking hardly any line.
    EXPECT_GT(lines, 4000);
}

// What the monitor task writes, collected from a fake link channel.
constexpr int CH = 3;
// The lambdas put into linkio capture nothing and find the text through this pointer. It is valid
// from capture() until TearDown.
std::string* output = nullptr;

void capture(std::string& out) {
    output = &out;
    // CR is stored as a line feed so that expected texts can be written with \n.
    linkio.putc = [](int, int c) { *output += c == '\r' ? '\n' : char(c); };
    // The credit stays the same however much is written, as nothing drains this channel.
    linkio.txcredit = [](int) { return 256; };
}

// Runs body in a task whose output goes to the captured text.
void as_console(KernelEnv& env, std::function<void()> body) {
    // The channel and both I/O kinds are set before body runs, because they direct the task's
    // output to the fake link. Callers check the results right after this returns, so the run must
    // carry the spawned task to its end.
    env.run([&] {
        spawn([&] {
            current_task->channel = CH;
            current_task->inkind = current_task->outkind = IO_LINK;
            body();
        });
    });
}

class Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        monitor_reset();
        capture(out);
    }
    // The FakeDriver of a test is a local of its body and is already gone here, so the hooks that
    // point to it are cleared before another test can call them.
    void TearDown() override {
        monitor_reset();
        mondriver = mondriver_t{};
        linkio = linkio_t{};
        output = nullptr;
    }
    KernelEnv env;
    std::string out;
};

// A port number n sets bit n of a 16-bit mask: 3 gives 0x0008, 20 falls outside and gives 0, and
// 35 becomes 3 first. Switching off keeps the mask, and a syntax error keeps mask and mode. "t" is
// taken as a short form, but the longer word "TRACES" is not.
TEST_F(Monitor, TncTraceSetsMaskAndMode) {
    struct Case {
        const char* argument;
        const char* answer;
        uint16_t mask;
        uint8_t mode;
    };
    const Case cases[] = {
        {"TRACE 3", "TRACE 0x0008\n", 0x0008, MONMODE_ON},
        {"trace -", "TRACE 0xFFFF\n", 0xFFFF, MONMODE_ON},
        {"t 0", "TRACE 0x0001\n", 0x0001, MONMODE_ON},
        {"TRACE 15", "TRACE 0x8000\n", 0x8000, MONMODE_ON},
        {"TRACE 20", "TRACE 0x0000\n", 0x0000, MONMODE_ON},   // on, with no port
        {"TRACE 35", "TRACE 0x0008\n", 0x0008, MONMODE_ON},   // taken modulo 32
        {"TRACE 99999999999999999999", "TRACE 0x0000\n", 0x0000, MONMODE_ON},
        {"TRACE", "TRACE off\n", 0x1234, MONMODE_OFF},
        {"TRACE off", "TRACE off\n", 0x1234, MONMODE_OFF},
        {"MODE 3", "Syntax: tnc trace <value>\n", 0x1234, 7},
        {"TXDELAY 30", "Syntax: tnc trace <value>\n", 0x1234, 7},
        {"", "Syntax: tnc trace <value>\n", 0x1234, 7},
        {"TRACES 3", "Syntax: tnc trace <value>\n", 0x1234, 7},
    };
    for (const Case& c : cases) {
        out.clear();
        // Set anew for each case, with values no command here produces, so that a field left alone
        // can be told from one that was written.
        monsettings = {0x1234, 7};
        as_console(env, [&] { tnctrace(c.argument); });
        EXPECT_EQ(out, c.answer) << c.argument;
        EXPECT_EQ(monsettings.portmask, c.mask) << c.argument;
        EXPECT_EQ(monsettings.mode, c.mode) << c.argument;
    }
}

// A link driver played by the test: counts starts and stops; `alive` false
// makes the delivery look stopped.
struct FakeDriver {
    // Starts are counted even when refused, which lets a test see repeated attempts.
    int starts = 0, stops = 0;
    bool alive = false;
    bool refuse = false;
};
FakeDriver* driver = nullptr;

void install(FakeDriver& d) {
    driver = &d;
    mondriver.present = [] { return true; };
    // A refused start returns false and leaves alive false, so running() agrees with the answer
    // given here.
    mondriver.start = [] {
        driver->starts++;
        driver->alive = !driver->refuse;
        return driver->alive;
    };
    mondriver.running = [] { return driver->alive; };
    mondriver.stop = [] {
        driver->stops++;
        driver->alive = false;
    };
}

const char* const beacon = "848A82869E9CE09C608682989862AE92888A6240E2AE92888A64406503F048656C6C6F0D";

// The bytes live only until this returns, while the monitor task prints later, so monitor_frame
// must keep its own copy of what it needs.
void feed(int port, const char* hex, bool sent = false) {
    auto f = unhex(hex);
    monitor_frame(port, f.data(), f.size(), sent);
}

TEST_F(Monitor, CycleShowsFramesOfTheMaskedPortsWhileOn) {
    FakeDriver d;
    install(d);
    as_console(env, [&] {
        spawn([] {
            current_task->channel = CH;
            current_task->outkind = IO_LINK;
            monitortask(nullptr);
        }, "Monitor");
        wdelay(1500);             // past the start delay
        feed(0, beacon);          // off: dropped
        EXPECT_EQ(d.starts, 0);
        monitor_set(0x0002, MONMODE_ON);
        wdelay(400);
        EXPECT_EQ(d.starts, 1);
        feed(0, beacon);          // port 0 is not in the mask
        feed(1, beacon, true);
        auto k = unhex(std::string("10") + beacon);  // a 'K' frame of port 1
        monitor_kframe(1, k.data(), k.size());
        auto cmd = unhex(std::string("16") + beacon);  // not a data frame
        monitor_kframe(1, cmd.data(), cmd.size());
        feed(1, "9C608484A6");    // garbage: not shown
        feed(1, "9C608484A640609C60AAA6A440E1B1");
        wdelay(400);
        sys.shutdown_req = true;
        wdelay(700);
    });
    EXPECT_EQ(out,
              "\nT1 N0CALL-1/WIDE1-1*/WIDE2-2>BEACON>UI,C,F0\nHello"
              "\nR1 N0CALL-1/WIDE1-1*/WIDE2-2>BEACON>UI,C,F0\nHello"
              "\nR1 N0USR>N0BBS>RR5,F");
    EXPECT_EQ(d.stops, 1);  // at the end of the task
    EXPECT_FALSE(sys.stopflag);
}

TEST_F(Monitor, DeliveryIsRestartedAndStoppedWithTheMode) {
    FakeDriver d;
    d.refuse = true;
    install(d);
    as_console(env, [&] {
        spawn([] { monitortask(nullptr); }, "Monitor");
        wdelay(1500);
        monitor_set(0xFFFF, MONMODE_ON);
        wdelay(1000);             // refused: tried again every cycle
        EXPECT_GE(d.starts, 3);
        feed(0, beacon);          // not running: dropped
        d.refuse = false;
        wdelay(400);
        int starts = d.starts;
        d.alive = false;          // the backend lost its server
        wdelay(400);
        EXPECT_EQ(d.starts, starts + 1);
        monitor_set(0xFFFF, MONMODE_OFF);
        wdelay(400);
        EXPECT_EQ(d.stops, 1);
        feed(0, beacon);
        wdelay(400);
        sys.shutdown_req = true;
        wdelay(700);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.stops, 1);  // off already: nothing more to stop at the end
}

// Switched off, the task sleeps without a periodic wake-up; TNC TRACE and a
// frame end its sleep at once, well inside its poll steps.
TEST_F(Monitor, SwitchedOffItSleepsUntilTncTraceAndAFrameWakesItAtOnce) {
    FakeDriver d;
    install(d);
    as_console(env, [&] {
        int monitor = spawn([] {
            current_task->channel = CH;
            current_task->outkind = IO_LINK;
            monitortask(nullptr);
        }, "Monitor");
        wdelay(1500);
        EXPECT_GT(int32_t(tasks[monitor]->waketick - ticks()), 60 * 18) << "woken again within a minute";
        monitor_set(0x0001, MONMODE_ON);
        wdelay(10);
        EXPECT_EQ(d.starts, 1);
        feed(0, beacon);
        wdelay(10);
        EXPECT_NE(out.find(">BEACON>UI"), std::string::npos) << out;
        shutdown("test");
        wdelay(10);
        EXPECT_EQ(tasks[monitor], nullptr);   // the shutdown woke and ended it
    });
    EXPECT_EQ(d.stops, 1);
}

TEST_F(Monitor, FullQueueDropsFramesAndCountsThem) {
    FakeDriver d;
    install(d);
    as_console(env, [&] {
        spawn([] {
            current_task->channel = CH;
            current_task->outkind = IO_LINK;
            monitortask(nullptr);
        }, "Monitor");
        monitor_set(0x0001, MONMODE_ON);
        wdelay(1800);
        current_task->lock = 1;   // no switch while feeding
        for (size_t i = 0; i < MONQUEUE_MAX + 5; i++) feed(0, "9C608484A640609C60AAA6A440E1B1");
        t_unlock(1);
        wdelay(2000);
        sys.shutdown_req = true;
        wdelay(700);
    });
    EXPECT_EQ(monitor_dropped(), 5u);
    size_t lines = 0;
    for (size_t p = out.find("RR5"); p != std::string::npos; p = out.find("RR5", p + 1)) lines++;
    EXPECT_EQ(lines, MONQUEUE_MAX);
}

TEST_F(Monitor, WithoutADriverItEndsTheProgramAtShutdown) {
    as_console(env, [&] {
        spawn([] { monitortask(nullptr); }, "Monitor");
        wdelay(3000);
        EXPECT_FALSE(sys.stopflag);
        monitor_set(0xFFFF, MONMODE_ON);
        feed(0, beacon);
        std::snprintf(sys.shutdown_reason, sizeof sys.shutdown_reason, "sysop");
        sys.shutdown_req = true;
    });
    EXPECT_TRUE(sys.stopflag);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tarn
