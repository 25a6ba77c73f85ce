#include "link/loopback.h"

#include <cstring>

#include "link/l2addr.h"

namespace tarn {

// One connection. Both sides use the same handle; side 0 or 1 placed it.
struct Loopback::Link {
    int handle = 0;
    int caller = 0;                 // the side that connected
    l2addr_t from{}, to{};          // caller's own call, called call
    uint8_t ndigi = 0;
    l2addr_t digi[L2_MAXDIGI]{};
    int state = LS_SETUP;
    bool waiting = true;            // not yet taken by the called side
    bool released[2] = {false, false};
    // Blocks stay separate because rxbuf lends out the front one; adding to the end of a deque
    // does not move it.
    std::deque<std::string> rx[2];  // what each side has received
    std::string tx[2];              // what each side has queued
};

class Loopback::Side : public LinkDriver {
public:
    Side(Loopback& lb, int s) : lb_(lb), s_(s) {}

    // While set, cansend answers no, as if the link had no room; putc itself does not look at it.
    bool held = false;
    std::vector<uiframe_t> ui;

    const char* name() const override { return "Loopback"; }

    // Null for an unknown handle and also for a link this side has released, even while the other
    // side still uses it.
    Link* link(int h) {
        auto it = lb_.links_.find(h);
        if (it == lb_.links_.end() || it->second->released[s_]) return nullptr;
        return it->second.get();
    }
    int other() const { return 1 - s_; }
    bool called(const Link* l) const { return l->caller != s_; }

    int accept(const l2addr_t* call) override {
        if (!call) return 0;
        for (auto& [h, l] : lb_.links_)
            if (called(l.get()) && l->waiting && !l->released[s_] && l->state == LS_SETUP && l2addr_equal(l->to, *call))
                return h;
        return 0;
    }
    void take(int h) override {
        Link* l = link(h);
        if (!l || !called(l) || !l->waiting) return;
        l->waiting = false;
        if (l->state == LS_SETUP) l->state = LS_UP;
    }
    void refuse(int h) override {
        Link* l = link(h);
        if (!l) return;
        l->waiting = false;
        l->state = LS_GONE;
        release(h);
    }
    int state(int h) override {
        auto it = lb_.links_.find(h);
        return it == lb_.links_.end() ? LS_NONE : it->second->state;
    }
    bool info(int h, l2frame_t& f, l2peer_t& peer) override {
        Link* l = link(h);
        if (!l) return false;
        memset(&f, 0, sizeof f);
        memset(&peer, 0, sizeof peer);
        f.dest = called(l) ? l->from : l->to;
        f.source = called(l) ? l->to : l->from;
        f.ndigi = l->ndigi;
        memcpy(f.digi, l->digi, sizeof f.digi);
        return true;
    }
    int find(const l2frame_t& f) override {
        for (auto& [h, l] : lb_.links_) {
            if (l->released[s_]) continue;
            const l2addr_t& own = called(l.get()) ? l->to : l->from;
            const l2addr_t& remote = called(l.get()) ? l->from : l->to;
            if (l2addr_equal(own, f.source) && l2addr_equal(remote, f.dest)) return h;
        }
        return 0;
    }
    bool reaches(const char* destination) const override {
        while (*destination == ' ' || *destination == ',') destination++;
        size_t n = strcspn(destination, " ,");
        l2addr_t a;
        return n && l2addr_parse(destination, n, a);
    }
    int connect(const l2frame_t& f, const char*) override {
        for (int tries = 0; tries < 4095; tries++) {
            lb_.next_ = lb_.next_ % 4095 + 1;
            if (lb_.links_.count(lb_.next_)) continue;
            auto l = std::make_unique<Link>();
            l->handle = lb_.next_;
            l->caller = s_;
            l->from = f.source;
            l->to = f.dest;
            l->ndigi = f.ndigi > L2_MAXDIGI ? L2_MAXDIGI : f.ndigi;
            memcpy(l->digi, f.digi, sizeof(l2addr_t) * l->ndigi);
            lb_.links_[l->handle] = std::move(l);
            link_activity();  // a connect waits for the other side
            return lb_.next_;
        }
        return 0;
    }
    l2rxbuf_t rxbuf(int h) override {
        Link* l = link(h);
        if (!l || l->rx[s_].empty()) return {};
        const std::string& b = l->rx[s_].front();
        return {reinterpret_cast<const uint8_t*>(b.data()), uint16_t(b.size())};
    }
    void rxrelease(int h) override {
        Link* l = link(h);
        if (l && !l->rx[s_].empty()) l->rx[s_].pop_front();
    }
    bool cansend(int h, int) override {
        Link* l = link(h);
        return l && ls_up(l->state) && !held;
    }
    void putc(int h, uint8_t c) override {
        Link* l = link(h);
        if (!l || !ls_up(l->state)) return;
        l->tx[s_] += char(c);
        if (l->tx[s_].size() >= 256) flush(h);
    }
    void flush(int h) override {
        Link* l = link(h);
        if (!l || l->tx[s_].empty()) return;
        if (ls_up(l->state)) l->rx[other()].push_back(std::move(l->tx[s_]));
        l->tx[s_].clear();
        link_activity();
    }
    void disconnect(int h) override {
        Link* l = link(h);
        if (!l) return;
        flush(h);
        l->state = LS_GONE;
        link_activity();
    }
    void release(int h) override {
        auto it = lb_.links_.find(h);
        if (it == lb_.links_.end()) return;
        Link* l = it->second.get();
        if (!ls_down(l->state)) l->state = LS_GONE;
        l->released[s_] = true;
        l->rx[s_].clear();
        // The other side forgets a link it never took (a connect it did not see).
        if (l->released[other()] || (l->waiting && called(l) == false)) lb_.links_.erase(it);
    }
    void sendui(const l2frame_t& f) override {
        uiframe_t u{f, std::string(reinterpret_cast<const char*>(f.info), f.info ? f.length : 0)};
        u.frame.info = nullptr;
        ui.push_back(std::move(u));
    }
private:
    Loopback& lb_;
    int s_;
};

Loopback::Loopback() {
    sides_[0] = std::make_unique<Side>(*this, 0);
    sides_[1] = std::make_unique<Side>(*this, 1);
}

Loopback::~Loopback() = default;

// The mask keeps the index at 0 or 1 for whatever number is passed.
LinkDriver& Loopback::side(int s) { return *sides_[s & 1]; }

void Loopback::hold_credit(int s, bool held) { sides_[s & 1]->held = held; }

const std::vector<Loopback::uiframe_t>& Loopback::sent_ui(int s) const { return sides_[s & 1]->ui; }

}  // namespace tarn
