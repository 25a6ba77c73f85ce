// Sessions of the web front end.
//
// A login gives the browser a session cookie that holds a random token of
// WEB_TOKEN_BYTES from the system's cryptographic generator, hex-encoded;
// the cookie is HttpOnly and SameSite=Strict. Every form of a session
// carries a second random token, the CSRF token, and every POST must bring
// it back (csrf_matches, compared in constant time). A session ends at
// LOGOUT, after WEB_SESSION_IDLE_S seconds without a request, and at the
// latest WEB_SESSION_LIFE_S seconds after its login; when the table is
// full a new login pushes out the session that was used least recently.
//
// The table lives in the mailbox process (the tasks run one at a time, so
// it needs no lock); sessions do not survive a restart. Times are seconds
// of a monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tarn {

constexpr size_t WEB_TOKEN_BYTES = 24;           // 48 hex digits
constexpr size_t WEB_SESSIONS_MAX = 256;
constexpr uint32_t WEB_SESSION_IDLE_S = 3600;
constexpr uint32_t WEB_SESSION_LIFE_S = 12 * 3600;
constexpr const char* WEB_COOKIE = "tarnsession";

struct WebSession {
    std::string token;
    std::string csrf;
    std::string call;            // the logged-in call, upper case
    bool sysop = false;          // passed the sysop check of the web
    std::string challenge;       // the sysop challenge shown (numbers), "" none
    std::string expected;        // its answer; never shown
    uint32_t created = 0, used = 0;
};

class SessionStore {
public:
    // A new session for call, or nullptr when no random token could be had.
    WebSession* create(const std::string& call, uint32_t now);
    // The live session of token (its use time renewed), or nullptr.
    WebSession* find(const std::string& token, uint32_t now);
    void drop(const std::string& token);
    size_t size() const { return sessions_.size(); }
    void clear() { sessions_.clear(); }

private:
    bool expired(const WebSession& s, uint32_t now) const;
    void make_room(uint32_t now);
    std::map<std::string, WebSession> sessions_;
};

// The mailbox's sessions.
extern SessionStore web_sessions;

// A random token of WEB_TOKEN_BYTES as hex digits, "" when the generator failed.
std::string web_token();
// Whether a form's token is the session's CSRF token (constant time).
bool csrf_matches(const WebSession& s, const std::string& token);
// The Set-Cookie value that gives the browser token (empty: ends the cookie).
std::string session_cookie(const std::string& token);

}  // namespace tarn
