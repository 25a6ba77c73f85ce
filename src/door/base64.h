// Base64 (RFC 4648) for the front ends: SASL exchanges and message parts.
#pragma once

#include <string>

namespace tarn {

std::string base64_encode(const std::string& data);
// Decodes text, passing over blanks and line ends; false on any other
// character outside the alphabet or a broken end.
bool base64_decode(const std::string& text, std::string& out);

}  // namespace tarn
