// KISS framing: the byte stream between the mailbox and a KISS TNC (a
// hardware TNC on a serial line, or a soundmodem's KISS TCP port).
//
// Every frame travels as
//
//   FEND  command  data...  FEND
//
// where the command byte holds the TNC port (0..15) in its high nibble and
// the command in its low nibble. Inside a frame FEND (0xC0) is sent as
// FESC TFEND (0xDB 0xDC) and FESC (0xDB) as FESC TFESC (0xDB 0xDD). Commands:
//
//   0  data frame: an AX.25 frame without flags and FCS (both directions)
//   1  TXDELAY     keyup delay, in 10 ms units          (to the TNC, 1 byte)
//   2  P           persistence 0..255 (p = (P+1)/256)   (to the TNC, 1 byte)
//   3  SlotTime    slot interval, in 10 ms units        (to the TNC, 1 byte)
//   4  TXtail      time after the frame, in 10 ms units (to the TNC, 1 byte)
//   5  FullDuplex  0 half duplex, else full duplex      (to the TNC, 1 byte)
//   6  SetHardware TNC-specific bytes                   (to the TNC)
//   15 Return      leave KISS mode (command byte 0xFF, never sent here)
//
// Several FENDs in a row delimit empty frames, which are skipped. The
// decoder keeps at most KISS_MAXFRAME data bytes of one frame: a longer one
// (garbage from a TNC that lost sync) is dropped up to the next FEND, as is
// a frame with an invalid escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarn {

constexpr uint8_t KISS_FEND = 0xC0, KISS_FESC = 0xDB, KISS_TFEND = 0xDC, KISS_TFESC = 0xDD;
constexpr int KISS_PORTS = 16;
constexpr size_t KISS_MAXFRAME = 2048;

enum : uint8_t {
    KISS_DATA = 0, KISS_TXDELAY = 1, KISS_PERSIST = 2, KISS_SLOTTIME = 3, KISS_TXTAIL = 4,
    KISS_FULLDUPLEX = 5, KISS_SETHARDWARE = 6, KISS_RETURN = 15,
};

// One frame in KISS framing: FEND, command byte, escaped data, FEND.
std::string kiss_encode(int port, uint8_t command, const std::string& data);
// A one-byte parameter command (TXDELAY .. FullDuplex).
std::string kiss_param(int port, uint8_t command, uint8_t value);

// Reassembles the frames of a KISS byte stream, however it was cut into reads.
class KissDecoder {
public:
    // Called once per complete, non-empty frame: TNC port, command, data.
    using Handler = std::function<void(int port, uint8_t command, const std::string& data)>;

    explicit KissDecoder(Handler handler) : handler_(std::move(handler)) {}
    // Takes the next bytes of the stream.
    void feed(const uint8_t* data, size_t n);
    // Forgets a partial frame (after the stream was broken off).
    void reset();
    // Frames dropped as too long or badly escaped, since the start.
    unsigned dropped() const { return dropped_; }

private:
    void end_frame();

    Handler handler_;
    std::string frame_;      // command byte and data of the frame being read
    bool in_frame_ = false;  // a FEND has been seen
    bool escape_ = false;    // the last byte was FESC
    bool bad_ = false;       // this frame is dropped at its end
    unsigned dropped_ = 0;
};

}  // namespace tarn
