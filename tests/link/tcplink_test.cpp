// The TCP link over real sockets on 127.0.0.1: telnet logins, telnet
// escaping, outgoing connections to HOST:PORT, and bad input that must end
// at most its own session.
#include "link/tcplink.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/startup.h"
#include "kernel/task.h"
#include "link/drivers.h"
#include "link/l2link.h"
#include "link/logind.h"
#include "linktest.h"
#include "platform/socket.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::spawn;

// A station on the other end of a TCP connection, driven from a task: it
// never blocks the scheduler for more than a few real milliseconds.
class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    explicit Client(int fd, bool) : fd_(fd), ok_(true) {}
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    void send(const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) off += size_t(n);
            else if (n < 0 && errno == EAGAIN) {
                wait_a_little(POLLOUT);
                wdelay(20);
            }
            else return;
        }
    }
    // Reads until text has arrived (true) or the peer closed / time ran out.
    bool expect(const std::string& text) {
        for (int i = 0; i < 400; i++) {
            if (take(text)) return true;
            if (!pump()) return take(text);
        }
        return false;
    }
    // True when the peer closed the connection (reading whatever came first).
    bool closed() {
        for (int i = 0; i < 400; i++)
            if (!pump()) return true;
        return false;
    }
    void reset() {  // vanish: RST instead of FIN
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd_);
        fd_ = -1;
    }
    void half_close() { shutdown(fd_, SHUT_WR); }
    std::string got;    // received, not yet taken by expect()

private:
    bool take(const std::string& text) {
        size_t p = got.find(text);
        if (p == std::string::npos) return false;
        got.erase(0, p + text.size());
        return true;
    }
    // One step: a short real wait for data, then a turn of the scheduler.
    // False when the peer has closed.
    bool pump() {
        wait_a_little(POLLIN);
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, size_t(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
            break;
        }
        wdelay(20);
        return true;
    }
    void wait_a_little(short events) {
        pollfd p{fd_, events, 0};
        poll(&p, 1, 2);
    }
    int fd_ = -1;
    bool ok_ = false;
};

template <size_t N>
std::string lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}

// Writes text to the current task's link in one block and sends it.
void say(const std::string& text) {
    l2write_ch(current_task->channel, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    l2flush();
}

struct login_t {
    int pwflag = -1;
    std::string port, call, tocall, remoteaddr;
    std::vector<std::string> lines;
    int long_lines = 0;
};
std::map<std::string, login_t> logins;  // by call
int failed_logins;

// The console login with its password flag, as the login module runs it.
int fake_getlogin(char* call, int pwflag, const char* port) {
    for (int tries = 0; tries < 3; tries++) {
        char name[10], password[12];
        say("\rN0BBS login: ");
        l2getline(name, 8, 1);
        say("password: ");
        l2getline(password, 9, 1);
        for (char* p = name; *p; p++) *p = char(toupper(static_cast<unsigned char>(*p)));
        if (strcmp(password, "secret") == 0 && name[0]) {
            strcpy(call, name);
            logins[name].pwflag = pwflag;
            logins[name].port = port;
            return 1;
        }
        failed_logins++;
        say("\rlogin incorrect.\r");
    }
    return 0;
}

// A session that echoes short lines, counts long ones and ends at BYE.
void fake_session(const char* call, const char* port, const char* tocall, const char* remoteaddr) {
    login_t& l = logins[call];
    l.call = call;
    l.port = port;
    l.tocall = tocall;
    l.remoteaddr = remoteaddr;
    say(std::string("Hello ") + call + "\r");
    for (;;) {
        char line[81];
        l2getline(line, 80, 1);
        if (strlen(line) == 80) {
            l.long_lines++;
            continue;
        }
        l.lines.push_back(line);
        if (strcmp(line, "BYE") == 0) {
            say("73 " + std::to_string(l.long_lines) + "\r");
            return;
        }
        say(std::string("got ") + line + "\r");
    }
}

class TcpTest : public test::LinkTest {
protected:
    TcpTest() : LinkTest("telnet 127.0.0.1:0\nagw off\nconsole off\n") {
        logins.clear();
        failed_logins = 0;
    }
    // Starts the listener with the fake login; the telnet port.
    int start() {
        link_hooks.getlogin = &fake_getlogin;
        link_hooks.usersession = &fake_session;
        newtask(0, 0, &logind, "logind");
        tcp = dynamic_cast<TcpLink*>(l2drivers_find("TCP"));
        return tcp ? tcp->listen_port() : -1;
    }
    void login(Client& c, const char* call) {
        ASSERT_TRUE(c.expect("login: ")) << c.got;
        c.send(std::string(call) + "\r");
        ASSERT_TRUE(c.expect("password: "));
        c.send("secret\r");
        ASSERT_TRUE(c.expect(std::string("Hello ") + call + "\r\n")) << c.got;
    }
    TcpLink* tcp = nullptr;
};

TEST_F(TcpTest, TelnetLoginAsksForCallAndPasswordThenRunsTheSession) {
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        int port = start();
        ASSERT_GT(port, 0);
        Client c(port);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.expect("login: "));
        c.send("n0usr\r");
        ASSERT_TRUE(c.expect("password: "));
        c.send("wrong\r");
        ASSERT_TRUE(c.expect("login incorrect.\r\n"));
        login(c, "N0USR");
        c.send("hello\r\n");   // a telnet terminal ends its lines with CR LF
        EXPECT_TRUE(c.expect("got hello\r\n"));
        c.send("BYE\r");
        EXPECT_TRUE(c.expect("73 0\r\n"));
        EXPECT_TRUE(c.closed());
        wdelay(500);
        EXPECT_EQ(tcp->connections(), 0u);
    });
    const login_t& l = logins["N0USR"];
    EXPECT_EQ(l.pwflag, 1);
    EXPECT_EQ(l.port, "TCP/IP");
    EXPECT_EQ(l.tocall, "");
    EXPECT_EQ(l.remoteaddr, "127.0.0.1");
    EXPECT_EQ(l.lines, (std::vector<std::string>{"hello", "BYE"}));
    EXPECT_EQ(failed_logins, 1);
}

TEST_F(TcpTest, PendingLoginsOfOneAddressAreLimitedAndMustAnswerInTime) {
    boxparams.loginperaddr = 2;
    boxparams.logintimeout = 2;
    boxparams.loginpending = 0;
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        int port = start();
        Client first(port), silent(port), third(port);
        ASSERT_TRUE(silent.expect("login: "));
        EXPECT_TRUE(third.expect("*** Too many logins from your address at once.\r\n")) << third.got;
        EXPECT_TRUE(third.closed());
        login(first, "N0USR");   // logged in: it no longer counts
        Client fourth(port);
        EXPECT_TRUE(fourth.expect("login: "));
        // The silent one runs out of time, the logged-in one does not.
        EXPECT_TRUE(silent.expect("*** Login timeout.\r\n")) << silent.got;
        EXPECT_TRUE(silent.closed());
        first.send("hello\r\n");
        EXPECT_TRUE(first.expect("got hello\r\n"));
    });
}

TEST_F(TcpTest, OneLoginTooManyClosesTheOldestPendingOne) {
    boxparams.loginpending = 2;
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        int port = start();
        Client oldest(port);
        ASSERT_TRUE(oldest.expect("login: "));
        Client second(port), newest(port);
        EXPECT_TRUE(oldest.expect("*** Too many logins at once, please try again later.\r\n")) << oldest.got;
        EXPECT_TRUE(oldest.closed());
        login(second, "N0ABC");
        login(newest, "N0USR");
    });
}

TEST_F(TcpTest, NegotiationIsAnsweredAndIacEscapedBothWays) {
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        Client c(start());
        login(c, "N0USR");
        c.send(lit("\xff\xfd\x01" "a\xff\xff" "b\xff\xfb\x03\r"));  // DO ECHO, a IAC b, WILL SGA
        EXPECT_TRUE(c.expect(lit("\xff\xfc\x01")));                 // WONT ECHO
        EXPECT_TRUE(c.expect(lit("\xff\xfe\x03")));                 // DONT SGA
        EXPECT_TRUE(c.expect("got a\xff\xff" "b\r\n"));
    });
    EXPECT_EQ(logins["N0USR"].lines, std::vector<std::string>{"a\xff" "b"});
}

TEST_F(TcpTest, BadInputEndsAtMostItsOwnSession) {
    std::string garbage;
    for (int i = 0; i < 100 * 1024; i++) garbage += char("\x01\x7f\x80" "abc\xfe"[i % 7]);
    std::string binary;
    for (int i = 0; i < 5000; i++) binary += char((i * 7919) & 0xFF);
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        int port = start();
        Client flood(port), vanish(port), halfopen(port), noise(port);
        login(flood, "N0AAA");
        login(vanish, "N0BBB");
        login(halfopen, "N0CCC");
        flood.send(garbage);            // 100 KB without a line end
        vanish.send("ERASE 1");         // and then it is gone
        vanish.reset();
        halfopen.send("ERASE 2");       // and then it closes its side
        halfopen.half_close();
        noise.send(binary);             // binary garbage at the login prompt
        noise.reset();
        wdelay(3000);
        EXPECT_TRUE(halfopen.closed());
        flood.send("\rBYE\r");
        EXPECT_TRUE(flood.expect("73 1280\r\n")) << flood.got.size();
        Client late(port);              // the mailbox still takes callers
        login(late, "N0DDD");
        late.send("BYE\r");
        EXPECT_TRUE(late.expect("73 0\r\n"));
        wdelay(1000);
        EXPECT_EQ(tcp->connections(), 0u);
        for (int c = L2_FIRST; c <= L2_LAST; c++) EXPECT_EQ(l2chan[c].linkstate, CH_FREE) << c;
    });
    EXPECT_TRUE(logins["N0BBB"].lines.empty());   // the unfinished lines never ran
    EXPECT_TRUE(logins["N0CCC"].lines.empty());
    EXPECT_EQ(logins["N0AAA"].long_lines, 1280);
    EXPECT_EQ(logins["N0DDD"].lines, std::vector<std::string>{"BYE"});
}

// A partner's telnet port, for outgoing connections.
struct Partner {
    int listen_fd = platform::tcp_listen("127.0.0.1", 0);
    int port = platform::local_port(listen_fd);
    ~Partner() { close(listen_fd); }
    // The accepted connection, waiting for it from a task.
    int accept_one() {
        for (int i = 0; i < 400; i++) {
            char peer[64];
            int fd = platform::tcp_accept(listen_fd, peer, sizeof peer);
            if (fd >= 0) return fd;
            pollfd p{listen_fd, POLLIN, 0};
            poll(&p, 1, 2);
            wdelay(20);
        }
        return -1;
    }
};

TEST_F(TcpTest, OutgoingConnectionsToHostPortSendCharactersUnchanged) {
    Partner partner;
    std::string line;
    l2peer_t peer{};
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        start();
        bool done = false;
        int result = -1;
        spawn([&] {
            char own[16] = "n0bbs";
            std::string d = "127.0.0.1:" + std::to_string(partner.port) + " =N0BBS";
            char dest[40];
            strcpy(dest, d.c_str());
            result = makeconn(own, dest);
            if (result != 1) return;
            l2bind();
            l2peer(current_task->channel, peer);
            say("[TARN-1.06-H$]\r\xff");
            char buf[40];
            l2getline(buf, 39, 1);
            line = buf;
            l2disconnect(1);
            done = true;
        });
        int fd = partner.accept_one();
        ASSERT_GE(fd, 0);
        Client c(fd, true);
        EXPECT_TRUE(c.expect("[TARN-1.06-H$]\r\xff\xff"));
        EXPECT_EQ(c.got, "");                  // no line feed after the carriage return
        c.send(lit("\xff\xfd\x18" "x\xff\xffy\r"));
        EXPECT_TRUE(c.expect(lit("\xff\xfc\x18")));
        EXPECT_TRUE(c.closed());
        EXPECT_TRUE(done);
        EXPECT_EQ(result, 1);
    });
    EXPECT_EQ(line, "x\xffy");
    EXPECT_STREQ(peer.port, "TCP/IP");
    EXPECT_EQ(std::string(peer.netaddr), "127.0.0.1:" + std::to_string(partner.port));
    EXPECT_NE(log().find("makeconn: ok 127.0.0.1:"), std::string::npos);
}

// A port of our own where nothing listens: a socket bound to it but not
// listening refuses every connection, and no other program can take the
// port while it is held.
struct ClosedPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = -1;
    ClosedPort() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port = ntohs(sa.sin_port);
    }
    ~ClosedPort() { close(fd); }
};

TEST_F(TcpTest, ConnectsToNamesAndFailuresToClosedPorts) {
    Partner partner;
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    const int closed_port = closed.port;
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        start();
        int named = -1, refused = -1;
        spawn([&] {
            char own[16] = "N0BBS", dest[40];
            fmt_text(dest, sizeof dest, "127.0.0.1:%d", closed_port);
            refused = makeconn(own, dest);
            fmt_text(dest, sizeof dest, "localhost:%d", partner.port);
            named = makeconn(own, dest);   // resolved without blocking the mailbox
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (named < 0 && std::chrono::steady_clock::now() < deadline) {
            usleep(1000);
            wdelay(100);
        }
        int fd = partner.accept_one();
        if (fd >= 0) close(fd);
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(named, 1);
    });
    EXPECT_NE(log().find("makeconn: fail 127.0.0.1:" + std::to_string(closed_port)), std::string::npos);
}

// The retry is the driver's only timed work while nobody is connected: the
// listener sleeps until it (service_due_ms), and not at all once bound.
TEST_F(TcpTest, ABusyTelnetPortIsTriedAgainAndLoggedOnce) {
    Partner occupant;
    home.write("link.trn", "telnet 127.0.0.1:" + std::to_string(occupant.port) + "\nagw off\n");
    env.run([&] {
        test::EndRun end;
        test::start_poller_pump();
        start();
        ASSERT_NE(tcp, nullptr);
        EXPECT_EQ(tcp->listen_port(), -1);
        EXPECT_GT(tcp->service_due_ms(), 0);
        EXPECT_LE(tcp->service_due_ms(), TcpLink::RETRY_S * 1000);
        wdelay(95000);                  // three retries while the port is taken
        EXPECT_EQ(tcp->listen_port(), -1);
        close(occupant.listen_fd);
        occupant.listen_fd = -1;
        wdelay(31000);
        EXPECT_EQ(tcp->listen_port(), occupant.port);
        EXPECT_EQ(tcp->service_due_ms(), -1);
        Client c(occupant.port);
        login(c, "N0USR");
        EXPECT_EQ(tcp->service_due_ms(), L2_SERVICE_PACE_MS);   // a connection is looked after
    });
    EXPECT_EQ(count("retrying every 30 s"), 1);
    EXPECT_EQ(count("telnet listening on"), 1);
}

}  // namespace
}  // namespace tarn
