#pragma once
#include <cstdint>

// The table through which another debugger (the Dart VM service) stands in for the DAP adapter.
namespace debug {

enum class Request_Kind : uint8_t;

enum class Backend_Kind : uint8_t { Dap = 0, Dart_Vm = 1 };

// Every slot gets the client's backend_data first; texts are NUL-terminated copies made for the
// call. A slot may be nil.
struct Backend_Procs {
    void (*resume)(void* data) = nullptr;
    void (*step_over)(void* data) = nullptr;
    void (*step_in)(void* data) = nullptr;
    void (*step_out)(void* data) = nullptr;
    void (*evaluate)(void* data, const char* expression) = nullptr;
    void (*evaluate_watch)(void* data, uint32_t watch_id, const char* expression) = nullptr;
    void (*request_locals)(void* data, int64_t frame_index) = nullptr;
    void (*resync_file)(void* data, const char* path) = nullptr;
    void (*disconnect)(void* data) = nullptr;
    void (*expand)(void* data, int64_t var_ref, uint32_t token, Request_Kind kind) = nullptr;
};

} // namespace debug
