/*
 * Reads and writes fixed-size records and hash slots with pread and pwrite, so the descriptor's
 * own file position is neither used nor moved and callers need no seek.
 */
#include "kernel/recordfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "kernel/sharedfile.h"

namespace tarn {

int64_t fd_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

int64_t path_size(const char* name) {
    struct stat st;
    return stat(fsname(name).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool read_record(int fd, uint32_t n, void* record, size_t size) {
    // Record 3 of 128 bytes starts at byte 384. A short read at the end of the file is a failure,
    // though the buffer may then be partly filled.
    return pread(fd, record, size, off_t(n) * off_t(size)) == ssize_t(size);
}

bool write_record(int fd, uint32_t n, const void* record, size_t size) {
    return pwrite(fd, record, size, off_t(n) * off_t(size)) == ssize_t(size);
}

bool read_slot32(int hfd, uint32_t h, uint32_t& value) {
    uint8_t b[4];
    if (pread(hfd, b, 4, off_t(h) * 4) != 4) return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool write_slot32(int hfd, uint32_t h, uint32_t value) {
    // Splitting by shifts fixes the byte order whatever the host uses: 0x01020304 is stored as 04
    // 03 02 01.
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return pwrite(hfd, b, 4, off_t(h) * 4) == 4;
}

bool read_slot16(int hfd, uint32_t h, uint16_t& value) {
    uint8_t b[2];
    if (pread(hfd, b, 2, off_t(h) * 2) != 2) return false;
    value = uint16_t(b[0] | (b[1] << 8));
    return true;
}

bool write_slot16(int hfd, uint32_t h, uint16_t value) {
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return pwrite(hfd, b, 2, off_t(h) * 2) == 2;
}

}  // namespace tarn
