// Shared set-up of the message-store tests: a fresh home directory with the
// roots "info" and "user", a manual clock, a mailbox state as the current
// task's, and helpers that write message files and index records the way
// the mailbox lays them out on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "store/boardcomplete.h"
#include "store/boards.h"
#include "store/convert.h"
#include "util/encodings.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/mailfile.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "store/storetest.h"
#include "testutil/testenv.h"

namespace tarn::test {

constexpr int32_t STORE_NOW = 1783000000;   // 2026-07-02 13:46:40 UTC

// One message file as the saver leaves it once complete.
struct Msg {
    std::string dest = "TEST";
    std::string sender = "DL1ABC";
    std::string rxfrom;
    std::string atbbs = "WW";
    std::string bid = "1234DB0BOX";
    int life = 30, eff = 30;
    int lines = 3;
    uint32_t bytes = 900;
    uint32_t binstart = 0;
    std::string flags = "B!!!!!";     // Type .. Erase
    std::string fwd;                  // forward line before the padding
    std::string readers;              // calls written over the readers line
    std::string title = "Hello world";
    std::string body = "R:260702/1746z @:DB0BOX.#NCA.CA.USA.NOAM\n\nThe text.\n";
};

// Line 1 of a message file, written here independently of the code under
// test (the test's own reading of the layout).
inline std::string header_line(const Msg& m) {
    char buf[256];
    std::string line = m.dest + " < " + m.sender + " ";
    if (!m.rxfrom.empty()) line += "~" + m.rxfrom + " ";
    std::snprintf(buf, sizeof buf, "@%-39s ", m.atbbs.c_str());
    line += buf;
    if (!m.bid.empty()) {
        std::snprintf(buf, sizeof buf, "$%-12s ", m.bid.c_str());
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "#%3.3d %3.3d ", m.life, m.eff);
    line += buf;
    line += std::string("%") + dezasc(m.lines, 2);
    line += std::string(dezasc(int32_t(packsize(m.bytes)), 3)) + " ";
    line += std::string("=") + dezasc(int32_t(m.binstart), 3) + " ";
    line += "|" + m.flags + std::string(16 - m.flags.size(), '!') + " ";
    return line;
}

inline std::string message_text(const Msg& m) {
    std::string fwd = m.fwd + std::string(MAILFILE_FWDLINE_LEN - m.fwd.size(), '.');
    std::string readers = m.readers + std::string(MAILFILE_READERS_LEN - m.readers.size(), '.');
    return header_line(m) + "\n" + fwd + "\n" + readers + "\n" + m.title + "\n" + m.body;
}

// The trace lines written since the last call, each as "<letter> <name>: <text>".
inline std::vector<std::string> trace_lines() {
    std::vector<std::string> lines;
    std::string cur;
    for (int c; (c = logring_get()) != -1;) {
        if (c == '\n') {
            if (!cur.empty()) lines.push_back(cur);
            cur.clear();
        } else {
            cur += char(c);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

inline bool traced(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// The parameters the store reads (again after a KernelEnv reset them).
inline void store_params() {
    std::strcpy(boxparams.boxcall, "DB0BOX");
    std::strcpy(boxparams.boxadress, "DB0BOX.#NCA.CA.USA.NOAM");
    std::strcpy(boxparams.boxheader, "Tarnmail test box");
    boxparams.pcisutc = 1;
    std::strcpy(boxparams.infopath, "info");
    std::strcpy(boxparams.userpath, "user");
    boxparams.infolife = 60;
    boxparams.userlife = 30;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::use_clock(&clock_);
        clock_reset();
        params_ = std::make_unique<BoxParams>();
        store_params();
        trace_hooks.abort_program = [] {};
        s_init();
        t_init();
        time2f_reset();
        state_ = std::make_unique<CurrentState>();
        trace_lines();
    }

    void TearDown() override {
        boards_reset();
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        mailfile_hooks = mailfile_hooks_t{};
        maildir_hooks = maildir_hooks_t{};
        boards_hooks = boards_hooks_t{};
        boardcomplete_hooks = boardcomplete_hooks_t{};
        convert_hooks = convert_hooks_t{};
        state_.reset();
        params_.reset();
        trace_hooks.abort_program = nullptr;
        platform::use_clock(nullptr);
        clock_reset();
    }

    // The current task's state: the test's own, or inside a kernel task that task's.
    taskstate_t& ts() {
        taskstate_t* s = curstate();
        return s ? *s : state_->state();
    }

    // Loads a board tree from the given bulletin.trn lines.
    void boards(const std::string& lines) {
        home_.write(BOARDS_FILE, std::string(BOARDS_HEADER) + lines);
        readtree();
    }

    void put_message(const std::string& dir, const std::string& name, const Msg& m) const {
        home_.write(dir + "/" + name, message_text(m));
    }

    // Points the task's directory fields at a board or user, as preparedir does.
    void point_at(const char* name) {
        ASSERT_NE(selectdir(name, true), SELECT_NONE) << name;
        ASSERT_TRUE(set_dirmask(ts().boardpath));
        ASSERT_TRUE(mask_replace(ts().dirmask, INDEX_FILE, ts().listpath, sizeof ts().listpath, "test"));
    }

    // The file names of the records of an index file.
    std::vector<std::string> record_names(const std::string& index) const {
        std::string data = home_.read(index);
        std::vector<std::string> names;
        for (size_t at = 0; at + IREC_LEN <= data.size(); at += IREC_LEN) names.push_back(data.substr(at, 7));
        return names;
    }

    std::string record(const std::string& index, size_t k) const {
        std::string data = home_.read(index);
        return data.size() >= (k + 1) * IREC_LEN ? data.substr(k * IREC_LEN, IREC_LEN) : std::string();
    }

    bool exists(const std::string& name) const { return home_.exists(name); }

    TestHome home_;
    platform::ManualClock clock_{STORE_NOW, 0};
    std::unique_ptr<BoxParams> params_;
    std::unique_ptr<CurrentState> state_;
};

}  // namespace tarn::test
