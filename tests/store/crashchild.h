// Crash tests: a child process runs a job in a mailbox task of a fresh
// kernel and kills itself with SIGKILL at the n-th fault point the job
// passes. The parent looks at the files the child left.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "kernel/task.h"
#include "store/boards.h"
#include "store/storefixture.h"
#include "testutil/testenv.h"

namespace tarn::test {

enum class Child { killed, finished, failed };

using fault_hook_t = void (*)(const char*);

inline int crash_countdown = 0;

// The fault hook of a crash child: the process dies at the armed call.
inline void kill_at_countdown(const char*) {
    if (crash_countdown > 0 && --crash_countdown == 0) ::raise(SIGKILL);
}

// Runs body in a mailbox task "crash" of a fresh kernel with the store
// parameters and the board tree, in a child process. arm gets the hook to
// put into the fault points under test: kill_at_countdown when kill_at > 0
// (the child dies at the kill_at-th point), null otherwise; it may also set
// parameters and other hooks of the child.
inline Child run_crash_child(int kill_at, const std::function<void(fault_hook_t)>& arm,
                             const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        crash_countdown = kill_at;
        {
            KernelEnv env;
            store_params();
            arm(kill_at > 0 ? &kill_at_countdown : nullptr);
            env.run([&] {
                readtree();
                spawn(body, "crash", TF_MAILBOX);
            });
        }
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return Child::failed;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Child::killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Child::finished : Child::failed;
}

}  // namespace tarn::test
