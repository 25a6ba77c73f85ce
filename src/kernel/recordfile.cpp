#include "kernel/recordfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/sharedfile.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

// A read that ends early is the end of the file, which callers expect
// (a lookup past the last record); a read error and any short write are
// logged with the file's name and the system's text, errno kept.
bool read_at(int fd, void* data, size_t size, off_t at) {
    ssize_t n = pread(fd, data, size, at);
    if (n < 0) {
        const int e = errno;
        trace(T_SERIOUS, "read_record", "%s: %s", s_fdname(fd), std::strerror(e));
        errno = e;
    }
    return n == ssize_t(size);
}

bool write_at(int fd, const void* data, size_t size, off_t at) {
    ssize_t n = pwrite(fd, data, size, at);
    if (n == ssize_t(size)) return true;
    const int e = n < 0 ? errno : ENOSPC;   // a short write: the disk is full
    trace(T_SERIOUS, "write_record", "%s: %s", s_fdname(fd), std::strerror(e));
    errno = e;
    return false;
}

}  // namespace

int64_t fd_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

int64_t path_size(const char* name) {
    struct stat st;
    return stat(fsname(name).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool read_record(int fd, uint32_t n, void* record, size_t size) {
    return read_at(fd, record, size, off_t(n) * off_t(size));
}

bool write_record(int fd, uint32_t n, const void* record, size_t size) {
    return write_at(fd, record, size, off_t(n) * off_t(size));
}

bool read_slot32(int hfd, uint32_t h, uint32_t& value) {
    uint8_t b[4];
    if (!read_at(hfd, b, 4, off_t(h) * 4)) return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool write_slot32(int hfd, uint32_t h, uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return write_at(hfd, b, 4, off_t(h) * 4);
}

bool read_slot16(int hfd, uint32_t h, uint16_t& value) {
    uint8_t b[2];
    if (!read_at(hfd, b, 2, off_t(h) * 2)) return false;
    value = uint16_t(b[0] | (b[1] << 8));
    return true;
}

bool write_slot16(int hfd, uint32_t h, uint16_t value) {
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return write_at(hfd, b, 2, off_t(h) * 2);
}

}  // namespace tarn
