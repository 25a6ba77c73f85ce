// The SMTP dialogue on arbitrary client lines, over a backend that checks
// what reaches it: a recipient or a message only after the login and a
// MAIL FROM, nothing larger than the size limit, and every reply a
// three-digit code.
#include <cctype>
#include <cstdlib>
#include <string>

#include "door/lineread.h"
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
    TextSource in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    for (;;) {
        const LineStatus st = read_line(in, line, 200);
        if (st == LineStatus::end || session.done()) break;
        const std::string reply = session.input(line, st == LineStatus::toolong);
        if (reply.empty()) continue;
        if (reply.size() < 3 || !isdigit(static_cast<unsigned char>(reply[0])) ||
            !isdigit(static_cast<unsigned char>(reply[1])) || !isdigit(static_cast<unsigned char>(reply[2])))
            std::abort();
    }
    return 0;
}
