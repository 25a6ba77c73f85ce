// Calls, paths and frames of AX.25 connections for the link tests, each
// built in one expression.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "link/ax25/frame.h"
#include "link/l2addr.h"

namespace tarn::test {

inline l2addr_t call(const char* text) {
    l2addr_t a;
    l2addr_parse(text, strlen(text), a);
    return a;
}

inline std::string call_text(const l2addr_t& a) {
    char t[L2_CALLTEXT];
    calltext(a, t);
    return t;
}

// The addresses of frames from source to dest over the digipeaters, in
// the order the frames pass them.
inline ax25::Path ax25_path(const char* dest, const char* source, std::initializer_list<const char*> digis = {}) {
    ax25::Path p;
    p.dest = call(dest);
    p.source = call(source);
    for (const char* d : digis)
        if (p.ndigi < L2_MAXDIGI) p.digi[p.ndigi++] = call(d);
    return p;
}

// A frame on path, as received after all its digipeaters repeated it.
inline ax25::Frame ax25_frame(const ax25::Path& path, ax25::Kind kind, bool command, bool pf, int nr = 0, int ns = 0,
                              const std::string& info = "") {
    ax25::Frame f;
    f.path = path;
    f.repeated = path.ndigi;
    f.kind = kind;
    f.command = command;
    f.pf = pf;
    f.nr = uint8_t(nr);
    f.ns = uint8_t(ns);
    f.info = info;
    return f;
}

}  // namespace tarn::test
