// The frame monitor task and its line format.
//
// The link backends call monitor_frame from wherever they read their
// driver; the frame is only copied into the queue there. The task "Monitor"
// runs the cycle: it starts the driver's delivery while TNC TRACE has the
// monitor on (and starts it again when the driver has dropped it), takes
// the waiting frames one at a time with a yield between two of them, and
// looks at the driver every 279 ms when none is waiting (a queued frame
// ends that wait at once), every 299 ms while the driver's monitor cannot
// be started. Switched off, and without a driver, it sleeps until TNC
// TRACE or the shutdown wakes it. The port mask is applied when a frame
// arrives, so a new mask takes effect at once. Frames that do not decode
// are not shown.
#include "link/monitor.h"

#include <cctype>
#include <deque>
#include <utility>
#include <vector>

#include "connection/tablematch.h"
#include "connection/userio.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

monsettings_t monsettings;
mondriver_t mondriver;

namespace {

constexpr unsigned START_DELAY_MS = 1345;   // the listener has decided about the driver by then
constexpr unsigned IDLE_POLL_MS = 279;      // running, no frame waiting
constexpr unsigned OFF_POLL_MS = 299;       // switched on, the driver's monitor not started
constexpr unsigned OFF_SLEEP_MS = 3600000;  // switched off or no driver: only the longest sleep
constexpr uint16_t ALL_PORTS = 0xFFFF;
constexpr int MAXPORT = 15;
constexpr uint8_t PID_IP = 0xCC, PID_ARP = 0xCD;
constexpr uint8_t KISS_DATA = 0x00;         // low nibble of the KISS byte of a data frame

struct queued_t {
    int port;
    bool sent;
    std::vector<uint8_t> bytes;
};

std::deque<queued_t> queue;
bool running = false;       // this program has the driver's monitor started
int monitor_tid = -1;       // the task "Monitor", woken by frames and TNC TRACE
uint32_t dropped = 0;

// Names of the frame types; I frames are written with both numbers.
struct typename_t {
    uint8_t type;
    const char* name;
    bool withnr;   // followed by N(R)
};

const typename_t typenames[] = {
    {AXF_RR, "RR", true},      {AXF_RNR, "RNR", true}, {AXF_REJ, "REJ", true},
    {AXF_SREJ, "SREJ", true},  {AXF_SABM, "SABM", false}, {AXF_SABME, "SABME", false},
    {AXF_DISC, "DISC", false}, {AXF_DM, "DM", false},   {AXF_UA, "UA", false},
    {AXF_FRMR, "FRMR", false}, {AXF_UI, "UI", false},   {AXF_XID, "XID", false},
    {AXF_TEST, "TEST", false},
};

const char* const tnccommands[] = {"TRACE", "TXDELAY", "MODE", nullptr};

std::string addrtext(const ax25addr_t& a) {
    char text[AX25_CALLTEXT];
    ax25_calltext(a, text);
    return text;
}

std::string frametype(const ax25frame_t& f) {
    char text[16];
    if (f.type == AXF_I) {
        tarn::fmt_text(text, sizeof text, "I%d%d", f.nr, f.ns);
        return text;
    }
    for (const typename_t& t : typenames) {
        if (t.type != f.type) continue;
        if (!t.withnr) return t.name;
        tarn::fmt_text(text, sizeof text, "%s%d", t.name, f.nr);
        return text;
    }
    return "??";
}

bool textbyte(uint8_t c) { return c >= 0x20 && c <= 0x7A; }

// The information field: a TCP/IP mark, a binary notice or the text.
void appendinfo(std::string& line, const ax25frame_t& f) {
    size_t start = 0;
    if (f.haspid && (f.pid == PID_IP || f.pid == PID_ARP)) {
        line += " <TCP/IP>";
        start = MON_TEXTSTART;
    } else if (f.infolen > MON_TEXTSTART) {
        int odd = 0;
        for (size_t i = 0; i < MON_TEXTSTART; i++)
            if (!textbyte(f.info[i])) odd++;
        if (odd > MON_BINLIMIT) {
            char text[40];
            tarn::fmt_text(text, sizeof text, "\n<BIN %zu Bytes>", f.infolen);
            line += text;
            return;
        }
    }
    if (start >= f.infolen) return;
    line += '\n';
    for (size_t i = start; i < f.infolen; i++) {
        char c = char(f.info[i]);
        if (c == 7) c = '#';
        else if (c == '\r') c = '\n';
        line += c;
    }
    if (line.back() == '\n') line.pop_back();  // the next line begins with one
}

bool driver_present() { return mondriver.present && mondriver.present(); }
bool driver_running() { return !mondriver.running || mondriver.running(); }

bool driver_start() {
    queue.clear();
    return !mondriver.start || mondriver.start();
}

void driver_stop() {
    if (mondriver.stop) mondriver.stop();
    queue.clear();
}

void showframe(const queued_t& q) {
    ax25frame_t f;
    if (ax25_decode(q.bytes.data(), q.bytes.size(), f) != AX25_OK) return;
    for (char c : monitor_line(f, q.port, q.sent)) putv((unsigned char)c);
}

// One pass of the cycle: shows one waiting frame, or sleeps.
void cycle() {
    if (running && monsettings.mode == MONMODE_OFF) {
        driver_stop();
        running = false;
    }
    if (monsettings.mode != MONMODE_OFF && (!running || !driver_running())) running = driver_start();
    if (!running) {
        wdelay_input(monsettings.mode == MONMODE_OFF ? OFF_SLEEP_MS : OFF_POLL_MS);
        return;
    }
    if (queue.empty()) {
        wdelay_input(IDLE_POLL_MS);
        return;
    }
    queued_t q = std::move(queue.front());
    queue.pop_front();
    showframe(q);
    waitfor(WF_YIELD);
}

// Without a driver the listener has ended early; the monitor ends the program.
void nodriver() {
    while (!sys.shutdown_req) wdelay_input(OFF_SLEEP_MS);
    trace(T_LOG, "l2sim", "stop %s DOS (%s)", VERSION, sys.shutdown_reason[0] ? sys.shutdown_reason : " ??");
    sys.stopflag = true;
}

}  // namespace

void monitor_frame(int port, const uint8_t* frame, size_t len, bool sent) {
    if (!running || monsettings.mode == MONMODE_OFF) return;
    if (port < 0 || port > MAXPORT || !(monsettings.portmask & (1u << port))) return;
    if (!frame || len > MONFRAME_MAX) return;
    if (queue.size() >= MONQUEUE_MAX) {
        dropped++;
        return;
    }
    queue.push_back({port, sent, std::vector<uint8_t>(frame, frame + len)});
    t_wake_input(monitor_tid);
}

void monitor_kframe(int port, const uint8_t* data, size_t len) {
    if (!data || len < 1 || (data[0] & 0x0F) != KISS_DATA) return;
    monitor_frame(port, data + 1, len - 1, false);
}

// The line of one frame:
//   "\n" "T" (sent) or "R" (received), port, " ", source
//   "/digi" for each digipeater, "*" behind those the frame has passed
//   ">" destination ">"
//   type: I<nr><ns>, RR<nr>, RNR<nr>, REJ<nr>, SREJ<nr>, SABM, SABME, DISC,
//         DM, UA, FRMR, UI, XID, TEST, or ?? for an unknown control field
//   ",P" command with poll, ",C" command, ",F" response with final, ",R" response
//   ",%02X" the PID of I and UI frames; ",DAMA" from a DAMA master
//   the information: " <TCP/IP>" (text from byte 40 on), "\n<BIN n Bytes>"
//   (no text), or "\n" and the text with BEL as "#" and CR as line feed,
//   without a line feed at its very end.
std::string monitor_line(const ax25frame_t& f, int port, bool sent) {
    char head[24];
    tarn::fmt_text(head, sizeof head, "\n%c%d ", sent ? 'T' : 'R', port);
    std::string line = head + addrtext(f.src);
    for (int i = 0; i < f.ndigis && i < AX25_MAXDIGIS; i++) {
        line += '/' + addrtext(f.digis[i]);
        if (i < f.passed) line += '*';
    }
    line += '>' + addrtext(f.dest) + '>' + frametype(f);
    line += f.command ? (f.pf ? ",P" : ",C") : (f.pf ? ",F" : ",R");
    if (f.type == AXF_I || f.type == AXF_UI) {
        char pid[8];
        tarn::fmt_text(pid, sizeof pid, ",%02X", f.pid);
        line += pid;
    }
    if (f.dama) line += ",DAMA";
    appendinfo(line, f);
    return line;
}

void tnctrace(const char* argument) {
    lastfunc("tnctrace");
    const char* p = argument ? argument : "";
    if (tablematch(tnccommands, &p, 0) != 1) {
        putf("Syntax: tnc trace <value>\n");
        return;
    }
    if (!isdigit((unsigned char)*p) && *p != '-') {
        monitor_set(monsettings.portmask, MONMODE_OFF);
        putf("TRACE off\n");
        return;
    }
    uint16_t mask = ALL_PORTS;
    if (*p != '-') {
        unsigned n = 0;
        for (; isdigit((unsigned char)*p); p++) n = (n * 10 + unsigned(*p - '0')) % 32;
        mask = uint16_t(1u << n);  // ports 16 to 31 leave no bit
    }
    monitor_set(mask, MONMODE_ON);
    putf("TRACE 0x%04X\n", monsettings.portmask);
}

void monitor_set(uint16_t portmask, uint8_t mode) {
    monsettings.portmask = portmask;
    monsettings.mode = mode;
    t_wake_input(monitor_tid);
}

void monitortask(char*) {
    lastfunc("l2sim");
    monsettings = {};
    running = false;
    queue.clear();
    monitor_tid = current_tid;
    wdelay(START_DELAY_MS);
    if (!driver_present()) {
        nodriver();
        return;
    }
    while (!sys.shutdown_req) cycle();
    if (running) driver_stop();
    running = false;
    monitor_tid = -1;
}

uint32_t monitor_dropped() { return dropped; }

void monitor_reset() {
    monsettings = {};
    queue.clear();
    running = false;
    dropped = 0;
    monitor_tid = -1;
}

}  // namespace tarn
