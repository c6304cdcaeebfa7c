#pragma once
#include <boost/json/memory_resource.hpp>

#include <cstddef>

// The per-message arena: 64 KiB blocks from the editor pool, a block of its own for any single
// allocation above a tenth of that, 64-byte alignment. A reset keeps the first shared block only.
namespace lsp {

constexpr size_t arena_block_size = 65536;
constexpr size_t arena_own_block_above = 6554;
constexpr size_t arena_alignment = 64;

class Message_Arena final : public boost::json::memory_resource {
  public:
    Message_Arena() = default;
    Message_Arena(const Message_Arena&) = delete;
    Message_Arena& operator=(const Message_Arena&) = delete;
    ~Message_Arena() override;

    void reset();
    size_t block_count() const; // shared blocks

    // Arrays of trivially destructible records for events.
    template <typename T> T* make_array(size_t n) {
        return n ? static_cast<T*>(allocate(n * sizeof(T), alignof(T))) : nullptr;
    }

  private:
    struct Block {
        Block* next;
        size_t size;
    };
    void* do_allocate(size_t bytes, size_t align) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
        return this == &other;
    }

    Block* shared_ = nullptr;  // every shared block, oldest first
    Block* current_ = nullptr; // the block being filled
    size_t used_ = 0;          // bytes used in current_, header included
    Block* own_ = nullptr;     // blocks of single large allocations
};

} // namespace lsp
