// The POP3 dialogue against a mailbox of the test's own: the two states,
// message numbers, deletion at QUIT only, TOP and the dot-stuffing.
#include "door/pop3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "dialogue.h"

namespace tarn {
namespace {

using test::run_steps;
using test::Step;

class FakeDrop : public Pop3Backend {
public:
    DoorLogin login(const std::string& call, const std::string& password) override {
        return call == "n0usr" && password == "pw" ? DoorLogin::ok : DoorLogin::wrong;
    }
    bool load(std::vector<pop3msg_t>& messages) override {
        messages.clear();
        for (size_t i = 0; i < texts.size(); i++) {
            size_t lines = 0;
            for (char c : texts[i]) lines += c == '\n';
            messages.push_back({texts[i].size() + lines, "BID" + std::to_string(i + 1)});
        }
        return true;
    }
    std::string message(size_t i) override { return texts[i]; }
    void retrieved(size_t i) override { read.push_back(i); }
    bool erase(size_t i) override {
        erased.push_back(i);
        return true;
    }

    std::vector<std::string> texts = {"Subject: one\n\nfirst\n", "Subject: two\n\n.dot\nline 2\nline 3\n"};
    std::vector<size_t> read, erased;
};

const std::vector<Step> LOGIN = {{"USER n0usr", "+OK"}, {"PASS pw", "+OK 2 messages"}};

TEST(Pop3Dialogue, StatesAndCommands) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing before the login", {{"STAT", "-ERR"}, {"RETR 1", "-ERR"}, {"PASS pw", "-ERR USER first"}}},
        {"wrong password", {{"USER n0usr", "+OK"}, {"PASS no", "-ERR [AUTH]"}, {"STAT", "-ERR"}}},
        {"stat and list",
         {LOGIN[0], LOGIN[1], {"STAT", "+OK 2 61"}, {"LIST", "+OK\r\n1 23\r\n2 38\r\n."}, {"LIST 2", "+OK 2 38"},
          {"UIDL", "+OK\r\n1 BID1\r\n2 BID2\r\n."}, {"UIDL 1", "+OK 1 BID1"}}},
        {"bad numbers",
         {LOGIN[0], LOGIN[1], {"RETR 0", "-ERR"}, {"RETR 3", "-ERR"}, {"RETR x", "-ERR"}, {"LIST 99999999999", "-ERR"},
          {"TOP 1", "-ERR"}, {"DELE", "-ERR"}}},
        {"deleted messages are gone until RSET",
         {LOGIN[0], LOGIN[1], {"DELE 1", "+OK"}, {"DELE 1", "-ERR"}, {"RETR 1", "-ERR"}, {"STAT", "+OK 1 38"},
          {"LIST", "+OK\r\n2 38\r\n."}, {"RSET", "+OK"}, {"STAT", "+OK 2 61"}}},
        {"capabilities in both states", {{"CAPA", "+OK"}, LOGIN[0], LOGIN[1], {"CAPA", "+OK"}, {"NOOP", "+OK"}}},
        {"unknown command", {LOGIN[0], LOGIN[1], {"XYZZY", "-ERR"}, {"USER x", "-ERR"}}},
    };
    for (const Case& c : cases) {
        FakeDrop drop;
        Pop3Session s(drop, "BOX");
        run_steps(s, c.steps, c.what);
    }
}

TEST(Pop3Dialogue, RetrieveTopAndUpdate) {
    FakeDrop drop;
    Pop3Session s(drop, "BOX");
    run_steps(s, LOGIN, "login");
    EXPECT_EQ(s.input("RETR 2"), "+OK 38 octets\r\nSubject: two\r\n\r\n..dot\r\nline 2\r\nline 3\r\n.");
    EXPECT_EQ(drop.read, std::vector<size_t>{1});
    EXPECT_EQ(s.input("TOP 2 1"), "+OK\r\nSubject: two\r\n\r\n..dot\r\n.");
    EXPECT_EQ(s.input("TOP 2 0"), "+OK\r\nSubject: two\r\n\r\n.");
    EXPECT_EQ(drop.read.size(), 1u);   // TOP reads nothing
    run_steps(s, {{"DELE 1", "+OK"}}, "dele");
    EXPECT_TRUE(drop.erased.empty());
    run_steps(s, {{"QUIT", "+OK"}}, "quit");
    EXPECT_TRUE(s.done());
    EXPECT_EQ(drop.erased, std::vector<size_t>{0});
}

TEST(Pop3Dialogue, QuitBeforeLoginErasesNothing) {
    FakeDrop drop;
    Pop3Session s(drop, "BOX");
    run_steps(s, {{"USER n0usr", "+OK"}, {"QUIT", "+OK"}}, "quit");
    EXPECT_TRUE(s.done());
    EXPECT_TRUE(drop.erased.empty());
}

}  // namespace
}  // namespace tarn
