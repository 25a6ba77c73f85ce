// Data files built into the program.
//
// Every file below data/ in the source tree is turned into a byte array at
// build time (cmake/embed.cmake), so that the program can write the files a
// fresh home directory needs (language texts, help texts) without an
// installation step. Names are the paths relative to data/, with "/".
#pragma once

#include <cstddef>
#include <span>

namespace tarn::platform {

struct EmbeddedFile {
    const char* name;             // "msg/messages.gb"
    const unsigned char* data;    // size bytes, followed by one NUL
    size_t size;
};

// The built-in file of that name, or null.
const EmbeddedFile* embedded_file(const char* name);

// All built-in files, sorted by name.
std::span<const EmbeddedFile> embedded_files();

}  // namespace tarn::platform
