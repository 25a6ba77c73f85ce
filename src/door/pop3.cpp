// The POP3 dialogue (see pop3.h).
#include "door/pop3.h"

#include <cctype>
#include <cstdlib>

#include "door/cmdword.h"

namespace tarn {

namespace {

constexpr const char* CRLF = "\r\n";



std::string login_reply(DoorLogin r) {
    switch (r) {
    case DoorLogin::ok: return "+OK";
    case DoorLogin::wrong: return "-ERR [AUTH] Wrong call sign or password";
    case DoorLogin::locked: return "-ERR [IN-USE] Too many failed logins from your address, try again later";
    case DoorLogin::closed: return "-ERR [SYS/TEMP] The mailbox is closed to users at the moment";
    case DoorLogin::refused: return "-ERR [SYS/PERM] Login refused";
    }
    return "-ERR Login refused";
}

}  // namespace

Pop3Session::Pop3Session(Pop3Backend& backend, std::string host) : backend_(backend), host_(std::move(host)) {}

std::string Pop3Session::greeting() const { return "+OK " + host_ + " Tarnmail POP3 ready"; }

std::string Pop3Session::input(const std::string& line, bool toolong) {
    if (toolong) return "-ERR Line too long";
    std::string word, arg;
    split_command(line, word, arg);
    if (word == "CAPA") return std::string("+OK Capability list follows") + CRLF + "USER" + CRLF + "UIDL" + CRLF +
                               "TOP" + CRLF + "RESP-CODES" + CRLF + ".";
    if (word == "QUIT") {
        done_ = true;
        return authorized_ ? update() : "+OK " + host_ + " signing off";
    }
    return authorized_ ? transaction(word, arg) : authorization(word, arg);
}

std::string Pop3Session::authorization(const std::string& word, const std::string& arg) {
    if (word == "USER") {
        if (arg.empty()) return "-ERR Call sign required";
        user_ = arg;
        return "+OK Send the TTY password";
    }
    if (word == "PASS") {
        if (user_.empty()) return "-ERR USER first";
        const DoorLogin r = backend_.login(user_, arg);
        user_.clear();
        if (r != DoorLogin::ok) return login_reply(r);
        if (!backend_.load(messages_)) {
            done_ = true;
            return "-ERR [SYS/TEMP] The mailbox cannot be read now";
        }
        deleted_.assign(messages_.size(), false);
        authorized_ = true;
        return "+OK " + std::to_string(messages_.size()) + " messages";
    }
    if (word == "APOP" || word == "AUTH") return "-ERR Use USER and PASS";
    return "-ERR Log in first";
}

long Pop3Session::message_number(const std::string& arg, std::string& err) const {
    const long n = command_number(arg);
    if (n < 1 || size_t(n) > messages_.size()) {
        err = "-ERR No such message";
        return -1;
    }
    if (deleted_[size_t(n - 1)]) {
        err = "-ERR Message " + arg + " is deleted";
        return -1;
    }
    return n - 1;
}

std::string Pop3Session::listing(const std::string& arg, bool uids) const {
    auto entry = [&](size_t i) {
        return std::to_string(i + 1) + " " + (uids ? messages_[i].uid : std::to_string(messages_[i].size));
    };
    if (!arg.empty()) {
        std::string err;
        const long i = message_number(arg, err);
        return i < 0 ? err : "+OK " + entry(size_t(i));
    }
    std::string out = "+OK";
    for (size_t i = 0; i < messages_.size(); i++)
        if (!deleted_[i]) out += CRLF + entry(i);
    return out + CRLF + ".";
}

std::string Pop3Session::retr(const std::string& arg) {
    std::string err;
    const long i = message_number(arg, err);
    if (i < 0) return err;
    const std::string text = backend_.message(size_t(i));
    if (text.empty()) return "-ERR Message cannot be read";
    backend_.retrieved(size_t(i));
    return "+OK " + std::to_string(messages_[size_t(i)].size) + " octets" + CRLF + dot_block(text);
}

// TOP n k: the header, the empty line and the first k lines of the body.
std::string Pop3Session::top(const std::string& arg) {
    const size_t blank = arg.find(' ');
    std::string err;
    const long i = message_number(arg.substr(0, blank), err);
    if (i < 0) return err;
    const long lines = blank == std::string::npos ? -1 : command_number(arg.substr(blank + 1));
    if (lines < 0) return "-ERR Syntax: TOP message lines";
    const std::string text = backend_.message(size_t(i));
    if (text.empty()) return "-ERR Message cannot be read";
    size_t end = text.find("\n\n");
    end = end == std::string::npos ? text.size() : end + 2;
    for (long k = 0; k < lines && end < text.size(); k++) {
        size_t next = text.find('\n', end);
        end = next == std::string::npos ? text.size() : next + 1;
    }
    return std::string("+OK") + CRLF + dot_block(text.substr(0, end));
}

std::string Pop3Session::transaction(const std::string& word, const std::string& arg) {
    if (word == "STAT") {
        size_t n = 0, octets = 0;
        for (size_t i = 0; i < messages_.size(); i++)
            if (!deleted_[i]) {
                n++;
                octets += messages_[i].size;
            }
        return "+OK " + std::to_string(n) + " " + std::to_string(octets);
    }
    if (word == "LIST") return listing(arg, false);
    if (word == "UIDL") return listing(arg, true);
    if (word == "RETR") return retr(arg);
    if (word == "TOP") return top(arg);
    if (word == "DELE") {
        std::string err;
        const long i = message_number(arg, err);
        if (i < 0) return err;
        deleted_[size_t(i)] = true;
        return "+OK Message " + arg + " deleted";
    }
    if (word == "RSET") {
        deleted_.assign(messages_.size(), false);
        return "+OK";
    }
    if (word == "NOOP") return "+OK";
    if (word == "USER" || word == "PASS") return "-ERR Already logged in";
    return "-ERR Command not recognized";
}

std::string Pop3Session::update() {
    size_t failed = 0;
    for (size_t i = 0; i < messages_.size(); i++)
        if (deleted_[i] && !backend_.erase(i)) failed++;
    if (failed) return "-ERR [SYS/TEMP] " + std::to_string(failed) + " messages could not be erased";
    return "+OK " + host_ + " signing off";
}

}  // namespace tarn
