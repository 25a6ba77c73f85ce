// Serial lines for the link drivers (a KISS TNC on /dev/ttyUSB0, or a
// pseudo-terminal in tests): a non-blocking descriptor in raw mode, watched
// by the platform poller, with an output buffer like Socket's.
//
// Callbacks run from the poller: bytes arrived, the line failed (the device
// went away, e.g. a USB TNC unplugged, or the other end of a pty closed);
// after a failure the line is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarn::platform {

class SerialLine {
public:
    std::function<void(const uint8_t* data, size_t n)> on_data;
    std::function<void(int error)> on_close;

    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the device in raw mode, 8N1, no flow control, at baud (a
    // standard rate; a pty takes any). False with errno set when it fails.
    bool open(const std::string& device, int baud);
    // Queues bytes and writes what the device takes now. Ignored when closed.
    void write(const void* data, size_t n);
    // Closes at once; no callback follows.
    void close();
    bool is_open() const { return fd_ >= 0; }
    size_t pending() const { return out_.size(); }

private:
    void on_events(uint32_t events);
    void try_send();
    void fail(int error);

    int fd_ = -1;
    bool want_out_ = false;
    std::string out_;
};

// The termios speed constant of a rate in bit/s, or 0 when it is no standard rate.
unsigned serial_speed(int baud);

}  // namespace tarn::platform
