/*
 * Carries one hook request from standard input to the editor and brings back a verdict. `run` does
 * it in a fixed order: read the input, check the socket path, connect with retries, send "REQ "
 * and the payload as one line, then wait for a line to give to `judge_reply`. A failure on the way
 * ends in a deny with its own reason, and only an exact "allow" permits. Outside effects go
 * through `Io`, which `system_io` fills with system calls.
 */
#include "hook/hookling.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "core/jsonrpc/json_string.h"
#include "platform/local_ipc.h"

namespace hookling {
namespace {

Verdict deny(std::string reason) {
    return Verdict{false, std::move(reason)};
}

bool send_all(const Io& io, int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = io.send(io.ctx, fd, data, size);
        // A send may take only part of the data, hence the loop. Zero counts as failure, because
        // retrying it could spin forever.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A connection that was refused or would block has a server behind it that is busy between
// instances; a missing socket has not been made yet. Both are retried; anything else is final.
bool retry_connect(int error) {
    return error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
}

} // namespace

Verdict judge_reply(std::string_view reply) {
    // The empty test comes before the trimming: "" means no response, while a lone line feed is a
    // bad one.
    if (reply.empty()) return deny("hookling: no response");
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
    if (reply == "allow") return Verdict{true, "approved in editor"};
    // The size test comes first so that reply[4] is read only when it exists. "denyx" matches
    // neither form and ends as a bad response.
    if (reply.starts_with("deny") && (reply.size() == 4 || reply[4] == ' ')) {
        std::string_view reason = reply.substr(4);
        while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\t'))
            reason.remove_prefix(1);
        return deny(reason.empty() ? "denied in editor" : std::string(reason));
    }
    return deny("hookling: bad response");
}

std::string verdict_line(const Verdict& verdict) {
    std::string out =
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":")";
    out += verdict.allow ? "allow" : "deny";
    out += R"(","permissionDecisionReason":)";
    // The writer adds the quotes around the reason itself, so the text before it stops at the
    // colon.
    jsonrpc::write_json_string(out, verdict.reason);
    out += "}}\n";
    return out;
}

Verdict run(const Io& io) {
    std::unique_ptr<char[]> request(new (std::nothrow) char[request_cap]);
    if (!request) return deny("hookling: out of memory");
    size_t held = 0;
    // Input may arrive in pieces. A read error ends the loop like the end of input, and bytes past
    // the cap stay unread.
    while (held < request_cap) {
        const ssize_t n = io.read_input(io.ctx, request.get() + held, request_cap - held);
        if (n <= 0) break;
        held += static_cast<size_t>(n);
    }
    if (held == 0) return deny("hookling: empty stdin");

    const char* env = io.get_env(io.ctx, "EDITOR_HOOK_SOCK");
    if (!env || !*env) return deny("hookling: EDITOR_HOOK_SOCK unset");
    const std::string path = env;
    if (!io.trusted_path(io.ctx, path)) return deny("hookling: untrusted pipe path");

    const int64_t start = io.now_ms(io.ctx);
    int fd = -1;
    for (;;) {
        int error = 0;
        fd = io.connect(io.ctx, path, error);
        if (fd >= 0) break;
        // The limit is tested after an attempt, so at least one is made. With 50 ms sleeps and
        // instant failures the last try comes at 120000 ms.
        if (io.now_ms(io.ctx) - start >= connect_limit_ms || !retry_connect(error))
            return deny("hookling: pipe connect failed");
        io.sleep_ms(io.ctx, retry_sleep_ms);
    }

    if (!send_all(io, fd, "REQ ", 4)) {
        io.close(io.ctx, fd);
        return deny("hookling: write prefix");
    }
    if (!send_all(io, fd, request.get(), held)) {
        io.close(io.ctx, fd);
        return deny("hookling: write payload");
    }
    // The request has to end in a line feed, and one is added only if absent. `held` is above zero
    // here, so the index is valid.
    if (request[held - 1] != '\n') send_all(io, fd, "\n", 1);
    // Frees the megabyte before a wait that may last very long.
    request.reset();

    // The editor may wait on the user for as long as it likes: the connection staying open is
    // the only sign of progress needed, and a close ends the wait at once.
    char reply[reply_cap + 1];
    size_t got = 0;
    while (got < reply_cap) {
        const ssize_t n = io.receive(io.ctx, fd, reply + got, reply_cap - got);
        if (n <= 0) break;
        const bool has_line_feed =
            std::memchr(reply + got, '\n', static_cast<size_t>(n)) != nullptr;
        got += static_cast<size_t>(n);
        // Bytes received after the line feed in the same read stay in the reply, so "allow\nmore"
        // is not an allow.
        if (has_line_feed) break;
    }
    io.close(io.ctx, fd);
    return judge_reply(std::string_view(reply, got));
}

namespace {

ssize_t sys_read_input(void*, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

const char* sys_get_env(void*, const char* name) {
    return std::getenv(name);
}

bool sys_trusted_path(void*, std::string_view path) {
    return platform::local_ipc::is_trusted_chat_socket(path);
}

int sys_connect(void*, const std::string& path, int& error) {
    return platform::local_ipc::connect_stream(path, error);
}

ssize_t sys_send(void*, int fd, const char* data, size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and end the process before it
        // could give a verdict.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t sys_receive(void*, int fd, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

void sys_close(void*, int fd) {
    ::close(fd);
}

int64_t sys_now_ms(void*) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time keeps the connect limit right when the wall clock is changed.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sys_sleep_ms(void*, int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the time left in `ts`, so an interrupted sleep goes on instead of starting
    // over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

Io system_io() {
    Io io;
    io.read_input = sys_read_input;
    io.get_env = sys_get_env;
    io.trusted_path = sys_trusted_path;
    io.connect = sys_connect;
    io.send = sys_send;
    io.receive = sys_receive;
    io.close = sys_close;
    io.now_ms = sys_now_ms;
    io.sleep_ms = sys_sleep_ms;
    return io;
}

} // namespace hookling
