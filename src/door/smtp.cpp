// The SMTP dialogue (see smtp.h).
#include "door/smtp.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "door/cmdword.h"
#include "door/base64.h"

namespace tarn {

namespace {

const std::string USERNAME_PROMPT = "334 VXNlcm5hbWU6";   // "Username:"
const std::string PASSWORD_PROMPT = "334 UGFzc3dvcmQ6";   // "Password:"


// The argument after a keyword such as "FROM:" (any case, blanks allowed
// around the colon); false when it is not there.
bool after_keyword(const std::string& arg, const char* keyword, std::string& rest) {
    const size_t k = std::char_traits<char>::length(keyword);
    if (arg.size() < k || strncasecmp(arg.c_str(), keyword, k) != 0) return false;
    size_t at = k;
    while (at < arg.size() && arg[at] == ' ') at++;
    if (at >= arg.size() || arg[at] != ':') return false;
    at++;
    while (at < arg.size() && arg[at] == ' ') at++;
    rest = arg.substr(at);
    return true;
}

// The value of an ESMTP parameter "NAME=value" among blank-separated words.
bool parameter(const std::string& words, const char* name, std::string& value) {
    const size_t n = std::char_traits<char>::length(name);
    size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && words[at] == ' ') at++;
        size_t end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        if (end - at > n && words[at + n] == '=' && strncasecmp(words.c_str() + at, name, n) == 0) {
            value = words.substr(at + n + 1, end - at - n - 1);
            return true;
        }
        at = end;
    }
    return false;
}

std::string login_reply(DoorLogin r) {
    switch (r) {
    case DoorLogin::ok: return "235 Authentication successful";
    case DoorLogin::wrong: return "535 Authentication failed";
    case DoorLogin::locked: return "454 Too many failed logins from your address, try again later";
    case DoorLogin::closed: return "454 The mailbox is closed to users at the moment";
    case DoorLogin::refused: return "454 Login refused";
    }
    return "454 Login refused";
}

}  // namespace

bool smtp_path(const std::string& text, std::string& local, std::string& domain, std::string& rest) {
    local.clear();
    domain.clear();
    std::string addr;
    size_t end;
    if (!text.empty() && text[0] == '<') {
        end = text.find('>');
        if (end == std::string::npos) return false;
        addr = text.substr(1, end - 1);
        end++;
    } else {
        end = text.find(' ');
        if (end == std::string::npos) end = text.size();
        addr = text.substr(0, end);
    }
    rest = text.substr(end);
    // A source route "@a,@b:local@domain" is passed over (RFC 5321 4.1.2).
    if (!addr.empty() && addr[0] == '@') {
        size_t colon = addr.find(':');
        if (colon == std::string::npos) return false;
        addr = addr.substr(colon + 1);
    }
    if (addr.empty()) return text[0] == '<';
    size_t at = addr.rfind('@');
    local = addr.substr(0, at);
    if (at != std::string::npos) domain = addr.substr(at + 1);
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') local = local.substr(1, local.size() - 2);
    if (local.empty()) return false;
    for (char c : addr)
        if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>') return false;
    return true;
}

SmtpSession::SmtpSession(SmtpBackend& backend, std::string host) : backend_(backend), host_(std::move(host)) {}

std::string SmtpSession::greeting() const { return "220 " + host_ + " Tarnmail ESMTP ready"; }

void SmtpSession::reset() {
    mail_ = false;
    rcpts_.clear();
    data_.start(0);
}

std::string SmtpSession::input(const std::string& line, bool toolong) {
    switch (state_) {
    case State::data: return data_line(line, toolong);
    case State::auth_plain:
        state_ = State::command;
        return line == "*" ? "501 Authentication cancelled" : auth_plain(line);
    case State::auth_user: {
        if (line == "*") {
            state_ = State::command;
            return "501 Authentication cancelled";
        }
        if (!base64_decode(line, auth_user_)) {
            state_ = State::command;
            return "501 Bad base64 text";
        }
        state_ = State::auth_password;
        return PASSWORD_PROMPT;
    }
    case State::auth_password: {
        state_ = State::command;
        std::string password;
        if (line == "*") return "501 Authentication cancelled";
        if (!base64_decode(line, password)) return "501 Bad base64 text";
        return auth_result(auth_user_, password);
    }
    case State::command: break;
    }
    if (toolong) return "500 Line too long";
    return command(line);
}

std::string SmtpSession::command(const std::string& line) {
    std::string word, arg;
    split_command(line, word, arg);
    if (word == "EHLO") return ehlo(arg, true);
    if (word == "HELO") return ehlo(arg, false);
    if (word == "AUTH") return auth(arg);
    if (word == "MAIL") return mail(arg);
    if (word == "RCPT") return rcpt(arg);
    if (word == "DATA") return data();
    if (word == "RSET") {
        reset();
        return "250 OK";
    }
    if (word == "NOOP") return "250 OK";
    if (word == "VRFY") return "252 Cannot verify, but will try to deliver";
    if (word == "HELP") return "214 Commands: EHLO HELO AUTH MAIL RCPT DATA RSET NOOP VRFY QUIT";
    if (word == "QUIT") {
        done_ = true;
        return "221 " + host_ + " closing connection";
    }
    if (word == "STARTTLS") return "502 TLS is not offered here";
    return "500 Command not recognized";
}

std::string SmtpSession::ehlo(const std::string& arg, bool extended) {
    if (arg.empty()) return "501 Domain name required";
    reset();
    if (!extended) return "250 " + host_;
    return "250-" + host_ + "\r\n250-AUTH PLAIN LOGIN\r\n250-SIZE " + std::to_string(backend_.size_limit()) +
           "\r\n250 8BITMIME";
}

std::string SmtpSession::auth(const std::string& arg) {
    if (!backend_.call().empty()) return "503 Already authenticated";
    if (mail_) return "503 Not within a mail transaction";
    std::string mech, initial;
    split_command(arg, mech, initial);
    if (mech == "PLAIN") {
        if (initial.empty()) {
            state_ = State::auth_plain;
            return "334 ";
        }
        return auth_plain(initial == "=" ? "" : initial);
    }
    if (mech == "LOGIN") {
        if (initial.empty()) {
            state_ = State::auth_user;
            return USERNAME_PROMPT;
        }
        if (!base64_decode(initial, auth_user_)) return "501 Bad base64 text";
        state_ = State::auth_password;
        return PASSWORD_PROMPT;
    }
    if (mech.empty()) return "501 Mechanism required";
    return "504 Mechanism not supported, use PLAIN or LOGIN";
}

// PLAIN: authorization identity NUL authentication identity NUL password
// (RFC 4616); an authorization identity other than the user's own is refused.
std::string SmtpSession::auth_plain(const std::string& response) {
    std::string decoded;
    if (!base64_decode(response, decoded)) return "501 Bad base64 text";
    const size_t a = decoded.find('\0');
    const size_t b = a == std::string::npos ? a : decoded.find('\0', a + 1);
    if (b == std::string::npos) return "501 Bad PLAIN response";
    const std::string authz = decoded.substr(0, a), user = decoded.substr(a + 1, b - a - 1);
    if (!authz.empty() && strcasecmp(authz.c_str(), user.c_str()) != 0) return "535 Authentication failed";
    return auth_result(user, decoded.substr(b + 1));
}

std::string SmtpSession::auth_result(const std::string& user, const std::string& password) {
    return login_reply(backend_.login(user, password));
}

std::string SmtpSession::mail(const std::string& arg) {
    const std::string call = backend_.call();
    if (call.empty()) return "530 Authentication required";
    if (mail_) return "503 Sender already given";
    std::string path, local, domain, rest;
    if (!after_keyword(arg, "FROM", path) || !smtp_path(path, local, domain, rest)) return "501 Syntax: MAIL FROM:<address>";
    if (strcasecmp(local.c_str(), call.c_str()) != 0) return "553 The sender must be your call sign " + call;
    std::string size;
    if (parameter(rest, "SIZE", size) && std::strtoull(size.c_str(), nullptr, 10) > backend_.size_limit())
        return "552 Message too large: at most " + std::to_string(backend_.size_limit()) + " bytes";
    mail_ = true;
    return "250 OK";
}

std::string SmtpSession::rcpt(const std::string& arg) {
    if (!mail_) return "503 MAIL first";
    std::string path, local, domain, rest;
    if (!after_keyword(arg, "TO", path) || !smtp_path(path, local, domain, rest) || local.empty())
        return "501 Syntax: RCPT TO:<address>";
    if (rcpts_.size() >= SMTP_RCPT_MAX) return "452 Too many recipients";
    const std::string address = domain.empty() ? local : local + "@" + domain;
    const std::string refusal = backend_.recipient(address);
    if (!refusal.empty()) return refusal;
    rcpts_.push_back(address);
    return "250 OK";
}

std::string SmtpSession::data() {
    if (!mail_) return "503 MAIL first";
    if (rcpts_.empty()) return "554 No valid recipients";
    state_ = State::data;
    data_.start(backend_.size_limit());
    return "354 End data with <CR><LF>.<CR><LF>";
}

std::string SmtpSession::data_line(const std::string& line, bool toolong) {
    if (!data_.add(line, toolong)) return "";
    state_ = State::command;
    std::string reply;
    if (data_.oversize()) reply = "552 Message too large: at most " + std::to_string(backend_.size_limit()) + " bytes";
    else if (data_.badline()) reply = "500 Line too long in the message text";
    else reply = backend_.deliver(rcpts_, data_.text());
    if (reply.empty()) reply = "250 OK, stored";
    reset();
    return reply;
}

}  // namespace tarn
