// The POP3 door over the mailbox: the dialogue of pop3.cpp on a door
// connection, over the login user's own directory. Retrieving reads the
// message through READ (its read mark, the read acknowledgement, the
// counters), deleting erases it through ERASE: the rules stay theirs.
#include <cstdio>

#include "door/mailview.h"
#include "door/pop3.h"
#include "kernel/boxparams.h"
#include "store/erase.h"
#include "store/readmail.h"

namespace tarn {

namespace {

class Pop3Store : public Pop3Backend {
public:
    explicit Pop3Store(DoorConn& conn) : conn_(conn) {}

    DoorLogin login(const std::string& call, const std::string& password) override {
        return conn_.login(call.c_str(), password.c_str());
    }

    // A user who never got mail has no directory: an empty mailbox.
    bool load(std::vector<pop3msg_t>& messages) override {
        mailview_list(conn_.call(), items_);
        messages.clear();
        for (const mailitem_t& item : items_) {
            const std::string text = mailview_message(item);
            size_t lines = 0;
            for (char c : text) lines += c == '\n';
            messages.push_back({text.size() + lines, mailview_uid(item)});
        }
        return true;
    }

    std::string message(size_t i) override { return i < items_.size() ? mailview_message(items_[i]) : ""; }

    void retrieved(size_t i) override {
        if (i < items_.size()) command_on(i, [](char* arg) { mbread(arg, READ_TEXT); });
    }

    bool erase(size_t i) override {
        int changed = 0;
        if (i < items_.size()) command_on(i, [&](char* arg) { changed = mbchange(arg, CHANGE_ERASE, 0); });
        return changed > 0;
    }

private:
    // Runs a message command on message i as "CALL NUMBER".
    template <class F>
    void command_on(size_t i, F command) {
        char arg[32];
        std::snprintf(arg, sizeof arg, "%s %u", conn_.call(), unsigned(items_[i].number));
        command(arg);
    }

    DoorConn& conn_;
    std::vector<mailitem_t> items_;
};

void pop3_door(DoorConn& conn) {
    if (boxparams.nopopsmtp) {
        conn.reply("-ERR [SYS/PERM] POP3 is switched off here");
        return;
    }
    Pop3Store store(conn);
    Pop3Session session(store, boxparams.boxcall);
    door_dialogue(conn, session, POP3_LINE_MAX, "-ERR Timeout, closing connection");
}

}  // namespace

void pop3_install() { door_register("POP3", &pop3_door, POP3_IDLE_S); }

}  // namespace tarn
