// A stackful coroutine: one private stack and a saved context.
//
// The task manager runs every task on one of these. resume() runs the
// coroutine until it calls suspend() or its entry returns; suspend() goes
// back to whoever resumed it, so a task may also be resumed from inside
// another task (the kill path does that). The stack is mapped with a guard
// page below it, so an overflow faults instead of writing over the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn::platform {

class Coroutine {
public:
    using Entry = void (*)(void* arg);

    // Maps the stack; stack_size is rounded up to whole pages.
    explicit Coroutine(size_t stack_size);
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // Fills the whole stack area with `fill` (for the untouched-depth
    // measurement) and prepares the context; the entry runs on first resume().
    void prepare(Entry entry, void* arg, uint8_t fill);
    // Runs the coroutine until it suspends or finishes. Not allowed on a
    // finished coroutine or from inside itself.
    void resume();
    // Called on the coroutine's own stack: returns to the resumer.
    void suspend();

    bool finished() const { return finished_; }
    bool started() const { return started_; }
    uint8_t* stack_bottom() const { return stack_; }
    size_t stack_size() const { return size_; }

    // Internal: entered on the new stack (defined in coroutine.cpp).
    struct Access;

private:
    friend struct Access;

    uint8_t* map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t* stack_ = nullptr;
    size_t size_ = 0;
    void* self_ = nullptr;      // saved context of the coroutine
    void* caller_ = nullptr;    // saved context of the resumer
    Entry entry_ = nullptr;
    void* arg_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    // Sanitizer bookkeeping for the stack switch (unused without ASan).
    void* fake_stack_ = nullptr;
    const void* caller_bottom_ = nullptr;
    size_t caller_size_ = 0;
};

}  // namespace tarn::platform
