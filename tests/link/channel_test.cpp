// The link channels over the loopback driver: accepting callers, the
// listener's passes, receiving and sending with credit, outgoing connects
// with the SSID search, disconnects, UI frames, the inert link without a
// driver, and the shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "link/drivers.h"
#include "link/l2addr.h"
#include "link/l2link.h"
#include "link/logind.h"
#include "link/loopback.h"
#include "link/monitor.h"
#include "linktest.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::LinkTest;
using test::spawn;

std::string text_of(const l2addr_t& a) {
    char t[L2_CALLTEXT];
    calltext(a, t);
    return t;
}

// Accepts the remote's call to N0BBS into channel ch and makes ch the
// current task's channel; the remote's handle.
int connect_in(LinkTest* t, test::Remote& remote, int ch, const char* from = "N0CALL") {
    // Sets up by hand what a listener pass would leave behind, so that a test can play the session
    // itself without a user task. The call must be waiting before l2accept looks for it.
    int h = remote.call(from, "N0BBS");
    char text[L2_CONNECTTEXT];
    l2accept("N0BBS", ch, text);
    l2chan[ch].linkstate = CH_BOUND;
    // The character functions take no channel argument; they work on the channel of the current
    // task, so without this line they would not reach the new link.
    current_task->channel = int16_t(ch);
    (void)t;
    return h;
}

// ---- accepting ----

TEST_F(LinkTest, ConnectTextNamesTheCallerThenTheLastAndFirstDigipeater) {
    struct Case { const char* digis; const char* text; };
    // A single digipeater is both the last and the first one, so it appears twice.
    const Case cases[] = {
        {"", "N0CALL"},
        {"D1", "N0CALL D1 D1"},
        {"D1 D2", "N0CALL D2 D1"},
        {"DB0AA-2 DB0BB DB0CC-15", "N0CALL DB0CC-15 DB0AA-2"},
    };
    env.run([&] {
        start_link();
        for (const Case& c : cases) {
            int h = remote.call("N0CALL", "N0BBS", c.digis);
            char text[L2_CONNECTTEXT];
            l2accept("N0BBS", 1, text);
            EXPECT_EQ(std::string(text), c.text) << c.digis;
            EXPECT_NE(l2chan[1].handle, 0);
            EXPECT_TRUE(remote.up(h));
            // Freeing the channel takes the link down for the remote too, and leaves channel 1
            // empty for the next case. The remote still has to release its own handle.
            l2free(1);
            EXPECT_FALSE(remote.up(h));
            remote.d.release(h);
        }
        // A caller of another call waits for a listener of that call.
        int other = remote.call("N0CALL", "N0XYZ");
        char text[L2_CONNECTTEXT];
        // The text still held nothing but stack contents, so the empty string expected below shows
        // that l2accept writes it even when it finds nobody. The call to N0XYZ is not refused but
        // stays in setup.
        l2accept("N0BBS", 1, text);
        EXPECT_EQ(l2chan[1].handle, 0);
        EXPECT_EQ(std::string(text), "");
        EXPECT_EQ(remote.d.state(other), LS_SETUP);
    });
}

TEST_F(LinkTest, OnePassTakesEveryWaitingCallerOnTheLowestFreeChannels) {
    std::vector<std::pair<std::string, int>> seen;
    test::usertask_body = [&](const std::string& text) {
        seen.push_back({text, current_task->channel});
        for (;;) wdelay(10000);
    };
    set_listen_calls({"N0BBS", "N0BBS-7"});
    env.run([&] {
        start_link();
        link_hooks.usertask = &test::usertask_entry;
        l2chan[2].linkstate = CH_CONNECTING;  // taken by a connect in progress
        l2chan[2].handle = 0;
        remote.call("N0AAA", "N0BBS");
        remote.call("N0BBB", "N0BBS");
        remote.call("N0CCC", "N0BBS-7");
        logind_pass();
        sys.stopflag = true;
    });
    // Channel 4 found nobody more waiting on N0BBS and went on to N0BBS-7.
    std::vector<std::pair<std::string, int>> want = {{"N0AAA", 1}, {"N0BBB", 3}, {"N0CCC", 4}};
    EXPECT_EQ(seen, want);
}

// With fewer free channels than listen calls, a caller of the last call
// still gets one (telnet callers come last).
TEST_F(LinkTest, ACallerOfTheLastListenCallGetsTheLastFreeChannel) {
    std::vector<std::pair<std::string, int>> seen;
    test::usertask_body = [&](const std::string& text) {
        seen.push_back({text, current_task->channel});
        for (;;) wdelay(10000);
    };
    set_listen_calls({"N0BBS", "N0BBS-7", "N0BBS-8"});
    env.run([&] {
        start_link();
        link_hooks.usertask = &test::usertask_entry;
        for (int c = L2_FIRST; c < L2_LAST; c++) l2chan[c].linkstate = CH_CONNECTING;
        remote.call("N0AAA", "N0BBS-8");
        logind_pass();
        sys.stopflag = true;
    });
    std::vector<std::pair<std::string, int>> want = {{"N0AAA", L2_LAST}};
    EXPECT_EQ(seen, want);
}

// Kept at namespace scope because the freemem hook below is a lambda without captures.
long test_freemem;

TEST_F(LinkTest, CallersAreRefusedWhileFreeMemoryIsAtTheThreshold) {
    int tasks_started = 0;
    test::usertask_body = [&](const std::string&) {
        tasks_started++;
        for (;;) wdelay(10000);
    };
    env.run([&] {
        start_link();
        link_hooks.usertask = &test::usertask_entry;
        link_hooks.freemem = [] { return test_freemem; };
        // The threshold itself still counts as too little: a caller is refused at exactly
        // L2_LOWMEM and accepted with one more.
        test_freemem = L2_LOWMEM;
        int h = remote.call("N0AAA", "N0BBS");
        logind_pass();
        // The refused caller sees its link go, and channel 1 stays free, which is why the second
        // caller lands on channel 1 as well.
        EXPECT_EQ(remote.d.state(h), LS_GONE);
        EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
        test_freemem = L2_LOWMEM + 1;
        h = remote.call("N0BBB", "N0BBS");
        logind_pass();
        EXPECT_TRUE(remote.up(h));
        EXPECT_EQ(l2chan[1].linkstate, CH_BOUND);
        sys.stopflag = true;
    });
    EXPECT_EQ(tasks_started, 1);
}

int beeped;

TEST_F(LinkTest, LinkLossEndsABoundTaskAndUnbindsAConnectedOne) {
    // The start value -2 differs from the -1 that l2getchar returns on a lost link, so a read that
    // never came back cannot pass for one that did.
    int bound_id = -1, after_loss = -2, connected_channel = -1;
    bool bound_read = false, connected_done = false;
    beeped = 0;
    test::usertask_body = [&](const std::string&) {
        bound_id = current_tid;
        l2getchar();  // never returns: the task ends with its link
        bound_read = true;
    };
    env.run([&] {
        start_link();
        link_hooks.usertask = &test::usertask_entry;
        link_hooks.beep = [](int kind) { beeped = kind; return 0; };
        int in = remote.call("N0USR", "N0BBS");
        logind_pass();
        ASSERT_GE(bound_id, 0);
        int out = 0;
        // This task connects but never calls l2bind, so its channel stays in the connected state.
        // Losing the link then only makes its read return -1 and clears its channel, whereas the
        // bound session above is ended inside its read.
        spawn([&] {
            char own[16] = "n0bbs", dest[16] = "n0dest";
            ASSERT_EQ(makeconn(own, dest), 1);
            connected_channel = current_task->channel;
            after_loss = l2getchar();
            connected_done = current_task->channel == 0;
        });
        // The connect is offered only once the spawned task has run, so the remote tries up to ten
        // times, 100 ms apart.
        for (int i = 0; i < 10 && !out; i++) {
            out = remote.answer("N0DEST");
            wdelay(100);
        }
        wdelay(500);
        remote.d.disconnect(in);
        remote.d.disconnect(out);
        // Both links go down before this pass, so one pass has to deal with the bound and the
        // connected channel together.
        logind_pass();
        wdelay(500);
        // A link counts until both ends have let go of it. After the remote releases its handles,
        // a count of zero shows that the mailbox side has released its own.
        remote.d.release(in);
        remote.d.release(out);
        EXPECT_EQ(loop.links(), 0u);  // the mailbox side forgot both
    });
    EXPECT_FALSE(bound_read);
    EXPECT_EQ(beeped, 3);
    EXPECT_EQ(connected_channel, 2);
    EXPECT_EQ(after_loss, -1);
    EXPECT_TRUE(connected_done);
    EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
    EXPECT_EQ(l2chan[2].linkstate, CH_FREE);
}

// ---- receiving ----

TEST_F(LinkTest, LinesEndAtEveryLineEndOrSemicolon) {
    struct Case { const char* input; size_t len; int max, flag; std::vector<std::string> lines; };
    const Case cases[] = {
        {"HELLO\r", 6, 80, 0, {"HELLO\n"}},
        {"HELLO\r", 6, 80, 1, {"HELLO"}},
        {"A;B\r", 4, -10, 1, {"A", "B"}},
        {"A;B\r", 4, -10, 0, {"A;B\n"}},
        {"A;B\r", 4, 10, 1, {"A;B"}},
        {"a\nb\0c\r", 6, 80, 1, {"a", "bc"}},
        {"a\r\nb\r\0c\r", 8, 80, 1, {"a", "b", "c"}},
        {"ABCDEFGHIJ\r", 11, 4, 1, {"ABCD", "EFGH", "IJ"}},
        {"ABC\r", 4, 3, 0, {"ABC", "\n"}},
    };
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        for (const Case& c : cases) {
            remote.send(h, std::string(c.input, c.len));
            for (const std::string& want : c.lines) {
                char buf[100];
                l2getline(buf, c.max, c.flag);
                EXPECT_EQ(std::string(buf), want) << c.input << " max " << c.max << " flag " << c.flag;
            }
            EXPECT_EQ(l2inwaiting(), 0) << c.input;
        }
    });
}

TEST_F(LinkTest, PendingOutputGoesOutBeforeTheLineIsAwaited) {
    std::string seen_before_answer;
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        spawn([&] {
            // The helper reads after half a second and answers only then. The question mark was
            // never flushed by the test, so it can be there only if l2getline sent it before it
            // began to wait.
            wdelay(500);
            seen_before_answer = remote.read(h);
            remote.send(h, "OK\r");
        });
        l2putc('?');
        char buf[20];
        l2getline(buf, 19, 1);
        EXPECT_STREQ(buf, "OK");
    });
    EXPECT_EQ(seen_before_answer, "?");
}

TEST_F(LinkTest, TheLfOfACrLfNeverHoldsBackTheAnswerOrThePrompt) {
    std::string seen_before_answer;
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        remote.send(h, "L\r\n");
        char buf[20];
        l2getline(buf, 19, 1);
        EXPECT_STREQ(buf, "L");
        EXPECT_EQ(l2inwaiting(), 0) << "the LF belongs to the line end, not to the next line";
        spawn([&] {
            wdelay(500);
            seen_before_answer = remote.read(h);
            remote.send(h, "A\r");
            wdelay(500);
            remote.send(h, "\nB\r\n");   // the LF of A's line end comes in a read of its own
        });
        l2putc('?');
        l2getline(buf, 19, 1);
        EXPECT_STREQ(buf, "A");
        l2getline(buf, 19, 1);
        EXPECT_STREQ(buf, "B");
        EXPECT_EQ(l2inwaiting(), 0);
    });
    EXPECT_EQ(seen_before_answer, "?");
}

TEST_F(LinkTest, CharactersReadOneByOneAfterALineAreNeverChanged) {
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        remote.send(h, std::string("F> 12\r\n\r\n\0\n\x01", 12));
        char buf[20];
        l2getline(buf, 19, 1);
        EXPECT_STREQ(buf, "F> 12");
        std::string raw;
        for (int i = 0; i < 5; i++) raw += char(l2getchar());
        EXPECT_EQ(raw, std::string("\r\n\0\n\x01", 5));
    });
}

TEST_F(LinkTest, EveryByteValuePassesAndTheLookAheadIsKept) {
    std::string all;
    for (int i = 0; i < 256; i++) all += char(i);
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        remote.send(h, "x\r");
        EXPECT_EQ(l2inwaiting(), 1);
        EXPECT_EQ(l2inwaiting(), 1);  // the same character, still waiting
        EXPECT_EQ(l2getchar(), 'x');
        // The result is not a count: it is 0 for nothing, 1 for the waiting x and 13 when the
        // waiting character is a carriage return.
        EXPECT_EQ(l2inwaiting(), 13);
        EXPECT_EQ(l2getchar(), '\r');
        EXPECT_EQ(l2inwaiting(), 0);
        // Unlike l2getchar, this call does not wait on a live link; -1 means that there is no
        // character.
        EXPECT_EQ(l2rxchar(), -1);
        // Three buffers: the characters come out in order across them.
        remote.send(h, all.substr(0, 100));
        remote.send(h, all.substr(100, 100));
        remote.send(h, all.substr(200));
        std::string got;
        for (int i = 0; i < 256; i++) got += char(l2getchar());
        EXPECT_EQ(got, all);
        remote.send(h, "dropped");
        l2flushin();
        EXPECT_EQ(l2inwaiting(), 0);
    });
}

// ---- sending ----

// Counts the credit questions a driver is asked.
class CountingDriver : public LinkDriver {
public:
    // Passes each call on to the wrapped driver, which it does not own and which must outlive it.
    explicit CountingDriver(LinkDriver& d) : d_(d) {}
    int asked = 0;
    const char* name() const override { return d_.name(); }
    int accept(const l2addr_t* call) override { return d_.accept(call); }
    void take(int h) override { d_.take(h); }
    void refuse(int h) override { d_.refuse(h); }
    int state(int h) override { return d_.state(h); }
    bool info(int h, l2frame_t& f, l2peer_t& p) override { return d_.info(h, f, p); }
    int find(const l2frame_t& f) override { return d_.find(f); }
    bool reaches(const char* dest) const override { return d_.reaches(dest); }
    int connect(const l2frame_t& f, const char* dest) override { return d_.connect(f, dest); }
    l2rxbuf_t rxbuf(int h) override { return d_.rxbuf(h); }
    void rxrelease(int h) override { d_.rxrelease(h); }
    // The question is counted whether or not the answer is yes, so a sender that kept asking while
    // it waited would raise the count too.
    bool cansend(int h, int n) override {
        asked++;
        return d_.cansend(h, n);
    }
    void putc(int h, uint8_t c) override { d_.putc(h, c); }
    void flush(int h) override { d_.flush(h); }
    void disconnect(int h) override { d_.disconnect(h); }
    void release(int h) override { d_.release(h); }

private:
    LinkDriver& d_;
};

TEST_F(LinkTest, SendingAsksForRoomOncePer256Characters) {
    // Character by character, and as blocks that do not fit the credit.
    for (size_t block : {size_t(1), size_t(1000), size_t(300)}) {
        CountingDriver counting(loop.side(0));
        std::string text;
        for (int i = 0; i < 1000; i++) text += char('a' + i % 26);
        env.run([&] {
            l2drivers_add(&counting);
            ASSERT_EQ(init_tnc(), L2_CHANNELS);
            int h = connect_in(this, remote, 1);
            for (size_t at = 0; at < text.size(); at += block) {
                const size_t n = std::min(block, text.size() - at);
                if (block == 1) l2putc(text[at]);
                else l2write_ch(1, reinterpret_cast<const uint8_t*>(text.data() + at), n);
            }
            EXPECT_EQ(l2chan[1].unsent, 1);
            l2flush();
            EXPECT_EQ(l2chan[1].unsent, 0);
            EXPECT_EQ(l2chan[1].credit, 0);
            EXPECT_EQ(remote.read(h), text) << block;
        });
        l2reset();  // before the counting driver goes
        EXPECT_EQ(counting.asked, 4) << block;
    }
}

TEST_F(LinkTest, OutputWaitsForCreditAndStopsWhenTheLinkGoes) {
    uint32_t released_at = 0, sent_at = 0;
    bool second_done = false, phase2 = false;
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        // From here on the driver reports no room for the mailbox side, so the first l2putc has to
        // wait.
        loop.hold_credit(0, true);
        int ch = current_task->channel;
        spawn([&] {
            // A new task does not share the channel of the one that spawned it, so it is pointed
            // at the same link by hand.
            current_task->channel = int16_t(ch);
            l2putc('A');
            sent_at = ticks();
            l2flush();
            while (!phase2) wdelay(50);
            l2putc('B');  // no credit again, and then no link
            second_done = true;
        });
        wdelay(2000);
        // Two seconds without credit, and l2putc has still not returned: the character is held
        // back, not dropped.
        EXPECT_EQ(sent_at, 0u);
        released_at = ticks();
        loop.hold_credit(0, false);
        wdelay(400);
        EXPECT_EQ(remote.read(h), "A");
        loop.hold_credit(0, true);
        phase2 = true;
        wdelay(400);
        EXPECT_FALSE(second_done);
        remote.d.disconnect(h);
        // Credit is still withheld here, so the second l2putc can return only because the link is
        // gone and its channel has been freed.
        l2free(1);
        wdelay(400);
        EXPECT_TRUE(second_done);
    });
    EXPECT_GT(sent_at, released_at);
    // A tick is taken as 55 ms, so a wait of 167 ms is 167 / 55 + 1 = 4 ticks.
    EXPECT_LE(sent_at - released_at, 4u);  // within one 167 ms step
}

// ---- outgoing connections ----

// Answers connects to `call` on the remote side for a while; counts them.
void answer_for(test::Remote& remote, const char* call, int* handle, int ms = 3000) {
    // The task keeps the handle pointer and a reference to the remote, so both must live until it
    // ends. It tries each 50 ms, 60 times with the default of 3000 ms, and stops once the handle
    // is no longer zero.
    spawn([&remote, call, handle, ms] {
        for (int t = 0; t < ms && !*handle; t += 50) {
            *handle = remote.answer(call);
            wdelay(50);
        }
    });
}

TEST_F(LinkTest, MakeconnConnectsOnTheLowestOutgoingChannel) {
    int h = 0, result = -1, channel = -1;
    l2frame_t seen{};
    env.run([&] {
        start_link();
        answer_for(remote, "N0DEST", &h);
        spawn([&] {
            // Both strings must be writable arrays, since makeconn turns them into capitals in
            // place. The destination may be followed by digipeaters.
            char own[16] = "n0bbs-3", dest[40] = "n0dest db0dig";
            result = makeconn(own, dest);
            channel = current_task->channel;
            EXPECT_STREQ(own, "N0BBS-3");
            EXPECT_STREQ(dest, "N0DEST DB0DIG");
            // The link starts as merely connected. Calling l2bind makes it a bound one and turns
            // the task's input to the link, and from then on the loss of the link ends the task.
            EXPECT_EQ(l2chan[channel].linkstate, CH_CONNECTED);
            l2bind();
            EXPECT_EQ(l2chan[channel].linkstate, CH_BOUND);
            EXPECT_EQ(current_task->inkind, IO_LINK);
            char tocall[L2_CALLTEXT];
            l2tocall(tocall);
            EXPECT_STREQ(tocall, "N0BBS-3");
        });
        wdelay(2000);
        l2peer_t p;
        remote.d.info(h, seen, p);
    });
    EXPECT_EQ(result, 1);
    // Channel 1 was free as well, yet the connect took channel 2, the lowest one used for outgoing
    // links.
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(text_of(seen.dest), "N0BBS-3");   // the remote's view: we are its remote station
    EXPECT_EQ(text_of(seen.source), "N0DEST");
    ASSERT_EQ(seen.ndigi, 1);
    EXPECT_EQ(text_of(seen.digi[0]), "DB0DIG");
    EXPECT_NE(log().find("makeconn: ok N0DEST DB0DIG"), std::string::npos);
}

TEST_F(LinkTest, SsidSearchSkipsOwnCallsThatAlreadyHaveALink) {
    struct Case { const char* own; std::vector<const char*> busy; const char* connects_as; int searches; };
    // The search steps the SSID up by one while the own call is in use and wraps from 15 to 0.
    // With N0CALL, N0CALL-1 and N0CALL-2 busy it is searched three times and connects as N0CALL-3.
    const Case cases[] = {
        {"N0CALL", {"N0CALL"}, "N0CALL-1", 1},
        {"N0CALL-15", {"N0CALL-15"}, "N0CALL", 1},
        {"N0CALL", {"N0CALL", "N0CALL-1", "N0CALL-2"}, "N0CALL-3", 3},
        {"N0CALL", {}, "N0CALL", 0},
    };
    for (const Case& c : cases) {
        // Each case gets its own loopback, so links left by an earlier case cannot make a call
        // look busy.
        Loopback lb;
        test::Remote r{lb.side(1)};
        int h = 0, result = -1;
        // The log grows over all cases, so only the part added by this one is searched further
        // down.
        std::string before = log();
        env.run([&] {
            l2drivers_add(&lb.side(0));
            ASSERT_EQ(init_tnc(), L2_CHANNELS);
            for (const char* busy : c.busy) {  // links from the busy calls
                l2frame_t f{};
                l2fill(f, busy, "N0DEST");
                // The busy links are made directly on the driver and take no channel. The search
                // must therefore find them by asking the driver, not by looking through l2chan.
                lb.side(0).connect(f, "N0DEST");
                r.answer("N0DEST");
            }
            answer_for(r, "N0DEST", &h);
            spawn([&] {
                char own[16], dest[16] = "N0DEST";
                strcpy(own, c.own);
                result = makeconn(own, dest);
            });
            wdelay(2000);
            sys.stopflag = true;
        });
        l2frame_t seen{};
        l2peer_t p;
        r.d.info(h, seen, p);
        EXPECT_EQ(result, 1) << c.own;
        EXPECT_EQ(text_of(seen.dest), c.connects_as) << c.own;
        std::string added = log().substr(before.size());
        int searches = 0;
        for (size_t pos = added.find("incssid"); pos != std::string::npos; pos = added.find("incssid", pos + 1))
            searches++;
        EXPECT_EQ(searches, c.searches) << c.own;
        // The link layer still refers to this case's loopback, which is destroyed at the end of
        // the loop body, so it is reset first. The stop flag must be cleared too, or the next run
        // would begin already stopped.
        l2reset();
        sys.stopflag = false;
    }
}

TEST_F(LinkTest, SsidSearchGivesUpAfterSixteenChanges) {
    int result = -1;
    env.run([&] {
        start_link();
        // All sixteen SSIDs are taken towards the same destination. No one answers these connects,
        // so links still in setup count as busy too.
        for (int ssid = 0; ssid < 16; ssid++) {
            l2frame_t f{};
            std::string own = "N0CALL-" + std::to_string(ssid);
            l2fill(f, own.c_str(), "N0DEST");
            loop.side(0).connect(f, "N0DEST");
        }
        char own[16] = "N0CALL", dest[16] = "N0DEST";
        result = makeconn(own, dest);
    });
    EXPECT_EQ(result, 0);
    // One line is for the call as given and one for each of the sixteen changes, the last of which
    // comes back to SSID 0.
    EXPECT_EQ(count("incssid"), 17);
    EXPECT_NE(log().find("incssid: N0CALL-0>N0DEST"), std::string::npos);
    // The attempt ends in the search, before makeconn logs anything of its own.
    EXPECT_EQ(count("makeconn"), 0);
}

TEST_F(LinkTest, ALinkThatHasGoneFreesItsOwnCall) {
    int h = 0, result = -1;
    l2frame_t seen{};
    env.run([&] {
        start_link();
        l2frame_t f{};
        l2fill(f, "N0CALL", "N0DEST");
        int old = loop.side(0).connect(f, "N0DEST");
        // The old link is disconnected but its handle is not released, so the driver can still
        // know it when the search asks for the same pair of calls.
        loop.side(0).disconnect(old);
        answer_for(remote, "N0DEST", &h);
        char own[16] = "N0CALL", dest[16] = "N0DEST";
        result = makeconn(own, dest);
        l2peer_t p;
        remote.d.info(h, seen, p);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text_of(seen.dest), "N0CALL");
    // The search ran once, found that the old link was gone and kept the SSID as it was.
    EXPECT_EQ(count("incssid"), 1);
}

TEST_F(LinkTest, MakeconnFailures) {
    env.run([&] {
        start_link();
        char own[16], dest[40];
        // A task that has a channel already.
        current_task->channel = 5;
        strcpy(own, "N0BBS");
        strcpy(dest, "N0DEST");
        // A task can hold only one channel. The attempt is turned down before any outgoing channel
        // is touched, as the loop below checks.
        EXPECT_EQ(makeconn(own, dest), 0);
        EXPECT_EQ(count("makeconn: port busy"), 1);
        current_task->channel = 0;
        for (int c = 2; c <= L2_LAST; c++) EXPECT_EQ(l2chan[c].linkstate, CH_FREE);

        // The remote refuses.
        spawn([&] {
            for (int i = 0; i < 20; i++) {
                l2addr_t a;
                l2addr_parse("N0DEST", 6, a);
                // The offer appears only while makeconn is waiting in the other task, so the
                // remote polls for it and stops after refusing one.
                if (int h = remote.d.accept(&a)) {
                    remote.d.refuse(h);
                    break;
                }
                wdelay(50);
            }
        });
        EXPECT_EQ(makeconn(own, dest), 0);
        EXPECT_EQ(count("makeconn: fail N0DEST"), 1);
        EXPECT_EQ(l2chan[2].linkstate, CH_FREE);
        // After a failure the task has no channel, so the following attempts are not turned down
        // as busy.
        EXPECT_EQ(current_task->channel, 0);

        // No outgoing channel left.
        for (int c = 2; c <= L2_LAST; c++) l2chan[c].linkstate = CH_CONNECTED;
        // Only the states are set and no links exist, so the search for a free channel goes by
        // linkstate alone.
        EXPECT_EQ(makeconn(own, dest), 0);
        EXPECT_EQ(count("makeconn: no port"), 1);
        for (int c = 2; c <= L2_LAST; c++) l2chan[c].linkstate = CH_FREE;

        // A TCP destination without the TCP driver; a malformed call.
        strcpy(dest, "127.0.0.1:6300");
        EXPECT_EQ(makeconn(own, dest), 0);
        strcpy(dest, "TOOLONGCALL");
        EXPECT_EQ(makeconn(own, dest), 0);
        // The three are the refusal, the TCP address and the malformed call; the busy and no port
        // cases log other texts.
        EXPECT_EQ(count("makeconn: fail"), 3);
        EXPECT_EQ(loop.links(), 0u);
    });
}

int break_after;

TEST_F(LinkTest, ABreakOrAKillEndsAConnectAndFreesItsChannel) {
    int result = -1, victim = -1;
    env.run([&] {
        start_link();
        // The counter is lowered before it is compared, so from 3 the hook answers 0, 0 and then
        // 1: the connect is broken off at its third question.
        link_hooks.checkbreak = [] { return --break_after <= 0 ? 1 : 0; };
        break_after = 3;
        char own[16] = "N0BBS", dest[16] = "N0DEST";
        result = makeconn(own, dest);
        EXPECT_EQ(l2chan[2].linkstate, CH_FREE);
        l2addr_t a;
        l2addr_parse("N0DEST", 6, a);
        EXPECT_EQ(remote.d.accept(&a), 0);   // no longer offered: it is gone
        EXPECT_EQ(loop.links(), 0u);
        // The counter has run out by now, so with the hook still in place the next connect would
        // be broken off at once.
        link_hooks.checkbreak = nullptr;

        victim = spawn([&] {
            char own2[16] = "N0BBS", dest2[16] = "N0XYZ";
            makeconn(own2, dest2);
        });
        // Nobody answers N0XYZ, so after a second the task is still waiting inside makeconn with
        // its channel taken.
        wdelay(1000);
        EXPECT_EQ(l2chan[2].linkstate, CH_CONNECTING);
        EXPECT_EQ(killtask(victim, 0), 1);
        // There is no wait between the kill and this check, so the channel must already be free
        // when killtask returns.
        EXPECT_EQ(l2chan[2].linkstate, CH_FREE);
        EXPECT_EQ(l2chan[2].handle, 0);
    });
    EXPECT_EQ(result, 0);
    // Neither a break nor a kill is logged as a failed connect.
    EXPECT_EQ(count("makeconn"), 0);
}

// ---- disconnecting ----

TEST_F(LinkTest, DisconnectWithWaitFreesTheEntryWhenTheLinkIsDown) {
    env.run([&] {
        start_link();
        int h = connect_in(this, remote, 1);
        // With 0 the link goes down but the entry keeps its handle, so the test frees it before
        // channel 1 is used again. With 1, as further down, the call itself waits and frees the
        // entry.
        l2disconnect(0);
        EXPECT_FALSE(remote.up(h));
        EXPECT_NE(l2chan[1].handle, 0);          // the listener frees it later
        l2free(1);
        remote.d.release(h);
        h = connect_in(this, remote, 1);
        l2disconnect(1);
        EXPECT_EQ(l2chan[1].handle, 0);
        EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
        EXPECT_EQ(current_task->channel, 1);     // the caller clears it
        remote.d.release(h);
        EXPECT_EQ(loop.links(), 0u);
    });
}

// ---- UI frames ----

TEST_F(LinkTest, UiFramesTakeTheAddressLineApart) {
    struct Case { const char* line; const char* source; const char* dest; std::vector<const char*> digis; };
    // Spaces and commas both separate calls, in any number, and the word VIA is skipped and not
    // taken for a digipeater.
    const Case cases[] = {
        {"N0BBS MAIL", "N0BBS", "MAIL", {}},
        {"N0BBS-8 MAIL DB0DIG DB0XYZ-2", "N0BBS-8", "MAIL", {"DB0DIG", "DB0XYZ-2"}},
        {"N0BBS,MAIL,DB0DIG", "N0BBS", "MAIL", {"DB0DIG"}},
        {"  N0BBS  MAIL , DB0DIG", "N0BBS", "MAIL", {"DB0DIG"}},
        {"N0BBS MAIL VIA DB0DIG", "N0BBS", "MAIL", {"DB0DIG"}},
    };
    env.run([&] {
        start_link();
        for (const Case& c : cases) l2sendui(c.line, "Mail for: N0USR\r");
        // A line without a destination and one with nine digipeaters are logged and send nothing,
        // so the list of sent frames has exactly one entry for each case above.
        l2sendui("N0BBS", "no destination");
        l2sendui("N0BBS MAIL D1 D2 D3 D4 D5 D6 D7 D8 D9", "too many digipeaters");
    });
    const auto& sent = loop.sent_ui(0);
    // This must stop the test on a mismatch, because the loop uses the same index for the frames
    // and the cases.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (size_t i = 0; i < sent.size(); i++) {
        const Case& c = cases[i];
        const l2frame_t& f = sent[i].frame;
        EXPECT_EQ(text_of(f.source), c.source) << c.line;
        EXPECT_EQ(text_of(f.dest), c.dest) << c.line;
        ASSERT_EQ(f.ndigi, c.digis.size()) << c.line;
        for (size_t d = 0; d < c.digis.size(); d++) EXPECT_EQ(text_of(f.digi[d]), c.digis[d]) << c.line;
        EXPECT_EQ(f.type, FT_UI);
        EXPECT_EQ(f.pid, 0xF0);
        EXPECT_EQ(f.command, 1);
        EXPECT_EQ(f.poll, 0);
        EXPECT_EQ(f.sent, 1);
        EXPECT_EQ(f.built, 1);
        EXPECT_EQ(sent[i].info, "Mail for: N0USR\r");
    }
    EXPECT_EQ(count("l2sendui: bad address"), 2);
}

// ---- without a driver ----

TEST_F(LinkTest, WithoutADriverTheLinkIsInert) {
    env.run([&] {
        EXPECT_EQ(init_tnc(), 0);
        EXPECT_FALSE(l2present);
        EXPECT_STREQ(l2status(), "-\n");
        current_task->channel = 1;
        uint32_t before = ticks();
        // Without a link a read gives a carriage return, not -1, so a caller that waits for a line
        // gets an empty one and does not hang.
        EXPECT_EQ(l2rxchar(), '\r');
        // The read takes 341 ms, which is 341 / 55 + 1 = 7 ticks.
        EXPECT_EQ(ticks() - before, 341u / 55 + 1);
        EXPECT_EQ(l2inwaiting(), 0);
        // The output calls must simply return here; waiting for credit would never end, as no
        // driver could grant it.
        l2putc('x');
        l2flush();
        l2flushin();
        current_task->channel = 0;
        char own[16] = "N0BBS", dest[16] = "N0DEST";
        EXPECT_EQ(makeconn(own, dest), 0);
        l2sendui("N0BBS MAIL", "x");
        char tocall[L2_CALLTEXT];
        l2tocall(tocall);
        EXPECT_STREQ(tocall, "");
    });
    // Unlike a failed connect with a driver, this one leaves no line in the log.
    EXPECT_EQ(count("makeconn"), 0);
    EXPECT_EQ(l2capacity(), 255);
}

TEST_F(LinkTest, VersionLineNamesTheDrivers) {
    env.run([&] {
        start_link();
        EXPECT_STREQ(l2status(), "FlexNet V1.0/Loopback digi\n");
    });
    EXPECT_NE(log().find("init_tnc: FlexNet 1.0/Loopback"), std::string::npos);
}

// ---- shutdown ----

std::vector<std::string> talked;

TEST_F(LinkTest, ShutdownTalksEndsTheTasksAndDisconnectsBeforeTheStop) {
    bool user_unwound = false, forward_unwound = false;
    // The list lives at namespace scope for the talk hook, which captures nothing, and so it is
    // emptied before use.
    talked.clear();
    // Sets its flag when it is destroyed. This shows that a task was ended by unwinding its stack,
    // so that destructors ran, and was not just dropped.
    struct Unwind {
        bool* flag;
        ~Unwind() { *flag = true; }
    };
    test::usertask_body = [&](const std::string&) {
        Unwind u{&user_unwound};
        for (;;) wdelay(1000);
    };
    int in = 0, out = 0;
    env.run([&] {
        link_hooks.usertask = &test::usertask_entry;
        link_hooks.talk = [](const char* from, const char* to, const char* text) {
            talked.push_back(std::string(from) + ">" + to + ":" + text);
            return 1;
        };
        l2drivers_add(&loop.side(0));
        // The real listener and monitor run here as tasks, since the test is about how they share
        // the work of stopping; the other tests mostly call logind_pass directly.
        newtask(0, 0, &logind, "logind");
        newtask(TF_WINDOW, 0, &monitortask, "Monitor");
        in = remote.call("N0USR", "N0BBS");
        answer_for(remote, "N0PART", &out);
        spawn([&] {
            Unwind u{&forward_unwound};
            char own[16] = "N0BBS", dest[16] = "N0PART";
            // The outgoing task never binds its link, so losing the link alone would not end it;
            // the shutdown has to end the task itself.
            if (makeconn(own, dest)) for (;;) wdelay(1000);
        });
        // One second is enough for the listener to take the caller and for the remote to answer
        // the outgoing connect, so both kinds of link are up when the shutdown begins.
        wdelay(1000);
        EXPECT_TRUE(remote.up(in));
        EXPECT_TRUE(remote.up(out));
        shutdown("SIGTERM received");
        for (;;) wdelay(1000);  // the listener ends the program
    });
    EXPECT_TRUE(sys.stopflag);
    EXPECT_EQ(talked, std::vector<std::string>{"SYSTEM>ALL:Mailbox shutdown."});
    EXPECT_TRUE(user_unwound);
    EXPECT_TRUE(forward_unwound);
    EXPECT_FALSE(remote.up(in));
    EXPECT_FALSE(remote.up(out));
    EXPECT_EQ(count("logind: stop V1.06b58 DOS (SIGTERM received)"), 1);
    EXPECT_EQ(count("stop V1.06b58"), 1);  // the monitor leaves the stop to the listener
}

TEST_F(LinkTest, WithoutADriverTheMonitorStopsTheProgram) {
    env.run([&] {
        newtask(0, 0, &logind, "logind");
        newtask(TF_WINDOW, 0, &monitortask, "Monitor");
        wdelay(500);
        // An empty reason is allowed; the log then shows two question marks in its place.
        shutdown("");
        for (;;) wdelay(1000);
    });
    EXPECT_TRUE(sys.stopflag);
    // The listener only reports that there is no link, so the stop falls to the monitor, which
    // logs it under l2sim.
    EXPECT_EQ(count("logind: l2 absent"), 1);
    // The question marks are escaped because two of them followed by a closing parenthesis form a
    // trigraph, which some language modes replace with a bracket.
    EXPECT_EQ(count("l2sim: stop V1.06b58 DOS ( \?\?)"), 1);
    EXPECT_EQ(count("stop V1.06b58"), 1);
}

// ---- bad input ends at most its own session ----

TEST_F(LinkTest, GarbageLongLinesAndVanishingPeersEndOnlyTheirSession) {
    std::vector<std::string> lines_of_a, lines_of_b, lines_of_c;
    test::usertask_body = [&](const std::string& text) {
        // None of the callers uses a digipeater, so the connect text is just the call and can pick
        // the list.
        auto* lines = text == "N0AAA" ? &lines_of_a : text == "N0BBB" ? &lines_of_b : &lines_of_c;
        for (;;) {
            // One byte more than the 80 passed to l2getline, for the terminating zero.
            char buf[81];
            l2getline(buf, 80, 1);
            lines->push_back(buf);
        }
    };
    std::string garbage;
    // The two literals join into six characters that repeat. They are written apart because a and
    // b are hex digits and would otherwise become part of the \\x80 escape. None of the six ends a
    // line, so the input is cut only by the length limit.
    for (int i = 0; i < 100 * 1024; i++) garbage += char("\x01\xff\x7f\x80" "ab"[i % 6]);
    env.run([&] {
        link_hooks.usertask = &test::usertask_entry;
        l2drivers_add(&loop.side(0));
        newtask(0, 0, &logind, "logind");
        int a = remote.call("N0AAA", "N0BBS");
        int b = remote.call("N0BBB", "N0BBS");
        wdelay(300);
        for (size_t i = 0; i < garbage.size(); i += 256) remote.send(a, garbage.substr(i, 256));
        remote.send(b, "ERASE 1");  // and then the peer is gone, in the middle of its line
        wdelay(300);
        remote.d.disconnect(b);
        // Gives the first session time to read through all the garbage before the third caller
        // arrives.
        wdelay(3000);
        int c = remote.call("N0CCC", "N0BBS");
        wdelay(300);
        remote.send(c, "HELLO\r");
        wdelay(300);
        // The flooded link is still up and a new caller is served, so neither the garbage nor the
        // vanished peer has harmed the listener.
        EXPECT_TRUE(remote.up(a));
        EXPECT_TRUE(remote.up(c));
        shutdown("test");
        for (;;) wdelay(1000);
    });
    size_t total = 0;
    for (const std::string& l : lines_of_a) {
        EXPECT_EQ(l.size(), 80u);
        total += l.size();
    }
    // The division keeps only full lines. Here 102400 / 80 is exactly 1280, so not one byte of the
    // garbage may be missing.
    EXPECT_EQ(total, garbage.size() / 80 * 80);
    EXPECT_TRUE(lines_of_b.empty());      // the unfinished line never reaches the session
    EXPECT_EQ(lines_of_c, std::vector<std::string>{"HELLO"});
}

}  // namespace
}  // namespace tarn
