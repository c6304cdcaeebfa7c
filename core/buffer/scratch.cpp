/*
 * Serves allocations by advancing a position through the current block, and calls grow when the
 * request does not fit. Blocks past the current one are spares left by a rewind, which grow tries
 * before calling malloc. A region pairs a saved mark with the thread's arena, so scratch_end must
 * run before that thread exits and destroys the arena.
 */
#include "core/buffer/scratch.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace buffer {

namespace {

size_t align_up(size_t v, size_t a) {
    // Works only when a is a power of two: 21 with a = 16 gives 36 & ~15 = 32.
    return (v + a - 1) & ~(a - 1);
}

} // namespace

Scratch_Arena::~Scratch_Arena() {
    for (int32_t i = 0; i < count_; ++i) std::free(blocks_[i].data);
    std::free(blocks_);
}

void Scratch_Arena::rewind(Mark m) {
    // If an outer region ends first, the inner mark is then ahead of the position and is ignored.
    if (m.block > current_ || (m.block == current_ && m.pos > pos_)) return; // not an earlier mark
    // Release the oversized blocks after the mark; keep the ordinary ones for reuse.
    int32_t keep = m.block + 1;
    for (int32_t i = keep; i < count_; ++i) {
        if (blocks_[i].size > scratch_block_size) {
            std::free(blocks_[i].data);
            blocks_[i].data = nullptr;
        }
    }
    // Closes the gaps left by freed blocks, so count_ covers only live ones.
    int32_t w = keep;
    for (int32_t i = keep; i < count_; ++i)
        if (blocks_[i].data) blocks_[w++] = blocks_[i];
    count_ = w;
    current_ = m.block;
    pos_ = m.pos;
}

size_t Scratch_Arena::reserved() const {
    size_t total = 0;
    for (int32_t i = 0; i < count_; ++i) total += blocks_[i].size;
    return total;
}

void Scratch_Arena::grow(size_t bytes, size_t alignment) {
    // The next kept block serves when it is big enough; otherwise a new block goes in after the
    // current one (an oversized one for a large request).
    int32_t next = current_ + 1;
    // Adding alignment leaves room for the padding do_allocate may put before the data.
    if (next < count_ && blocks_[next].size >= bytes + alignment) {
        current_ = next;
        pos_ = 0;
        return;
    }
    size_t size = bytes + alignment > scratch_block_size ? bytes + alignment : scratch_block_size;
    char* data = static_cast<char*>(std::malloc(size));
    if (!data) throw std::bad_alloc();
    if (count_ == capacity_) {
        int32_t cap = capacity_ ? capacity_ * 2 : 8;
        auto* nb = static_cast<Block*>(std::realloc(blocks_, size_t(cap) * sizeof(Block)));
        if (!nb) {
            // The new block is not in the table yet, so the destructor would miss it; a failed
            // realloc leaves blocks_ valid.
            std::free(data);
            throw std::bad_alloc();
        }
        blocks_ = nb;
        capacity_ = cap;
    }
    // Spares shift up while indexes up to current_ stay put, so earlier marks remain valid.
    std::memmove(blocks_ + next + 1, blocks_ + next, size_t(count_ - next) * sizeof(Block));
    blocks_[next] = {data, size};
    ++count_;
    current_ = next;
    pos_ = 0;
}

void* Scratch_Arena::do_allocate(size_t bytes, size_t alignment) {
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    if (bytes == 0) bytes = 1;
    if (current_ >= 0) {
        Block& b = blocks_[current_];
        uintptr_t base = reinterpret_cast<uintptr_t>(b.data);
        // Aligns the address, not the offset, since malloc may return a base less aligned than
        // requested.
        size_t start = align_up(base + pos_, alignment) - base;
        if (start + bytes <= b.size) {
            pos_ = start + bytes;
            return b.data + start;
        }
    }
    grow(bytes, alignment);
    Block& b = blocks_[current_];
    uintptr_t base = reinterpret_cast<uintptr_t>(b.data);
    size_t start = align_up(base, alignment) - base;
    pos_ = start + bytes;
    return b.data + start;
}

Scratch_Arena& thread_scratch() {
    thread_local Scratch_Arena arena;
    return arena;
}

Scratch_Region scratch_begin() {
    Scratch_Arena& a = thread_scratch();
    ++a.open_regions;
    return {&a, a.mark()};
}

void scratch_end(Scratch_Region& region) {
    if (!region.arena) return;
    region.arena->rewind(region.mark);
    --region.arena->open_regions;
    // Makes a second end of this region a no-op, so open_regions drops once.
    region.arena = nullptr;
}

} // namespace buffer
