#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>

// The calling thread's scratch (temporary) allocator: a bump arena of 1 MiB blocks with temporary
// regions. A region remembers the arena's position when it opens; ending it rewinds the arena
// there, releasing everything allocated since at once. Regions nest like a stack. Frees of single
// allocations do nothing. This is the facility behind editor.scratch_begin; the rope search, the
// wrap counting and the row walker hold line texts in it.
namespace buffer {

constexpr size_t scratch_block_size = 1u << 20;

class Scratch_Arena final : public std::pmr::memory_resource {
  public:
    Scratch_Arena() = default;
    Scratch_Arena(const Scratch_Arena&) = delete;
    Scratch_Arena& operator=(const Scratch_Arena&) = delete;
    ~Scratch_Arena() override;

    struct Mark {
        int32_t block = -1; // index of the block in use, -1 before the first allocation
        size_t pos = 0;     // bump position in that block
    };
    Mark mark() const { return {current_, pos_}; }
    // Rewinds to a mark taken earlier; blocks of their own (larger than the block size) made since
    // are released, ordinary blocks are kept for reuse.
    void rewind(Mark m);
    int64_t open_regions = 0;
    // Bytes in blocks the arena holds now (for tests).
    size_t reserved() const;

  private:
    struct Block {
        char* data;
        size_t size;
    };
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
    void grow(size_t bytes, size_t alignment);

    Block* blocks_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t current_ = -1;
    size_t pos_ = 0;
};

// The calling thread's arena, created on first use.
Scratch_Arena& thread_scratch();

struct Scratch_Region {
    Scratch_Arena* arena = nullptr;
    Scratch_Arena::Mark mark;
    std::pmr::memory_resource* resource() const { return arena; }
};

// Opens a temporary region on the calling thread's scratch arena.
Scratch_Region scratch_begin();
// Rewinds the arena to where the region began; a region that is not open is ignored.
void scratch_end(Scratch_Region& region);

// A region for one scope.
class Scratch_Scope {
  public:
    Scratch_Scope() : region_(scratch_begin()) {}
    ~Scratch_Scope() { scratch_end(region_); }
    Scratch_Scope(const Scratch_Scope&) = delete;
    Scratch_Scope& operator=(const Scratch_Scope&) = delete;
    std::pmr::memory_resource* resource() const { return region_.arena; }

  private:
    Scratch_Region region_;
};

} // namespace buffer
