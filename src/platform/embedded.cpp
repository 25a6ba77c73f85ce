#include "platform/embedded.h"

#include <cstring>

namespace tarn::platform {

// Defined in the source generated from data/ (cmake/embed.cmake): the files in
// name order, then one entry with a null name.
extern const EmbeddedFile embedded_table[];
extern const size_t embedded_table_size;

std::span<const EmbeddedFile> embedded_files() { return {embedded_table, embedded_table_size}; }

const EmbeddedFile* embedded_file(const char* name) {
    if (!name) return nullptr;
    for (const EmbeddedFile& f : embedded_files())
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

}  // namespace tarn::platform
