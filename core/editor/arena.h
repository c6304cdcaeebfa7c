#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>

namespace editor {

// An editor's scratch arena: a bump allocator over its 8 MiB block. Callers take temporary
// regions (note the offset, allocate, rewind to it). Requests the block cannot hold go to the
// editor memory pool and are released when the arena is rewound below the point they were made.
struct Arena final : std::pmr::memory_resource {
    char* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    size_t peak = 0;
    int64_t temp_count = 0;

    struct Overflow;
    Overflow* overflow = nullptr;

    void init(void* block, size_t bytes);
    // Back to `to`, freeing the pool blocks taken since `keep` was the newest (all of them for
    // nullptr).
    void rewind(size_t to, Overflow* keep = nullptr);

  private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

struct Arena_Region {
    Arena* arena = nullptr;
    size_t offset = 0;
    Arena::Overflow* overflow = nullptr;
};

Arena_Region arena_begin(Arena* arena);
void arena_end(Arena_Region region);

} // namespace editor
