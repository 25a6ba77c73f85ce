// Crash safety of the index: a child process rebuilds or appends to an
// index and is killed with SIGKILL at every step that changes a file (the
// fault hook of the index builder), and at random moments. Afterwards every
// message file is still there, the index is either the old or the new one,
// and the store opens and completes its index as usual.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/task.h"
#include "crashchild.h"
#include "storefixture.h"

namespace tarn {
namespace {

using test::Msg;

const char* const INDEX = "info/all/test/list.trn";
constexpr int MESSAGES = 12;

using test::Child;

// Runs body in a crash child that dies at the kill_at-th step of the index
// builder that changes a file.
Child run_child(int kill_at, const std::function<void()>& body) {
    return test::run_crash_child(kill_at, [](test::fault_hook_t hook) { indexbuild_hooks.fault = hook; }, body);
}

class StoreCrash : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        boards("all\n test 30 5\n");
        for (int i = 0; i < MESSAGES; i++) {
            Msg m;
            m.title = "Message " + std::to_string(i);
            m.bid = "B" + std::to_string(i) + "DB0BOX";
            names_.push_back(time2f(STORE_NOW_NAME + i * 60));
            put_message("info/all/test", lower(names_.back()), m);
            texts_.push_back(home_.read("info/all/test/" + lower(names_.back())));
        }
    }

    static std::string lower(std::string s) {
        for (char& c : s) c = ascii_lower(c);
        return s;
    }
    static char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

    // The index of every message file, as a rebuild in this process makes it.
    std::string full_index() {
        point_at("TEST");
        createdirlist(REBUILD_DUPES);
        return home_.read(INDEX);
    }

    // Every message file is there with its content.
    void expect_no_message_lost(const std::string& when) {
        for (size_t i = 0; i < names_.size(); i++)
            EXPECT_EQ(home_.read("info/all/test/" + lower(names_[i])), texts_[i]) << when << ": " << names_[i];
    }

    // The store opens the index and, checking it, completes it to the full one.
    void expect_store_opens(const std::string& full, const std::string& when) {
        FILE* f = preparedir("TEST", true);
        ASSERT_NE(f, nullptr) << when;
        s_fclose(f);
        createdirlist(REBUILD_CHECKED);
        EXPECT_EQ(home_.read(INDEX), full) << when;
    }

    static constexpr int32_t STORE_NOW_NAME = test::STORE_NOW - 86400;
    std::vector<std::string> names_, texts_;
};

TEST_F(StoreCrash, RebuildKilledAtEveryStep) {
    const std::string full = full_index();
    const std::string old = full.substr(0, size_t(MESSAGES - 3) * IREC_LEN);   // three records short
    int killed = 0;
    for (int n = 1;; n++) {
        home_.write(INDEX, old);
        ::unlink((home_.path() + "/info/all/test/list.$$$").c_str());
        Child c = run_child(n, [this] {
            point_at("TEST");
            createdirlist(REBUILD_CHECKED);
        });
        ASSERT_NE(c, Child::failed) << "step " << n;
        std::string when = "killed at step " + std::to_string(n);
        std::string now = home_.read(INDEX);
        EXPECT_TRUE(now == old || now == full) << when << ": index is neither the old nor the new one";
        expect_no_message_lost(when);
        expect_store_opens(full, when);
        if (c == Child::finished) break;
        killed++;
    }
    // Every record written and done, then the sync and the rename: each of
    // them was a kill point.
    EXPECT_EQ(killed, 2 * MESSAGES + 2);
}

TEST_F(StoreCrash, AppendKilledAtEveryStep) {
    const std::string full = full_index();
    const std::string last = lower(names_.back());
    struct Start {
        const char* what;
        std::string index;
    };
    const Start starts[] = {
        {"complete index", full.substr(0, size_t(MESSAGES - 1) * IREC_LEN)},
        {"index with a record cut short", full.substr(0, size_t(MESSAGES - 1) * IREC_LEN - 40)},
    };
    for (const Start& s : starts) {
        int killed = 0;
        for (int n = 1;; n++) {
            home_.write(INDEX, s.index);
            Child c = run_child(n, [this] {
                point_at("TEST");
                std::snprintf(ts().fname, sizeof ts().fname, "%s", names_.back().c_str());
                appenddirlist(true);
            });
            ASSERT_NE(c, Child::failed) << s.what << ", step " << n;
            std::string when = std::string(s.what) + ", killed at step " + std::to_string(n);
            std::string now = home_.read(INDEX);
            EXPECT_TRUE(now == s.index || now == full) << when << ": index is neither the old nor the new one";
            expect_no_message_lost(when);
            expect_store_opens(full, when);
            if (c == Child::finished) {
                EXPECT_EQ(now, full) << s.what;
                break;
            }
            killed++;
        }
        EXPECT_GE(killed, 3) << s.what;
    }
}

TEST_F(StoreCrash, RebuildsKilledAtRandomMoments) {
    const std::string full = full_index();
    const std::string old = full.substr(0, size_t(MESSAGES - 3) * IREC_LEN);
    std::mt19937 random(20260702);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    for (int run = 0; run < 25; run++) {
        home_.write(INDEX, old);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            test::KernelEnv env;
            test::store_params();
            env.run([&] {
                readtree();
                test::spawn(
                    [this] {
                        point_at("TEST");
                        for (int i = 0; i < 100000; i++) createdirlist(REBUILD_DUPES);
                    },
                    "crash", TF_MAILBOX);
            });
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::string when = "run " + std::to_string(run);
        std::string now = home_.read(INDEX);
        EXPECT_TRUE(now == old || now == full) << when << ": index is neither the old nor the new one";
        expect_no_message_lost(when);
        expect_store_opens(full, when);
    }
}

}  // namespace
}  // namespace tarn
