// Test environment: a fresh temporary home directory and helpers to run code
// inside the task system.
#pragma once

#include <functional>
#include <string>

#include "platform/clock.h"

namespace tarn::test {

// Creates a temporary directory, makes it the current and the home
// directory, and removes it again at the end of the test.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    const std::string& path() const { return path_; }
    // Whole content of a file below the home directory ("" when missing).
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& content) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
    std::string oldcwd_;
};

// Resets every kernel table and installs a manual clock (owned by the
// returned object) for the duration of a test. Level-4 traces do not end
// the test program: they only count in aborts().
class KernelEnv {
public:
    KernelEnv();
    ~KernelEnv();
    KernelEnv(const KernelEnv&) = delete;
    KernelEnv& operator=(const KernelEnv&) = delete;
    // Runs the scheduler with body as its first task until every task has
    // ended or the stop flag is set. Time runs on the manual clock: idle
    // time passes at once.
    void run(std::function<void()> body);
    int aborts() const;
    // The manual clock the kernel reads while this environment lives.
    platform::ManualClock& clock();

private:
    struct Impl;
    Impl* impl_;
};

// The parameters of the small test mailbox N0BBS (sysop N0SYS) over the
// defaults: the clock gives UTC, no summer time, no trace output (long
// fuzz runs must not fill the disk), no user passwords, no idle timeout.
void mailbox_params();

// Starts a task running body from inside a task; returns its id.
int spawn(std::function<void()> body, const char* name = "test", unsigned flags = 0);

}  // namespace tarn::test
