// Files of fixed-size records addressed by record number, and the hash files
// of record numbers beside them (users, bulletin IDs, addresses). Records
// are read and written in one positioned call each; slot numbers are stored
// little-endian in 2 or 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// Size of an open file, 0 when it cannot be told.
int64_t fd_size(int fd);
// Size of a file below the home directory, -1 when it does not exist.
int64_t path_size(const char* name);

// Record n of `size` bytes; false when it could not be read or written whole.
// A read error or a failed write is logged with the file's name and errno's
// text (the end of the file is no error); errno tells the cause.
bool read_record(int fd, uint32_t n, void* record, size_t size);
bool write_record(int fd, uint32_t n, const void* record, size_t size);

// Slot h of a hash file of 32-bit record numbers.
bool read_slot32(int hfd, uint32_t h, uint32_t& value);
bool write_slot32(int hfd, uint32_t h, uint32_t value);
// Slot h of a hash file of 16-bit record numbers.
bool read_slot16(int hfd, uint32_t h, uint16_t& value);
bool write_slot16(int hfd, uint32_t h, uint16_t value);

}  // namespace tarn
