#include "link/linkconf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/driver.h"
#include "platform/socket.h"

namespace tarn {

const linkdoor_t LINKCONF_DOORLIST[LINKCONF_DOORS] = {
    {"http", "HTTP", "127.0.0.1:6380"},
    {"smtp", "SMTP", "127.0.0.1:6325"},
    {"pop3", "POP3", "127.0.0.1:6310"},
    {"nntp", "NNTP", "127.0.0.1:6319"},
};

const char* const LINKCONF_DEFAULT =
    "; link.trn - the link drivers of the mailbox\n"
    ";\n"
    "; One \"key value\" per line; \";\" starts a comment. A key that is missing\n"
    "; keeps its default. Changes take effect at the next start.\n"
    ";\n"
    "; telnet ADDRESS:PORT\n"
    ";   Listener for logins over TCP (telnet). Callers log in with call sign\n"
    ";   and password (the TTY password) and appear on port \"TCP/IP\" with\n"
    ";   their address. \"off\" disables it. Use 0.0.0.0:PORT to accept callers\n"
    ";   from other machines.\n"
    "telnet 127.0.0.1:6300\n"
    ";\n"
    "; agw ADDRESS:PORT\n"
    ";   AGWPE server (soundmodem or TNC program such as Direwolf) that carries\n"
    ";   the radio links. \"off\" disables it. While nothing answers there the\n"
    ";   mailbox runs on and tries again every 30 seconds.\n"
    "agw 127.0.0.1:8000\n"
    ";\n"
    "; agwport N\n"
    ";   Radio port of the AGWPE server for outgoing connects and beacons\n"
    ";   (0 is the first port).\n"
    "agwport 0\n"
    ";\n"
    "; agwwindow N\n"
    ";   Frames of a connection that may wait unacknowledged (1..32); at this\n"
    ";   number the mailbox waits before it sends more.\n"
    "agwwindow 4\n"
    ";\n"
    "; console PATH\n"
    ";   Unix socket, below the home directory, where the sysop of a\n"
    ";   headless mailbox (the service) reaches the console login:\n"
    ";   nc -U console.sock, as the mailbox's user or root. \"off\" disables it.\n"
    "console console.sock\n"
    ";\n"
    "; http ADDRESS:PORT\n"
    "; smtp ADDRESS:PORT\n"
    "; pop3 ADDRESS:PORT\n"
    "; nntp ADDRESS:PORT\n"
    ";   The front ends (doors) for browsers and mail clients: the web pages,\n"
    ";   mail submission (SMTP), the user's own mailbox (POP3) and the boards\n"
    ";   as news groups (NNTP). A client logs in with call sign and TTY\n"
    ";   password, which travel in the clear as on telnet: the doors listen\n"
    ";   on this machine only unless an address such as 0.0.0.0:PORT is\n"
    ";   given. \"off\" disables one. Their logins are limited as telnet\n"
    ";   logins are (logintimeout, loginperaddr, loginfails ... in init.trn)\n"
    ";   and show in the log book as via HTTP, SMTP, POP3 and NNTP. A door\n"
    ";   whose line is missing stays off.\n"
    "http 127.0.0.1:6380\n"
    "smtp 127.0.0.1:6325\n"
    "pop3 127.0.0.1:6310\n"
    "nntp 127.0.0.1:6319\n"
    ";\n"
    "; kiss HOST:PORT [TNCPORT] [NAME]\n"
    "; kiss /dev/DEVICE BAUD [TNCPORT] [NAME]\n"
    ";   A KISS TNC that carries radio links with the mailbox's own AX.25:\n"
    ";   a soundmodem's KISS TCP port (Direwolf: KISSPORT, 8001) or a hardware\n"
    ";   TNC on a serial line at BAUD bit/s. TNCPORT is the KISS port on the\n"
    ";   TNC (0..15, default 0), NAME the radio port's name in the log (up to\n"
    ";   9 characters, default KISS1, KISS2 ...). Several kiss lines make\n"
    ";   several radio ports; outgoing connects use the first, beacons go out\n"
    ";   on all. While a TNC is away the mailbox tries again every 30 seconds.\n"
    ";   Example: kiss 127.0.0.1:8001 0 VHF\n"
    ";\n"
    "; Channel parameters of the KISS ports. Written before the first kiss\n"
    "; line they are the defaults of every port; below a kiss line they are\n"
    "; that port's own. The defaults suit 1200 Bd simplex.\n"
    ";   txdelay N     keyup delay in 10 ms (0..255)\n"
    "txdelay 30\n"
    ";   persist N     p-persistence 0..255: send with probability (N+1)/256\n"
    "persist 63\n"
    ";   slottime N    slot time in 10 ms (0..255)\n"
    "slottime 10\n"
    ";   txtail N      time after the frame in 10 ms (0..255)\n"
    "txtail 2\n"
    ";   fullduplex N  1 full duplex, 0 simplex\n"
    "fullduplex 0\n"
    ";   bitrate N     bit/s of the radio channel (air time of frames)\n"
    "bitrate 1200\n"
    ";   window N      I frames a link may have unacknowledged (1..7; up to\n"
    ";                 127 on a modulo-128 link)\n"
    "window 4\n"
    ";   paclen N      information bytes per I frame (1..1024)\n"
    "paclen 256\n"
    ";   t1 MS         acknowledgement wait before a round trip is measured\n"
    ";                 (then twice the round trip, plus the air time of the\n"
    ";                 frames outstanding)\n"
    "t1 3000\n"
    ";   t2 MS         acknowledgement delay beyond the air time of another\n"
    ";                 frame like the last one received\n"
    "t2 300\n"
    ";   t3 S          idle time after which a link is checked\n"
    "t3 180\n"
    ";   n2 N          tries before a link is given up (1..32)\n"
    "n2 10\n"
    ";   extended N    1: outgoing connects ask for modulo 128 (SABME) and\n"
    ";                 fall back to modulo 8; 0: SABM only\n"
    "extended 1\n";

namespace {

// A TCP address value: "off" or HOST:PORT.
bool set_address(char* field, const char* value) {
    if (strcasecmp(value, "off") == 0) {
        field[0] = 0;
        return true;
    }
    std::string host;
    int port;
    // The length test keeps strcpy inside the field, 63 characters plus the zero. Host and port
    // are split off only to check the form; the text itself is stored.
    if (strlen(value) >= LINKCONF_ADDR || !platform::split_hostport(value, host, port)) return false;
    strcpy(field, value);
    return true;
}

// The console socket: "off", or a path below the home directory (no
// absolute path, no ".."), short enough for a socket address.
bool set_socket_path(char* field, const char* value) {
    if (strcasecmp(value, "off") == 0) {
        field[0] = 0;
        return true;
    }
    size_t n = strlen(value);
    if (n == 0 || n >= LINKCONF_ADDR || value[0] == '/' || strstr(value, "..")) return false;
    strcpy(field, value);
    return true;
}

bool set_number(int& field, const char* value, int lo, int hi) {
    char* end;
    long n = strtol(value, &end, 10);
    // The first test catches an empty value, the second trailing text such as "4x". The range is
    // tested on the long, before it is narrowed to int: 33 for agwwindow fails and the field keeps
    // its value.
    if (end == value || *end || n < lo || n > hi) return false;
    field = int(n);
    return true;
}

// "DEVICE [BAUD] [TNCPORT] [NAME]": BAUD only (and required) for a device path.
bool add_kiss(linkconf_t& conf, const char* value) {
    char words[4][LINKCONF_ADDR] = {};
    int n = 0;
    for (const char* p = value; *p && n < 5;) {
        while (isspace(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        size_t len = strcspn(p, " \t");
        if (n == 4 || len >= size_t(LINKCONF_ADDR)) return false;
        memcpy(words[n++], p, len);
        p += len;
    }
    if (n == 0) return false;
    if (conf.kiss.size() >= size_t(LINKCONF_MAXKISS)) {
        trace(T_SERIOUS, "linkconf", "%s: more than %d kiss ports", LINKCONF_FILE, LINKCONF_MAXKISS);
        return true;
    }
    kissport_conf_t k;
    k.device = words[0];
    k.params = conf.kissdefaults;
    int next = 1;
    if (words[0][0] == '/') {
        if (n < 2 || !set_number(k.baud, words[1], 50, 4000000)) return false;
        next = 2;
    } else {
        std::string host;
        int port;
        if (!platform::split_hostport(words[0], host, port) || port == 0) return false;
    }
    if (next < n && !set_number(k.tncport, words[next++], 0, 15)) return false;
    if (next < n) {
        if (strlen(words[next]) >= size_t(L2_PORTTEXT)) return false;
        k.name = words[next++];
    }
    if (next < n) return false;
    if (k.name.empty()) k.name = "KISS" + std::to_string(conf.kiss.size() + 1);
    conf.kiss.push_back(k);
    return true;
}

bool apply(linkconf_t& conf, const char* key, const char* value) {
    if (strcasecmp(key, "telnet") == 0) return set_address(conf.telnet, value);
    if (strcasecmp(key, "agw") == 0) return set_address(conf.agw, value);
    if (strcasecmp(key, "console") == 0) return set_socket_path(conf.console, value);
    for (int i = 0; i < LINKCONF_DOORS; i++)
        if (strcasecmp(key, LINKCONF_DOORLIST[i].key) == 0) return set_address(conf.doors[i], value);
    if (strcasecmp(key, "agwport") == 0) return set_number(conf.agwport, value, 0, 255);
    if (strcasecmp(key, "agwwindow") == 0) return set_number(conf.agwwindow, value, 1, 32);
    if (strcasecmp(key, "kiss") == 0) return add_kiss(conf, value);
    ax25::Params& params = conf.kiss.empty() ? conf.kissdefaults : conf.kiss.back().params;
    int now;
    if (ax25::param_get(params, key, now)) {
        int n;
        return set_number(n, value, -1000000, 1000000) && ax25::param_set(params, key, n);
    }
    trace(T_SERIOUS, "linkconf", "%s: unknown key %.30s", LINKCONF_FILE, key);
    return true;
}

void parse_line(linkconf_t& conf, std::string line) {
    size_t semi = line.find(';');
    if (semi != std::string::npos) line.resize(semi);
    const char* p = line.c_str();
    while (isspace(static_cast<unsigned char>(*p))) p++;
    if (!*p) return;
    std::string key, value;
    while (*p && !isspace(static_cast<unsigned char>(*p))) key += *p++;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    // The value is the whole rest of the line, inner blanks included: "agwport 1 2" gives "1 2",
    // which set_number refuses.
    value = p;
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (!apply(conf, key.c_str(), value.c_str()))
        trace(T_SERIOUS, "linkconf", "%s: bad value %.30s %.40s", LINKCONF_FILE, key.c_str(), value.c_str());
}

}  // namespace

void linkconf_defaults(linkconf_t& conf) {
    conf = linkconf_t{};
    strcpy(conf.telnet, "127.0.0.1:6300");
    strcpy(conf.agw, "127.0.0.1:8000");
    strcpy(conf.console, "console.sock");
    // A door opens only where link.trn names it: a file written before the
    // doors existed opens no new port. The written default file opens them
    // on this machine.
    for (int i = 0; i < LINKCONF_DOORS; i++) conf.doors[i][0] = 0;
    conf.agwport = 0;
    conf.agwwindow = 4;
}

void linkconf_parse(linkconf_t& conf, const char* text) {
    std::string line;
    for (const char* p = text;; p++) {
        // The closing zero ends a line too, so a last line without a newline still counts.
        if (*p == '\n' || *p == 0) {
            parse_line(conf, line);
            line.clear();
            if (!*p) break;
        } else if (*p != '\r') {
            line += *p;
        }
    }
}

bool linkconf_load(linkconf_t& conf) {
    lastfunc("linkconf_load");
    linkconf_defaults(conf);
    if (FILE* f = s_fopen(LINKCONF_FILE, "srt")) {
        std::string text;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
        s_fclose(f);
        linkconf_parse(conf, text.c_str());
        return true;
    }
    FILE* f = s_fopen(LINKCONF_FILE, "swt");
    if (!f) {
        trace(T_SERIOUS, "linkconf", "cannot write %s", LINKCONF_FILE);
        return false;
    }
    fputs(LINKCONF_DEFAULT, f);
    s_fclose(f);
    linkconf_parse(conf, LINKCONF_DEFAULT);   // the doors it names open at once
    trace(T_REPORT, "linkconf", "%s written", LINKCONF_FILE);
    return true;
}

}  // namespace tarn
