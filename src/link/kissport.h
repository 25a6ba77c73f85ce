// One KISS TNC port: the byte stream to the TNC (a TCP connection to a
// soundmodem's KISS port, or a serial line), its KISS framing and the
// channel parameters it is given.
//
// The port opens its stream at start and again every RETRY_S seconds while
// the TNC is away (logged once: the first failure or the loss), and after
// every (re)connect sends the TNC its parameters (TXDELAY, P, SlotTime,
// TXtail, FullDuplex) for its TNC port. Data frames of other TNC ports and
// the TNC's other commands are ignored; frames sent while the TNC is away
// are lost (the AX.25 timers send them again).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/ax25/params.h"
#include "link/kiss.h"
#include "platform/serial.h"
#include "platform/socket.h"

namespace tarn {

struct kissport_conf_t {
    std::string device;        // HOST:PORT, or the path of a serial device
    int baud = 0;              // serial lines only
    int tncport = 0;           // KISS port on the TNC, 0..15
    std::string name;          // the radio port's name (log lines, frame records)
    ax25::Params params;
};

class KissPort {
public:
    static constexpr int RETRY_S = 30;

    explicit KissPort(const kissport_conf_t& conf);
    ~KissPort();
    KissPort(const KissPort&) = delete;
    KissPort& operator=(const KissPort&) = delete;

    // Each AX.25 frame the TNC received on our TNC port.
    std::function<void(const std::string& frame)> on_frame;

    const kissport_conf_t& conf() const { return conf_; }
    const std::string& name() const { return conf_.name; }
    bool online() const;
    // Retries the stream when it is due; moves a TCP connect on.
    void service();
    // Milliseconds until service() has work, -1 for none (as LinkDriver's).
    int service_due_ms() const;
    // Sends one AX.25 frame as a KISS data frame.
    void send(const std::string& frame);
    // Sends one channel parameter (KISS_TXDELAY .. KISS_FULLDUPLEX) now.
    void set_param(uint8_t command, uint8_t value);
    // Sends the parameters of conf().params to the TNC (after a change).
    void send_params();
    void set_params(const ax25::Params& params) { conf_.params = params; }
    // Closes the stream for good (program exit).
    void shutdown();

private:
    bool serial() const { return !conf_.device.empty() && conf_.device[0] == '/'; }
    void open();
    void on_open();
    void on_lost(int error);
    void write(const std::string& bytes);

    kissport_conf_t conf_;
    std::string host_;
    int port_ = 0;
    platform::Socket sock_;
    platform::SerialLine line_;
    KissDecoder decoder_;
    uint32_t retry_tick_ = 0;
    bool failure_logged_ = false;
    bool was_online_ = false;
    bool stopped_ = false;
};

}  // namespace tarn
