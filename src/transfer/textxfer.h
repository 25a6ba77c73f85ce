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

// Sends a text file to the user with paging; the user can stop it. limit 0:
// the whole file; limit < 0: the last -limit bytes from the first line start
// in them (the whole file when it is not longer); limit > 0: up to the first
// line end after limit characters. A missing line end at the end is added.
// Text 171 for an empty name, 170 when the file does not exist, 172 when it
// cannot be opened. Returns 1 when something was sent.
int send_textfile(const char* path, long limit);

// send_textfile of the last tail bytes.
int show_filetail(const char* path, long tail);

}  // namespace tarn
