#pragma once
#include <cstdint>
#include <cstring>

#include "core/app_memory/app_memory.h"

// How worker threads reach the UI thread: a posted message with two words, as the host's message
// queue takes it. The host fills the target with its queue; tests use a queue of their own.
namespace windows {

constexpr uint32_t wm_app = 0x8000;
constexpr uint32_t wm_lsp_output = wm_app + 1;
constexpr uint32_t wm_lsp_end = wm_app + 2;
constexpr uint32_t wm_dbg_chunk = wm_app + 3;
constexpr uint32_t wm_dbg_end = wm_app + 4;
constexpr uint32_t wm_run_output = wm_app + 5;
constexpr uint32_t wm_run_end = wm_app + 6;
constexpr uint32_t wm_vm_message = wm_app + 7;
constexpr uint32_t wm_vm_closed = wm_app + 8;
constexpr uint32_t wm_flutter_devices = wm_app + 9;
constexpr uint32_t wm_writer_failed = wm_app + 18;

struct Post_Target {
    // Returns false when the message could not be queued; the sender then frees the payload.
    bool (*post)(void* ctx, uint32_t message, uintptr_t wparam, intptr_t lparam) = nullptr;
    void* ctx = nullptr;
};

// The host's UI-thread queue as a target.
Post_Target event_loop_target();

inline bool post_message(const Post_Target& t, uint32_t message, uintptr_t wparam,
                         intptr_t lparam) {
    return t.post && t.post(t.ctx, message, wparam, lparam);
}

// Posts a pool copy of a reader's bytes as a new Record {bytes, length, generation}. When an
// allocation or the post fails nothing is posted and nothing stays allocated.
template <class Record>
bool post_chunk_copy(const Post_Target& t, uint32_t message, const char* bytes, size_t length,
                     uint64_t generation) {
    auto* chunk = static_cast<Record*>(app_memory::c_malloc(sizeof(Record)));
    if (!chunk) return false;
    char* copy = static_cast<char*>(app_memory::c_malloc(length));
    if (!copy) {
        app_memory::c_free(chunk);
        return false;
    }
    std::memcpy(copy, bytes, length);
    *chunk = Record{copy, int32_t(length), generation};
    if (post_message(t, message, 0, reinterpret_cast<intptr_t>(chunk))) return true;
    app_memory::c_free(copy);
    app_memory::c_free(chunk);
    return false;
}

} // namespace windows
