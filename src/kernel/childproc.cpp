#include "kernel/childproc.h"

#include <signal.h>
#include <unistd.h>

#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/poller.h"

namespace tarn {

namespace {

// Watches the child's exit descriptor for the lifetime of one wait.
class ChildWatch {
public:
    ChildWatch(pid_t pid, int id) : pid_(pid), fd_(platform::exit_notifier(pid)) {
        if (fd_ >= 0) platform::poller().add(fd_, 0x001 /* EPOLLIN */, [id](int, uint32_t) { t_wake(id); });
    }
    ~ChildWatch() {
        if (fd_ >= 0) {
            platform::poller().remove(fd_);
            close(fd_);
        }
        if (!done_) {
            // The waiting task is being torn down: the child goes too.
            kill(-pid_, SIGTERM);
            platform::wait_blocking(pid_);
        }
    }
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;
    void done() { done_ = true; }

private:
    pid_t pid_;
    int fd_;
    bool done_ = false;
};

}  // namespace

int t_runprogram(const platform::SpawnSpec& spec) {
    lastfunc("t_runprogram");
    pid_t pid = platform::spawn(spec);
    if (pid < 0) {
        trace(T_SERIOUS, "t_runprogram", "spawn %.40s errno=%d", spec.argv.empty() ? "" : spec.argv[0].c_str(), errno);
        return -1;
    }
    ChildWatch watch(pid, t_id());
    int status = -1;
    while (!platform::reap(pid, &status)) {
        // Woken at once by the exit descriptor; the delay is the fallback.
        if (wdelay(1000)) {
            status = platform::wait_blocking(pid);  // cannot wait cooperatively here
            break;
        }
    }
    watch.done();
    return status;
}

}  // namespace tarn
