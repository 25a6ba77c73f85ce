// The KISS link driver: the mailbox's own AX.25 connected mode over one or
// more KISS TNC ports (kissport.h), one session per connection
// (ax25/session.h).
//
// Received frames are handed to the frame monitor, then to the session of
// their address pair (remote = source, own = destination, same radio port).
// A SABM or SABME to a listen call with no session opens one at once (UA),
// which waits for the link listener like an AGWPE server's incoming
// connection; a DISC, or a poll, to one of our calls without a session is
// answered with DM. Frames still on their way through digipeaters (an H bit
// missing) and UI frames only go to the monitor.
//
// Outgoing connects and the connections' defaults belong to the first
// port; UI frames go out on every port. Send credit: a connection takes
// characters while fewer than window x paclen wait unsent; a full frame is
// sent as soon as the window allows. When a TNC is away its connections
// stay (their frames are lost and sent again by the AX.25 timers, or the
// link is given up after n2 tries).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/ax25/session.h"
#include "link/driver.h"
#include "link/kissport.h"

namespace tarn {

class KissLink : public LinkDriver {
public:
    explicit KissLink(const std::vector<kissport_conf_t>& ports);
    ~KissLink() override;
    KissLink(const KissLink&) = delete;
    KissLink& operator=(const KissLink&) = delete;

    size_t connections() const { return conns_.size(); }
    int ports() const { return int(ports_.size()); }
    KissPort& port(int i) { return *ports_[size_t(i)]; }
    // The session of a handle (tests, bench), or null.
    const ax25::Session* session(int handle) const;

    const char* name() const override { return "KISS"; }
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
    bool monitoring() const override;
    bool set_param(int port, const char* name, int value) override;
    bool get_param(int port, const char* name, int& value) override;
    void shutdown() override;

private:
    struct Conn {
        int handle = 0;
        int port = 0;
        std::unique_ptr<ax25::Session> session;
        bool incoming = false;
        bool waiting = false;      // incoming, not yet taken
        bool released = false;     // forgotten by the mailbox, still disconnecting
        bool reported = false;     // its end has been logged
    };

    Conn* live(int handle);
    Conn* known(int handle);
    Conn* add_conn(int port, const ax25::Path& path);
    Conn* match(int port, const ax25::Frame& f);
    bool ours(const l2addr_t& call) const;
    void on_frame(int port, const std::string& bytes);
    void transmit(int port, const std::string& bytes);
    void report_end(Conn* c);

    std::vector<std::unique_ptr<KissPort>> ports_;
    std::map<int, std::unique_ptr<Conn>> conns_;
    int next_ = 0;
    std::vector<l2addr_t> listen_;
    bool mon_on_ = false;
};

}  // namespace tarn
