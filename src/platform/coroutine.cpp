#include "platform/coroutine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdlib>
#include <cstring>
#include <new>

// GCC says that AddressSanitizer is on with __SANITIZE_ADDRESS__, clang
// with __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define TARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ASAN 1
#endif
#endif
#ifdef TARN_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context::detail;

namespace tarn::platform {

namespace {

size_t page_size() {
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

// The sanitizer must be told about every stack switch, or it takes the
// coroutine stacks for stack overflows and reports false errors.
struct Coroutine::Access {
    static void before_enter(Coroutine* c, void** fake) {
#ifdef TARN_ASAN
        __sanitizer_start_switch_fiber(fake, c->stack_, c->size_);
#else
        (void)c; (void)fake;
#endif
    }
    static void after_return(void* fake) {
#ifdef TARN_ASAN
        __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
        (void)fake;
#endif
    }
    // On the coroutine's stack, right after control arrived.
    static void arrived(Coroutine* c) {
#ifdef TARN_ASAN
        __sanitizer_finish_switch_fiber(c->fake_stack_, &c->caller_bottom_, &c->caller_size_);
#else
        (void)c;
#endif
    }
    // On the coroutine's stack, right before leaving it; last = it never comes back.
    static void leaving(Coroutine* c, bool last) {
#ifdef TARN_ASAN
        __sanitizer_start_switch_fiber(last ? nullptr : &c->fake_stack_, c->caller_bottom_, c->caller_size_);
#else
        (void)c; (void)last;
#endif
    }

    static void entry(ctx::transfer_t t) {
        Coroutine* c = static_cast<Coroutine*>(t.data);
        c->caller_ = t.fctx;
        arrived(c);
        c->entry_(c->arg_);
        c->finished_ = true;
        leaving(c, true);
        ctx::jump_fcontext(c->caller_, nullptr);
        abort();  // a finished coroutine is never resumed
    }
};

Coroutine::Coroutine(size_t stack_size) {
    const size_t page = page_size();
    size_ = (stack_size + page - 1) / page * page;
    map_size_ = size_ + page;
    void* p = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<uint8_t*>(p);
    mprotect(map_, page, PROT_NONE);  // guard page below the stack
    stack_ = map_ + page;
}

Coroutine::~Coroutine() {
    if (map_) munmap(map_, map_size_);
}

void Coroutine::prepare(Entry entry, void* arg, uint8_t fill) {
    memset(stack_, fill, size_);
    entry_ = entry;
    arg_ = arg;
    started_ = false;
    finished_ = false;
    self_ = ctx::make_fcontext(stack_ + size_, size_, &Access::entry);
}

void Coroutine::resume() {
    if (finished_ || !self_) abort();
    started_ = true;
    void* fake = nullptr;
    Access::before_enter(this, &fake);
    ctx::transfer_t t = ctx::jump_fcontext(self_, this);
    Access::after_return(fake);
    self_ = finished_ ? nullptr : t.fctx;
}

void Coroutine::suspend() {
    Access::leaving(this, false);
    ctx::transfer_t t = ctx::jump_fcontext(caller_, nullptr);
    caller_ = t.fctx;
    Access::arrived(this);
}

}  // namespace tarn::platform
