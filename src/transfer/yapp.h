// The YAPP kind of file transfer: a packet protocol in which every step is
// acknowledged, with an extension that adds a checksum per data packet, the
// file's time stamp and the resumption of an interrupted reception.
//
// Packets (bytes sent raw, control packets flushed at once):
//   SI 5 1            sender wants to send      RR 6 1   receiver ready
//   RF 6 2            take the file, plain      RT 6 6   take it with the extension
//   AF 6 3            end of file acknowledged  AT 6 4   end of transfer acknowledged
//   CA 6 5            cancel acknowledged       EF 3 1   end of file
//   ET 4 1            end of transfer
//   HD 1 n name 0 size 0 [time 0]   n = the bytes after it; time = DOS stamp "%08lX"
//   DT 2 n data [sum] n = 0 stands for 256; sum = 8-bit sum of the data (extension)
//   NR 21 n text      not ready; "R" 0 size 0 ["C" 0] asks to resume at size
//   CN 24 n text      cancel with a reason
//
// A reception is written to "<file>.$$$" beside the file and renamed into
// place at EF, so an interrupted transfer never leaves a part under the
// file's own name; the part stays for a resumption. A file that exists
// already is resumed at its size (its copy is appended to).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/filetransfer.h"

namespace tarn {

enum : uint8_t { YAPP_SOH = 1, YAPP_STX = 2, YAPP_ETX = 3, YAPP_EOT = 4, YAPP_ENQ = 5, YAPP_ACK = 6,
                 YAPP_NAK = 21, YAPP_CAN = 24 };
constexpr int YAPP_BLOCK = 256;              // data bytes per DT packet
constexpr char YAPP_PARTIAL[] = ".$$$";      // suffix of a reception in progress
constexpr int YAPP_SIZEMAX = 13;             // characters of the size field of HD
constexpr int YAPP_TIMEMAX = 9;              // characters of the time field of HD
constexpr int YAPP_BODYMAX = 255;            // bytes after the length byte of a packet

enum ypacket_t : uint8_t { YP_UNKNOWN, YP_SI, YP_RR, YP_RF, YP_RT, YP_AF, YP_AT, YP_CA,
                           YP_HD, YP_DT, YP_EF, YP_ET, YP_NR, YP_CN, YP_GONE };
// The kind of a packet from its first two bytes.
ypacket_t yapp_classify(int first, int second);

class yapp : public filetransfer {
public:
    yapp() : filetransfer(false) {}

protected:
    int do_send() override;
    int do_receive() override;

private:
    enum ystate_t : uint16_t { YS_R, YS_RH, YS_RD, YS_S, YS_SH, YS_SD, YS_SE, YS_ST, YS_END };
    struct packet_t {
        ypacket_t kind = YP_GONE;
        uint8_t b0 = 0, b1 = 0;
    };

    static void send_control(uint8_t a, uint8_t b);
    // A packet with a text body (NR, CN): at most 255 bytes of it.
    static void send_text_packet(uint8_t kind, const char* text, size_t len);
    packet_t read_packet();
    // Reads the n bytes of a packet's body into buf (NUL-terminated); false when the input ended.
    bool read_body(int n, char* buf);
    void unexpected(const packet_t& p);
    void send_cancel(const char* reason);
    void aborted(const char* side, const packet_t& p);

    // Receiving.
    ystate_t on_header(const packet_t& p, SharedFile& f, const char* partial);
    ystate_t on_data(const packet_t& p, FILE* f);
    bool finish_file(SharedFile& f, const char* partial, uint32_t stamp);

    // Sending.
    ystate_t on_resume(const packet_t& p, long& offset);
    ystate_t send_data(long offset);
    void send_header();
    void send_block(const uint8_t* data, int n);

    uint8_t extended_ = 0;
    ystate_t ystate_ = YS_R;
    uint16_t lastpacket_ = YP_UNKNOWN;
    uint32_t rxstamp_ = 0;     // time stamp of the file being received
    long received_ = 0;        // bytes of the file being received
};

}  // namespace tarn
