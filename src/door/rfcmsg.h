// Internet messages (RFC 5322 with the MIME parts a mail client sends) as
// the mail doors take them in and give them out.
//
// In: the header fields (unfolded), the title from Subject (RFC 2047
// encoded words decoded, control characters blanked), and the body as
// plain text: quoted-printable and base64 are decoded, and of a multipart
// message the first text/plain part is taken (the others are dropped, the
// mailbox stores text). Out: a stored message as a message for a client,
// header fields first.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarn {

constexpr size_t RFCMSG_HEADER_MAX = 200;   // header fields taken; more are dropped

struct rfcmsg_t {
    std::vector<std::pair<std::string, std::string>> headers;   // name, unfolded value
    std::string body;                                            // LF line ends
};

// Splits a message with LF line ends into header fields and body.
void rfcmsg_parse(const std::string& text, rfcmsg_t& msg);
// The value of the first header field of that name (any case), "" for none.
std::string rfcmsg_header(const rfcmsg_t& msg, const char* name);
// The body as plain text (see above); always ends in a line feed unless empty.
std::string rfcmsg_text(const rfcmsg_t& msg);
// A header value with its encoded words decoded.
std::string rfc2047_decode(const std::string& value);
// A title as the store takes it: control characters blanked, blanks at
// both ends off, cut to max bytes; fallback when fewer than two are left.
std::string clean_title(std::string title, size_t max, const char* fallback);
// The title of a message: its Subject, decoded, as clean_title makes it.
std::string rfcmsg_title(const rfcmsg_t& msg, size_t max, const char* fallback);

}  // namespace tarn
