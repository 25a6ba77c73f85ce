// File-transfer objects: a whole file moved between the mailbox's disk and
// the connected station.
//
// filetransfer is the base of three kinds: text (textxfer.h), AutoBIN
// (autobin.h) and YAPP (yapp.h). The caller creates one, names the file with
// setfile, and calls send or receive; all output goes to the current task's
// station through the user output (putv for text, putraw for bytes), input
// comes through getline and getv.
//
// A received file never appears half-written under its own name: it is
// written to a scratch file and renamed into place once it is complete, so
// the old file (if any) stays as it was whenever a reception fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kernel/sharedfile.h"

namespace tarn {

constexpr int XFER_SHORTNAME = 50;    // characters of the name announced to the station
constexpr int XFER_PATHMAX = 150;     // characters of a path; a longer name is refused
constexpr char XFER_SCRATCHDIR[] = "temp";

// What a transfer object knows of its file (one block "fio" in task memory).
struct fio_t {
    uint8_t exists;                      // 1: the file existed when setfile ran
    char shortname[XFER_SHORTNAME + 1];  // the name part, shortened to 50 characters
    char dir[XFER_PATHMAX + 1];          // the path up to its last '/' (or the whole path)
    char path[XFER_PATHMAX + 1];         // the path, '\' replaced by '/'
    uint32_t size;                       // bytes
    int32_t mtime;                       // modification time, 0 when missing
    uint32_t stamp;                      // mtime as DOS date and time
    uint8_t delafter;                    // 1: deleted when closed after sending
    uint32_t count;                      // characters sent so far (text kind)
    uint16_t crc;                        // AutoBIN CRC of the file (AutoBIN kind)
};

class filetransfer {
public:
    virtual ~filetransfer();
    filetransfer(const filetransfer&) = delete;
    filetransfer& operator=(const filetransfer&) = delete;

    // Names the file and reads what is known of it; an empty name changes
    // nothing, a name longer than XFER_PATHMAX leaves no file named.
    void setfile(const char* name);
    // The file is deleted when it is closed after sending.
    void setdelete();
    // Sends the file: text 171 without a name, 170 when it does not exist;
    // 1 when the transfer went through, 0 otherwise.
    int send();
    // Receives into the file: text 171 without a name; 1 when a file was
    // stored, 0 otherwise (the old file is then unchanged).
    int receive();

    const fio_t& state() const { return *st_; }

protected:
    // with_crc: setfile computes the AutoBIN CRC of the file.
    explicit filetransfer(bool with_crc);
    virtual int do_receive() = 0;
    virtual int do_send() = 0;

    // Opens the file for sending ("lrb" or "lrt"), with delete-after-close
    // when setdelete was called. Text 172 and null when it cannot be opened.
    SharedFile open_source(const char* mode);
    // Tells the station that a reception of kind ("TEXT", "AutoBIN") into
    // the file starts, with text 173 first when the file will be replaced.
    void announce_receive(const char* kind) const;
    // Creates a fresh scratch file in temp (deleted should the task be
    // killed) and stores its name in scratch; text 172 and no file on failure.
    SharedFile open_scratch(const char* mode, char* scratch, size_t size);
    // Puts a complete scratch file in place of the file: texts 177 and 178
    // on failure (the scratch file then stays). 1 when it is in place.
    int install(const char* scratch);

    fio_t* st_;

private:
    bool with_crc_;
};

// Seconds since start (utcnow), at least 1: the divisor of the bit-rate lines.
unsigned long xfer_elapsed(int32_t start);

// The name part of path as announced to the station: at most 50 characters;
// a longer one keeps its extension after a '~' (see filetransfer.cpp).
void xfer_shortname(const char* path, char* out);

// Sends a file that was made for the station (a run utility's output)
// with the transfer kind, and removes it, sent or not. 1 when sent.
template <class Transfer>
int send_and_remove(const char* path) {
    int sent = 0;
    {
        Transfer x;
        x.setfile(path);
        x.setdelete();
        sent = x.send();
    }
    s_remove(path);
    return sent;
}

}  // namespace tarn
