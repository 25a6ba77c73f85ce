// The SMTP door over the mailbox: the dialogue of smtp.cpp on a door
// connection, with the login, the address mapping and the SEND flow.
#include <cstdio>

#include "door/mailsubmit.h"
#include "door/rfcmsg.h"
#include "door/smtp.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "store/mailheader.h"
#include "post/savemail.h"

namespace tarn {

namespace {

class SmtpStore : public SmtpBackend {
public:
    explicit SmtpStore(DoorConn& conn) : conn_(conn) {}

    DoorLogin login(const std::string& call, const std::string& password) override {
        return conn_.login(call.c_str(), password.c_str());
    }
    std::string call() override { return conn_.call(); }

    std::string recipient(const std::string& address) override {
        mailaddr_t addr;
        if (!mailaddr_map(address, addr)) return "553 No such address here: " + address;
        bool later = false;
        const std::string reason = submit_check(addr, &later);
        if (reason.empty()) return "";
        return (later ? "452 " : "550 ") + address + ": " + reason;
    }

    // Every recipient was accepted at RCPT; one that the store still
    // refuses now (a full disk, a quota) is named in the reply.
    std::string deliver(const std::vector<std::string>& recipients, const std::string& message) override {
        rfcmsg_t msg;
        rfcmsg_parse(message, msg);
        const std::string title = rfcmsg_title(msg, HDR_SUBJECT_MAX, SUBMIT_NO_TITLE);
        const std::string text = rfcmsg_text(msg);
        std::string failed;
        size_t stored = 0;
        for (const std::string& r : recipients) {
            mailaddr_t addr;
            mailaddr_map(r, addr);
            const std::string reason = submit_store(addr, title, text);
            if (reason.empty()) stored++;
            else failed += (failed.empty() ? "" : "; ") + r + ": " + reason;
        }
        if (failed.empty()) return "";
        if (stored == 0) return "554 Not stored: " + failed;
        return "250 Stored for " + std::to_string(stored) + " of " + std::to_string(recipients.size()) +
               " recipients, not for " + failed;
    }

    size_t size_limit() override { return message_size_limit(); }

private:
    DoorConn& conn_;
};

void smtp_door(DoorConn& conn) {
    if (boxparams.nopopsmtp) {
        conn.reply("421 " + std::string(boxparams.boxcall) + " SMTP is switched off here");
        return;
    }
    SmtpStore store(conn);
    SmtpSession session(store, boxparams.boxcall);
    door_dialogue(conn, session, SMTP_LINE_MAX, "421 " + std::string(boxparams.boxcall) + " timeout, closing connection");
}

}  // namespace

void smtp_install() { door_register("SMTP", &smtp_door, SMTP_IDLE_S); }

}  // namespace tarn
