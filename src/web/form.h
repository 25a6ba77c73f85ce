// The fields of a web request: query strings and form bodies
// (application/x-www-form-urlencoded) and the Cookie header.
#pragma once

#include <map>
#include <string>

namespace tarn {

using FormFields = std::map<std::string, std::string>;

// Decodes %XX escapes and, with plus, "+" as a blank. A broken escape is
// kept as it is; a decoded NUL is dropped (no field may hide one).
std::string url_decode(const std::string& text, bool plus);
// Encodes everything but letters, digits and "-._~" as %XX.
std::string url_encode(const std::string& text);
// The fields of "a=1&b=2" (decoded; the first of two equal names counts).
FormFields parse_form(const std::string& text);
// The value of cookie name in a Cookie header ("" when missing).
std::string cookie_value(const std::string& header, const std::string& name);
// The field's value, or "" when it is missing.
std::string field(const FormFields& f, const char* name);

}  // namespace tarn
