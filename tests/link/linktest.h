// Test fixture of the link layer: a kernel with a manual clock, a fresh
// home whose link.trn starts no driver, and the remote station of a
// loopback link.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "link/drivers.h"
#include "link/l2addr.h"
#include "link/l2link.h"
#include "link/logind.h"
#include "link/loopback.h"
#include "platform/poller.h"
#include "testutil/testenv.h"

namespace tarn::test {

// Ends the scheduler run when the test body leaves, however it leaves (a
// failed assertion too), so that tasks still running are ended.
struct EndRun {
    ~EndRun() { sys.stopflag = true; }
};

// On the manual clock the scheduler's idle step takes the time itself and
// never reaches the poller; this task polls the descriptors once a tick, as
// the idle step does on the system clock. Inside a run.
inline void start_poller_pump() {
    spawn([] {
        for (;;) {
            if (platform::poller().wait(0) > 0) t_wake_io();
            wdelay(0);
        }
    }, "pump");
}

// An address of an encoded AX.25 frame.
struct Addr {
    const char* call;
    bool bit7;       // C (destination, source) or H (digipeater)
    bool rr = true;  // reserved bits set (a cleared bit 5 in the source marks DAMA)
};

// Encodes a raw AX.25 frame (no flags, no FCS) as a soundmodem delivers it.
inline std::string ax25_encode(const std::vector<Addr>& addrs, uint8_t control, int pid = -1,
                               const std::string& info = "") {
    std::string f;
    for (size_t i = 0; i < addrs.size(); i++) {
        l2addr_t a;
        l2addr_parse(addrs[i].call, strlen(addrs[i].call), a);
        for (char c : a.call) f += char(uint8_t(c) << 1);
        uint8_t ssid = uint8_t((a.ssid & 0x0F) << 1);
        if (addrs[i].rr) ssid |= 0x60;
        if (addrs[i].bit7) ssid |= 0x80;
        if (i + 1 == addrs.size()) ssid |= 1;
        f += char(ssid);
    }
    f += char(control);
    if (pid >= 0) f += char(pid);
    return f + info;
}

// The remote station on side 1 of a loopback.
struct Remote {
    LinkDriver& d;

    // Calls `to` from `from` over the digipeaters "D1 D2 ..."; the handle.
    int call(const char* from, const char* to, const char* digis = "") {
        l2frame_t f{};
        std::string dest = std::string(to) + " " + digis;
        if (!l2fill(f, from, dest.c_str())) return 0;
        return d.connect(f, dest.c_str());
    }
    // Takes a waiting connect addressed to call; the handle or 0.
    int answer(const char* call) {
        l2addr_t a;
        if (!l2addr_parse(call, strlen(call), a)) return 0;
        int h = d.accept(&a);
        if (h) d.take(h);
        return h;
    }
    void send(int h, const std::string& text) {
        for (unsigned char c : text) d.putc(h, c);
        d.flush(h);
    }
    std::string read(int h) {
        std::string out;
        for (l2rxbuf_t b = d.rxbuf(h); b.count; b = d.rxbuf(h)) {
            out.append(reinterpret_cast<const char*>(b.data), b.count);
            d.rxrelease(h);
        }
        return out;
    }
    bool up(int h) { return ls_up(d.state(h)); }
};

// Login hooks that run test code: the usertask entry runs `usertask_body`
// with the connect text inside the new task.
inline std::function<void(const std::string&)> usertask_body;
inline void usertask_entry(char* param) {
    std::string text = param;
    if (auto body = usertask_body) body(text);
}

class LinkTest : public ::testing::Test {
protected:
    KernelEnv env;
    TestHome home;
    Loopback loop;
    Remote remote{loop.side(1)};

    explicit LinkTest(const char* linktrn = "telnet off\nagw off\nconsole off\n") {
        mkdir("trace", 0755);
        home.write("link.trn", linktrn);
        boxparams.tracelevel = 0;   // every level reaches trace/syslog_r.trn
        set_listen_calls({"N0BBS"});
        usertask_body = nullptr;
    }
    ~LinkTest() override { l2reset(); }

    static void set_listen_calls(std::vector<const char*> calls) {
        memset(boxparams.mycall, 0, sizeof boxparams.mycall);
        for (size_t i = 0; i < calls.size(); i++) strcpy(boxparams.mycall[i], calls[i]);
        boxparams.mycalls = int16_t(calls.size());
    }
    // Registers the mailbox side of the loopback and runs init_tnc; inside a task.
    void start_link() {
        l2drivers_add(&loop.side(0));
        ASSERT_EQ(init_tnc(), L2_CHANNELS);
    }
    std::string log() const { return home.read("trace/syslog_r.trn"); }
    int count(const std::string& text) const {
        std::string l = log();
        int n = 0;
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) n++;
        return n;
    }
};

}  // namespace tarn::test
