#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex> // std::lock_guard over Pool_Lock

#include "core/app_memory/app_memory.h"
#include "core/app_memory/tlsf.h"

// The pool as a value, so that tests can run private pools beside the process-global one. The
// public functions of app_memory.h act on _global_pool().
namespace app_memory {

constexpr int arena_cache_capacity = 8;

struct Arena_Cache_Entry {
    void* ptr = nullptr;
    size_t size = 0;
};

// The pool lock: exclusive, held only for a TLSF operation or the cache work. It spins a little
// before it sleeps, since the holder is nearly always about to let go; a plain futex mutex
// puts every contended allocation through a sleep and a wake-up.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct Pool_Lock {
    std::atomic<uint32_t> state{0}; // 0 free, 1 held, 2 held with sleepers
    void lock() {
        uint32_t c = 0;
        if (state.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
        // Backing off between looks keeps the lock's line with the holder, who must write it to
        // let go.
        for (unsigned spin = 0, pause = 1; spin < 24; ++spin, pause = pause < 64 ? pause * 2 : 64) {
            for (unsigned k = 0; k < pause; ++k) cpu_relax();
            c = state.load(std::memory_order_relaxed);
            if (c == 0 && state.compare_exchange_weak(c, 1, std::memory_order_acquire)) return;
        }
        if (c != 2) c = state.exchange(2, std::memory_order_acquire);
        while (c != 0) {
            state.wait(2, std::memory_order_relaxed);
            c = state.exchange(2, std::memory_order_acquire);
        }
    }
    bool try_lock() {
        uint32_t c = 0;
        return state.compare_exchange_strong(c, 1, std::memory_order_acquire);
    }
    void unlock() {
        if (state.exchange(0, std::memory_order_release) == 2) state.notify_one();
    }
};

struct Pool {
    // Read on every call by every thread, and written once: kept off the lock's cache line.
    alignas(64) std::atomic<bool> ready{false};
    unsigned char* region_base = nullptr; // guarded by `lock` until `ready` is set, then fixed
    size_t region_size = 0;
    alignas(64) Pool_Lock lock;
    // Everything below is guarded by `lock`.
    bool initialised = false;
    Tlsf tlsf;
    int64_t limit = 0; // bytes
    bool warned = false;
    Arena_Cache_Entry arena_cache[arena_cache_capacity];
    int arena_count = 0;
};

Pool& _global_pool();

bool _initialize(Pool& pool, int64_t limit_mib);
Alloc_Result _allocator_proc(Pool& pool, Allocator_Mode mode, size_t size, size_t alignment,
                             void* old_memory, size_t old_size);
void* _c_malloc(Pool& pool, size_t size);
void _c_free(Pool& pool, void* ptr);
void* _c_realloc(Pool& pool, void* ptr, size_t size);
void* _arena_take(Pool& pool);
void _arena_give_back(Pool& pool, void* arena);
// Hands the region back to the heap and returns the pool to its never-initialised state. For
// private pools in tests; the global pool lives until the process ends.
void _release(Pool& pool);

// Whether `ptr` lies in the pool's region (false while not initialised). Takes the lock.
bool _in_region(Pool& pool, const void* ptr);

// The process heap allocator. Every block keeps the address the C library returned in the 8
// bytes in front of the (aligned) pointer handed out, so a free finds it whoever made the block.
Alloc_Result heap_allocator_proc(void* allocator_data, Allocator_Mode mode, size_t size,
                                 size_t alignment, void* old_memory, size_t old_size);
// The layout on its own: a heap block of size + max(alignment, 8) + 7 bytes, aligned up.
void* _heap_alloc_aligned(size_t size, size_t alignment, bool zeroed);
void _heap_free_aligned(void* ptr);

// The pool as a memory resource: allocate is Alloc_Non_Zeroed, deallocate is Free.
struct Pool_Resource final : std::pmr::memory_resource {
    explicit Pool_Resource(Pool* pool) : pool(pool) {}
    Pool* pool;

  private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
};

} // namespace app_memory
