// Task memory: a fixed table of named blocks, each with its owner task.
#include "kernel/taskmem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace tarn {

// Keeps a linear table of allocated blocks, found by pointer, so that a block can be released on
// its own or together with everything its owner task holds. Allocation takes the lowest free entry
// and records the current task as owner; resizing and freeing look the pointer up again. Ending a
// task sweeps the table by owner, except that the block named by teardown_block is parked in
// pending_free, out of the table but still readable, until t_nextfree releases it.
memblock_t memblocks[MEMBLOCKS];
void* teardown_block = nullptr;

namespace {

void* pending_free = nullptr;

// Searching for null finds the lowest free entry, which is how t_malloc picks its slot. Callers
// with a block pointer must therefore rule out null themselves.
int find_entry(const void* block) {
    for (int i = 0; i < MEMBLOCKS; i++)
        if (memblocks[i].ptr == block) return i;
    return -1;
}

void clear_entry(memblock_t& e) {
    e.ptr = nullptr;
    e.name[0] = 0;
    e.owner = OWNER_SYSTEM;
    e.size = 0;
}

}  // namespace

void t_init() {
    for (auto& e : memblocks) clear_entry(e);
    pending_free = nullptr;
}

int t_used() {
    int n = 0;
    for (auto& e : memblocks) n += e.ptr != nullptr;
    return n;
}

void* t_malloc(size_t size, const char* name) {
    int i = find_entry(nullptr);
    char shortname[5] = {0};
    // Copying at most 4 characters into 5 zeroed bytes keeps the name terminated: "parameter"
    // becomes "para".
    std::strncpy(shortname, name ? name : "", 4);
    if (i < 0) {
        trace(T_FATAL, "t_malloc", "%s blk full", shortname);
        return nullptr;
    }
    void* p = std::calloc(1, size ? size : 1);
    if (!p) {
        trace(T_FATAL, "t_malloc", "%s fail %ld Bytes", shortname, long(size));
        return nullptr;
    }
    memblock_t& e = memblocks[i];
    e.ptr = p;
    std::memcpy(e.name, shortname, sizeof e.name);
    e.size = uint32_t(size);
    e.owner = (shortname[0] == '*' || current_tid < 0) ? OWNER_SYSTEM : uint8_t(current_tid);
    return p;
}

void t_free(void* block) {
    if (!block) {
        trace(T_SERIOUS, "t_free", "blk NULL pointer");
        return;
    }
    int i = find_entry(block);
    if (i < 0) {
        trace(T_SERIOUS, "t_free", "%p no alloc", block);
        return;
    }
    std::free(block);
    clear_entry(memblocks[i]);
}

void* t_realloc(void* block, size_t size) {
    int i = find_entry(block);
    // The null test is needed besides the index, because a null block would match a free entry.
    if (!block || i < 0) {
        trace(T_FATAL, "realloc", "%p no alloc", block);
        return nullptr;
    }
    // On failure the old block stays valid and its entry unchanged. On growth the added bytes are
    // not cleared, unlike those from t_malloc.
    void* p = std::realloc(block, size ? size : 1);
    if (!p) {
        trace(T_FATAL, "realloc", "%s fail %u Bytes", memblocks[i].name, unsigned(size));
        return nullptr;
    }
    // The block may have moved, and later lookups go by address, so the entry must follow it.
    memblocks[i].ptr = p;
    memblocks[i].size = uint32_t(size);
    return p;
}

void t_settaskid(void* block, int id) {
    if (!block) {
        trace(T_SERIOUS, "t_settaskid", "blk NULL pointer");
        return;
    }
    int i = find_entry(block);
    if (i < 0) {
        trace(T_SERIOUS, "t_settaskid", "%p no alloc", block);
        return;
    }
    memblocks[i].owner = uint8_t(id);
}

void t_allfree(int id) {
    for (auto& e : memblocks) {
        // Cleared entries carry OWNER_SYSTEM, so this test skips free slots as well as system
        // blocks.
        if (e.owner != id || e.owner == OWNER_SYSTEM) continue;
        if (!e.ptr) {
            trace(T_SERIOUS, "t_allfree", "NULL %d %s \"%s\"", id, t_name(id), e.name);
        } else if (e.ptr == teardown_block) {
            if (pending_free)
                trace(T_SERIOUS, "t_allfree", "nextfree busy");
            else
                pending_free = e.ptr;
        } else {
            std::free(e.ptr);
        }
        clear_entry(e);
    }
}

void t_nextfree() {
    if (pending_free) {
        std::free(pending_free);
        pending_free = nullptr;
    }
}

std::string memlist(const char* options) {
    uint32_t opt = 0;
    for (const char* p = options ? options : ""; *p; p++) {
        int c = toupper((unsigned char)*p);
        // One bit per letter, case ignored: "s" sets bit 18.
        if (c >= 'A' && c <= 'Z') opt |= 1u << (c - 'A');
    }
    auto has = [opt](char c) { return (opt >> (c - 'A')) & 1; };

    // The sort buffers are task memory, like every other working block.
    int* order = static_cast<int*>(t_malloc(sizeof(int) * MEMBLOCKS, "mems"));
    if (!order) return std::string();
    int n = 0;
    // The sort buffer is already in the table here, so the listing includes its own "mems" block.
    for (int i = 0; i < MEMBLOCKS; i++)
        if (memblocks[i].ptr) order[n++] = i;
    std::sort(order, order + n, [&](int a, int b) {
        const memblock_t &x = memblocks[a], &y = memblocks[b];
        // The first match in the order S, A, T, N decides, whatever the order typed: "ns" sorts by
        // size. Equal keys fall back to the table index.
        if (has('S')) return x.size != y.size ? x.size < y.size : a < b;
        if (has('A')) return reinterpret_cast<uintptr_t>(x.ptr) < reinterpret_cast<uintptr_t>(y.ptr);
        if (has('T')) return x.owner != y.owner ? x.owner < y.owner : a < b;
        if (has('N')) {
            int c = strcasecmp(x.name, y.name);
            return c != 0 ? c < 0 : a < b;
        }
        return a < b;
    });
    std::string out = "Blk  Size Address  Task Name\n";
    char line[80];
    for (int k = 0; k < n; k++) {
        const memblock_t& e = memblocks[order[k]];
        std::snprintf(line, sizeof line, "%3d %5u %08lX%5d %s\n", order[k], unsigned(e.size),
                      (unsigned long)(reinterpret_cast<uintptr_t>(e.ptr) & 0xFFFFFFFFu), e.owner, e.name);
        out += line;
    }
    t_free(order);
    return out;
}

}  // namespace tarn
