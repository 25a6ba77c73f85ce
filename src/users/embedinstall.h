// Writing the built-in data files into the home directory.
#pragma once

namespace tarn {

// Writes every built-in file (platform/embedded.h) whose name begins with
// prefix and that does not exist below the home directory, creating its
// directory when needed. Each file is written under a ".$$$" name and renamed
// into place, so a crash never leaves half a file. Returns the number of
// files written; failures are level-2 traces.
int install_missing(const char* prefix);

}  // namespace tarn
