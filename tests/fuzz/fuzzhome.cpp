#include "fuzzhome.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "connection/linkio.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "testutil/testenv.h"
#include "users/langtext.h"

namespace tarn::fuzz {
namespace {

constexpr int CHANNEL = 7;

// Reads after the end of the input that a task may make (seeing -1 and
// the quit flag) before the link layer ends it, as it ends the task of a
// lost link.
constexpr int READS_AFTER_END = 200;

size_t link_pos = 0;
int reads_after_end = 0;
bool link_ended = false;

void past_end() {
    if (curstate()) curstate()->quit = 1;
    if (++reads_after_end > READS_AFTER_END) {
        link_ended = true;
        t_exit();
    }
}

int next_char(int) {
    if (link_pos >= link_input.size()) {
        past_end();
        return -1;
    }
    return static_cast<unsigned char>(link_input[link_pos++]);
}

void install_link() {
    link_pos = 0;
    reads_after_end = 0;
    link_ended = false;
    linkio.putc = [](int, int) {};
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    linkio.inwaiting = [](int) {
        if (link_pos >= link_input.size()) {
            past_end();
            return 0;
        }
        return link_input[link_pos] == '\r' ? 13 : 1;
    };
    linkio.rxchar = &next_char;
    linkio.getchar = &next_char;
}

[[noreturn]] void level4() {
    std::fprintf(stderr, "level-4 trace: %s\n", trace_lastline());
    std::abort();
}

}  // namespace

void home() {
    static std::unique_ptr<test::TestHome> made;
    if (made) return;
    made = std::make_unique<test::TestHome>();
    for (const char* d : {"msg", "trace", "temp", "fwd", "fwd/wlog", "fwd/fbb"}) mkdir(d, 0755);
}

void in_task(const std::function<void(taskstate_t&)>& body) {
    home();
    test::KernelEnv env;
    trace_hooks.abort_program = &level4;
    msg_install();
    test::mailbox_params();
    install_link();
    bool came_back = false;
    env.run([&] {
        test::spawn([&] {
            current_task->channel = CHANNEL;
            current_task->inkind = current_task->outkind = IO_LINK;
            std::strcpy(curstate()->logincall, "N0CALL");
            body(*curstate());
            came_back = true;
        }, "fuzz", TF_MAILBOX);
    });
    linkio = linkio_t{};
    if (!came_back && !link_ended) {
        std::fprintf(stderr, "the task was ended: %s\n", trace_lastline());
        std::abort();
    }
}

void with_state(const std::function<void(taskstate_t&)>& body) {
    home();
    test::mailbox_params();
    trace_hooks.abort_program = &level4;
    auto task = std::make_unique<task_t>();
    auto state = std::make_unique<taskstate_t>();
    task->taskstate = state.get();
    task_t* saved = current_task;
    current_task = task.get();
    std::strcpy(state->logincall, "N0CALL");
    body(*state);
    current_task = saved;
}

std::string text(const uint8_t* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    return s.substr(0, std::strlen(s.c_str()));
}

std::vector<std::string> lines(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line.substr(0, std::strlen(line.c_str())));
        start = end + 1;
    }
    return out;
}

void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace tarn::fuzz
