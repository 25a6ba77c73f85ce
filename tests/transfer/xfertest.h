// A logged-in session whose station follows a script, for the file
// transfers: each step waits until the mailbox has sent the expected bytes
// and then answers. A station whose script has nothing more to answer has
// left: reading from it gives the end of the input, as a lost link does.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "testutil/session.h"

namespace tarn::test {

struct Step {
    std::string expect;   // bytes the mailbox must have sent (after the last step's)
    std::string reply;    // what the station then sends
};

struct ScriptedStation {
    std::vector<Step> steps;
    size_t next = 0;
    size_t seen = 0;        // bytes of `sent` the steps have consumed
    std::string input;
    std::string sent;

    // Answers every step whose expectation has been met.
    void pump() {
        while (input.empty() && next < steps.size()) {
            size_t at = sent.find(steps[next].expect, seen);
            if (at == std::string::npos) return;
            seen = at + steps[next].expect.size();
            input += steps[next].reply;
            next++;
        }
    }
    bool holds = false;     // a station that stays connected and silent
    int take() {
        pump();
        while (holds && input.empty()) {
            wdelay(100);
            pump();
        }
        if (input.empty()) {
            // Gone: the link layer ends the task's session, as for a lost link.
            if (curstate()) curstate()->quit = 1;
            return -1;
        }
        int c = static_cast<unsigned char>(input[0]);
        input.erase(0, 1);
        return c;
    }
};
inline ScriptedStation* station = nullptr;

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

class TransferTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        mkdir("files", 0755);
        station = &peer;
        linkio.putc = [](int, int c) { station->sent += char(c); };
        linkio.inwaiting = [](int) {
            station->pump();
            if (station->input.empty()) return 0;
            return station->input[0] == '\r' ? 13 : 1;
        };
        linkio.rxchar = [](int) { return station->take(); };
        linkio.getchar = [](int) { return station->take(); };
    }
    void TearDown() override {
        station = nullptr;
        SessionTest::TearDown();
    }

    // Runs body in the session with the station following steps; what the
    // mailbox sent, raw.
    std::string run(std::vector<Step> steps, const std::function<void()>& body) {
        peer = ScriptedStation{};
        peer.steps = std::move(steps);
        in_session([&](taskstate_t*) { body(); });
        return peer.sent;
    }

    // The names left in temp (scratch files of receptions).
    static std::vector<std::string> scratch_files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator("temp")) names.push_back(e.path().filename());
        return names;
    }

    ScriptedStation peer;
};

}  // namespace tarn::test
