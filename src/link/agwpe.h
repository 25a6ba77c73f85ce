// The AGWPE link driver: the mailbox as a client of a soundmodem or TNC
// program (Direwolf, QtSoundModem, node software) over one TCP connection.
//
// Every message both ways is a 36-byte header and DataLen bytes of data:
//
//   offset  size  field
//   0       1     port (radio port, 0 = first)
//   1       3     reserved (0)
//   4       1     DataKind (a letter, below)
//   5       1     reserved (0)
//   6       1     PID
//   7       1     reserved (0)
//   8       10    CallFrom ("N0CALL-7", zero-padded)
//   18      10    CallTo
//   28      4     DataLen, little-endian
//   32      4     reserved (0)
//
// Kinds we send: 'R' version, 'G' ports, 'X'/'x' register/unregister a
// listen call, 'C' connect, 'v' connect via digipeaters (data: count byte,
// then 10 bytes per digipeater), 'D' connected data (at most 256 bytes),
// 'd' disconnect, 'Y' outstanding frames of a connection, 'M' UI frame,
// 'V' UI frame via digipeaters (count, calls, then the text), 'k' toggles
// raw monitor frames. Kinds we take: 'R', 'G', 'X' (data byte 1 = ok),
// 'C' connected (incoming or ours), 'D' data, 'd' disconnected, 'Y' (data:
// 32-bit count), 'K' raw monitored frame (data: a KISS byte, then the AX.25
// frame, handed to the frame monitor). Frames from the server name the remote station
// in CallFrom and our call in CallTo; connections are matched on the pair
// in either order, so a server that answers the other way round works too.
//
// Send credit: a connection may have `window` frames outstanding (queued or
// unacknowledged); at that number the driver asks with 'Y' and gives credit
// again when the answer is lower. The server drops what it has not sent
// yet when it gets a 'd', so a disconnect waits (asking with 'Y') until no
// frame is outstanding, at most DRAIN_S seconds. A 'd' does not cancel a
// connect that the server is still trying, so a connection disconnected
// while connecting is disconnected again when its 'C' arrives.
//
// When the server is not there or goes away, every connection is gone (the
// tasks bound to them end) and the driver tries again every RETRY_S
// seconds, logging the failure once; the listen calls and the monitor are
// registered again after each reconnect.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/driver.h"
#include "platform/socket.h"

namespace tarn {

constexpr int AGW_HEADER = 36;
constexpr int AGW_PORT = 0, AGW_KIND = 4, AGW_PID = 6, AGW_FROM = 8, AGW_TO = 18, AGW_LEN = 28;
constexpr int AGW_CALL = 10;          // width of a call field
constexpr int AGW_MAXDATA = 256;      // connected data per 'D' frame
constexpr uint32_t AGW_MAXFRAME = 65536;  // longer data from the server is a protocol error

class AgwpeLink : public LinkDriver {
public:
    static constexpr int RETRY_S = 30;
    static constexpr int DISC_TIMEOUT_S = 120;   // a disconnect the server never confirms
    static constexpr int DRAIN_S = 120;          // frames still out when a disconnect is asked
    static constexpr size_t RX_LIMIT = 1 << 20;  // unread input of one connection

    // server: HOST:PORT; radioport: port for connects and UI frames;
    // window: outstanding frames at which sending waits.
    AgwpeLink(const char* server, int radioport, int window);
    ~AgwpeLink() override;
    AgwpeLink(const AgwpeLink&) = delete;
    AgwpeLink& operator=(const AgwpeLink&) = delete;

    // True while the connection to the server is up.
    bool online() const { return sock_.state() == platform::Socket::Open; }
    size_t connections() const { return conns_.size(); }

    const char* name() const override { return "AGWPE"; }
    // The server, the radio port and whether the server answers; the
    // channel settings stay with the soundmodem (set_channel refuses).
    std::string report() const override;
    void service() override;
    int service_due_ms() const override;
    void listen(const l2addr_t* calls, int count) override;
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
    bool cansend(int handle, int n) override;
    void putc(int handle, uint8_t c) override;
    void flush(int handle) override;
    void disconnect(int handle) override;
    void release(int handle) override;
    void sendui(const l2frame_t& frame) override;
    bool monitor(bool on) override;
    bool monitoring() const override { return online() && raw_on_; }
    void shutdown() override;

private:
    struct Conn;
    Conn* live(int handle);
    Conn* known(int handle);
    Conn* add_conn();
    Conn* match(const l2addr_t& a, const l2addr_t& b, bool include_released);
    void erase(int handle);

    void connect_server();
    void on_connected();
    void on_bytes(const uint8_t* data, size_t n);
    void on_lost(int error, bool protocol);
    void handle_frame(const uint8_t* header, const uint8_t* data, size_t n);
    void frame_connected(uint8_t port, const l2addr_t& from, const l2addr_t& to);
    void frame_data(const l2addr_t& from, const l2addr_t& to, const uint8_t* data, size_t n);
    void frame_disconnected(const l2addr_t& from, const l2addr_t& to);
    void frame_outstanding(const l2addr_t& from, const l2addr_t& to, const uint8_t* data, size_t n);
    void send(uint8_t port, char kind, uint8_t pid, const l2addr_t* from, const l2addr_t* to, const std::string& data);
    void send_data(Conn* c);
    void send_disc(Conn* c);
    void ask_outstanding(Conn* c);
    void sync_listen();
    void sync_monitor();
    bool registered(const l2addr_t& call) const;

    std::string server_;
    std::string host_;
    int port_ = 0;
    int radioport_;
    int window_;
    platform::Socket sock_;
    std::string inbuf_;
    uint32_t retry_tick_ = 0;
    bool failure_logged_ = false;
    bool was_online_ = false;

    std::map<int, std::unique_ptr<Conn>> conns_;
    int next_ = 0;
    std::vector<l2addr_t> wanted_;       // listen calls
    std::vector<l2addr_t> registered_;   // registered in this session
    bool mon_on_ = false, raw_on_ = false;
};

}  // namespace tarn
