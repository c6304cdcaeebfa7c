#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// The permission hook program: forwards one PreToolUse hook request from standard input to the
// editor's chat socket and turns the editor's one-line verdict into the agent's hook output.
namespace hookling {

inline constexpr size_t request_cap = 1048576;
inline constexpr size_t reply_cap = 1023;
inline constexpr int64_t connect_limit_ms = 120000;
inline constexpr int retry_sleep_ms = 50;

struct Verdict {
    bool allow = false;
    std::string reason;
};

// What the run does to the outside world, so that tests can stand in for the socket, the
// environment and the clock.
struct Io {
    void* ctx = nullptr;
    // Reads up to `size` bytes of standard input: the count, 0 at the end, -1 on an error.
    ssize_t (*read_input)(void* ctx, char* data, size_t size);
    const char* (*get_env)(void* ctx, const char* name);
    bool (*trusted_path)(void* ctx, std::string_view path);
    // A connected descriptor, or -1 with errno's value in `error`.
    int (*connect)(void* ctx, const std::string& path, int& error);
    // Writes and reads on the connection: the count, -1 on an error (EINTR is retried).
    ssize_t (*send)(void* ctx, int fd, const char* data, size_t size);
    ssize_t (*receive)(void* ctx, int fd, char* data, size_t size);
    void (*close)(void* ctx, int fd);
    int64_t (*now_ms)(void* ctx);
    void (*sleep_ms)(void* ctx, int ms);
};

// The real process: standard input, the environment, Unix sockets and the monotonic clock.
Io system_io();

// One whole run: read, connect, send the request, wait for the reply and judge it.
Verdict run(const Io& io);

// Judges the reply bytes as received (at most reply_cap of them). An empty reply is no response.
Verdict judge_reply(std::string_view reply);

// The agent's hook output line for a verdict, with the reason escaped for JSON.
std::string verdict_line(const Verdict& verdict);

} // namespace hookling
