#include "core/lsp/arena.h"

#include <algorithm>
#include <new>

#include "core/app_memory/app_memory.h"

namespace lsp {

namespace {

constexpr size_t header = (sizeof(void*) * 2 + arena_alignment - 1) & ~(arena_alignment - 1);

size_t align_up(size_t n, size_t a) {
    return (n + a - 1) & ~(a - 1);
}

template <typename B> B* take_block(size_t size) {
    void* p = app_memory::pool_resource()->allocate(size, arena_alignment);
    return static_cast<B*>(p);
}

template <typename B> void give_blocks(B*& list) {
    while (list) {
        B* next = list->next;
        app_memory::pool_resource()->deallocate(list, list->size, arena_alignment);
        list = next;
    }
}

} // namespace

Message_Arena::~Message_Arena() {
    give_blocks(shared_);
    give_blocks(own_);
}

void Message_Arena::reset() {
    give_blocks(own_);
    // The first block serves the usual message again; what one large message took beyond it goes
    // back to the pool, so that the arena holds no more than that between messages.
    if (shared_) give_blocks(shared_->next);
    current_ = shared_;
    used_ = header;
}

size_t Message_Arena::block_count() const {
    size_t n = 0;
    for (Block* b = shared_; b; b = b->next) n++;
    return n;
}

void* Message_Arena::do_allocate(size_t bytes, size_t align) {
    align = std::max(align, arena_alignment);
    if (bytes > arena_own_block_above) {
        size_t size = header + align_up(bytes, align);
        auto* b = take_block<Block>(size);
        *b = Block{own_, size};
        own_ = b;
        return reinterpret_cast<char*>(b) + header;
    }
    for (;;) {
        if (current_) {
            size_t at = align_up(used_, align);
            if (at + bytes <= current_->size) {
                used_ = at + bytes;
                return reinterpret_cast<char*>(current_) + at;
            }
            if (current_->next) { // a block kept from before the last reset
                current_ = current_->next;
                used_ = header;
                continue;
            }
        }
        auto* b = take_block<Block>(arena_block_size);
        *b = Block{nullptr, arena_block_size};
        if (current_)
            current_->next = b;
        else
            shared_ = b;
        current_ = b;
        used_ = header;
    }
}

} // namespace lsp
