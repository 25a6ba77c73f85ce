// The small store of the listing and reading tests, and the capture of the
// task's output.
//
// ALL/TEST holds four bulletins (the third erased), the user directory
// N0CALL three personal mails (the first read, the second replied). The
// user N0CALL is logged in (English texts, no paging); the output of the
// task goes into a file that output() reads back and empties.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "store/beacon.h"
#include "connection/cmdoptions.h"
#include "store/readmail.h"
#include "util/textscan.h"
#include "storefixture.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn::test {

constexpr int32_t DAY = 86400, HOUR = 3600;

// Arrival times of the fixture's messages.
constexpr int32_t T1 = STORE_NOW - 3 * DAY, T2 = STORE_NOW - 2 * DAY, T3 = STORE_NOW - DAY, T4 = STORE_NOW - HOUR;
constexpr int32_t U1 = STORE_NOW - 5 * HOUR, U2 = STORE_NOW - 4 * HOUR, U3 = STORE_NOW - 2 * HOUR;

constexpr const char* LONG_TITLE = "A very long title that goes on and on, far beyond the end of a listing line";

class ReadStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const char* d : {"msg", "fwd", "temp"}) mkdir(d, 0755);
        msg_install();
        userdb_reset();
        boards("all       999   0\n test      30   5\n sub       60   1\ninfo       90   1\ntmp        10   1\n"
               " tmpsub    10   1\nx          10   1\n");
        taskstate_t& s = ts();
        std::strcpy(s.logincall, "N0CALL");
        std::strcpy(s.user.call, "N0CALL");
        std::strcpy(s.user.speech, "GB");
        std::strcpy(s.uplink, "TEST");
        std::strcpy(s.curboard, "N0CALL");
        s.optminus = ~0u;
        out_ = std::tmpfile();
        state_->task().outkind = IO_FILE;
        s.outfile = out_;
    }
    void TearDown() override {
        ts().outfile = nullptr;
        if (out_) std::fclose(out_);
        readmail_hooks = readmail_hooks_t{};
        beacon_hooks = beacon_hooks_t{};
        msg_reset();
        userdb_reset();
        StoreTest::TearDown();
    }

    // What the task printed since the last call.
    std::string output() {
        std::fflush(out_);
        std::fseek(out_, read_, SEEK_SET);
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF;) text += char(c);
        read_ = std::ftell(out_);
        std::fseek(out_, 0, SEEK_END);   // the task writes on behind it
        return text;
    }

    // The file name of a message that arrived at t, as it lies on disk.
    static std::string name_at(int32_t t) {
        std::string n = time2f(t);
        for (char& c : n) c = ascii_tolower(c);
        return n;
    }
    static std::string upper_name(int32_t t) { return time2f(t); }

    void bulletin(int32_t t, Msg m) { put_message("info/all/test", name_at(t), m); }
    void personal(const char* call, int32_t t, Msg m) {
        m.dest = call;
        if (m.flags == "B!!!!!") m.flags = "P!!!!!";
        std::string dir = std::string("user/") + call;
        for (char& c : dir) c = ascii_tolower(c);
        put_message(dir, name_at(t), m);
    }

    void fixture_store() {
        Msg m1;
        m1.sender = "DL1ABC";
        m1.bid = "1111DB0BOX";
        m1.lines = 12;
        m1.title = "First bulletin";
        bulletin(T1, m1);
        Msg m2;
        m2.sender = "N0CALL";
        m2.atbbs = "EU";
        m2.rxfrom = "DB0FWD";
        m2.bid = "2222DB0BOX";
        m2.eff = 20;
        m2.bytes = 1500000;
        m2.flags = "BX!!!!";
        m2.title = "Second one";
        bulletin(T2, m2);
        Msg m3;
        m3.sender = "DL2XYZ";
        m3.flags = "B!!!!E";
        m3.fwd = "*E";
        m3.title = "Erased note";
        bulletin(T3, m3);
        Msg m4;
        m4.sender = "DL1ABC";
        m4.atbbs = "DL.EU";
        m4.eff = 999;
        m4.title = LONG_TITLE;
        bulletin(T4, m4);

        Msg u1;
        u1.sender = "DL1ABC";
        u1.readers = "N0CALL ";
        u1.title = "Hello Hans";
        personal("N0CALL", U1, u1);
        Msg u2;
        u2.sender = "DL2XYZ";
        u2.flags = "P!!1!!";
        u2.title = "Question";
        personal("N0CALL", U2, u2);
        Msg u3;
        u3.sender = "DB0SYS";
        u3.title = "New one";
        personal("N0CALL", U3, u3);
    }

    // Stores a user record with the given changes.
    template <typename F>
    void user(const char* call, F change) {
        user_t u;
        ASSERT_EQ(loaduser(call, u, 1), 1);
        change(u);
        saveuser(u);
    }

    FILE* out_ = nullptr;
    long read_ = 0;
};

// The option mask of a set of letters.
inline uint32_t letters(const char* s) {
    uint32_t m = 0;
    for (; *s; s++) m |= optbit(*s);
    return m;
}

}  // namespace tarn::test
