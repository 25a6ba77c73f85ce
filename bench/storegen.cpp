#include "storegen.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "store/boards.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "store/mailfile.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "util/mailname.h"

namespace tarn::bench {

namespace {

constexpr uint32_t SIZE_LOW = 300, SIZE_HIGH = 3000;
constexpr double SIZE_MEDIAN = 900.0;
constexpr double SIZE_SIGMA = 0.55;
constexpr int LINE_WIDTH = 72;
constexpr const char* PARTNER = "DB0FWD";
constexpr const char* BIG_PARENT = "ALL";

const char* const words[] = {
    "antenna", "band", "contest", "digipeater", "frequency", "node", "packet", "mailbox", "repeater", "beacon",
    "signal", "propagation", "station", "operator", "meeting", "software", "update", "satellite", "report", "net",
    "the", "and", "on", "with", "for", "from", "this", "next", "week", "today", "good", "new", "at", "all",
};
const char* const prefixes[] = {"DL", "DK", "DJ", "DF", "DG", "OE", "PA", "ON", "G", "F"};

// Derives the call from i alone, so every run names the same users. 123 gives prefix DF (123 % 10
// = 3), digit 2 and letters U, A, H: DF2UAH. Prefix and digit tell 100 users apart and the first
// letter 26 such groups, so the first 2,600 calls are distinct.
std::string user_call(int i) {
    std::string call = prefixes[size_t(i) % (sizeof prefixes / sizeof *prefixes)];
    call += char('0' + (i / 10) % 10);
    int rest = i / 100;
    for (int k = 0; k < 3; k++) {
        call += char('A' + (rest + k * 7 + i) % 26);
        rest /= 26;
    }
    return call;
}

// Text of about size bytes in lines of up to LINE_WIDTH characters.
std::string body_text(uint32_t size, std::mt19937& random, uint16_t* lines) {
    std::uniform_int_distribution<size_t> pick(0, sizeof words / sizeof *words - 1);
    std::string text, line;
    *lines = 0;
    // Words are added until the size is reached, so the text runs slightly over: a request for 300
    // bytes gives 301 to 312, the final newline included.
    while (text.size() + line.size() < size) {
        const char* w = words[pick(random)];
        if (line.size() + std::strlen(w) + 1 > size_t(LINE_WIDTH)) {
            text += line + "\n";
            (*lines)++;
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += w;
    }
    text += line + "\n";
    (*lines)++;
    return text;
}

// The saver's steps for the task's parsed message: directory, file, text,
// header patch, index record, flags.
bool save_message(taskstate_t& ts, const std::string& text, uint16_t lines) {
    // ts must be the current task's state, because writelines, appenddirlist and writemailflags
    // take no message and work on the current task. Each step uses fields left by earlier ones, so
    // the order is fixed.
    if (selectdir(ts.storedest, true) == SELECT_NONE) return false;
    if (xmkdir(ts.dirpath) != 0 || !set_dirmask(ts.boardpath)) return false;
    std::snprintf(ts.fname, sizeof ts.fname, "%s", time2f(0));
    if (!mask_replace(ts.dirmask, ts.fname, ts.mailpath, sizeof ts.mailpath, "storegen")) return false;
    FILE* f = s_fopen(ts.mailpath, "lw+t");
    if (!f) return false;
    ts.fwdlist[0] = 0;
    writeheader(f, false);
    std::fwrite(text.data(), 1, text.size(), f);
    s_fclose(f);
    // The counts go into the state before the calls that complete the header and append the index
    // record.
    ts.lines = lines;
    ts.bytes = uint32_t(text.size());
    ts.binstart = 0;
    writelines();
    if (appenddirlist(true) == 0) return false;
    writemailflags();
    return true;
}

// Picks index i with weight 1/(i + 1). For three entries the running sums are 1, 1.5 and 1.83, so
// a draw of 1.2 selects index 1. The draw stays below the last sum, so a result is always in
// range; n must not be 0.
struct Picker {
    std::vector<double> cumulative;
    explicit Picker(size_t n) {
        double sum = 0;
        for (size_t i = 0; i < n; i++) cumulative.push_back(sum += 1.0 / double(i + 1));   // a few boards get most
    }
    size_t pick(std::mt19937& random) const {
        std::uniform_real_distribution<double> u(0, cumulative.back());
        return size_t(std::lower_bound(cumulative.begin(), cumulative.end(), u(random)) - cumulative.begin());
    }
};

// Task entry points receive only a char*, so the body reaches job_entry through this variable. It
// holds one body, so runs cannot be nested.
std::function<void()> job;
void job_entry(char*) {
    readtree();
    job();
    boards_reset();
}
void first_task(char*) {
    taskstate_install();
    newtask(TF_MAILBOX, 0, &job_entry, "storegen");
}

}  // namespace

uint32_t StoreStats::median_size() const {
    if (sizes.empty()) return 0;
    std::vector<uint32_t> s = sizes;
    // nth_element reorders its input, hence the copy. With an even count this is the upper middle
    // value: the third smallest of four.
    std::nth_element(s.begin(), s.begin() + long(s.size() / 2), s.end());
    return s[s.size() / 2];
}

// The order matters twice: Picker favours early entries, and each main board stands before the
// boards below it, so it is created first.
const std::vector<std::string>& store_boards() {
    static const std::vector<std::string> paths = {
        "ALL",       "ALL/GENERAL",    "ALL/SALE",     "ALL/SEARCH", "DX",          "DX/DXNEWS",  "DX/QSL",
        "DX/CONTEST", "DX/DXPEDIT",    "PACKET",       "PACKET/LINUX", "PACKET/NODES", "PACKET/BBS", "PACKET/APRS",
        "TECH",      "TECH/ANTENNA",   "TECH/HF",      "TECH/VHF",   "TECH/UHF",    "TECH/DIGI",  "AMSAT",
        "AMSAT/KEPLER", "AMSAT/OSCAR", "WX",           "WX/SOLAR",   "WX/PROPAG",   "EVENTS",     "EVENTS/HAMFEST",
        "EVENTS/MEETING",
    };
    return paths;
}

uint32_t message_size(std::mt19937& random) {
    // The median of a log-normal distribution is the exponential of its first parameter, hence the
    // logarithm. Draws outside the limits are moved to the limit, not repeated, so about 2 percent
    // of the messages ask for exactly 300 bytes.
    std::lognormal_distribution<double> d(std::log(SIZE_MEDIAN), SIZE_SIGMA);
    double v = d(random);
    return uint32_t(std::clamp(v, double(SIZE_LOW), double(SIZE_HIGH)));
}

void store_parameters() {
    std::strcpy(boxparams.boxcall, "DB0BOX");
    std::strcpy(boxparams.boxadress, "DB0BOX.#NCA.CA.USA.NOAM");
    std::strcpy(boxparams.boxheader, "Tarnmail benchmark box");
    // Both paths are relative to the home directory, and index_files searches the same two names.
    std::strcpy(boxparams.infopath, "info");
    std::strcpy(boxparams.userpath, "user");
    boxparams.infolife = 60;
    boxparams.userlife = 30;
    boxparams.pcisutc = 1;
    boxparams.tracelevel = 2;
}

bool select_directory(const char* name) {
    taskstate_t* ts = curstate();
    if (!ts || selectdir(name, true) == SELECT_NONE || !set_dirmask(ts->boardpath)) return false;
    return mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "storegen");
}

StoreStats generate_store(const StoreSpec& spec, platform::ManualClock& clock) {
    StoreStats stats;
    taskstate_t* ts = curstate();
    if (!ts) return stats;
    for (const std::string& path : store_boards()) {
        size_t slash = path.find('/');
        if (slash == std::string::npos) mkboard("/", path.c_str(), false);
        else mkboard(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str(), false);
    }
    if (!spec.bigboard.empty()) mkboard(BIG_PARENT, spec.bigboard.c_str(), false);

    // One engine supplies every random choice, so adding, removing or moving a draw changes all
    // messages after it for the same seed.
    std::mt19937 random(spec.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::exponential_distribution<double> gap(1.0 / std::max(1, spec.mean_gap_s));
    std::vector<std::string> calls;
    for (int i = 0; i < spec.users; i++) calls.push_back(user_call(i));
    // Needs at least one user: with an empty list the upper bound would wrap around.
    std::uniform_int_distribution<size_t> anyone(0, calls.size() - 1);
    Picker boards(store_boards().size());

    // The big board takes message i when the scaled count steps up. With 250 of 1,000 messages, i
    // = 3 is the first (4 * 250 / 1000 = 1, before it 0), then every fourth.
    for (long i = 0; i < spec.messages; i++) {
        // The big board gets its share spread evenly over time.
        bool big = spec.bigboard_messages > 0 &&
                   (i + 1) * spec.bigboard_messages / spec.messages > i * spec.bigboard_messages / spec.messages;
        bool personal = !big && unit(random) < spec.personal;
        bool forwarded = !personal && unit(random) < spec.forwarded;
        std::string dest;
        if (big) dest = spec.bigboard;
        else if (personal) dest = calls[anyone(random)];
        else {
            const std::string& path = store_boards()[boards.pick(random)];
            dest = path.substr(path.find('/') == std::string::npos ? 0 : path.find('/') + 1);
        }
        const std::string& sender = calls[anyone(random)];
        // A forwarded message is logged in under the partner's call, while the line below still
        // names the real sender.
        std::snprintf(ts->logincall, sizeof ts->logincall, "%s", forwarded ? PARTNER : sender.c_str());
        std::strcpy(ts->uplink, "Console");
        ts->fwdmode = forwarded ? 1 : 0;
        ts->priv = 1;
        // The state is reused for each message, so the type left by the previous one is cleared
        // before parsing.
        ts->mailflags[FLAG_TYPE] = TYPE_UNKNOWN;
        char line[160];
        // The number and the call after the dollar sign form the message id, such as
        // $000042DB0BOX. The numbers repeat after a million messages.
        std::snprintf(line, sizeof line, "%s @ %s < %s $%06ld%s Topic %ld about %s", dest.c_str(),
                      personal ? "DB0BOX.#NCA.CA.USA.NOAM" : "WW", sender.c_str(), i % 1000000,
                      forwarded ? PARTNER : "DB0BOX", i, words[size_t(i) % (sizeof words / sizeof *words)]);
        mbsend_parse(line, PARSE_SEND);

        uint16_t lines = 0;
        std::string text = body_text(message_size(random), random, &lines);
        // Only stored messages are counted, so the totals can be lower than spec.messages.
        if (save_message(*ts, text, lines)) {
            (personal ? stats.personal : stats.bulletins)++;
            stats.bytes += text.size();
            stats.sizes.push_back(uint32_t(text.size()));
        }
        // The extra millisecond moves time forward even when the gap rounds down to zero.
        clock.advance_ms(int64_t(gap(random) * 1000.0) + 1);
    }
    return stats;
}

std::vector<std::filesystem::path> index_files() {
    std::vector<std::filesystem::path> found;
    for (const char* root : {"info", "user"}) {
        std::error_code ec;
        // With the error code a missing root gives the end iterator instead of an exception, so
        // that root simply adds nothing.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == INDEX_FILE) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BenchHome::BenchHome() {
    char tmpl[] = "/tmp/tarnstore.XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    path_ = dir;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) oldcwd_ = cwd;
    // Going on after a failure would write the store into the caller's directory, so the program
    // stops.
    if (chdir(path_.c_str()) != 0) std::abort();
    std::snprintf(sys.home, sizeof sys.home, "%s/", path_.c_str());
}

BenchHome::~BenchHome() {
    // Leaves the directory before deleting it. The error code keeps remove_all from throwing out
    // of the destructor.
    if (!oldcwd_.empty() && chdir(oldcwd_.c_str()) != 0) { /* stays where it is */ }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void run_in_mailbox_task(platform::ManualClock& clock, std::function<void()> body) {
    // The manual clock goes in first so that the resets below already run on it. It stays
    // installed after the return, so it must outlive any later reading of the time.
    platform::use_clock(&clock);
    tasks_reset();
    t_init();
    s_init();
    ticks_reset();
    clock_reset();
    time2f_reset();
    sys.stopflag = sys.shutdown_req = false;
    sys.novideo = true;
    job = std::move(body);
    maintask(&first_task);
    // Releases whatever the body captured.
    job = nullptr;
}

void GeneratedStore::enter() const {
    // Each store has its own home, and the last one generated or entered is current. The clock is
    // not switched here; the next run_in_mailbox_task installs the one it is given.
    if (chdir(home->path().c_str()) != 0) std::abort();
    std::snprintf(sys.home, sizeof sys.home, "%s/", home->path().c_str());
}

void GeneratedStore::generate(const StoreSpec& spec, int64_t start, const std::function<void()>& before,
                           const std::function<void()>& after) {
    home = std::make_unique<BenchHome>();
    clock = std::make_unique<platform::ManualClock>(start);
    // Measures real time, since the manual clock only shows simulated time. The before and after
    // hooks are included.
    auto t0 = std::chrono::steady_clock::now();
    run_in_mailbox_task(*clock, [&] {
        if (before) before();
        stats = generate_store(spec, *clock);
        if (after) after();
    });
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace tarn::bench
