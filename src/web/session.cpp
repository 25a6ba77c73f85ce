#include "web/session.h"

#include <sys/random.h>

#include <cerrno>

namespace tarn {

SessionStore web_sessions;

std::string web_token() {
    unsigned char bytes[WEB_TOKEN_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool csrf_matches(const WebSession& s, const std::string& token) {
    if (s.csrf.empty() || token.size() != s.csrf.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); i++) diff |= static_cast<unsigned char>(token[i] ^ s.csrf[i]);
    return diff == 0;
}

std::string session_cookie(const std::string& token) {
    const std::string age = token.empty() ? "0" : std::to_string(WEB_SESSION_IDLE_S);
    return std::string(WEB_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + age;
}

bool SessionStore::expired(const WebSession& s, uint32_t now) const {
    return now - s.used > WEB_SESSION_IDLE_S || now - s.created > WEB_SESSION_LIFE_S;
}

void SessionStore::make_room(uint32_t now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) it = expired(it->second, now) ? sessions_.erase(it) : ++it;
    while (sessions_.size() >= WEB_SESSIONS_MAX) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (now - it->second.used > now - oldest->second.used) oldest = it;
        sessions_.erase(oldest);
    }
}

WebSession* SessionStore::create(const std::string& call, uint32_t now) {
    WebSession s;
    s.token = web_token();
    s.csrf = web_token();
    if (s.token.empty() || s.csrf.empty()) return nullptr;
    make_room(now);
    s.call = call;
    s.created = s.used = now;
    auto [it, added] = sessions_.emplace(s.token, s);
    return added ? &it->second : nullptr;
}

WebSession* SessionStore::find(const std::string& token, uint32_t now) {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return nullptr;
    if (expired(it->second, now)) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second.used = now;
    return &it->second;
}

void SessionStore::drop(const std::string& token) { sessions_.erase(token); }

}  // namespace tarn
