// The NNTP door over the mailbox: the dialogue of nntp.cpp on a door
// connection, over the board tree. Reading an article reads it through
// READ (its reader mark and counters); a post goes through the SEND flow.
#include <cctype>
#include <cstdio>

#include "door/mailsubmit.h"
#include "door/nntp.h"
#include "door/rfcmsg.h"
#include "kernel/boxparams.h"
#include "store/boards.h"
#include "store/mailheader.h"
#include "store/mailpolicy.h"
#include "store/readmail.h"
#include "post/savemail.h"

namespace tarn {

namespace {

// The group of a board path ("HAM/DX" -> "ham.dx") and back.
std::string group_of(const char* path) {
    std::string g = path;
    for (char& c : g) c = c == '/' ? '.' : char(tolower(static_cast<unsigned char>(c)));
    return g;
}

// The board of a group: its own name (the last part), "" for none.
std::string board_of(const std::string& group) {
    std::string path = group;
    for (char& c : path) c = c == '.' ? '/' : char(toupper(static_cast<unsigned char>(c)));
    if (path.empty() || path.size() > size_t(BOARD_PATH_MAX) || board_findpath(path.c_str()) <= 0) return "";
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
}

// The first word of a header value (groups and distributions are lists).
std::string first_item(const std::string& value) {
    size_t a = value.find_first_not_of(" \t,");
    if (a == std::string::npos) return "";
    size_t b = value.find_first_of(" \t,", a);
    return value.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

class NntpStore : public NntpBackend {
public:
    explicit NntpStore(DoorConn& conn) : conn_(conn) {}

    DoorLogin login(const std::string& call, const std::string& password) override {
        return conn_.login(call.c_str(), password.c_str());
    }

    // One-letter boards are the sysop's and the forward's: not groups.
    std::vector<std::string> groups() override {
        std::vector<std::string> out;
        for (int i = 1; i <= board_count(); i++) {
            const board_t* b = board_entry(i);
            if (b && std::char_traits<char>::length(board_ownname(*b)) > 1) out.push_back(group_of(b->path));
        }
        return out;
    }

    bool articles(const std::string& group, std::vector<mailitem_t>& items, uint32_t& last) override {
        items.clear();
        last = 0;
        const std::string board = board_of(group);
        if (board.size() < 2) return false;
        mailview_list(board.c_str(), items);
        last = mailview_last(board.c_str());
        return true;
    }

    std::string message(const std::string& group, const mailitem_t& item) override {
        return mailview_message(item, group.c_str());
    }

    bool may_read() override { return !quotaexceeded(); }

    void retrieved(const std::string& group, const mailitem_t& item) override {
        char arg[40];
        std::snprintf(arg, sizeof arg, "%s %u", board_of(group).c_str(), unsigned(item.number));
        mbread(arg, READ_TEXT);
    }

    std::string post(const std::string& article) override {
        rfcmsg_t msg;
        rfcmsg_parse(article, msg);
        const std::string group = first_item(rfcmsg_header(msg, "Newsgroups"));
        const std::string board = board_of(group);
        if (board.empty()) return "No such newsgroup: " + group;
        mailaddr_t addr;
        std::string address = board + "@" + BULLETIN_DOMAIN;
        const std::string dist = first_item(rfcmsg_header(msg, "Distribution"));
        if (!dist.empty()) address += "." + dist;
        if (!mailaddr_map(address, addr)) return "Invalid distribution: " + dist;
        return submit_store(addr, rfcmsg_title(msg, HDR_SUBJECT_MAX, SUBMIT_NO_TITLE), rfcmsg_text(msg));
    }

    size_t size_limit() override { return message_size_limit(); }

private:
    DoorConn& conn_;
};

void nntp_door(DoorConn& conn) {
    NntpStore store(conn);
    NntpSession session(store, boxparams.boxcall);
    door_dialogue(conn, session, NNTP_LINE_MAX, "400 Timeout, closing connection");
}

}  // namespace

void nntp_install() { door_register("NNTP", &nntp_door, NNTP_IDLE_S); }

}  // namespace tarn
