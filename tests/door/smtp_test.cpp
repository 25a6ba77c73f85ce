// The SMTP dialogue against a backend of the test's own: the order of the
// commands, AUTH PLAIN and LOGIN, the sender check, recipients refused with
// the store's reason, DATA with dot-unstuffing and the size limit.
#include "door/smtp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/base64.h"
#include "dialogue.h"

namespace tarn {
namespace {

using test::run_steps;
using test::Step;

class FakeStore : public SmtpBackend {
public:
    DoorLogin login(const std::string& call, const std::string& password) override {
        logins.push_back(call + "/" + password);
        if (call == "N0USR" && password == "pw") {
            call_ = call;
            return DoorLogin::ok;
        }
        return call == "LOCKED" ? DoorLogin::locked : DoorLogin::wrong;
    }
    std::string call() override { return call_; }
    std::string recipient(const std::string& address) override {
        return address.rfind("n0zzz", 0) == 0 ? "550 " + address + ": user unknown" : "";
    }
    std::string deliver(const std::vector<std::string>& recipients, const std::string& message) override {
        delivered.push_back({recipients, message});
        return "";
    }
    size_t size_limit() override { return 64; }

    struct Delivery {
        std::vector<std::string> recipients;
        std::string message;
    };
    std::vector<std::string> logins;
    std::vector<Delivery> delivered;

private:
    std::string call_;
};

const std::string PLAIN_OK = base64_encode(std::string("\0N0USR\0pw", 9));

TEST(SmtpDialogue, CommandsInTheirOrder) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"mail before auth", {{"EHLO x", "250-BOX"}, {"MAIL FROM:<n0usr@box>", "530"}}},
        {"ehlo lists auth and size", {{"EHLO x", "250-BOX\r\n250-AUTH PLAIN LOGIN\r\n250-SIZE 64\r\n250 8BITMIME"}}},
        {"helo needs a name", {{"HELO", "501"}, {"HELO x", "250 BOX"}}},
        {"rcpt before mail", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"RCPT TO:<a@b>", "503"}}},
        {"data before rcpt", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:<N0USR@x>", "250"}, {"DATA", "554"}}},
        {"second mail", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:<n0usr@x>", "250"}, {"MAIL FROM:<n0usr@x>", "503"}}},
        {"rset ends the transaction",
         {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:<n0usr@x>", "250"}, {"RSET", "250"}, {"RCPT TO:<a@b>", "503"}}},
        {"sender must be the login", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"mail from: <n0abc@box>", "553"}}},
        {"null sender is no call", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:<>", "553"}}},
        {"bad path", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:n0usr", "250"}, {"RCPT TO:<a b>", "501"}}},
        {"size parameter over the limit", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:<n0usr@x> SIZE=65", "552"}}},
        {"refused recipient keeps the rest",
         {{"AUTH PLAIN " + PLAIN_OK, "235"},
          {"MAIL FROM:<n0usr@x>", "250"},
          {"RCPT TO:<n0zzz@box>", "550 n0zzz@box: user unknown"},
          {"RCPT TO:<n0abc@box>", "250"},
          {"DATA", "354"}}},
        {"unknown and other commands",
         {{"FOO", "500"}, {"NOOP", "250"}, {"VRFY x", "252"}, {"STARTTLS", "502"}, {"QUIT", "221"}}},
        {"auth twice", {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"AUTH PLAIN " + PLAIN_OK, "503"}}},
        {"unknown mechanism", {{"AUTH CRAM-MD5", "504"}, {"AUTH", "501"}}},
    };
    for (const Case& c : cases) {
        FakeStore store;
        SmtpSession s(store, "BOX");
        run_steps(s, c.steps, c.what);
    }
}

TEST(SmtpDialogue, AuthExchanges) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* login;   // what reached the backend, "" for nothing
    };
    const std::string wrong = base64_encode(std::string("\0N0USR\0no", 9));
    const std::string other_authz = base64_encode(std::string("N0ABC\0N0USR\0pw", 14));
    const Case cases[] = {
        {"plain with initial response", {{"AUTH PLAIN " + PLAIN_OK, "235"}}, "N0USR/pw"},
        {"plain in two steps", {{"AUTH PLAIN", "334 "}, {PLAIN_OK, "235"}}, "N0USR/pw"},
        {"plain wrong password", {{"AUTH PLAIN " + wrong, "535"}}, "N0USR/no"},
        {"plain for another identity", {{"AUTH PLAIN " + other_authz, "535"}}, ""},
        {"plain broken", {{"AUTH PLAIN !!!", "501"}, {"AUTH PLAIN " + base64_encode("N0USR"), "501"}}, ""},
        {"login", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {base64_encode("N0USR"), "334 UGFzc3dvcmQ6"},
                   {base64_encode("pw"), "235"}}, "N0USR/pw"},
        {"login with initial user", {{"AUTH LOGIN " + base64_encode("N0USR"), "334 UGFzc3dvcmQ6"},
                                     {base64_encode("pw"), "235"}}, "N0USR/pw"},
        {"login cancelled", {{"AUTH LOGIN", "334"}, {"*", "501"}, {"NOOP", "250"}}, ""},
        {"locked address", {{"AUTH LOGIN", "334"}, {base64_encode("LOCKED"), "334"}, {base64_encode("x"), "454"}},
         "LOCKED/x"},
    };
    for (const Case& c : cases) {
        FakeStore store;
        SmtpSession s(store, "BOX");
        run_steps(s, c.steps, c.what);
        EXPECT_EQ(store.logins.empty() ? "" : store.logins[0], c.login) << c.what;
    }
}

TEST(SmtpDialogue, DataIsUnstuffedAndBounded) {
    FakeStore store;
    SmtpSession s(store, "BOX");
    run_steps(s, {{"AUTH PLAIN " + PLAIN_OK, "235"}, {"MAIL FROM:<N0USR@box>", "250"}, {"RCPT TO:<n0abc@box>", "250"},
            {"DATA", "354"}, {"Subject: hi", ""}, {"", ""}, {"..dot", ""}, {".", "250"}},
        "data");
    ASSERT_EQ(store.delivered.size(), 1u);
    EXPECT_EQ(store.delivered[0].recipients, std::vector<std::string>{"n0abc@box"});
    EXPECT_EQ(store.delivered[0].message, "Subject: hi\n\n.dot\n");

    // Over the size limit: the rest is read, nothing is delivered, the
    // dialogue goes on.
    run_steps(s, {{"MAIL FROM:<N0USR@box>", "250"}, {"RCPT TO:<n0abc@box>", "250"}, {"DATA", "354"},
            {std::string(40, 'a'), ""}, {std::string(40, 'b'), ""}, {".", "552"}, {"NOOP", "250"}},
        "too large");
    EXPECT_EQ(store.delivered.size(), 1u);

    // A text line over the bound refuses the message.
    run_steps(s, {{"MAIL FROM:<N0USR@box>", "250"}, {"RCPT TO:<n0abc@box>", "250"}, {"DATA", "354"}}, "long line");
    EXPECT_EQ(s.input("xyz", true), "");
    EXPECT_EQ(s.input(".").substr(0, 3), "500");
    EXPECT_EQ(store.delivered.size(), 1u);
}

TEST(SmtpDialogue, Paths) {
    struct Case {
        const char* text;
        bool ok;
        const char* local;
        const char* domain;
    };
    const Case cases[] = {
        {"<n0usr@n0bbs>", true, "n0usr", "n0bbs"},
        {"<n0usr@n0bbs> SIZE=10", true, "n0usr", "n0bbs"},
        {"n0usr@n0bbs", true, "n0usr", "n0bbs"},
        {"<@relay,@other:n0usr@n0bbs>", true, "n0usr", "n0bbs"},
        {"<\"n0usr\"@x>", true, "n0usr", "x"},
        {"<n0usr>", true, "n0usr", ""},
        {"<>", true, "", ""},
        {"<n0usr@x", false, "", ""},
        {"<@x>", false, "", ""},
        {"<a\tb@x>", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string local, domain, rest;
        EXPECT_EQ(smtp_path(c.text, local, domain, rest), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(local, c.local) << c.text;
            EXPECT_EQ(domain, c.domain) << c.text;
        }
    }
}

}  // namespace
}  // namespace tarn
