#include "link/l2link.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "link/agwpe.h"
#include "link/drivers.h"
#include "link/kisslink.h"
#include "link/l2addr.h"
#include "connection/lineend.h"
#include "link/linkconf.h"
#include "link/monitor.h"
#include "link/tcplink.h"

namespace tarn {

bool l2present = false;
int l2kind = 0;
l2channel_t l2chan[L2_ENTRIES];
// One character of look-ahead per entry, put there by l2inwaiting_ch and valid only while
// peekvalid is set.
uint8_t peekchar[L2_ENTRIES];
bool peekvalid[L2_ENTRIES];
link_hooks_t link_hooks;

namespace {

constexpr int L2_KIND = 2;              // shown as "digi"
constexpr const char* L2_VERSION = "1.0";

// Drivers started from link.trn (the set also holds drivers registered by tests).
std::vector<std::unique_ptr<LinkDriver>> owned;
bool exit_registered = false;
std::string version_text;
// Per channel: the last line read ended at a CR whose LF or NUL may still come.
bool aftercr[L2_ENTRIES];

// Without a current task this gives 0, which valid() accepts, so such calls work on entry 0.
int curchannel() { return current_task ? current_task->channel : 0; }
bool valid(int ch) { return ch >= 0 && ch < L2_ENTRIES; }

// Readies an entry for a new connection.
void takeentry(int ch, uint8_t linkstate) {
    l2chan[ch] = l2channel_t{};
    l2chan[ch].linkstate = linkstate;
    peekvalid[ch] = false;
    peekchar[ch] = 0;
    aftercr[ch] = false;
}

// Two entries can carry the same handle. The driver may forget the connection only when no other
// entry uses it, so l2free and l2accept ask here before releasing.
bool held_elsewhere(int handle, int ch) {
    for (int c = L2_FIRST; c <= L2_LAST; c++)
        if (c != ch && l2chan[c].handle == handle) return true;
    return false;
}

// Frees the entry when the task waiting on it is killed (or leaves the
// wait any other way) while it still holds the same connection.
class EntryGuard {
public:
    EntryGuard(int ch, int handle) : ch_(ch), handle_(handle) {}
    ~EntryGuard() {
        // The handle comparison spares an entry that was freed or given to another connection
        // during the wait. The disconnect comes first because l2free releases the handle.
        if (armed_ && l2chan[ch_].handle == handle_) {
            l2d_command(CC_DISC, handle_);
            l2free(ch_);
        }
    }
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;
    void disarm() { armed_ = false; }

private:
    int ch_, handle_;
    bool armed_ = true;
};

void upcase(char* s) {
    for (; *s; s++) *s = char(toupper(static_cast<unsigned char>(*s)));
}

// The next SSID of an own call: "CALL-n" becomes "CALL-(n+1)%16", "CALL" "CALL-1".
void nextssid(char* call, size_t size) {
    char base[16];
    char* dash = strchr(call, '-');
    int n = dash ? atoi(dash + 1) : 0;
    std::snprintf(base, sizeof base, "%.*s", dash ? int(dash - call) : int(strlen(call)), call);
    // "N0CALL-15" wraps to "N0CALL-0", which parses to the same address as plain "N0CALL".
    std::string next = std::string(base) + "-" + std::to_string(dash ? (n + 1) % 16 : 1);
    std::snprintf(call, size, "%s", next.c_str());
}

void install_linkio() {
    linkio.putc = &l2putc_ch;
    linkio.write = &l2write_ch;
    linkio.flush = &l2flush_ch;
    linkio.txcredit = &l2txcredit_ch;
    linkio.unsent = &l2unsent_ch;
    linkio.inwaiting = &l2inwaiting_ch;
    linkio.rxchar = &l2rxchar_ch;
    linkio.getchar = &l2getchar_ch;
    linkio.lineend = &l2lineend_ch;
}

// What the frame monitor asks of the drivers.
void install_monitor() {
    mondriver.present = [] { return l2present; };
    // Switching on is not enough: the start succeeds only if some driver also hands frames on
    // right now.
    mondriver.start = [] { return l2d_monitor(true) && l2d_monitoring(); };
    mondriver.running = [] { return l2d_monitoring(); };
    mondriver.stop = [] { l2d_monitor(false); };
}

// The network address of the current task's station, "" for none.
const char* task_remoteaddr() {
    static l2peer_t peer;
    l2peer(curchannel(), peer);
    return peer.netaddr;
}

void clear_table() {
    for (l2channel_t& e : l2chan) e = l2channel_t{};
    memset(peekchar, 0, sizeof peekchar);
    memset(peekvalid, 0, sizeof peekvalid);
    memset(aftercr, 0, sizeof aftercr);
}

void start_configured() {
    linkconf_t conf;
    linkconf_load(conf);
    // KISS first: a sysop who configured a TNC of ours wants the connects there.
    if (!conf.kiss.empty()) owned.push_back(std::make_unique<KissLink>(conf.kiss));
    if (conf.agw[0]) owned.push_back(std::make_unique<AgwpeLink>(conf.agw, conf.agwport, conf.agwwindow));
    std::vector<tcpdoor_t> doors;
    for (int i = 0; i < LINKCONF_DOORS; i++)
        if (conf.doors[i][0]) doors.push_back({conf.doors[i], LINKCONF_DOORLIST[i].port});
    if (conf.telnet[0] || conf.console[0] || !doors.empty())
        owned.push_back(std::make_unique<TcpLink>(conf.telnet, conf.console, doors));
    for (auto& d : owned) l2drivers_add(d.get());
}

}  // namespace

// ---- start and end ----

int init_tnc() {
    lastfunc("init_tnc");
    clear_table();
    if (owned.empty()) start_configured();
    l2present = l2drivers_count() > 0;
    install_monitor();
    if (!l2present) return 0;
    l2kind = L2_KIND;
    version_text = std::string(L2_VERSION) + "/" + l2drivers_names();
    if (!exit_registered) {
        std::atexit(&l2exit);
        exit_registered = true;
    }
    install_linkio();
    task_hooks.channel_disconnect = [](int ch) { l2disc(ch); };
    trace_hooks.remoteaddr = &task_remoteaddr;
    trace(T_REPORT, "init_tnc", "FlexNet %s", version_text.c_str());
    return L2_CHANNELS;
}

void l2exit() {
    if (l2d_monitoring()) l2d_monitor(false);
    l2d_shutdown();
}

void l2reset() {
    l2exit();
    l2drivers_clear();
    owned.clear();
    clear_table();
    l2present = false;
    l2kind = 0;
    linkio = linkio_t{};
    mondriver = mondriver_t{};
    link_hooks = link_hooks_t{};
    task_hooks.channel_disconnect = nullptr;
    trace_hooks.remoteaddr = nullptr;
}

// ---- receiving ----

int l2rxchar_ch(int ch) {
    if (!l2present) {
        // Without a link layer the caller gets an endless run of carriage returns, and the delay
        // keeps a reading loop from spinning.
        wdelay(341);
        return '\r';
    }
    if (!valid(ch)) return -1;
    l2channel_t& e = l2chan[ch];
    if (!e.rxbuf.count) {
        if (!e.handle) return -1;
        // The driver's buffer is borrowed and read in place over several calls; a new one is
        // fetched only after the last was used up.
        e.rxbuf = l2d_rxbuf(e.handle);
        e.rxindex = 0;
        if (!e.rxbuf.count) return -1;
    }
    // The character is taken out before the release below, which ends the buffer's validity. With
    // count 3, the third read brings rxindex to 3 and triggers it.
    int c = e.rxbuf.data[e.rxindex++];
    if (e.rxindex >= e.rxbuf.count) {
        e.rxbuf = {};
        e.rxindex = 0;
        l2d_command(CC_RXDONE, e.handle);
    }
    return c;
}

int l2inwaiting_ch(int ch) {
    if (!l2present || !valid(ch)) return 0;
    for (;;) {
        if (!peekvalid[ch]) {
            int c = l2rxchar_ch(ch);
            if (c < 0) return 0;
            peekchar[ch] = uint8_t(c);
            peekvalid[ch] = true;
        }
        if (!aftercr[ch]) break;
        aftercr[ch] = false;
        if (peekchar[ch] != '\n' && peekchar[ch] != 0) break;
        peekvalid[ch] = false;  // the rest of the last line's CR LF or CR NUL
    }
    return peekchar[ch] == '\r' || peekchar[ch] == '\n' ? 13 : 1;
}

bool* l2lineend_ch(int ch) { return valid(ch) ? &aftercr[ch] : nullptr; }

void link_activity() {
    t_wake_io();  // the listener looks at new and lost links
    for (int i = 0; i < MAXTASKS; i++)
        if (tasks[i] && tasks[i]->channel > 0) t_wake_input(i);
}

namespace {

// The next character of a channel, waiting for it at most until the
// deadline tick (with one): -1 when the link is gone, -2 at the deadline.
int getchar_until(int ch, bool timed, uint32_t deadline) {
    if (!valid(ch)) return -1;
    if (peekvalid[ch]) {
        peekvalid[ch] = false;
        return peekchar[ch];
    }
    if (!l2present) return l2rxchar_ch(ch);
    const int h = l2chan[ch].handle;
    while (h && l2chan[ch].handle == h) {
        int c = l2rxchar_ch(ch);
        if (c >= 0) return c;
        // A peer that closed its side has sent all it will: the link ends
        // here, and the listener ends the task as for a lost link.
        if (l2d_ended(h)) l2d_command(CC_DISC, h);
        if (timed && int32_t(ticks() - deadline) >= 0) return -2;
        if (wdelay_input(242)) break;  // a task that cannot wait gets nothing
    }
    return -1;
}

}  // namespace

int l2getchar_ch(int ch) { return getchar_until(ch, false, 0); }

int l2getchar_wait(int ch, unsigned milliseconds) {
    return getchar_until(ch, true, ticks() + uint32_t(milliseconds / 1000.0 * TICKS_PER_SECOND) + 1);
}

void l2flushin_ch(int ch) {
    if (!l2present) return;
    while (l2rxchar_ch(ch) >= 0) {
    }
}

int l2rxchar() { return l2rxchar_ch(curchannel()); }
int l2inwaiting() { return l2inwaiting_ch(curchannel()); }
int l2getchar() { return l2getchar_ch(curchannel()); }
void l2flushin() { l2flushin_ch(curchannel()); }

namespace {

// The line reader's view of a channel.
class ChannelLine : public LineSource {
public:
    explicit ChannelLine(int ch) : ch_(ch) {}
    int waiting() override { return l2inwaiting_ch(ch_); }
    int next() override { return l2getchar_ch(ch_); }
    void before_wait() override {
        if (l2chan[ch_].unsent) l2flush_ch(ch_);
    }

private:
    int ch_;
};

}  // namespace

void l2getline(char* buffer, int maximum, int flag) {
    const int ch = curchannel();
    buffer[0] = 0;
    if (!valid(ch)) return;
    ChannelLine in(ch);
    lineend_read(in, aftercr[ch], buffer, maximum, flag);
}

// ---- sending ----

int l2txcredit_ch(int ch) {
    if (!l2present || !valid(ch)) return 0;
    l2channel_t& e = l2chan[ch];
    // Credit is granted in blocks of L2_CREDIT, so the driver is asked once per block and not for
    // each character.
    if (!e.credit && e.handle && l2d_cansend(e.handle, L2_CREDIT)) e.credit = L2_CREDIT;
    return e.credit;
}

void l2write_ch(int ch, const uint8_t* data, size_t n) {
    if (!l2present || !valid(ch) || !n) return;
    l2channel_t& e = l2chan[ch];
    e.unsent = 1;
    const int h = e.handle;
    while (n) {
        while (e.credit == 0) {
            // A connection that went away meanwhile takes nothing more.
            if (!h || e.handle != h) return;
            if (l2txcredit_ch(ch) == 0 && wdelay_input(167)) return;
        }
        const size_t k = n < e.credit ? n : e.credit;
        l2d_write(h, data, k);
        e.credit = uint16_t(e.credit - k);
        data += k;
        n -= k;
    }
}

void l2putc_ch(int ch, int c) {
    const uint8_t byte = uint8_t(c);
    l2write_ch(ch, &byte, 1);
}

void l2flush_ch(int ch) {
    if (!l2present || !valid(ch)) return;
    l2channel_t& e = l2chan[ch];
    e.unsent = 0;
    // Leftover credit is given up, so the next character asks the driver again whether it has
    // room.
    e.credit = 0;
    l2d_command(CC_SEND, e.handle);
}

int l2unsent_ch(int ch) { return valid(ch) ? l2chan[ch].unsent : 0; }

void l2tell(int ch, const char* text) {
    if (!l2present || !valid(ch) || !l2chan[ch].handle) return;
    for (; *text; text++) {
        if (l2txcredit_ch(ch) == 0) break;
        l2d_putc(l2chan[ch].handle, uint8_t(*text == '\n' ? '\r' : *text));
        l2chan[ch].credit--;
    }
    l2flush_ch(ch);
}

int l2txcredit() { return l2txcredit_ch(curchannel()); }
void l2putc(int c) { l2putc_ch(curchannel(), c); }
void l2flush() { l2flush_ch(curchannel()); }

// ---- disconnecting and the rest ----

void l2free(int ch) {
    if (!valid(ch)) return;
    int h = l2chan[ch].handle;
    l2chan[ch].linkstate = CH_FREE;
    l2chan[ch].handle = 0;
    l2chan[ch].rxbuf = {};
    l2chan[ch].rxindex = 0;
    // The handle was cleared from this entry first and is released only by its last holder.
    if (h && !held_elsewhere(h, ch)) l2d_command(CC_RELEASE, h);
}

uint16_t l2trace = 0;

void l2disc(int ch) {
    if (!l2present || !valid(ch) || !l2chan[ch].handle) return;
    if (l2trace & L2T_DISC) trace(T_REPORT, "l2trace", "disc channel %d", ch);
    l2d_command(CC_DISC, l2chan[ch].handle);
}

void l2disconnect(int wait) {
    lastfunc("l2disconnect");
    const int c = curchannel();
    if (c <= 0 || !valid(c)) return;
    l2disc(c);
    // Without wait the entry stays occupied after the disconnect has been started.
    if (!wait || !l2present) return;
    const int h = l2chan[c].handle;
    if (!h) return;
    l2chan[c].linkstate = CH_DISCONNECTING;
    EntryGuard guard(c, h);  // frees the entry however the wait ends
    while (l2chan[c].handle == h && !ls_down(l2d_state(h)))
        if (wdelay(244)) break;
}

void l2tocall(char* buffer) {
    buffer[0] = 0;
    const int c = curchannel();
    l2frame_t f;
    l2peer_t p;
    // In a connection record source is the local side, so the result is the station's own call on
    // this link, or empty when there is no connection.
    if (c > 0 && valid(c) && l2present && l2d_info(l2chan[c].handle, f, p)) calltext(f.source, buffer);
}

void l2bind() {
    task_t* tk = current_task;
    if (!tk) return;
    tk->inkind = tk->outkind = IO_LINK;
    // Other states, such as CH_DISCONNECTING, are left as they are.
    if (tk->channel > 0 && valid(tk->channel) && l2chan[tk->channel].linkstate == CH_CONNECTED)
        l2chan[tk->channel].linkstate = CH_BOUND;
}

void l2notify() {
    if (!l2present) return;
    for (int c = L2_FIRST; c <= L2_LAST; c++)
        if (l2chan[c].linkstate != CH_FREE) l2d_command(CC_NOTIFY, l2chan[c].handle);
}

void l2textmode(int channel, bool on) {
    if (l2present && valid(channel) && l2chan[channel].handle) l2d_textmode(l2chan[channel].handle, on);
}

void l2hideinput(int channel, bool on) {
    if (l2present && valid(channel) && l2chan[channel].handle) l2d_hide_input(l2chan[channel].handle, on);
}

void l2peer(int channel, l2peer_t& peer) {
    // Cleared first, so the caller finds empty strings when there is no connection.
    memset(&peer, 0, sizeof peer);
    l2frame_t f;
    if (l2present && valid(channel) && l2chan[channel].handle) l2d_info(l2chan[channel].handle, f, peer);
}

const char* l2status() {
    // The text lives in a static buffer that the next call overwrites.
    static char text[80];
    if (!l2present) return "-\n";
    std::snprintf(text, sizeof text, "FlexNet V%s %s\n", version_text.c_str(), l2kind == 1 ? "mini" : "digi");
    return text;
}

int l2capacity() { return 255; }

// ---- incoming and outgoing connections ----

void l2accept(const char* listencall, int channel, char* text, bool (*refuse)()) {
    text[0] = 0;
    if (!l2present || !valid(channel)) return;
    l2addr_t call;
    const l2addr_t* wanted = nullptr;
    if (listencall && *listencall) {
        if (!l2addr_parse(listencall, strlen(listencall), call)) return;
        wanted = &call;
    }
    const int h = l2d_accept(wanted);
    l2chan[channel].handle = uint16_t(h);
    if (!h) return;
    aftercr[channel] = false;
    if (channel == 0 || (refuse && refuse())) {
        l2d_command(CC_REFUSE, h);
        l2chan[channel].handle = 0;
        return;
    }
    l2frame_t f{};
    l2peer_t p{};
    l2d_info(h, f, p);
    calltext(f.dest, text);
    if (f.ndigi > 0) {
        char last[L2_CALLTEXT], first[L2_CALLTEXT];
        calltext(f.digi[f.ndigi - 1], last);
        calltext(f.digi[0], first);
        std::snprintf(text + strlen(text), size_t(L2_CONNECTTEXT) - strlen(text), " %s %s", last, first);
    }
    l2d_command(CC_TAKE, h);
    if (l2trace & L2T_ACCEPT) trace(T_REPORT, "l2trace", "accept %s channel %d", text, channel);
    const bool other = held_elsewhere(h, channel);
    if (ls_down(l2d_state(h)) || other) {
        l2chan[channel].handle = 0;
        text[0] = 0;
        if (!other) l2d_command(CC_RELEASE, h);
    }
}

int makeconn(char* own, char* destination) {
    lastfunc("makeconn");
    // Both texts are changed in place, so they must be writable.
    upcase(own);
    upcase(destination);
    char call[16];
    // The SSID search works on this copy and leaves the number in the caller's text alone.
    std::snprintf(call, sizeof call, "%.15s", own);
    if (!l2present || !current_task) return 0;

    // SSID search: an own call that already has a link to the destination
    // is replaced by the next SSID.
    l2frame_t f{};
    // A destination that l2fill cannot read, such as HOST:PORT, skips the search altogether.
    for (int changes = 0; l2fill(f, call, destination);) {
        const int h = l2d_find(f);
        if (!h) break;
        trace(T_REPORT, "incssid", "%s>%s", call, destination);
        // From "N0CALL" sixteen changes run through -1 to -15 and end at -0, so by then every SSID
        // was found taken.
        if (changes == 16) return 0;
        // A finished connection does not block the SSID: it is forgotten and the same call is
        // used.
        if ((l2d_state(h) & 7) < LS_SETUP) {
            l2d_command(CC_RELEASE, h);
            break;
        }
        nextssid(call, sizeof call);
        changes++;
    }

    if (current_task->channel) {
        trace(T_SERIOUS, "makeconn", "port busy");
        return 0;
    }
    // Both fields are tested because l2accept stores a handle without setting linkstate, and such
    // an entry is not free.
    int c = 2;
    while (c <= L2_LAST && (l2chan[c].linkstate != CH_FREE || l2chan[c].handle)) c++;
    if (c > L2_LAST) {
        trace(T_REPORT, "makeconn", "no port");
        return 0;
    }
    takeentry(c, CH_CONNECTING);
    f = l2frame_t{};
    if (!l2fill(f, call, destination)) {
        // Not a radio path (HOST:PORT): only the own call goes with it.
        const char* end = call + strcspn(call, " ,");
        // An own call that does not parse becomes blanks instead of failing the connect.
        if (!l2addr_parse(call, size_t(end - call), f.source)) memset(f.source.call, ' ', sizeof f.source.call);
        memset(f.dest.call, ' ', sizeof f.dest.call);
    }
    f.built = 1;
    const int h = l2d_connect(f, destination);
    if (!h) {
        l2chan[c].linkstate = CH_FREE;
        trace(T_REPORT, "makeconn", "fail %s", destination);
        return 0;
    }
    l2d_command(CC_START, h);
    l2chan[c].handle = uint16_t(h);
    EntryGuard guard(c, h);  // a task killed while it waits leaves no entry behind
    while (l2chan[c].linkstate == CH_CONNECTING && l2chan[c].handle == h) {
        const int s = l2d_state(h) & 7;
        if (s < LS_SETUP) {
            // The link is already down, so the guard's disconnect is not wanted and l2free alone
            // cleans up.
            guard.disarm();
            l2free(c);
            trace(T_REPORT, "makeconn", "fail %s", destination);
            return 0;
        }
        if (s >= LS_UP) {
            // From here on the entry belongs to the task through its channel, and the guard must
            // not free it.
            guard.disarm();
            current_task->channel = int16_t(c);
            l2chan[c].linkstate = CH_CONNECTED;
            trace(T_REPORT, "makeconn", "ok %s", destination);
            return 1;
        }
        if (wdelay(245)) break;
        if (link_hooks.checkbreak && link_hooks.checkbreak()) break;
    }
    return 0;  // the guard disconnects and frees the entry
}

// ---- UI frames ----

void l2sendui(const char* addressline, const char* text) {
    lastfunc("l2sendui");
    if (!l2present || !addressline || !text) return;
    char line[84];
    std::snprintf(line, sizeof line, "%.83s", addressline);
    char* p = line;
    while (*p == ' ') p++;
    char* first = p;
    size_t n = strcspn(p, " ");
    if (!p[n]) n = strcspn(p, ",");
    char* rest = p + n;
    if (*rest) *rest++ = 0;
    while (*rest == ' ' || *rest == ',') rest++;
    l2frame_t f{};
    if (!l2fill(f, first, rest)) {
        trace(T_SERIOUS, "l2sendui", "bad address %s", addressline);
        return;
    }
    f.built = 1;
    f.pid = 0xF0;
    f.type = FT_UI;
    f.command = 1;
    f.poll = 0;
    f.sent = 1;
    f.length = uint16_t(strlen(text) > 0xFFFF ? 0xFFFF : strlen(text));
    f.info = reinterpret_cast<const uint8_t*>(text);
    if (l2trace & L2T_UI) trace(T_REPORT, "l2trace", "ui %s %s", first, rest);
    l2d_sendui(f);
}

}  // namespace tarn
