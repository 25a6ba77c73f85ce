// The TCP link driver: telnet logins and outgoing TCP connections.
//
// Incoming connections on the telnet listener wait, addressed to no call,
// until the link listener takes them (accept with a null call); they carry
// the port name "TCP/IP" and the caller's address. Outgoing connections go
// to a destination whose first word is HOST:PORT (a forward partner's
// telnet port). Both speak telnet (telnet.h): IAC is doubled and
// negotiation answered or dropped. An incoming connection starts in text
// mode (a carriage return goes out as CR LF for the caller's terminal), an
// outgoing one sends characters unchanged; the forward code switches an
// incoming partner's connection to unchanged for its binary data.
//
// Flow control: a connection stops reading from its socket while more than
// RX_LIMIT received bytes wait for the mailbox, and gives no send credit
// while more than TX_LIMIT bytes wait for the peer. A peer that ends its
// sending side keeps the connection for our output; the link layer
// disconnects it when the mailbox waits for input that can no longer come.
// A listener that cannot bind is tried again every RETRY_S seconds.
//
// Door listeners: further TCP listeners whose connections carry a port
// name of their own ("SMTP", "HTTP" ...) and plain bytes, no telnet; the
// link listener hands them to the door of that port. They start in text
// mode, so that the listener's refusal lines end in CR LF; the door turns
// it off and writes its protocol's line ends itself.
//
// The console socket: a Unix socket in the home directory where the sysop
// of a headless mailbox (a service) reaches the console login. Its file is
// made with mode 0600, and a connection is taken only from the mailbox's own
// user or root, so whoever may connect may already read every file of the
// home. Its connections carry the port name "Console" and the address
// "console", and plain bytes: no telnet, for `nc -U` as the client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/driver.h"

namespace tarn {

// A door listener: its address and the port name of its connections.
struct tcpdoor_t {
    std::string address;
    std::string port;
};

class TcpLink : public LinkDriver {
public:
    static constexpr size_t RX_LIMIT = 65536;
    static constexpr size_t TX_LIMIT = 16384;
    // Queued output goes to the socket at a flush, and whenever this much
    // has gathered meanwhile (a command's answer is usually one send).
    static constexpr size_t TX_BLOCK = 4096;
    // Accepted, not yet taken by the listener: a burst of callers up to the
    // channel limit must get through, more is a flood and is closed.
    static constexpr int MAX_WAITING = 70;
    static constexpr int RETRY_S = 30;
    static constexpr int DRAIN_S = 60;         // a disconnected connection's output may take this long

    // listen: HOST:PORT of the telnet listener, or "" for none; console:
    // the path of the console socket, or "" for none; doors: the door
    // listeners.
    explicit TcpLink(const char* listen, const char* console = "", const std::vector<tcpdoor_t>& doors = {});
    ~TcpLink() override;
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // The port the telnet listener is bound to (useful with port 0), -1 when none.
    int listen_port() const;
    // The port the door listener of that port name is bound to, -1 when none.
    int door_port(const char* portname) const;
    // Connections known (tests: nothing leaks).
    size_t connections() const { return conns_.size(); }

    const char* name() const override { return "TCP"; }
    void service() override;
    int service_due_ms() const override;
    int accept(const l2addr_t* call) override;
    void take(int handle) override;
    void refuse(int handle) override;
    int state(int handle) override;
    bool info(int handle, l2frame_t& frame, l2peer_t& peer) override;
    int find(const l2frame_t& frame) override;
    bool reaches(const char* destination) const override;
    int connect(const l2frame_t& frame, const char* destination) override;
    l2rxbuf_t rxbuf(int handle) override;
    void rxrelease(int handle) override;
    bool ended(int handle) override;
    bool cansend(int handle, int n) override;
    void putc(int handle, uint8_t c) override;
    void write(int handle, const uint8_t* data, size_t n) override;
    void flush(int handle) override;
    void disconnect(int handle) override;
    void release(int handle) override;
    void textmode(int handle, bool on) override;
    void hide_input(int handle, bool on) override;
    void shutdown() override;

private:
    struct Conn;
    // A TCP listener: telnet (port "TCP/IP") or a door.
    struct Listener {
        std::string text;          // HOST:PORT
        std::string port;          // port name of its connections
        bool telnet = false;
        int fd = -1;
        uint32_t retry_tick = 0;
        bool failure_logged = false;
    };
    Conn* find_conn(int handle);
    Conn* add_conn();
    void open_listener(Listener& l);
    void on_listener(Listener& l);
    void open_console();
    void close_console();
    void on_console();
    void watch(Conn* c);

    std::map<int, std::unique_ptr<Conn>> conns_;
    int next_ = 0;
    std::vector<Listener> listeners_;   // never resized after the start: the poller holds references
    std::string console_path_;
    int console_fd_ = -1;
};

}  // namespace tarn
