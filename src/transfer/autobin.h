// The AutoBIN kind of file transfer: one header line that announces length,
// CRC, time stamp and name, then the raw bytes.
//
// Header as sent:  "#BIN#<size>#|<crc, 5 digits>#$<DOS stamp, 8 hex digits>#<name>\n"
// As read: the length is the number right after "#BIN#"; "#|" introduces the
// expected CRC, '$' the hexadecimal time stamp (up to '#'); the name is not
// used. The CRC is a crcthp (start 0) over the data bytes. The receiver
// answers a header with "#OK#"; the sender does not wait for it.
#pragma once

#include <cstdint>

#include "transfer/filetransfer.h"

namespace tarn {

constexpr char AUTOBIN_MAGIC[] = "#BIN#";
constexpr char AUTOBIN_HEADER[] = "#BIN#%ld#|%05u#$%08lX#%s\n";
constexpr char AUTOBIN_OK[] = "#OK#\n";
constexpr int AUTOBIN_LINEMAX = 299;       // characters of the header line read
constexpr int AUTOBIN_YIELDBYTES = 256;    // both sides yield after this many bytes

// A header line taken apart.
struct autobin_header_t {
    bool valid = false;      // the line begins with "#BIN#" and gives a length >= 0
    long length = 0;
    bool has_crc = false;
    uint16_t crc = 0;
    uint32_t stamp = 0;      // DOS date and time, 0 when none was given
};
autobin_header_t parse_autobin_header(const char* line);

class autobin : public filetransfer {
public:
    autobin() : filetransfer(true) {}

protected:
    int do_send() override;
    int do_receive() override;
};

}  // namespace tarn
