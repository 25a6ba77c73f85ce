// The loopback link: two stations joined in-process, for tests.
//
// Each side is a LinkDriver. The mailbox registers one side in its driver
// set; a test plays the remote station through the other side's driver
// operations: it calls the mailbox with connect(), accepts the mailbox's
// connects with accept() and take(), sends with putc() and flush(), reads
// with rxbuf() and rxrelease(), and hangs up with disconnect().
//
// A connect stays in the setup state until the called side takes it (then
// both see it up) or refuses it (then the caller sees it gone). Flushed
// characters arrive at the other side as one receive buffer. A test can
// withhold send credit from a side (hold_credit) and read the UI frames a
// side has sent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/driver.h"

namespace tarn {

class Loopback {
public:
    Loopback();
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Side 0 or 1.
    LinkDriver& side(int s);
    // While held, the side gets no send credit.
    void hold_credit(int s, bool held);
    // The UI frames side s has sent, with their information fields.
    struct uiframe_t {
        l2frame_t frame;
        std::string info;
    };
    const std::vector<uiframe_t>& sent_ui(int s) const;
    // Links known to the loopback (both sides' views together).
    size_t links() const { return links_.size(); }

    struct Link;
    class Side;

private:
    friend class Side;
    std::map<int, std::unique_ptr<Link>> links_;
    int next_ = 0;
    std::unique_ptr<Side> sides_[2];
};

}  // namespace tarn
