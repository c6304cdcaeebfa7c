// Placeholder until the pool lands: everything goes to the heap.
#include "core/app_memory/app_memory.h"

#include <cstdlib>
#include <cstring>

namespace app_memory {

bool initialize(int64_t limit_mib) {
    return limit_mib >= min_limit_mib && limit_mib <= max_limit_mib;
}

Alloc_Result allocator_proc(void*, Allocator_Mode mode, size_t size, size_t alignment,
                            void* old_memory, size_t old_size) {
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    switch (mode) {
    case Allocator_Mode::Alloc:
    case Allocator_Mode::Alloc_Non_Zeroed: {
        void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        if (!p) return {nullptr, Allocator_Error::Out_Of_Memory};
        if (mode == Allocator_Mode::Alloc) std::memset(p, 0, size);
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Free: std::free(old_memory); return {};
    case Allocator_Mode::Resize:
    case Allocator_Mode::Resize_Non_Zeroed: {
        Alloc_Result r =
            allocator_proc(nullptr, Allocator_Mode::Alloc, size, alignment, nullptr, 0);
        if (r.ptr && old_memory) {
            std::memcpy(r.ptr, old_memory, old_size < size ? old_size : size);
            std::free(old_memory);
        }
        return r;
    }
    default: return {nullptr, Allocator_Error::Mode_Not_Implemented};
    }
}

void* c_malloc(size_t size) {
    return size ? std::malloc(size) : nullptr;
}
void c_free(void* ptr) {
    std::free(ptr);
}
void* c_realloc(void* ptr, size_t size) {
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, size);
}
void* arena_take() {
    return std::malloc(editor_arena_size);
}
void arena_give_back(void* arena) {
    std::free(arena);
}
std::pmr::memory_resource* pool_resource() {
    return std::pmr::new_delete_resource();
}

} // namespace app_memory
