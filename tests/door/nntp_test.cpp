// The NNTP dialogue against boards of the test's own: the login gate,
// groups and article numbers with gaps, NEXT/LAST, OVER ranges, posting,
// and the wildmat of LIST.
#include "door/nntp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/boxparams.h"
#include "dialogue.h"

namespace tarn {
namespace {

using test::run_steps;
using test::Step;

// Message-IDs name the box call.
class NntpDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = boxparams;
        std::strcpy(boxparams.boxcall, "BOX");
    }
    void TearDown() override { boxparams = saved_; }

private:
    boxparams_t saved_;
};

class FakeBoards : public NntpBackend {
public:
    DoorLogin login(const std::string& call, const std::string& password) override {
        return call == "n0usr" && password == "pw" ? DoorLogin::ok : DoorLogin::wrong;
    }
    std::vector<std::string> groups() override { return {"tech", "ham.dx", "empty"}; }
    bool articles(const std::string& group, std::vector<mailitem_t>& items, uint32_t& last) override {
        items.clear();
        last = 0;
        if (group == "empty") {
            last = 7;   // all seven erased
            return true;
        }
        if (group != "tech") return false;
        for (uint32_t n : {2u, 3u, 5u}) {
            mailitem_t i;
            i.number = n;
            i.fname = "F" + std::to_string(n);
            i.bid = "BID" + std::to_string(n);
            items.push_back(i);
        }
        last = 6;
        return true;
    }
    std::string message(const std::string&, const mailitem_t& item) override {
        return "From: N0USR@BOX\nSubject: title " + std::to_string(item.number) + "\n\n.body\n";
    }
    bool may_read() override { return reading; }
    void retrieved(const std::string&, const mailitem_t& item) override { read.push_back(item.number); }
    std::string post(const std::string& article) override {
        posted.push_back(article);
        return article.find("Newsgroups: nosuch") == std::string::npos ? "" : "No such newsgroup: nosuch";
    }
    size_t size_limit() override { return 100; }

    bool reading = true;
    std::vector<uint32_t> read;
    std::vector<std::string> posted;
};

const Step USER = {"AUTHINFO USER n0usr", "381"}, PASS = {"AUTHINFO PASS pw", "281"};

TEST_F(NntpDialogue, Commands) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::string id3 = "<BID3@BOX>";
    const Case cases[] = {
        {"login gate",
         {{"GROUP tech", "480"}, {"LIST", "480"}, {"MODE READER", "200"}, {"CAPABILITIES", "101"},
          {"AUTHINFO PASS pw", "482"}, USER, {"AUTHINFO PASS no", "481"}, {"GROUP tech", "480"}}},
        {"groups", {USER, PASS, {"GROUP tech", "211 3 2 5 tech"}, {"GROUP empty", "211 0 8 7 empty"},
                    {"GROUP nosuch", "411"}, {"LISTGROUP tech", "211 3 2 5 tech list follows\r\n2\r\n3\r\n5\r\n."}}},
        {"list", {USER, PASS, {"LIST", "215 List follows\r\ntech 6 2 y\r\nham.dx 0 1 y\r\nempty 7 8 y\r\n."},
                  {"LIST ACTIVE t*", "215 List follows\r\ntech 6 2 y\r\n."},
                  {"LIST NEWSGROUPS *,!tech", "215 List follows\r\nham.dx\tBoard HAM.DX\r\nempty\tBoard EMPTY\r\n."},
                  {"LIST OVERVIEW.FMT", "501"}}},
        {"articles by number and id",
         {USER, PASS, {"ARTICLE 3", "412"}, {"GROUP tech", "211"}, {"STAT", "223 2 <BID2@BOX>"},
          {"STAT 4", "423"}, {"STAT 5", "223 5 <BID5@BOX>"}, {"HEAD 3", "221 3 " + id3 + "\r\nFrom: N0USR@BOX\r\nSubject: title 3\r\n."},
          {"BODY", "222 3 " + id3 + "\r\n..body\r\n."}, {"STAT " + id3, "223 0 " + id3}, {"STAT <none@x>", "430"}}},
        {"next and last", {USER, PASS, {"NEXT", "412"}, {"GROUP tech", "211"}, {"LAST", "422"}, {"NEXT", "223 3"},
                           {"NEXT", "223 5"}, {"NEXT", "421"}, {"LAST", "223 3"}, {"GROUP empty", "211"}, {"NEXT", "420"}}},
        {"over", {USER, PASS, {"GROUP tech", "211"}, {"OVER 3-", "224 Overview follows\r\n3\ttitle 3\tN0USR@BOX\t\t<BID3@BOX>\t\t"},
                  {"XOVER 6-9", "423"}, {"OVER x", "501"}, {"OVER", "224 Overview follows\r\n2\t"}}},
        {"post", {USER, PASS, {"POST", "340"}, {"Newsgroups: tech", ""}, {"", ""}, {"..x", ""}, {".", "240"},
                  {"POST", "340"}, {"Newsgroups: nosuch", ""}, {".", "441 No such newsgroup"},
                  {"POST", "340"}, {std::string(101, 'y'), ""}, {".", "441 Article too large"}}},
        {"other", {{"DATE", "111 "}, {"HELP", "100"}, {"FOO", "480"}, USER, PASS, {"FOO", "500"}, {"QUIT", "205"}}},
    };
    for (const Case& c : cases) {
        FakeBoards boards;
        NntpSession s(boards, "BOX");
        run_steps(s, c.steps, c.what);
    }
}

TEST_F(NntpDialogue, ReadingAndPosting) {
    FakeBoards boards;
    NntpSession s(boards, "BOX");
    run_steps(s, {USER, PASS, {"GROUP tech", "211"}, {"ARTICLE 5", "220"}, {"HEAD 2", "221"}}, "read");
    EXPECT_EQ(boards.read, std::vector<uint32_t>{5});   // HEAD is no reading
    boards.reading = false;
    run_steps(s, {{"ARTICLE 5", "502"}, {"HEAD 5", "221"}}, "quota");
    run_steps(s, {{"POST", "340"}, {"Newsgroups: tech", ""}, {"", ""}, {"..dot", ""}, {".", "240"}}, "post");
    ASSERT_EQ(boards.posted.size(), 1u);
    EXPECT_EQ(boards.posted[0], "Newsgroups: tech\n\n.dot\n");
}

TEST_F(NntpDialogue, Wildmat) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "tech", true},         {"tech", "TECH", true},     {"te?h", "tech", true},
        {"t*", "ham", false},        {"*,!ham*", "ham.dx", false}, {"*,!ham*", "tech", true},
        {"!ham*,ham.dx", "ham.dx", true}, {"", "tech", false},   {"a*b*c", "axxbyyc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(nntp_wildmat(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace tarn
