#include "testutil/testenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "connection/params.h"
#include "session/runutil.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "link/l2link.h"
#include "store/boards.h"
#include "users/langtext.h"
#include "platform/clock.h"

namespace tarn::test {

TestHome::TestHome() {
    char tmpl[] = "/tmp/tarntest.XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir) abort();
    path_ = dir;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) oldcwd_ = cwd;
    if (chdir(path_.c_str()) != 0) abort();
    // sys.home carries a trailing slash, while path_ does not and gets one added at each use.
    std::string home = path_ + "/";
    std::strncpy(sys.home, home.c_str(), sizeof sys.home - 1);
}

TestHome::~TestHome() {
    // Leave the directory before it is removed, so that the process does not stay in a deleted
    // one.
    if (!oldcwd_.empty() && chdir(oldcwd_.c_str()) != 0) { /* nothing to restore */ }
    std::error_code ec;
    // With the error_code a failed removal is ignored instead of throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
    sys.home[0] = 0;
}

std::string TestHome::read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TestHome::write(const std::string& name, const std::string& content) const {
    std::filesystem::path p = path_ + "/" + name;
    // Lets a test write "files/prog.bin" without creating the directory first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

bool TestHome::exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

namespace {

int abort_count = 0;
std::function<void()> first_body;

void count_abort() { abort_count++; }

void first_task(char*) {
    taskstate_install();
    first_body();
}

// Bodies of spawned tasks wait in task memory-independent storage, keyed by
// a sequence number passed as the task's parameter.
std::map<int, std::function<void()>> bodies;
// Not reset between tests, so a number left from an earlier environment cannot match a new body.
int next_body = 0;

void body_task(char* param) {
    // The number stands behind the last blank, so the name may contain blanks itself: "user 12"
    // gives 12.
    const char* blank = std::strrchr(param, ' ');
    int key = std::atoi(blank ? blank + 1 : param);
    auto it = bodies.find(key);
    if (it == bodies.end()) return;
    std::function<void()> body = std::move(it->second);
    // The entry is removed before the call, so nothing stays in the map if the body never returns.
    bodies.erase(it);
    body();
}

void reset_kernel() {
    tasks_reset();
    // The board tree and the language texts live in task memory, which
    // t_init forgets.
    boards_reset();
    msg_reset();
    runutil_reset();
    t_init();
    s_init();
    trace_reset();
    // Clear everything first, so that a parameter the defaults do not set is 0 and not left from
    // the previous test.
    std::memset(&boxparams, 0, sizeof boxparams);
    boxparams_kernel_defaults();
    sys.shutdown_req = sys.stopflag = false;
    sys.shutdown_reason[0] = 0;
    sys.restart_on_exit = false;
    sys.novideo = true;
    ticks_reset();
    clock_reset();
    watchdog_reset();
    l2reset();  // a mailbox start in one test must not leave its link drivers to the next
}

}  // namespace

struct KernelEnv::Impl {
    platform::ManualClock clock{1783000000, 0};
};

KernelEnv::KernelEnv() : impl_(new Impl) {
    platform::use_clock(&impl_->clock);
    reset_kernel();
    abort_count = 0;
    trace_hooks.abort_program = &count_abort;
    trace_hooks.putchar = nullptr;
    watchdog_fired = [] {};  // tests run without the log window that reloads it
    watchdog_manual(true);
}

KernelEnv::~KernelEnv() {
    // A test may have put a clock of its own in place, which may be gone by
    // now; the reset reads the clock.
    platform::use_clock(&impl_->clock);
    reset_kernel();
    trace_hooks = trace_hooks_t{};
    watchdog_manual(false);
    watchdog_fired = nullptr;
    task_hooks = task_hooks_t{};
    bodies.clear();
    platform::use_clock(nullptr);
    delete impl_;
}

void KernelEnv::run(std::function<void()> body) {
    first_body = std::move(body);
    maintask(&first_task);
    // Releases whatever the closure had captured.
    first_body = nullptr;
}

int KernelEnv::aborts() const { return abort_count; }

platform::ManualClock& KernelEnv::clock() { return impl_->clock; }

void mailbox_params() {
    params_defaults();
    std::strcpy(boxparams.boxadress, "N0BBS.#NCA.CA.USA.NOAM");
    std::strcpy(boxparams.boxcall, "N0BBS");
    std::strcpy(boxparams.sysopcall, "N0SYS");
    std::strcpy(boxparams.mycall[0], "N0BBS");
    boxparams.mycalls = 1;
    boxparams.tracelevel = 0;
    boxparams.pcisutc = 1;
    boxparams.summertime = 0;
    boxparams.userpw = 0;
    boxparams.usrtimeout = 0;
}

int spawn(std::function<void()> body, const char* name, unsigned flags) {
    int key = next_body++;
    bodies[key] = std::move(body);
    std::string param = std::string(name) + " " + std::to_string(key);
    return newtask(uint16_t(flags), 0, &body_task, param.c_str());
}

}  // namespace tarn::test
