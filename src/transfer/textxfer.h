// The text kind of file transfer: a file sent line by line with paging, or
// lines typed by the station stored as a file.
//
// Sending honours the stop request of the user output (Return interrupts)
// and a limit: > 0 stops at the first line end after that many characters
// (the start of a file), < 0 starts at the first line start within the last
// -limit bytes (its tail). Receiving takes lines until one that begins with
// "/EX" (any case) or holds Ctrl-Z; the part before the Ctrl-Z is the last
// line.
#pragma once

#include "transfer/filetransfer.h"

namespace tarn {

constexpr int TEXTXFER_LINEMAX = 299;   // characters of a received line
constexpr char TEXTXFER_END[] = "/EX";  // a line beginning with this ends a reception
constexpr int TEXTXFER_CTRLZ = 0x1A;  // Ctrl-Z ends a reception

class textxfer : public filetransfer {
public:
    textxfer() : filetransfer(false) {}
    // 0: the whole file; see above for the other values.
    void setlimit(long n) { limit_ = n; }

protected:
    int do_send() override;
    int do_receive() override;

private:
    long limit_ = 0;
};

}  // namespace tarn
