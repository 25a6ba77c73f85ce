// Test support for the store utilities: a mailbox state that the routines
// see as the current task's, without running the scheduler.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn::test {

// Installs a zeroed task block with a zeroed mailbox state as the current
// task, and clears both again afterwards. Code that ends the current task
// (level-3 traces) must not run under it.
class CurrentState {
public:
    CurrentState() : task_(new task_t{}), state_(new taskstate_t{}) {
        task_->taskstate = state_.get();
        saved_ = current_task;
        current_task = task_.get();
    }
    ~CurrentState() { current_task = saved_; }
    CurrentState(const CurrentState&) = delete;
    CurrentState& operator=(const CurrentState&) = delete;
    taskstate_t& state() { return *state_; }
    task_t& task() { return *task_; }

private:
    std::unique_ptr<task_t> task_;
    std::unique_ptr<taskstate_t> state_;
    task_t* saved_ = nullptr;
};

// Sets the box parameters these utilities read, restoring them afterwards.
class BoxParams {
public:
    BoxParams() : saved_(boxparams) {
        std::memset(&boxparams, 0, sizeof boxparams);
        boxparams_kernel_defaults();
        std::strcpy(boxparams.boxcall, "DB0BOX");
        std::strcpy(boxparams.boxadress, "DB0BOX.#NCA.CA.USA.NOAM");
        std::strcpy(boxparams.boxheader, "Tarnmail test box");
        boxparams.pcisutc = 1;   // the test clock is UTC: no zone shift
    }
    ~BoxParams() { boxparams = saved_; }
    BoxParams(const BoxParams&) = delete;
    BoxParams& operator=(const BoxParams&) = delete;

private:
    boxparams_t saved_;
};

// True when the last trace line is "#<letter> <name>: <text>".
inline bool last_trace_is(char letter, const std::string& name, const std::string& text) {
    return std::string(trace_lastline()) == std::string("#") + letter + " " + name + ": " + text;
}

}  // namespace tarn::test
