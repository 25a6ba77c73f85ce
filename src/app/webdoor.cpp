#include "app/webdoor.h"

#include <algorithm>

#include "door/door.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "link/logind.h"
#include "web/webconn.h"

namespace tarn {

namespace {

// A door connection as the web front end's connection. The door reads a
// byte at a time; its login is the door's own (its bookkeeping of the
// pending login, the mailbox's closed state, the task's name).
class DoorWeb : public WebConn {
public:
    explicit DoorWeb(DoorConn& door) : door_(door) {}

    int receive(char* buffer, size_t size, unsigned timeout_ms) override {
        if (size == 0) return 0;
        door_.set_idle(std::max(1u, (timeout_ms + 999) / 1000));
        const int c = door_.next();
        if (c == DOOR_TIMEOUT) return -1;
        if (c == DOOR_END) return 0;
        if (current_task) current_task->lastinput = utcnow();
        buffer[0] = char(c);
        return 1;
    }
    bool send(const std::string& data) override {
        door_.write(data);
        door_.flush();
        return door_.connected();
    }
    std::string remote() const override { return door_.remoteaddr(); }
    bool enter(const char* call) override { return door_.enter(call) == DoorLogin::ok; }
    void leave() override { door_.logout(); }
    // A browser opens several connections at once, most of them without a
    // login: one that has sent a whole request is a client at work, not a
    // caller that holds a channel without a word.
    void settle() override { logind_settled(); }

private:
    DoorConn& door_;
};

void web_door(DoorConn& conn) {
    DoorWeb web(conn);
    web_serve(web);
}

}  // namespace

void web_install() { door_register("HTTP", &web_door, WEB_IDLE_S); }

}  // namespace tarn
