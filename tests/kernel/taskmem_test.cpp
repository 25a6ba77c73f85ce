// Task memory: ownership, the full table, the MEM listing.
#include "kernel/taskmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/task.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;

// Follows blocks through the table memblocks, where each entry holds the address, owner and name
// of one block. A block goes when its owning task ends, unless it was handed to another task or
// belongs to the system. The other tests cover a full table, pointers the table does not know,
// resizing and the sort orders of the listing; several of them allocate outside any task.
TEST(TaskMemory, BlocksFollowTheirOwner) {
    KernelEnv env;
    void* handed = nullptr;
    void* global = nullptr;
    int receiver = -1;
    env.run([&] {
        receiver = spawn([] { for (;;) wdelay(1000); });
        spawn([&] {
            handed = t_malloc(104, "conv");
            t_settaskid(handed, receiver);
            // The name starting with '*' goes with the owner OWNER_SYSTEM, so this block survives
            // its creator and has to be freed by hand below.
            global = t_malloc(64, "*msg");
            t_malloc(10, "gone");
        });
        wdelay(200);  // the allocating task has ended
        int owners[256] = {0};
        for (auto& e : memblocks)
            if (e.ptr) owners[e.owner]++;
        EXPECT_EQ(std::string(memblocks[0].name).size() <= 4, true);
        bool handed_alive = false, global_alive = false;
        for (auto& e : memblocks) {
            if (e.ptr == handed) handed_alive = e.owner == receiver;
            if (e.ptr == global) global_alive = e.owner == OWNER_SYSTEM;
        }
        EXPECT_TRUE(handed_alive);
        EXPECT_TRUE(global_alive);
        killtask(receiver, 0);
        for (auto& e : memblocks) EXPECT_NE(e.ptr, handed);
        t_free(global);
    });
    EXPECT_EQ(t_used(), 0);
}

TEST(TaskMemory, FullTableEndsTheTask) {
    KernelEnv env;
    int got = 0, used_before = 0;
    bool reached_end = false;
    env.run([&] {
        spawn([&] {
            // Entries already taken before the loop reduce what it can get, hence MEMBLOCKS -
            // used_before further down.
            used_before = t_used();
            for (int i = 0; i < MEMBLOCKS + 5; i++) {
                if (!t_malloc(8, "fill")) break;
                got++;
            }
            reached_end = true;
        });
    });
    EXPECT_EQ(got, MEMBLOCKS - used_before);
    EXPECT_FALSE(reached_end);           // "blk full" is fatal for the task
    EXPECT_EQ(t_used(), 0);
}

TEST(TaskMemory, FreeingUnknownBlocksIsOnlyLogged) {
    KernelEnv env;
    int local = 0;
    t_free(nullptr);
    t_free(&local);
    t_settaskid(&local, 3);
    EXPECT_EQ(t_used(), 0);
    // An unknown pointer is not treated as a new request: the result is null and no entry is made.
    EXPECT_EQ(t_realloc(&local, 10), nullptr);
}

TEST(TaskMemory, ReallocKeepsTheEntry) {
    KernelEnv env;
    char* p = static_cast<char*>(t_malloc(10, "buf"));
    std::strcpy(p, "abc");
    // The block may move when it grows from 10 to 100000 bytes, so p is replaced; the text comes
    // along and the count stays at 1.
    p = static_cast<char*>(t_realloc(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(t_used(), 1);
    t_free(p);
}

TEST(TaskMemory, MemListingOrders) {
    KernelEnv env;
    void* a = t_malloc(300, "zeta");
    void* b = t_malloc(100, "Alfa");
    void* c = t_malloc(200, "mid");
    auto names_in = [](const std::string& list) {
        std::vector<std::string> names;
        size_t pos = list.find('\n') + 1;
        while (pos < list.size()) {
            size_t end = list.find('\n', pos);
            std::string line = list.substr(pos, end - pos);
            // The name is the last word of a line. Entries called "mems" are skipped, as they are
            // not among the blocks allocated here.
            std::string name = line.substr(line.rfind(' ') + 1);
            if (name != "mems") names.push_back(name);
            pos = end + 1;
        }
        return names;
    };
    std::string s = memlist("-s");
    EXPECT_EQ(s.rfind("Blk  Size Address  Task Name\n", 0), 0u);
    EXPECT_EQ(names_in(s), (std::vector<std::string>{"Alfa", "mid", "zeta"}));
    EXPECT_EQ(names_in(memlist("n")), (std::vector<std::string>{"Alfa", "mid", "zeta"}));
    // Without an option the blocks come in the order they were allocated, while size (100, 200,
    // 300) and name both put Alfa first.
    EXPECT_EQ(names_in(memlist("")), (std::vector<std::string>{"zeta", "Alfa", "mid"}));
    // Blocks are numbered from 0, so Alfa, the second one allocated, appears as number 1 with its
    // 100 bytes.
    EXPECT_NE(s.find("  1   100 "), std::string::npos) << s;
    t_free(a);
    t_free(b);
    t_free(c);
}

}  // namespace
}  // namespace tarn
