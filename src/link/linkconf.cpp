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
#include "platform/socket.h"

namespace tarn {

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
    "console console.sock\n";

namespace {

// A TCP address value: "off" or HOST:PORT.
bool set_address(char* field, const char* value) {
    if (strcasecmp(value, "off") == 0) {
        field[0] = 0;
        return true;
    }
    std::string host;
    int port;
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
    if (end == value || *end || n < lo || n > hi) return false;
    field = int(n);
    return true;
}

bool apply(linkconf_t& conf, const char* key, const char* value) {
    if (strcasecmp(key, "telnet") == 0) return set_address(conf.telnet, value);
    if (strcasecmp(key, "agw") == 0) return set_address(conf.agw, value);
    if (strcasecmp(key, "console") == 0) return set_socket_path(conf.console, value);
    if (strcasecmp(key, "agwport") == 0) return set_number(conf.agwport, value, 0, 255);
    if (strcasecmp(key, "agwwindow") == 0) return set_number(conf.agwwindow, value, 1, 32);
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
    value = p;
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (!apply(conf, key.c_str(), value.c_str()))
        trace(T_SERIOUS, "linkconf", "%s: bad value %.30s %.40s", LINKCONF_FILE, key.c_str(), value.c_str());
}

}  // namespace

void linkconf_defaults(linkconf_t& conf) {
    memset(&conf, 0, sizeof conf);
    strcpy(conf.telnet, "127.0.0.1:6300");
    strcpy(conf.agw, "127.0.0.1:8000");
    strcpy(conf.console, "console.sock");
    conf.agwport = 0;
    conf.agwwindow = 4;
}

void linkconf_parse(linkconf_t& conf, const char* text) {
    std::string line;
    for (const char* p = text;; p++) {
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
    trace(T_REPORT, "linkconf", "%s written", LINKCONF_FILE);
    return true;
}

}  // namespace tarn
