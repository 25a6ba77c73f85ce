// The AGWPE driver against a small AGWPE server of the test's own: frames
// both ways, credit, connects with digipeaters, UI frames, the monitor, a
// server that goes away and comes back, and a server that talks nonsense.
#include "link/agwpe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kernel/startup.h"
#include "kernel/task.h"
#include "link/drivers.h"
#include "link/l2link.h"
#include "link/logind.h"
#include "link/monitor.h"
#include "linktest.h"
#include "platform/socket.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::spawn;

// Plays the AGWPE server over a real local TCP connection and checks what the driver sends and how
// link channels and sessions react. FakeAgw turns the byte stream into Frame records, and a test
// takes them out by kind with next() and answers with send(). Server, driver and sessions share
// one process, so the waiting loops call wdelay() to let the other tasks run. A test calls start()
// first, which launches the listener and answers the driver's greeting, before it sends connects
// or data.
struct Frame {
    int port = 0;
    char kind = 0;
    int pid = 0;
    std::string from, to, data;
};

// A loopback TCP socket on port (0: any) that shares the port with the
// others of this test (SO_REUSEPORT); listening, or only bound. -1 when
// that fails.
int shared_port_socket(int port, bool listening) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (listening) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || (listening && ::listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A one-client AGWPE server, pumped from the test's task. Between stop and
// listen its port is held by a socket that is bound but does not listen:
// connections are refused as by a server that is gone, and no other
// program can take the port before the server comes back on it.
class FakeAgw {
public:
    FakeAgw() { listen(0); }
    ~FakeAgw() {
        drop();
        for (int fd : {lfd_, hold_})
            if (fd >= 0) close(fd);
    }

    int port = 0;

    void listen(int p) {
        lfd_ = shared_port_socket(p, true);
        port = platform::local_port(lfd_);
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
    }
    void stop() {
        drop();
        if (lfd_ >= 0) {
            hold_ = shared_port_socket(port, false);
            close(lfd_);
        }
        lfd_ = -1;
    }
    void drop() {
        if (cfd_ >= 0) close(cfd_);
        cfd_ = -1;
        in_.clear();
    }
    bool connected() const { return cfd_ >= 0; }

    void send(char kind, const std::string& from, const std::string& to, const std::string& data = "", int p = 0,
              int pid = 0) {
        std::string h(AGW_HEADER, '\0');
        h[AGW_PORT] = char(p);
        h[AGW_KIND] = kind;
        h[AGW_PID] = char(pid);
        // A call of ten characters fills its field without a terminating zero; a shorter one is
        // padded by the zeros already there.
        memcpy(&h[AGW_FROM], from.data(), std::min<size_t>(from.size(), 10));
        memcpy(&h[AGW_TO], to.data(), std::min<size_t>(to.size(), 10));
        uint32_t len = uint32_t(data.size());
        // The length goes out low byte first: 600 is 0x258 and becomes 58 02 00 00.
        for (int i = 0; i < 4; i++) h[AGW_LEN + i] = char(len >> (8 * i));
        raw(h + data);
    }
    void raw(const std::string& bytes) {
        // MSG_NOSIGNAL keeps a write to a closed connection from raising SIGPIPE, which would end
        // the whole test program.
        if (cfd_ >= 0) ::send(cfd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next frame of that kind (others before it are kept); false when
    // none came in time.
    bool next(char kind, Frame& out) {
        // 300 rounds of 20 ms give the driver about six seconds. Stored frames are searched before
        // new bytes are read, so a frame that came in while another kind was awaited is found at
        // once.
        for (int i = 0; i < 300; i++) {
            for (auto it = frames.begin(); it != frames.end(); ++it) {
                if (it->kind != kind) continue;
                out = *it;
                frames.erase(it);
                return true;
            }
            pump();
            wdelay(20);
        }
        return false;
    }
    // Waits for the client to connect.
    bool wait_client() {
        for (int i = 0; i < 300 && cfd_ < 0; i++) {
            pump();
            wdelay(20);
        }
        return cfd_ >= 0;
    }
    void pump() {
        // One client at a time: another is accepted only after drop() has cleared cfd_.
        if (cfd_ < 0 && lfd_ >= 0) {
            char peer[64];
            cfd_ = platform::tcp_accept(lfd_, peer, sizeof peer);
        }
        if (cfd_ < 0) return;
        pollfd p{cfd_, POLLIN, 0};
        poll(&p, 1, 2);
        char buf[4096];
        ssize_t n;
        while ((n = recv(cfd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) in_.append(buf, size_t(n));
        // Zero means the client closed the connection; a negative result, as when no more bytes
        // are waiting, leaves it open.
        if (n == 0) drop();
        while (in_.size() >= size_t(AGW_HEADER)) {
            const uint8_t* h = reinterpret_cast<const uint8_t*>(in_.data());
            // The top byte is widened first, since a value of 128 or more shifted by 24 would not
            // fit a signed int.
            uint32_t len = uint32_t(h[28] | h[29] << 8 | h[30] << 16 | uint32_t(h[31]) << 24);
            // An incomplete frame stays in the buffer until a later call brings the rest.
            if (in_.size() < AGW_HEADER + len) break;
            Frame f;
            f.port = h[AGW_PORT];
            f.kind = char(h[AGW_KIND]);
            f.pid = h[AGW_PID];
            // The length is bounded by the field, because a call of ten characters has no zero
            // after it.
            f.from = std::string(in_.data() + AGW_FROM, strnlen(in_.data() + AGW_FROM, 10));
            f.to = std::string(in_.data() + AGW_TO, strnlen(in_.data() + AGW_TO, 10));
            f.data = in_.substr(AGW_HEADER, len);
            frames.push_back(f);
            in_.erase(0, AGW_HEADER + len);
        }
    }
    std::deque<Frame> frames;

private:
    int lfd_ = -1, cfd_ = -1, hold_ = -1;
    std::string in_;
};

// Builds the zero-padded field of a digipeater list. The call must not be longer than ten
// characters, as the copy is not bounded.
std::string call10(const char* call) {
    std::string f(10, '\0');
    memcpy(&f[0], call, strlen(call));
    return f;
}

class AgwTest : public test::LinkTest {
protected:
    FakeAgw server;
    AgwTest() {
        home.write("link.trn", "telnet off\nconsole off\nagw 127.0.0.1:" + std::to_string(server.port) + "\nagwwindow 2\n");
    }
    // Starts the listener and waits for the driver's greeting.
    void start() {
        test::start_poller_pump();
        newtask(0, 0, &logind, "logind");
        agw = dynamic_cast<AgwpeLink*>(l2drivers_find("AGWPE"));
        ASSERT_TRUE(server.wait_client());
        expect_greeting();
    }
    void expect_greeting() {
        Frame f;
        ASSERT_TRUE(server.next('R', f));
        ASSERT_TRUE(server.next('G', f));
        ASSERT_TRUE(server.next('X', f));
        EXPECT_EQ(f.from, "N0BBS");
        server.send('X', "N0BBS", "", std::string(1, '\1'));
    }
    AgwpeLink* agw = nullptr;
};

TEST_F(AgwTest, IncomingConnectionDataBothWaysWithCreditAndDisconnect) {
    std::string connect_text, line;
    test::usertask_body = [&](const std::string& text) {
        connect_text = text;
        char buf[81];
        l2getline(buf, 80, 1);
        line = buf;
        // With at most 256 bytes in a frame, 600 characters need at least three, one more than the
        // window allows.
        for (int i = 0; i < 600; i++) l2putc('a' + i % 26);
        l2flush();
        l2disconnect(1);
    };
    std::vector<Frame> data;
    std::vector<int> outstanding_when_asked;
    env.run([&] {
        test::EndRun end;
        link_hooks.usertask = &test::usertask_entry;
        start();
        server.send('C', "N0USR", "N0BBS", "*** CONNECTED To Station N0USR\r");
        server.send('D', "N0USR", "N0BBS", "hello\r", 0, 0xF0);
        // Two frames fit the window; then the driver asks how many are still out.
        Frame f;
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(server.next('D', f));
            data.push_back(f);
        }
        ASSERT_TRUE(server.next('Y', f));
        EXPECT_EQ(f.from, "N0BBS");
        EXPECT_EQ(f.to, "N0USR");
        EXPECT_TRUE(server.frames.empty());     // nothing more until the answer
        // The explicit length is needed because the four zero bytes would otherwise end the string
        // at once.
        server.send('Y', "N0BBS", "N0USR", std::string("\0\0\0\0", 4));
        ASSERT_TRUE(server.next('D', f));
        data.push_back(f);
        // The session hangs up, but the server would drop what it has not
        // sent: the driver waits until nothing is outstanding.
        ASSERT_TRUE(server.next('Y', f));
        // One frame still outstanding: the driver must hold back its 'd' and ask again.
        server.send('Y', "N0BBS", "N0USR", std::string("\1\0\0\0", 4));
        ASSERT_TRUE(server.next('Y', f));       // asked again a second later
        for (const Frame& other : server.frames) EXPECT_NE(other.kind, 'd');
        server.send('Y', "N0BBS", "N0USR", std::string("\0\0\0\0", 4));
        ASSERT_TRUE(server.next('d', f));
        EXPECT_EQ(f.from, "N0BBS");
        EXPECT_EQ(f.to, "N0USR");
        server.send('d', "N0USR", "N0BBS", "*** DISCONNECTED From Station N0USR\r");
        // The connection is forgotten and the channel freed after the server has confirmed the
        // disconnect.
        wdelay(1000);
        EXPECT_EQ(agw->connections(), 0u);
        EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
    });
    EXPECT_EQ(connect_text, "N0USR");
    EXPECT_EQ(line, "hello");
    std::string text;
    for (const Frame& f : data) {
        EXPECT_EQ(f.from, "N0BBS");
        EXPECT_EQ(f.to, "N0USR");
        EXPECT_EQ(f.pid, 0xF0);
        EXPECT_LE(f.data.size(), 256u);
        text += f.data;
    }
    std::string want;
    for (int i = 0; i < 600; i++) want += char('a' + i % 26);
    // Comparing the joined text shows that no byte was lost, doubled or moved between frames.
    EXPECT_EQ(text, want);
}

TEST_F(AgwTest, OutgoingConnectsNameTheirDigipeatersAndALostLinkUnbindsTheTask) {
    // The start values differ from what the calls are expected to return, so a task that never got
    // that far is noticed.
    int result = -1, after = -2;
    env.run([&] {
        test::EndRun end;
        start();
        spawn([&] {
            char own[16] = "N0BBS-2", dest[40] = "N0PART DB0DIG DB0XYZ-3";
            result = makeconn(own, dest);
            after = l2getchar();  // the link goes down under the task
        });
        Frame f;
        ASSERT_TRUE(server.next('v', f));
        EXPECT_EQ(f.from, "N0BBS-2");
        EXPECT_EQ(f.to, "N0PART");
        // With digipeaters the connect is a 'v' frame whose data is their number, here 2, followed
        // by a ten-byte field for each. Without any, as further down, it is a 'C' frame with no
        // data.
        EXPECT_EQ(f.data, std::string(1, '\2') + call10("DB0DIG") + call10("DB0XYZ-3"));
        server.send('C', "N0PART", "N0BBS-2", "*** CONNECTED With Station N0PART\r");
        wdelay(1000);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(l2chan[2].linkstate, CH_CONNECTED);
        server.send('d', "N0PART", "N0BBS-2", "*** DISCONNECTED RETRYOUT With N0PART\r");
        wdelay(1000);
        EXPECT_EQ(after, -1);
        EXPECT_EQ(l2chan[2].linkstate, CH_FREE);

        spawn([&] {
            char own[16] = "N0BBS", dest[16] = "N0PART";
            makeconn(own, dest);
        });
        ASSERT_TRUE(server.next('C', f));
        EXPECT_EQ(f.data, "");
        EXPECT_EQ(f.from, "N0BBS");
    });
}

// Global because the checkbreak hook is a lambda without captures.
int stop_connect;

TEST_F(AgwTest, AConnectGivenUpIsDisconnectedAgainWhenItSucceedsLater) {
    env.run([&] {
        test::EndRun end;
        start();
        link_hooks.checkbreak = [] { return stop_connect; };
        stop_connect = 0;
        int result = -1;
        spawn([&] {
            char own[16] = "N0BBS", dest[16] = "N0SLOW";
            result = makeconn(own, dest);
        });
        Frame f;
        ASSERT_TRUE(server.next('C', f));
        // Set once the connect request has reached the server, so that a connect already under way
        // is broken off.
        stop_connect = 1;
        ASSERT_TRUE(server.next('d', f));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(agw->connections(), 1u);   // kept until the server is done with it
        // The connect succeeds although it was given up. Had the driver forgotten it, this link
        // would stay open with nobody using it.
        server.send('C', "N0SLOW", "N0BBS", "*** CONNECTED With Station N0SLOW\r");
        ASSERT_TRUE(server.next('d', f));    // said again: the first 'd' did not stop the connect
        EXPECT_EQ(f.to, "N0SLOW");
        server.send('d', "N0SLOW", "N0BBS", "*** DISCONNECTED From Station N0SLOW\r");
        wdelay(500);
        EXPECT_EQ(agw->connections(), 0u);
    });
}

TEST_F(AgwTest, UiFramesAndTheMonitor) {
    env.run([&] {
        test::EndRun end;
        l2drivers_add(&loop.side(0));
        start();
        l2sendui("N0BBS MAIL DB0DIG", "Mail for: N0USR\r");
        l2sendui("N0BBS-8 CQ", "beacon");
        Frame f;
        ASSERT_TRUE(server.next('V', f));
        EXPECT_EQ(f.from, "N0BBS");
        EXPECT_EQ(f.to, "MAIL");
        EXPECT_EQ(f.pid, 0xF0);
        EXPECT_EQ(f.data, std::string(1, '\1') + call10("DB0DIG") + "Mail for: N0USR\r");
        ASSERT_TRUE(server.next('M', f));
        EXPECT_EQ(f.from, "N0BBS-8");
        EXPECT_EQ(f.data, "beacon");


        // The Monitor task writes its lines on a link channel; the far end
        // of it is the test's loopback station.
        int h = remote.call("N0SYS", "N0MON");
        char text[L2_CONNECTTEXT];
        l2accept("N0MON", 10, text);
        ASSERT_NE(l2chan[10].handle, 0);
        l2chan[10].linkstate = CH_BOUND;
        spawn([] {
            current_task->channel = 10;
            current_task->outkind = IO_LINK;
            monitortask(nullptr);
        }, "Monitor");
        monitor_set(0x0001, MONMODE_ON);
        ASSERT_TRUE(server.next('k', f));    // raw frames on
        std::string raw = test::ax25_encode({{"N0BBS", true}, {"N0USR", false}}, 0x72, 0xF0, "hi there");
        server.send('K', "N0USR", "N0BBS", std::string(1, '\0') + raw, 1);  // port 1: not watched
        server.send('K', "N0USR", "N0BBS", std::string(1, '\0') + raw, 0);
        wdelay(1000);
        l2flush_ch(10);  // the monitor's output is not framed: send what it wrote
        EXPECT_EQ(remote.read(h), "\rR0 N0USR>N0BBS>I31,P,F0\rhi there");
        monitor_set(0x0001, MONMODE_OFF);
        ASSERT_TRUE(server.next('k', f));    // the toggle again: raw frames off
        server.send('K', "N0USR", "N0BBS", std::string(1, '\0') + raw, 0);
        wdelay(1000);
        l2flush_ch(10);
        EXPECT_EQ(remote.read(h), "");
    });
}

TEST_F(AgwTest, AServerThatGoesAwayEndsItsLinksAndIsFoundAgain) {
    int session = -1;
    test::usertask_body = [&](const std::string&) {
        session = current_tid;
        // The loop has no exit of its own, so the task can vanish only by being ended when its
        // link goes down.
        for (;;) l2getchar();
    };
    env.run([&] {
        test::EndRun end;
        link_hooks.usertask = &test::usertask_entry;
        start();
        server.send('C', "N0USR", "N0BBS", "*** CONNECTED To Station N0USR\r");
        wdelay(500);
        EXPECT_EQ(l2chan[1].linkstate, CH_BOUND);
        int port = server.port;
        server.stop();                      // the soundmodem is gone
        wdelay(1000);
        EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
        ASSERT_GT(session, 0);
        EXPECT_EQ(tasks[session], nullptr);   // the session ended with its link
        // Retries come every 30 s, so 65 s covers two of them.
        wdelay(65000);                      // two retries find nobody
        EXPECT_FALSE(agw->online());
        // The old port again, since the driver keeps calling the address it read at the start.
        server.listen(port);
        wdelay(31000);
        ASSERT_TRUE(server.wait_client());
        expect_greeting();                  // the listen calls again
        server.send('C', "N0USR", "N0BBS", "*** CONNECTED To Station N0USR\r");
        wdelay(500);
        EXPECT_EQ(l2chan[1].linkstate, CH_BOUND);
    });
    EXPECT_EQ(count("agwpe: 127.0.0.1:" + std::to_string(server.port) + " lost: closed, retrying every 30 s"), 1);
    // This text also stands in the line counted above, so a total of 1 proves that the failed
    // retries stayed silent.
    EXPECT_EQ(count("retrying every 30 s"), 1);    // the retries that failed said nothing more
    EXPECT_EQ(count(" connected"), 2);
}

TEST_F(AgwTest, NobodyThereIsLoggedOnceAndTheMailboxRunsOn) {
    int port = server.port;
    // Stopped before the listener starts, so the very first connect is refused. The driver must be
    // registered all the same.
    server.stop();
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        newtask(0, 0, &logind, "logind");
        agw = dynamic_cast<AgwpeLink*>(l2drivers_find("AGWPE"));
        ASSERT_NE(agw, nullptr);
        EXPECT_TRUE(l2present);
        char own[16] = "N0BBS", dest[16] = "N0PART";
        EXPECT_EQ(makeconn(own, dest), 0);  // no server: no connect
        // Long enough for three retries, which must not add to the single refusal counted at the
        // end.
        wdelay(95000);
        server.listen(port);
        wdelay(31000);
        ASSERT_TRUE(server.wait_client());
        expect_greeting();
    });
    EXPECT_EQ(count("Connection refused, retrying every 30 s"), 1);
    EXPECT_EQ(count("makeconn: fail N0PART"), 1);
}

TEST_F(AgwTest, NonsenseFromTheServerNeverReachesTheSessions) {
    std::string line;
    test::usertask_body = [&](const std::string&) {
        char buf[81];
        l2getline(buf, 80, 1);
        line = buf;
        // The session stays alive, so the channel found free later was freed by the driver and not
        // by a task that had finished.
        for (;;) wdelay(1000);
    };
    env.run([&] {
        test::EndRun end;
        link_hooks.usertask = &test::usertask_entry;
        start();
        server.send('C', "N0USR", "N0BBS", "*** CONNECTED To Station N0USR\r");
        server.send('D', "N0OTHER", "N0BBS", "not for anybody\r");   // no such connection
        server.send('D', "BAD.CALL!", "N0BBS", "malformed call\r");
        server.send('?', "N0USR", "N0BBS", "unknown kind");
        server.send('Y', "N0BBS", "N0USR", "");                        // too short
        // Sent last on the same stream: once this line arrives, the bad frames before it have been
        // dealt with, and none of their text came first.
        server.send('D', "N0USR", "N0BBS", "ok\r");
        wdelay(500);
        EXPECT_EQ(line, "ok");
        // A header that announces a gigabyte: the driver drops the server and
        // comes back, the mailbox is unharmed.
        std::string h(AGW_HEADER, '\0');
        h[AGW_KIND] = 'D';
        // The highest of the four length bytes: 0x40000000 is 1073741824, the number expected in
        // the log.
        h[AGW_LEN + 3] = 0x40;
        server.raw(h);
        wdelay(1000);
        EXPECT_FALSE(agw->online());
        EXPECT_EQ(l2chan[1].linkstate, CH_FREE);
        // pump() accepts a new client only when the old socket is gone, so the server's end has to
        // be closed before the driver calls again.
        server.drop();
        wdelay(31000);
        ASSERT_TRUE(server.wait_client());
        expect_greeting();
    });
    EXPECT_EQ(count("agwpe: 127.0.0.1:" + std::to_string(server.port) + ": frame of 1073741824 bytes"), 1);
}

}  // namespace
}  // namespace tarn
