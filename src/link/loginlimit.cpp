#include "link/loginlimit.h"

#include "kernel/boxparams.h"
#include "kernel/ticks.h"

namespace tarn {

namespace {

LoginFailures failures;

uint32_t now_seconds() { return uint32_t(ticks() / TICKS_PER_SECOND); }

uint32_t lock_seconds() { return uint32_t(boxparams.loginlock) * 60; }

}  // namespace

std::string login_refusal(const char* port, const char* text) {
    std::string t = text ? text : "";
    while (!t.empty() && t.front() == '\n') t.erase(0, 1);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const std::string p = port ? port : "";
    if (p == "HTTP")
        return "HTTP/1.1 503 Service Unavailable\nContent-Type: text/plain\nConnection: close\n\n" + t + "\n";
    if (p == "SMTP") return "421 " + t + "\n";
    if (p == "POP3") return "-ERR " + t + "\n";
    if (p == "NNTP") return "400 " + t + "\n";
    return text ? text : "";
}

bool LoginFailures::expired(const Count& c, uint32_t now) const {
    return boxparams.loginlock == 0 || now - c.last >= lock_seconds();
}

// Keeps a table below its size: expired counts go first, then the oldest.
void LoginFailures::make_room(Table& table, uint32_t now) const {
    if (table.size() < LOGIN_RECORDS_MAX) return;
    for (auto it = table.begin(); it != table.end();)
        it = expired(it->second, now) ? table.erase(it) : std::next(it);
    while (table.size() >= LOGIN_RECORDS_MAX) {
        auto oldest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (now - it->second.last > now - oldest->second.last) oldest = it;
        table.erase(oldest);
    }
}

unsigned LoginFailures::count(Table& table, const std::string& key, uint32_t now) {
    auto it = table.find(key);
    if (it == table.end()) {
        make_room(table, now);
        it = table.emplace(key, Count{}).first;
    } else if (expired(it->second, now)) {
        it->second = Count{};
    }
    it->second.failures++;
    it->second.last = now;
    return it->second.failures;
}

// The pause after the nth failure: 1 s, doubling up to the maximum.
unsigned LoginFailures::delay(unsigned n) {
    unsigned d = 1;
    for (unsigned i = 1; i < n && d < LOGIN_DELAY_MAX_S; i++) d *= 2;
    return d < LOGIN_DELAY_MAX_S ? d : LOGIN_DELAY_MAX_S;
}

unsigned LoginFailures::failed(const std::string& call, const std::string& addr, uint32_t now) {
    unsigned n = addr.empty() ? 1 : count(addrs_, addr, now);
    if (!call.empty()) {
        unsigned by_call = count(calls_, call, now);
        if (by_call > n) n = by_call;
    }
    return delay(n);
}

unsigned LoginFailures::wait(const std::string& call, uint32_t now) const {
    auto it = calls_.find(call);
    if (it == calls_.end() || expired(it->second, now)) return 0;
    const uint32_t since = now - it->second.last;
    const unsigned d = delay(it->second.failures);
    return since < d ? d - since : 0;
}

void LoginFailures::succeeded(const std::string& addr) { addrs_.erase(addr); }

bool LoginFailures::locked(const std::string& addr, uint32_t now) const {
    if (boxparams.loginfails == 0 || addr.empty()) return false;
    auto it = addrs_.find(addr);
    return it != addrs_.end() && !expired(it->second, now) && it->second.failures >= boxparams.loginfails;
}

void LoginFailures::clear() {
    addrs_.clear();
    calls_.clear();
}

unsigned loginlimit_failed(const char* call, const char* addr) {
    return 1000 * failures.failed(call ? call : "", addr ? addr : "", now_seconds());
}

unsigned loginlimit_wait(const char* call) { return call ? 1000 * failures.wait(call, now_seconds()) : 0; }

void loginlimit_succeeded(const char* addr) {
    if (addr) failures.succeeded(addr);
}

bool loginlimit_locked(const char* addr) { return addr && failures.locked(addr, now_seconds()); }

void loginlimit_reset() { failures.clear(); }

}  // namespace tarn
