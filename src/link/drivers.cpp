#include "link/drivers.h"

namespace tarn {

namespace {

LinkDriver* slots[L2_MAXDRIVERS];

constexpr int LOCAL_BITS = 12;
constexpr int LOCAL_MASK = (1 << LOCAL_BITS) - 1;

// Splits a set handle: 0x2005 gives slot 1 and local handle 5. A value below 0x1000 gives slot -1,
// so handle 0 ends as null, just as an empty slot does.
LinkDriver* driver_of(int handle, int& local) {
    int slot = (handle >> LOCAL_BITS) - 1;
    local = handle & LOCAL_MASK;
    if (slot < 0 || slot >= L2_MAXDRIVERS || local == 0) return nullptr;
    return slots[slot];
}

// Inverse of driver_of: slot 1 and local 5 give 0x2005. A local number outside 1..4095 would spill
// into the slot bits, so it becomes 0, meaning none.
int global(int slot, int local) {
    if (local <= 0 || local > LOCAL_MASK) return 0;
    return ((slot + 1) << LOCAL_BITS) | local;
}

}  // namespace

bool l2drivers_add(LinkDriver* driver) {
    if (!driver) return false;
    // The whole table is searched for a duplicate first, because a removed driver can leave a gap
    // before the slot where this one already sits.
    for (LinkDriver* d : slots)
        if (d == driver) return false;
    for (LinkDriver*& d : slots) {
        if (!d) {
            d = driver;
            return true;
        }
    }
    return false;
}

void l2drivers_remove(LinkDriver* driver) {
    // The slot is emptied without moving later drivers up, which keeps their handles valid.
    for (LinkDriver*& d : slots)
        if (d == driver) d = nullptr;
}

void l2drivers_clear() {
    for (LinkDriver*& d : slots) d = nullptr;
}

int l2drivers_count() {
    int n = 0;
    for (LinkDriver* d : slots) n += d != nullptr;
    return n;
}

LinkDriver* l2drivers_find(const char* name) {
    for (LinkDriver* d : slots)
        if (d && std::string(d->name()) == name) return d;
    return nullptr;
}

std::string l2drivers_names() {
    std::string names;
    for (LinkDriver* d : slots) {
        if (!d) continue;
        if (!names.empty()) names += "+";
        names += d->name();
    }
    return names;
}

int l2d_accept(const l2addr_t* call) {
    for (int i = 0; i < L2_MAXDRIVERS; i++) {
        if (!slots[i]) continue;
        // A driver's 0 stays 0 through global, so the search goes on to the next slot.
        int h = global(i, slots[i]->accept(call));
        if (h) return h;
    }
    return 0;
}

int l2d_state(int handle) {
    int local;
    LinkDriver* d = driver_of(handle, local);
    // LS_NONE counts as down in ls_down, so a loop waiting for a link to end also stops when its
    // driver was removed.
    return d ? d->state(local) : LS_NONE;
}

bool l2d_info(int handle, l2frame_t& frame, l2peer_t& peer) {
    int local;
    LinkDriver* d = driver_of(handle, local);
    return d && d->info(local, frame, peer);
}

int l2d_find(const l2frame_t& frame) {
    for (int i = 0; i < L2_MAXDRIVERS; i++) {
        if (!slots[i]) continue;
        int h = global(i, slots[i]->find(frame));
        if (h) return h;
    }
    return 0;
}

bool l2d_reaches(const char* destination) {
    for (LinkDriver* d : slots)
        if (d && d->reaches(destination)) return true;
    return false;
}

int l2d_connect(const l2frame_t& frame, const char* destination) {
    // Only the first driver that reaches the destination is tried; when its connect gives 0, no
    // later one is asked.
    for (int i = 0; i < L2_MAXDRIVERS; i++)
        if (slots[i] && slots[i]->reaches(destination)) return global(i, slots[i]->connect(frame, destination));
    return 0;
}

l2rxbuf_t l2d_rxbuf(int handle) {
    int local;
    LinkDriver* d = driver_of(handle, local);
    return d ? d->rxbuf(local) : l2rxbuf_t{};
}

bool l2d_ended(int handle) {
    int local;
    LinkDriver* d = driver_of(handle, local);
    return d && d->ended(local);
}

bool l2d_cansend(int handle, int n) {
    int local;
    LinkDriver* d = driver_of(handle, local);
    return d && d->cansend(local, n);
}

void l2d_putc(int handle, uint8_t c) {
    int local;
    if (LinkDriver* d = driver_of(handle, local)) d->putc(local, c);
}

void l2d_write(int handle, const uint8_t* data, size_t n) {
    int local;
    if (LinkDriver* d = driver_of(handle, local)) d->write(local, data, n);
}

void l2d_command(int code, int handle) {
    int local;
    LinkDriver* d = driver_of(handle, local);
    if (!d) return;
    switch (code) {
    case CC_TAKE: d->take(local); break;
    case CC_REFUSE: d->refuse(local); break;
    case CC_DISC: d->disconnect(local); break;
    case CC_RELEASE: d->release(local); break;
    case CC_SEND: d->flush(local); break;
    case CC_RXDONE: d->rxrelease(local); break;
    default: break;  // CC_START, CC_NOTIFY: nothing to do
    }
}

void l2d_textmode(int handle, bool on) {
    int local;
    if (LinkDriver* d = driver_of(handle, local)) d->textmode(local, on);
}

void l2d_hide_input(int handle, bool on) {
    int local;
    if (LinkDriver* d = driver_of(handle, local)) d->hide_input(local, on);
}

void l2d_sendui(const l2frame_t& frame) {
    for (LinkDriver* d : slots)
        if (d) d->sendui(frame);
}

void l2d_listen(const l2addr_t* calls, int count) {
    for (LinkDriver* d : slots)
        if (d) d->listen(calls, count);
}

void l2d_service() {
    for (LinkDriver* d : slots)
        if (d) d->service();
}

int l2d_service_due_ms() {
    int best = -1;
    for (LinkDriver* d : slots)
        if (d) best = earlier_due(best, d->service_due_ms());
    return best;
}

bool l2d_monitor(bool on) {
    bool any = false;
    // There is no early exit, unlike in l2d_monitoring: each driver must get the switch even after
    // one has answered true.
    for (LinkDriver* d : slots)
        if (d && d->monitor(on)) any = true;
    return any;
}

bool l2d_monitoring() {
    for (LinkDriver* d : slots)
        if (d && d->monitoring()) return true;
    return false;
}

std::string l2d_report() {
    std::string text;
    for (LinkDriver* d : slots)
        if (d) text += d->report();
    return text;
}

void l2d_shutdown() {
    for (LinkDriver* d : slots)
        if (d) d->shutdown();
}

bool l2d_set_param(int port, const char* name, int value) {
    for (LinkDriver* d : slots)
        if (d && d->set_param(port, name, value)) return true;
    return false;
}

bool l2d_get_param(int port, const char* name, int& value) {
    for (LinkDriver* d : slots)
        if (d && d->get_param(port, name, value)) return true;
    return false;
}

}  // namespace tarn
