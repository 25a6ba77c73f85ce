// Where the layers meet: every hook through which a lower layer reaches an
// upper one is set here, once, when the Desktop starts.
#pragma once

namespace tarn {

void install_hooks();

}  // namespace tarn
