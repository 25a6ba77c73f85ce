// Shared set-up of the user database tests: a fresh home directory, a
// manual clock, default parameters, and helpers that read and patch the two
// files byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "connection/user.h"
#include "users/userdb.h"

namespace tarn::test {

// Gives each test its own home, a clock under its control and known box parameters, then lets it
// work on the database from two sides. create, find and change go through loaduser and saveuser,
// while record, slot and the put functions read or write the files directly, past the cache. SetUp
// installs the clock and parameters before it resets the database state, and TearDown detaches the
// clock before its member is destroyed. The members are public because damage functions outside
// the class use them.
class UserDbTest : public ::testing::Test {
public:
    void SetUp() override {
        platform::use_clock(&clock_);
        clock_reset();
        // Cleared first so that no value set by an earlier test survives under the defaults.
        std::memset(&boxparams, 0, sizeof boxparams);
        boxparams_kernel_defaults();
        std::strcpy(boxparams.boxcall, "N0BBS");
        std::strcpy(boxparams.defprompt, ">");
        std::strcpy(boxparams.defcmd, "DIR");
        boxparams.deflines = 24;
        boxparams.defhelp = 1;
        boxparams.defstatus = 0;
        boxparams.paclen = 200;
        boxparams.defrea = 1;
        boxparams.defidir = 0x5;
        boxparams.defps = 0x80;
        boxparams.userlife = 30;
        trace_hooks.abort_program = [] {};
        s_init();
        userdb_reset();
    }

    void TearDown() override {
        userdb_reset();
        msg_reset();
        trace_hooks.abort_program = nullptr;
        platform::use_clock(nullptr);
        clock_reset();
    }

    std::string file(const char* name) const { return home_.read(name); }
    bool exists(const char* name) const { return home_.exists(name); }
    void put_file(const char* name, const std::string& bytes) const { home_.write(name, bytes); }

    // Writes bytes into an existing file at offset.
    void patch(const char* name, size_t offset, const void* bytes, size_t n) const {
        // Opening for both reading and writing neither creates nor truncates, so the file must
        // exist already. Writing at its end extends it.
        std::fstream f(home_.path() + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f.write(static_cast<const char*>(bytes), std::streamsize(n));
    }

    // Counts record 0 too and ignores a partial record at the end, so a new installation gives 1.
    size_t records() const { return file(USERS_FILE).size() / USER_RECSIZE; }

    user_t record(uint32_t n) const {
        user_t u{};
        std::string s = file(USERS_FILE);
        if (s.size() >= (n + 1) * size_t(USER_RECSIZE)) std::memcpy(&u, s.data() + size_t(n) * USER_RECSIZE, sizeof u);
        return u;
    }

    void put_record(uint32_t n, const user_t& u) const { patch(USERS_FILE, size_t(n) * USER_RECSIZE, &u, sizeof u); }

    // Slots are four bytes each: slot 0x3351 starts at byte 52548. An empty slot and a file that
    // is too short both give 0.
    uint32_t slot(uint16_t h) const {
        std::string s = file(USERHASH_FILE);
        uint32_t v = 0;
        if (s.size() >= size_t(h) * 4 + 4) std::memcpy(&v, s.data() + size_t(h) * 4, 4);
        return v;
    }

    void put_slot(uint16_t h, uint32_t v) const { patch(USERHASH_FILE, size_t(h) * 4, &v, 4); }

    // Creates a user and returns its record number (0 on failure).
    uint32_t create(const char* call) {
        user_t u{};
        return loaduser(call, u, 1) ? u.recno : 0;
    }

    // Loads without creating, bypassing the cache.
    bool find(const char* call, user_t* out = nullptr) {
        // Otherwise the cache could answer and the test would not see what the files hold.
        ucache_clear();
        user_t u{};
        int r = loaduser(call, u, 0);
        if (out) *out = u;
        return r == 1;
    }

    // Sets fields of an existing user and saves it.
    template <typename F>
    void change(const char* call, F edit) {
        user_t u{};
        // The create flag is set, so an unknown call is created first. A failed assertion leaves
        // only this function, not the calling test.
        ASSERT_EQ(loaduser(call, u, 1), 1) << call;
        edit(u);
        saveuser(u);
    }

    int32_t now() { return utcnow(); }

    platform::ManualClock clock_{1783000000};
    TestHome home_;
};

// Valid amateur calls, all different: letter, letter, digit, three letters.
inline std::vector<std::string> make_calls(size_t count, const char* prefix = "DL") {
    std::vector<std::string> calls;
    for (int d = 0; d < 10 && calls.size() < count; d++)
        for (int a = 0; a < 26 && calls.size() < count; a++)
            for (int b = 0; b < 26 && calls.size() < count; b++)
                for (int c = 0; c < 26 && calls.size() < count; c++)
                    calls.push_back(std::string(prefix) + char('0' + d) + char('A' + a) + char('A' + b) + char('A' + c));
    return calls;
}

}  // namespace tarn::test
