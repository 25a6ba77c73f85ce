// A generator of realistic message stores for the benchmarks.
//
// The store is built through the store's own operations, the way the saver
// stores a message: the board tree with mkboard, the directories with
// xmkdir, each message file with writeheader, its text and writelines, its
// index record with appenddirlist (bulletins also reach the check-list and
// BID hooks, when installed) and its flags with writemailflags. Bulletins go
// to the boards of a two-level tree, about half of them as if received from
// a forward partner; personal mails go to user directories. Message sizes
// lie between 300 and 3,000 bytes with a median near 900. Arrival times are
// spread on the manual clock, so file names and index order follow time.
//
// Everything runs inside a mailbox task of a fresh scheduler on a manual
// clock (run_in_mailbox_task), in a temporary home directory (BenchHome).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tarn::platform { class ManualClock; }

namespace tarn::bench {

struct StoreSpec {
    long messages = 10000;           // all messages of the store
    double personal = 0.15;          // share of personal mails
    int users = 400;                 // user directories that receive mail
    double forwarded = 0.5;          // share of bulletins received from a partner
    std::string bigboard;            // own name of a board with a fixed count ("" = none)
    long bigboard_messages = 0;      // messages of that board (part of `messages`)
    int mean_gap_s = 20;             // mean seconds between two arrivals
    uint32_t seed = 4711;
};

struct StoreStats {
    long bulletins = 0;
    long personal = 0;
    uint64_t bytes = 0;                 // text bytes written
    std::vector<uint32_t> sizes;        // text size of every message
    uint32_t median_size() const;
};

// The boards of the generated tree, "MAIN" and "MAIN/OWN" paths (the big
// board is added below ALL when a spec names one).
const std::vector<std::string>& store_boards();

// Text size of one message: log-normal around 900 bytes, within 300..3000.
uint32_t message_size(std::mt19937& random);

// Sets the parameters a store needs (box call and address, infopath "info",
// userpath "user", lifetimes).
void store_parameters();

// Builds the store described by spec in the current home directory. Must run
// inside a mailbox task; clock is the scheduler's manual clock, advanced
// between arrivals (the first message arrives at its current time).
StoreStats generate_store(const StoreSpec& spec, platform::ManualClock& clock);

// Points the current task's directory fields at a board or user (as
// preparedir does, without opening anything). False when it does not exist.
bool select_directory(const char* name);

// The index files (list.trn) of every board and user directory below the
// current directory, sorted by path.
std::vector<std::filesystem::path> index_files();

// Whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);

// A temporary home directory, made the current and the home directory, and
// removed again (with everything in it) when the object ends.
class BenchHome {
public:
    BenchHome();
    ~BenchHome();
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string oldcwd_;
};

// Runs body in a mailbox task of a freshly reset scheduler whose time is
// clock (idle time passes at once); returns when every task has ended.
void run_in_mailbox_task(platform::ManualClock& clock, std::function<void()> body);

// A generated store: its home, its clock, what was generated and how long
// it took. cached_store keeps one per size for every benchmark of that size.
struct GeneratedStore {
    std::unique_ptr<BenchHome> home;
    std::unique_ptr<platform::ManualClock> clock;
    StoreStats stats;
    double seconds = 0;   // time to generate it

    // Makes its home the current and the home directory again.
    void enter() const;
    // Generates spec in a fresh home on a clock at start, inside a mailbox
    // task: before and after run in that task around the generator.
    void generate(const StoreSpec& spec, int64_t start, const std::function<void()>& before,
                  const std::function<void()>& after);
};

// The store of spec.messages messages from stores, generated on first use
// (with before and after, see GeneratedStore::generate) and entered after.
template <class Store>
Store& cached_store(std::map<long, Store>& stores, const StoreSpec& spec, int64_t start,
                    const std::function<void()>& before = nullptr, const std::function<void(Store&)>& after = nullptr) {
    auto it = stores.find(spec.messages);
    if (it != stores.end()) {
        it->second.enter();
        return it->second;
    }
    Store& s = stores[spec.messages];
    s.generate(spec, start, before, [&] {
        if (after) after(s);
    });
    return s;
}

}  // namespace tarn::bench
