#include "core/app_memory/tlsf.h"

#include <bit>
#include <cstring>

namespace app_memory {

using namespace tlsf_params;

// Every block starts with this header; the payload follows it. The free links live in the
// payload and mean something only while the block is free. Physical neighbours: the next block
// starts right after the payload, the previous one is named by prev_phys, so coalescing never
// searches.
struct Tlsf_Block {
    Tlsf_Block* prev_phys;
    size_t size_word; // payload bytes (a multiple of 16) | free_bit
    Tlsf_Block* next_free;
    Tlsf_Block* prev_free;
};
static_assert(offsetof(Tlsf_Block, next_free) == header_size);

namespace {

constexpr size_t free_bit = 1;

size_t size_of(const Tlsf_Block* b) {
    return b->size_word & ~(align - 1);
}
bool is_free(const Tlsf_Block* b) {
    return b->size_word & free_bit;
}
void set_size(Tlsf_Block* b, size_t size) {
    b->size_word = size | (b->size_word & free_bit);
}
void set_free(Tlsf_Block* b, bool free) {
    b->size_word = free ? (b->size_word | free_bit) : (b->size_word & ~free_bit);
}

unsigned char* payload_of(Tlsf_Block* b) {
    return reinterpret_cast<unsigned char*>(b) + header_size;
}
Tlsf_Block* block_of(const void* ptr) {
    return reinterpret_cast<Tlsf_Block*>(
        const_cast<unsigned char*>(static_cast<const unsigned char*>(ptr)) - header_size);
}
Tlsf_Block* next_phys(Tlsf_Block* b) {
    return reinterpret_cast<Tlsf_Block*>(payload_of(b) + size_of(b));
}

uintptr_t align_up(uintptr_t v, size_t a) {
    return (v + (a - 1)) & ~(uintptr_t(a) - 1);
}

unsigned floor_log2(size_t v) {
    return static_cast<unsigned>(63 - std::countl_zero(v));
}

struct Index {
    unsigned fl, sl;
};

// The list a block of exactly `size` bytes belongs in.
Index mapping_insert(size_t size) {
    if (size < small_block) return {0, static_cast<unsigned>(size / align)};
    unsigned f = floor_log2(size);
    unsigned sl = static_cast<unsigned>(size >> (f - sl_log2)) ^ sl_count;
    return {f - (fl_shift - 1), sl};
}

// The first list whose every block holds `size` bytes: round up to the next list boundary.
Index mapping_search(size_t size) {
    if (size >= small_block) size += (size_t(1) << (floor_log2(size) - sl_log2)) - 1;
    return mapping_insert(size);
}

// Payload bytes for a request: at least the free links, a multiple of 16; 0 when unindexable.
size_t adjust_request(size_t size) {
    if (size > max_block) return 0;
    size_t s = align_up(size, align);
    return s < min_payload ? min_payload : s;
}

void insert_free(Tlsf& t, Tlsf_Block* b) {
    Index i = mapping_insert(size_of(b));
    Tlsf_Block* head = t.free_lists[i.fl][i.sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head) head->prev_free = b;
    t.free_lists[i.fl][i.sl] = b;
    t.fl_bitmap |= 1u << i.fl;
    t.sl_bitmap[i.fl] |= 1u << i.sl;
}

void remove_free(Tlsf& t, Tlsf_Block* b) {
    Index i = mapping_insert(size_of(b));
    if (b->next_free) b->next_free->prev_free = b->prev_free;
    if (b->prev_free)
        b->prev_free->next_free = b->next_free;
    else
        t.free_lists[i.fl][i.sl] = b->next_free;
    if (!t.free_lists[i.fl][i.sl]) {
        t.sl_bitmap[i.fl] &= ~(1u << i.sl);
        if (!t.sl_bitmap[i.fl]) t.fl_bitmap &= ~(1u << i.fl);
    }
}

// The head of the first non-empty list at or above `i`; nullptr when none.
Tlsf_Block* first_at_or_above(const Tlsf& t, Index i) {
    if (i.fl >= fl_count) return nullptr;
    uint32_t sl_map = t.sl_bitmap[i.fl] & (~0u << i.sl);
    if (!sl_map) {
        uint32_t fl_map = i.fl + 1 < 32 ? t.fl_bitmap & (~0u << (i.fl + 1)) : 0;
        if (!fl_map) return nullptr;
        i.fl = static_cast<unsigned>(std::countr_zero(fl_map));
        sl_map = t.sl_bitmap[i.fl];
    }
    return t.free_lists[i.fl][static_cast<unsigned>(std::countr_zero(sl_map))];
}

// A free block of at least `size` bytes, unlinked from its list; nullptr when none. Any block
// of a list above the request's own fits; failing those, the head of the request's own list
// may still be large enough, which is what lets the last free bytes of a region be taken.
Tlsf_Block* take_suitable(Tlsf& t, size_t size) {
    Tlsf_Block* b = first_at_or_above(t, mapping_search(size));
    if (!b) {
        Index own = mapping_insert(size);
        Tlsf_Block* head = own.fl < fl_count ? t.free_lists[own.fl][own.sl] : nullptr;
        if (head && size_of(head) >= size) b = head;
    }
    if (b) remove_free(t, b);
    return b;
}

// Cuts `b` down to `size` payload bytes when the rest can stand as a block of its own; the rest
// becomes free, merged with a free successor.
void trim(Tlsf& t, Tlsf_Block* b, size_t size) {
    size_t have = size_of(b);
    if (have < size + header_size + min_payload) return;
    set_size(b, size);
    Tlsf_Block* rest = next_phys(b);
    rest->prev_phys = b;
    rest->size_word = (have - size - header_size) | free_bit;
    Tlsf_Block* after = next_phys(rest);
    if (is_free(after)) {
        remove_free(t, after);
        set_size(rest, size_of(rest) + header_size + size_of(after));
        after = next_phys(rest);
    }
    after->prev_phys = rest;
    insert_free(t, rest);
}

// Splits off the bytes in front of `payload` (a later, aligned payload address inside `b`) as a
// free block and returns the block that starts there.
Tlsf_Block* trim_leading(Tlsf& t, Tlsf_Block* b, unsigned char* payload) {
    size_t gap = static_cast<size_t>(payload - payload_of(b));
    if (gap == 0) return b;
    Tlsf_Block* nb = block_of(payload);
    nb->prev_phys = b;
    nb->size_word = size_of(b) - gap; // used
    next_phys(nb)->prev_phys = nb;
    b->size_word = (gap - header_size) | free_bit;
    // b came off a free list, so its physical predecessor is used: no merge needed.
    insert_free(t, b);
    return nb;
}

bool is_used_block(const Tlsf& t, const void* ptr) {
    auto p = static_cast<const unsigned char*>(ptr);
    if (p < t.first + header_size || p >= t.end) return false;
    if (reinterpret_cast<uintptr_t>(p) & (align - 1)) return false;
    Tlsf_Block* b = block_of(p);
    if (is_free(b)) return false;
    size_t size = size_of(b);
    if (size < min_payload || size > static_cast<size_t>(t.end - p)) return false;
    // The successor's boundary tag names its predecessor: a stray pointer rarely fakes that.
    return next_phys(b)->prev_phys == b;
}

bool valid_alignment(size_t a) {
    return a != 0 && (a & (a - 1)) == 0;
}

} // namespace

bool tlsf_init(Tlsf& t, void* memory, size_t bytes) {
    auto mem = static_cast<unsigned char*>(memory);
    if (!mem || reinterpret_cast<uintptr_t>(mem) % 8 != 0) return false;
    auto start =
        reinterpret_cast<unsigned char*>(align_up(reinterpret_cast<uintptr_t>(mem), align));
    size_t lead = static_cast<size_t>(start - mem);
    if (bytes < lead + region_overhead + min_payload) return false;
    size_t usable = (bytes - lead - region_overhead) & ~(align - 1);
    if (usable < min_payload || usable > max_block) return false;

    t = Tlsf{};
    t.memory = mem;
    t.memory_size = bytes;
    t.first = start;
    auto first = reinterpret_cast<Tlsf_Block*>(start);
    first->prev_phys = nullptr;
    first->size_word = usable | free_bit;
    auto sentinel = next_phys(first);
    sentinel->prev_phys = first;
    sentinel->size_word = 0; // used, so nothing ever merges into it
    t.end = reinterpret_cast<unsigned char*>(sentinel);
    insert_free(t, first);
    return true;
}

void tlsf_reset(Tlsf& t) {
    auto discard = t.discard;
    size_t discard_min = t.discard_min;
    if (t.memory) tlsf_init(t, t.memory, t.memory_size);
    t.discard = discard;
    t.discard_min = discard_min;
}

void* tlsf_alloc(Tlsf& t, size_t size, size_t alignment) {
    if (!t.first || !valid_alignment(alignment)) return nullptr;
    size_t want = adjust_request(size);
    if (!want) return nullptr;
    if (alignment <= align) {
        Tlsf_Block* b = take_suitable(t, want);
        if (!b) return nullptr;
        set_free(b, false);
        trim(t, b, want);
        return payload_of(b);
    }
    // Room for the worst leading gap: a gap must be 0 or hold a whole free block (32 bytes).
    if (alignment > max_block || want > max_block - alignment - header_size) return nullptr;
    Tlsf_Block* b = take_suitable(t, want + alignment + header_size);
    if (!b) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(payload_of(b));
    uintptr_t aligned = align_up(p, alignment);
    if (aligned != p && aligned - p < header_size + min_payload)
        aligned = align_up(p + header_size + min_payload, alignment);
    set_free(b, false);
    b = trim_leading(t, b, reinterpret_cast<unsigned char*>(aligned));
    trim(t, b, want);
    return payload_of(b);
}

bool tlsf_free(Tlsf& t, void* ptr) {
    if (!ptr || !is_used_block(t, ptr)) return false;
    Tlsf_Block* b = block_of(ptr);
    size_t freed_size = header_size + size_of(b);
    set_free(b, true);
    if (Tlsf_Block* prev = b->prev_phys; prev && is_free(prev)) {
        remove_free(t, prev);
        set_size(prev, size_of(prev) + header_size + size_of(b));
        b = prev;
    }
    Tlsf_Block* next = next_phys(b);
    if (is_free(next)) {
        remove_free(t, next);
        set_size(b, size_of(b) + header_size + size_of(next));
        next = next_phys(b);
    }
    next->prev_phys = b;
    insert_free(t, b);
    if (t.discard && freed_size >= t.discard_min) {
        // The whole merged block but its free links (the next block's header lies past its end):
        // the owner may drop its pages in units larger than the freed block alone.
        unsigned char* lo = payload_of(b) + min_payload;
        t.discard(lo, size_of(b) - min_payload);
    }
    return true;
}

size_t tlsf_block_size(const void* ptr) {
    return ptr ? size_of(block_of(ptr)) : 0;
}

void* tlsf_resize(Tlsf& t, void* ptr, size_t size, size_t alignment) {
    if (!ptr) return tlsf_alloc(t, size, alignment);
    if (!valid_alignment(alignment) || !is_used_block(t, ptr)) return nullptr;
    size_t want = adjust_request(size);
    if (!want) return nullptr;
    Tlsf_Block* b = block_of(ptr);
    size_t have = size_of(b);
    bool aligned = (reinterpret_cast<uintptr_t>(ptr) & (alignment - 1)) == 0;
    if (aligned) {
        if (want <= have) {
            trim(t, b, want);
            return ptr;
        }
        Tlsf_Block* next = next_phys(b);
        if (is_free(next) && have + header_size + size_of(next) >= want) {
            remove_free(t, next);
            set_size(b, have + header_size + size_of(next));
            next_phys(b)->prev_phys = b;
            trim(t, b, want);
            return ptr;
        }
    }
    void* moved = tlsf_alloc(t, size, alignment);
    if (!moved) return nullptr;
    std::memcpy(moved, ptr, have < size ? have : size);
    tlsf_free(t, ptr);
    return moved;
}

Alloc_Result tlsf_allocator_proc(Tlsf& t, Allocator_Mode mode, size_t size, size_t alignment,
                                 void* old_memory, size_t old_size) {
    if (alignment == 0) alignment = align;
    switch (mode) {
    case Allocator_Mode::Alloc:
    case Allocator_Mode::Alloc_Non_Zeroed: {
        if (!valid_alignment(alignment)) return {nullptr, Allocator_Error::Invalid_Argument};
        if (size == 0) return {};
        void* p = tlsf_alloc(t, size, alignment);
        if (!p) return {nullptr, Allocator_Error::Out_Of_Memory};
        if (mode == Allocator_Mode::Alloc) std::memset(p, 0, size);
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Free:
        if (!old_memory) return {};
        if (!tlsf_free(t, old_memory)) return {nullptr, Allocator_Error::Invalid_Pointer};
        return {};
    case Allocator_Mode::Free_All: tlsf_reset(t); return {};
    case Allocator_Mode::Resize:
    case Allocator_Mode::Resize_Non_Zeroed: {
        if (!valid_alignment(alignment)) return {nullptr, Allocator_Error::Invalid_Argument};
        if (!old_memory) {
            Allocator_Mode m = mode == Allocator_Mode::Resize ? Allocator_Mode::Alloc
                                                              : Allocator_Mode::Alloc_Non_Zeroed;
            return tlsf_allocator_proc(t, m, size, alignment, nullptr, 0);
        }
        if (!is_used_block(t, old_memory)) return {nullptr, Allocator_Error::Invalid_Pointer};
        if (size == 0) {
            tlsf_free(t, old_memory);
            return {};
        }
        void* p = tlsf_resize(t, old_memory, size, alignment);
        if (!p) return {nullptr, Allocator_Error::Out_Of_Memory};
        if (mode == Allocator_Mode::Resize && size > old_size)
            std::memset(static_cast<unsigned char*>(p) + old_size, 0, size - old_size);
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Query_Features:
        if (old_memory) {
            uint64_t set =
                mode_bit(Allocator_Mode::Alloc) | mode_bit(Allocator_Mode::Alloc_Non_Zeroed) |
                mode_bit(Allocator_Mode::Free) | mode_bit(Allocator_Mode::Free_All) |
                mode_bit(Allocator_Mode::Resize) | mode_bit(Allocator_Mode::Resize_Non_Zeroed) |
                mode_bit(Allocator_Mode::Query_Features);
            std::memcpy(old_memory, &set, sizeof set);
        }
        return {};
    case Allocator_Mode::Query_Info: return {nullptr, Allocator_Error::Mode_Not_Implemented};
    }
    return {nullptr, Allocator_Error::Mode_Not_Implemented};
}

bool tlsf_check(const Tlsf& t, Tlsf_Stats* stats) {
    Tlsf_Stats s;
    if (!t.first) return false;
    // Physical chain.
    size_t listed_expected = 0;
    auto b = reinterpret_cast<Tlsf_Block*>(t.first);
    Tlsf_Block* prev = nullptr;
    bool prev_free = false;
    auto end = reinterpret_cast<Tlsf_Block*>(t.end);
    while (b != end) {
        if (reinterpret_cast<unsigned char*>(b) > t.end) return false;
        if (b->prev_phys != prev) return false;
        size_t size = size_of(b);
        if (size < min_payload || (b->size_word & (align - 1) & ~free_bit)) return false;
        if (is_free(b)) {
            if (prev_free) return false; // two free neighbours: a missed coalesce
            Index i = mapping_insert(size);
            if (!(t.sl_bitmap[i.fl] & (1u << i.sl)) || !(t.fl_bitmap & (1u << i.fl))) return false;
            bool found = false;
            for (Tlsf_Block* f = t.free_lists[i.fl][i.sl]; f; f = f->next_free)
                if (f == b) found = true;
            if (!found) return false;
            ++listed_expected;
            ++s.free_blocks;
            s.free_bytes += size;
            if (size > s.largest_free) s.largest_free = size;
        } else {
            ++s.used_blocks;
            s.used_bytes += size;
        }
        prev_free = is_free(b);
        prev = b;
        b = next_phys(b);
    }
    if (end->prev_phys != prev || end->size_word != 0) return false;
    // Lists and bitmaps.
    size_t listed = 0;
    for (unsigned fl = 0; fl < fl_count; ++fl) {
        if (bool(t.fl_bitmap & (1u << fl)) != (t.sl_bitmap[fl] != 0)) return false;
        for (unsigned sl = 0; sl < sl_count; ++sl) {
            const Tlsf_Block* f = t.free_lists[fl][sl];
            if (bool(t.sl_bitmap[fl] & (1u << sl)) != (f != nullptr)) return false;
            const Tlsf_Block* back = nullptr;
            for (; f; back = f, f = f->next_free) {
                if (f->prev_free != back || !is_free(f)) return false;
                Index i = mapping_insert(size_of(f));
                if (i.fl != fl || i.sl != sl) return false;
                if (++listed > listed_expected) return false;
            }
        }
    }
    if (listed != listed_expected) return false;
    if (t.fl_bitmap >> fl_count) return false;
    if (stats) *stats = s;
    return true;
}

} // namespace app_memory
