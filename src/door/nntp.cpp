// The NNTP dialogue (see nntp.h).
#include "door/nntp.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "door/cmdword.h"
#include "door/rfcmsg.h"

namespace tarn {

namespace {

constexpr const char* CRLF = "\r\n";


std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}


bool glob(const char* p, const char* s) {
    for (; *p; p++, s++) {
        if (*p == '*') {
            for (const char* t = s;; t++) {
                if (glob(p + 1, t)) return true;
                if (!*t) return false;
            }
        }
        if (!*s || (*p != '?' && tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*s))))
            return false;
    }
    return !*s;
}

// The header part (without the empty line) and the body of a message.
void split_message(const std::string& text, std::string& head, std::string& body) {
    const size_t blank = text.find("\n\n");
    head = blank == std::string::npos ? text : text.substr(0, blank + 1);
    body = blank == std::string::npos ? "" : text.substr(blank + 2);
}

std::string over_field(std::string value) {
    for (char& c : value)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return value;
}

std::string login_reply(DoorLogin r) {
    switch (r) {
    case DoorLogin::ok: return "281 Authentication accepted";
    case DoorLogin::wrong: return "481 Authentication failed";
    case DoorLogin::locked: return "481 Too many failed logins from your address, try again later";
    case DoorLogin::closed: return "481 The mailbox is closed to users at the moment";
    case DoorLogin::refused: return "481 Login refused";
    }
    return "481 Login refused";
}

}  // namespace

bool nntp_wildmat(const std::string& pattern, const std::string& name) {
    bool result = false;
    size_t at = 0;
    while (at <= pattern.size()) {
        size_t end = pattern.find(',', at);
        if (end == std::string::npos) end = pattern.size();
        std::string alt = pattern.substr(at, end - at);
        const bool negated = !alt.empty() && alt[0] == '!';
        if (negated) alt.erase(0, 1);
        if (!alt.empty() && glob(alt.c_str(), name.c_str())) result = !negated;
        at = end + 1;
    }
    return result;
}

NntpSession::NntpSession(NntpBackend& backend, std::string host) : backend_(backend), host_(std::move(host)) {}

std::string NntpSession::greeting() const { return "200 " + host_ + " Tarnmail NNTP ready, posting allowed"; }

std::string NntpSession::input(const std::string& line, bool toolong) {
    if (posting_) return post_line(line, toolong);
    if (toolong) return "501 Line too long";
    std::string word, arg;
    split_command(line, word, arg);
    if (word == "QUIT") {
        done_ = true;
        return "205 Closing connection";
    }
    if (word == "CAPABILITIES")
        return std::string("101 Capability list:") + CRLF + "VERSION 2" + CRLF + "READER" + CRLF + "POST" + CRLF +
               "OVER" + CRLF + "LIST ACTIVE NEWSGROUPS" + CRLF + (authed_ ? "" : std::string("AUTHINFO USER") + CRLF) + ".";
    if (word == "MODE") return upper(arg) == "READER" ? "200 Posting allowed" : "501 Unknown MODE";
    if (word == "AUTHINFO") return authinfo(arg);
    if (word == "DATE") {
        time_t now = time(nullptr);
        struct tm tm {};
        gmtime_r(&now, &tm);
        char buf[32];
        strftime(buf, sizeof buf, "111 %Y%m%d%H%M%S", &tm);
        return buf;
    }
    if (word == "HELP")
        return std::string("100 Help text follows") + CRLF + "CAPABILITIES MODE AUTHINFO LIST GROUP LISTGROUP ARTICLE" +
               CRLF + "HEAD BODY STAT NEXT LAST OVER XOVER POST DATE QUIT" + CRLF + ".";
    if (!authed_) return "480 Authentication required";
    return command(word, arg);
}

std::string NntpSession::authinfo(const std::string& arg) {
    std::string kind, value;
    split_command(arg, kind, value);
    if (authed_) return "502 Already authenticated";
    if (kind == "USER") {
        if (value.empty()) return "501 Call sign required";
        user_ = value;
        return "381 Password required";
    }
    if (kind == "PASS") {
        if (user_.empty()) return "482 AUTHINFO USER first";
        const DoorLogin r = backend_.login(user_, value);
        user_.clear();
        authed_ = r == DoorLogin::ok;
        return login_reply(r);
    }
    return "501 Use AUTHINFO USER and PASS";
}

std::string NntpSession::command(const std::string& word, const std::string& arg) {
    if (word == "LIST") return list(arg);
    if (word == "GROUP") return group(arg, false);
    if (word == "LISTGROUP") return group(arg, true);
    if (word == "ARTICLE" || word == "HEAD" || word == "BODY" || word == "STAT") return article(word, arg);
    if (word == "NEXT") return step(1);
    if (word == "LAST") return step(-1);
    if (word == "OVER" || word == "XOVER") return over(arg);
    if (word == "POST") {
        posting_ = true;
        post_.start(backend_.size_limit());
        return "340 Send article, end with <CR-LF>.<CR-LF>";
    }
    return "500 Command not recognized";
}

std::string NntpSession::list(const std::string& arg) {
    std::string kind, pattern;
    split_command(arg, kind, pattern);
    if (kind.empty()) kind = "ACTIVE";
    if (kind != "ACTIVE" && kind != "NEWSGROUPS") return "501 Unknown LIST kind";
    std::string out = std::string("215 List follows");
    for (const std::string& g : backend_.groups()) {
        if (!pattern.empty() && !nntp_wildmat(pattern, g)) continue;
        if (kind == "NEWSGROUPS") {
            out += CRLF + g + "\tBoard " + upper(g);
            continue;
        }
        std::vector<mailitem_t> items;
        uint32_t last = 0;
        backend_.articles(g, items, last);
        const uint32_t low = items.empty() ? last + 1 : items.front().number;
        out += CRLF + g + " " + std::to_string(last) + " " + std::to_string(low) + " y";
    }
    return out + CRLF + ".";
}

std::string NntpSession::group(const std::string& arg, bool listing) {
    std::string name = arg.substr(0, arg.find(' '));
    if (name.empty()) {
        if (group_.empty()) return "412 No newsgroup selected";
        name = group_;
    }
    std::vector<mailitem_t> items;
    uint32_t last = 0;
    if (!backend_.articles(name, items, last)) return "411 No such newsgroup";
    group_ = name;
    items_ = std::move(items);
    last_ = last;
    current_ = items_.empty() ? -1 : 0;
    const uint32_t low = items_.empty() ? last_ + 1 : items_.front().number;
    const uint32_t high = items_.empty() ? last_ : items_.back().number;
    std::string head = std::to_string(items_.size()) + " " + std::to_string(low) + " " + std::to_string(high) + " " + group_;
    if (!listing) return "211 " + head;
    std::string out = "211 " + head + " list follows";
    for (const mailitem_t& i : items_) out += CRLF + std::to_string(i.number);
    return out + CRLF + ".";
}

const mailitem_t* NntpSession::find(const std::string& arg, std::string& err) {
    if (!arg.empty() && arg[0] == '<') {
        for (const mailitem_t& i : items_)
            if (mailview_msgid(i) == arg) return &i;
        err = "430 No article with that message-id";
        return nullptr;
    }
    if (group_.empty()) {
        err = "412 No newsgroup selected";
        return nullptr;
    }
    if (arg.empty()) {
        if (current_ < 0) err = "420 Current article number is invalid";
        return current_ < 0 ? nullptr : &items_[size_t(current_)];
    }
    const long n = command_number(arg);
    for (size_t k = 0; n > 0 && k < items_.size(); k++)
        if (items_[k].number == uint32_t(n)) {
            current_ = long(k);
            return &items_[k];
        }
    err = "423 No article with that number";
    return nullptr;
}

std::string NntpSession::article(const std::string& word, const std::string& arg) {
    std::string err;
    const mailitem_t* item = find(arg, err);
    if (!item) return err;
    const bool byid = !arg.empty() && arg[0] == '<';
    const std::string head = std::to_string(byid ? 0 : item->number) + " " + mailview_msgid(*item);
    if (word == "STAT") return "223 " + head;
    if (word != "HEAD" && !backend_.may_read()) return "502 User quota exceeded for today";
    const std::string text = backend_.message(group_, *item);
    if (text.empty()) return "423 Article cannot be read";
    std::string header, body;
    split_message(text, header, body);
    if (word == "HEAD") return "221 " + head + CRLF + dot_block(header);
    backend_.retrieved(group_, *item);
    if (word == "BODY") return "222 " + head + CRLF + dot_block(body);
    return "220 " + head + CRLF + dot_block(text);
}

std::string NntpSession::step(int direction) {
    if (group_.empty()) return "412 No newsgroup selected";
    if (current_ < 0) return "420 Current article number is invalid";
    const long next = current_ + direction;
    if (next < 0) return "422 No previous article";
    if (size_t(next) >= items_.size()) return "421 No next article";
    current_ = next;
    const mailitem_t& i = items_[size_t(current_)];
    return "223 " + std::to_string(i.number) + " " + mailview_msgid(i);
}

// OVER [first[-[last]]]: the overview of the articles in the range.
std::string NntpSession::over(const std::string& arg) {
    if (group_.empty()) return "412 No newsgroup selected";
    uint32_t first = 0, last = 0;
    if (arg.empty()) {
        if (current_ < 0) return "420 Current article number is invalid";
        first = last = items_[size_t(current_)].number;
    } else {
        const size_t dash = arg.find('-');
        const long a = command_number(arg.substr(0, dash));
        const long b = dash == std::string::npos ? a : dash + 1 == arg.size() ? 999999999 : command_number(arg.substr(dash + 1));
        if (a < 0 || b < 0) return "501 Syntax: OVER [range]";
        first = uint32_t(a);
        last = uint32_t(b);
    }
    std::string out = "224 Overview follows";
    bool any = false;
    for (const mailitem_t& i : items_) {
        if (i.number < first || i.number > last) continue;
        const std::string text = backend_.message(group_, i);
        rfcmsg_t msg;
        rfcmsg_parse(text, msg);
        size_t lines = 0;
        for (char c : msg.body) lines += c == '\n';
        out += CRLF + std::to_string(i.number) + "\t" + over_field(rfcmsg_header(msg, "Subject")) + "\t" +
               over_field(rfcmsg_header(msg, "From")) + "\t" + over_field(rfcmsg_header(msg, "Date")) + "\t" +
               mailview_msgid(i) + "\t\t" + std::to_string(text.size() + lines) + "\t" + std::to_string(lines);
        any = true;
    }
    if (!any) return "423 No articles in that range";
    return out + CRLF + ".";
}

std::string NntpSession::post_line(const std::string& line, bool toolong) {
    if (!post_.add(line, toolong)) return "";
    posting_ = false;
    if (post_.oversize()) return "441 Article too large: at most " + std::to_string(backend_.size_limit()) + " bytes";
    if (post_.badline()) return "441 Line too long in the article";
    const std::string reason = backend_.post(post_.text());
    return reason.empty() ? "240 Article received" : "441 " + reason;
}

}  // namespace tarn
