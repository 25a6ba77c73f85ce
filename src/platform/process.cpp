/*
 * Starts child processes and collects their exit status. spawn turns the stream settings into file
 * actions that run in the child before the program starts; later the caller either watches the
 * exit_notifier descriptor and calls reap, or blocks in wait_blocking. Both ways of collecting
 * translate the status alike.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tarn::platform {

namespace {

// An exit code passes through unchanged; a child killed by signal 9 gives 128 + 9 = 137.
int exit_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

pid_t spawn(const SpawnSpec& spec) {
    if (spec.argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int outflags = O_WRONLY | O_CREAT | (spec.append ? O_APPEND : O_TRUNC);
    if (spec.stdin_path != "=inherit")
        posix_spawn_file_actions_addopen(&actions, 0, spec.stdin_path.empty() ? "/dev/null" : spec.stdin_path.c_str(),
                                         O_RDONLY, 0);
    if (!spec.stdout_path.empty()) posix_spawn_file_actions_addopen(&actions, 1, spec.stdout_path.c_str(), outflags, 0644);
    // File actions run in the order they were added, so descriptor 2 becomes a copy of the already
    // redirected output.
    if (spec.stderr_path == "=stdout")
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!spec.stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, spec.stderr_path.c_str(), outflags, 0644);

    // The mailbox blocks its shutdown signals; the child gets them back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    // Ignored signals stay ignored across an exec, so they are all set back to their default
    // action.
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of its own process group, so signals sent to the mailbox's
    // group do not reach it.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const std::string& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawnp returns its error code instead of setting errno.
        errno = rc;
        return -1;
    }
    return pid;
}

int exit_notifier(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool reap(pid_t pid, int* status) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return false;
    // Nothing is left to wait for, for instance because the child was already collected: it counts
    // as ended, with status -1, so that a polling caller stops.
    if (r < 0) {
        if (status) *status = -1;
        return true;
    }
    if (status) *status = exit_status(st);
    return true;
}

int wait_blocking(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    return exit_status(st);
}

}  // namespace tarn::platform
