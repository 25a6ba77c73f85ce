// The SMTP dialogue on arbitrary client lines, over a backend that checks
// what reaches it: a recipient or a message only after the login and a
// MAIL FROM, nothing larger than the size limit, and every reply a
// three-digit code.
#include <cstdlib>
#include <string>

#include "fuzzdialogue.h"
#include "door/smtp.h"

namespace {

using namespace tarn;

class CheckedStore : public SmtpBackend {
public:
    DoorLogin login(const std::string& call, const std::string& password) override {
        if (password == "pw") call_ = call;
        return password == "pw" ? DoorLogin::ok : DoorLogin::wrong;
    }
    std::string call() override { return call_; }
    std::string recipient(const std::string& address) override {
        if (call_.empty()) std::abort();
        return address.size() % 3 == 0 ? "550 refused" : "";
    }
    std::string deliver(const std::vector<std::string>& recipients, const std::string& message) override {
        if (call_.empty() || recipients.empty() || message.size() > size_limit()) std::abort();
        return "";
    }
    size_t size_limit() override { return 2048; }

private:
    std::string call_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckedStore store;
    SmtpSession session(store, "BOX");
    fuzz::run_dialogue(session, data, size, 200, [](const std::string&, LineStatus) {}, fuzz::coded_reply);
    return 0;
}
