// The POP3 dialogue on arbitrary client lines: every reply is "+OK" or
// "-ERR", a message is retrieved or erased only after the login and only
// with a number of the mailbox, and erasing happens only at QUIT.
#include <cstdlib>
#include <string>

#include "fuzzdialogue.h"
#include "door/pop3.h"

namespace {

using namespace tarn;

class CheckedDrop : public Pop3Backend {
public:
    DoorLogin login(const std::string&, const std::string& password) override {
        authed = password == "pw";
        return authed ? DoorLogin::ok : DoorLogin::wrong;
    }
    bool load(std::vector<pop3msg_t>& messages) override {
        if (!authed) std::abort();
        messages.assign(texts.size(), pop3msg_t{});
        for (size_t i = 0; i < texts.size(); i++) messages[i] = {texts[i].size() + 2, "U" + std::to_string(i)};
        return true;
    }
    std::string message(size_t i) override {
        if (!authed || i >= texts.size()) std::abort();
        return texts[i];
    }
    void retrieved(size_t i) override {
        if (!authed || i >= texts.size()) std::abort();
    }
    bool erase(size_t i) override {
        if (!authed || !quitting || i >= texts.size()) std::abort();
        return true;
    }

    bool authed = false, quitting = false;
    std::vector<std::string> texts = {"Subject: a\n\n.x\n", "Subject: b\n\nbody\n"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckedDrop drop;
    Pop3Session session(drop, "BOX");
    fuzz::run_dialogue(
        session, data, size, 100,
        [&](const std::string& line, LineStatus st) {
            std::string word = line.substr(0, 4);
            for (char& c : word) c = char(toupper(static_cast<unsigned char>(c)));
            drop.quitting = word == "QUIT" && st == LineStatus::ok && (line.size() == 4 || line[4] == ' ');
        },
        [](const std::string& reply) { return reply.compare(0, 3, "+OK") == 0 || reply.compare(0, 4, "-ERR") == 0; });
    return 0;
}
