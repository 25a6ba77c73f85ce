// Task memory: every dynamic block of the mailbox's own records is entered
// in one table with a four-character name, its size and its owner task, so
// that a task's blocks are freed when it ends and the sysop can list them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

// Large enough for the blocks of all 80 tasks (each has at least a control
// block and its parameter) plus the languages, conversations and buffers.
constexpr int MEMBLOCKS = 600;
constexpr uint8_t OWNER_SYSTEM = 255;

struct memblock_t {
    void* ptr = nullptr;            // null = free entry
    char name[5] = {};
    uint8_t owner = OWNER_SYSTEM;   // task id, OWNER_SYSTEM = never freed with a task
    uint32_t size = 0;
};

extern memblock_t memblocks[MEMBLOCKS];

// Allocates size bytes (cleared) owned by the current task, or by nobody for
// names starting with "*" or outside a task. Failure or a full table is a
// level-3 trace (ends the task) and returns null.
void* t_malloc(size_t size, const char* name);
void t_free(void* block);
void* t_realloc(void* block, size_t size);
void t_settaskid(void* block, int id);
// Frees every block of the task; the control block of the task being torn
// down becomes the pending free instead.
void t_allfree(int id);
// Frees the pending block (called by the scheduler after switches and kills).
void t_nextfree();
void t_init();
// Number of entries in use.
int t_used();
// The text of the MEM listing; option letters as on the command line (S, A, T, N).
std::string memlist(const char* options);

// The block currently being torn down (set by the task manager).
extern void* teardown_block;

}  // namespace tarn
