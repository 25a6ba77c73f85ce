// The NNTP dialogue on arbitrary client lines: every reply begins with a
// three-digit code, nothing of a group is read and nothing is posted
// before the login, and a post never exceeds the size limit.
#include <cstdlib>
#include <string>

#include "fuzzdialogue.h"
#include "door/nntp.h"

namespace {

using namespace tarn;

class CheckedBoards : public NntpBackend {
public:
    DoorLogin login(const std::string&, const std::string& password) override {
        authed = password == "pw";
        return authed ? DoorLogin::ok : DoorLogin::wrong;
    }
    std::vector<std::string> groups() override {
        check();
        return {"tech", "ham.dx"};
    }
    bool articles(const std::string& group, std::vector<mailitem_t>& items, uint32_t& last) override {
        check();
        items.clear();
        last = 5;
        if (group != "tech") return false;
        for (uint32_t n : {2u, 3u, 5u}) {
            mailitem_t i;
            i.number = n;
            i.bid = "B" + std::to_string(n);
            items.push_back(i);
        }
        return true;
    }
    std::string message(const std::string&, const mailitem_t& item) override {
        check();
        return "Subject: s" + std::to_string(item.number) + "\n\n.body\n";
    }
    bool may_read() override { return true; }
    void retrieved(const std::string&, const mailitem_t&) override { check(); }
    std::string post(const std::string& article) override {
        check();
        if (article.size() > size_limit()) std::abort();
        return "";
    }
    size_t size_limit() override { return 2048; }

    bool authed = false;

private:
    void check() const {
        if (!authed) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckedBoards boards;
    NntpSession session(boards, "BOX");
    fuzz::run_dialogue(session, data, size, 200, [](const std::string&, LineStatus) {}, fuzz::coded_reply);
    return 0;
}
