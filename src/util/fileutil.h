// Directory and file handling that cooperates with the file semaphores.
//
// The mailbox names files as DOS did: without regard to case and with "\"
// or "/" between components. Every path given to these routines reaches the
// file system in the form of the shared-file layer (fsname): "\" becomes
// "/" and everything below the home directory is lower case. Deleting and
// renaming wait (sleeping about 100 ms at a time) while another holder has
// the file's semaphore, so that no task loses a file it has open; outside a
// task they refuse instead of waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tarn {

constexpr size_t MKDIR_PATH_MAX = 50;

// Creates path and every missing directory above it. A component that exists
// as a file is deleted first (level-2 trace "file %s erased"). Returns 0 when
// the directory exists afterwards, else -1. A path over 50 characters is a
// level-3 trace and cut.
int xmkdir(const char* path);
// Deletes a file once its semaphore is free, read-only or not. Returns 0 on
// success, -1 on failure (also outside a task while the file is held).
int xunlink(const char* path);
// Renames once both semaphores are free; when the rename fails, copies and
// deletes the old file. Returns 0 on success, -1 on failure; the old file is
// kept whenever the new one could not be written completely.
int xrename(const char* from, const char* to);
// Copies source to dest through the shared-file layer in 8192-byte pieces,
// yielding after each. Returns 0, or -1 when a file cannot be opened, read
// or written (dest may then be incomplete; source is untouched).
int filecopy(const char* source, const char* dest);
// Size in bytes, 0 when the file does not exist.
long filesize(const char* path);
// Modification time of a file or directory on the mailbox's clock (the
// scale of utcnow), 0 when it does not exist.
int32_t filetime(const char* path);
// Modification time of a regular file as filetime, 0 for anything else.
int32_t regfiletime(const char* path);
// Sets the file's time stamps to a time on the mailbox's clock; 1 on
// success, 0 for time 0 or a failure.
int setfiletime(const char* path, int32_t time);
// 1 for a path ending in ".." or naming an existing directory.
int isdir(const char* path);
// Lower-cases name and extension in place; a name without '.' is returned
// as a static copy with "." and the extension appended, any other as itself.
char* defext(char* name, char* extension);
// 1 when the file system of the home directory has less free space than
// bytes plus 1000 KiB.
int lowspace(uint32_t bytes);

// The next line of f into line, its line end included (any length); false
// at the end of the file.
bool read_text_line(FILE* f, std::string& line);

}  // namespace tarn
