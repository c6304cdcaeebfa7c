#pragma once
// A debug adapter run as a child on the project's process layer, with the DAP client driven on
// the test's thread as the UI thread drives it: chunks from the reader thread are fed in order,
// and the client's outgoing bytes are written to the adapter's stdin after every step.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug/client.h"
#include "platform/process.h"

namespace dap_test {

// The adapter as the editor finds it: $LLDB_DAP when set and not empty, else lldb-dap on PATH.
inline std::string find_adapter() {
    const char* env = std::getenv("LLDB_DAP");
    if (env && *env) return env;
    return platform::process::find_executable("lldb-dap");
}

struct Adapter_Session {
    platform::process::Child child;
    platform::process::Reader reader;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::string> chunks;
    bool ended = false;
    debug::Client* client = debug::create();
    int spawn_error = 0;

    ~Adapter_Session() {
        if (child.pid > 0) platform::process::kill_and_reap(child);
        platform::process::close_fd(child.stdin_fd);
        if (reader.thread.joinable()) platform::process::reader_join(reader, 2000);
        debug::destroy(client);
    }

    bool start(const std::string& adapter) {
        std::vector<std::string> argv{adapter};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.stderr_mode = platform::process::Stream::Null;
        platform::process::Spawn_Result r = platform::process::spawn(o, child);
        if (!r.ok) {
            spawn_error = r.error;
            return false;
        }
        platform::process::Reader_Procs procs;
        procs.on_chunk = [](void* ctx, const char* bytes, size_t n) {
            auto* s = static_cast<Adapter_Session*>(ctx);
            std::lock_guard<std::mutex> g(s->lock);
            s->chunks.emplace_back(bytes, n);
            s->arrived.notify_all();
        };
        procs.on_end = [](void* ctx) {
            auto* s = static_cast<Adapter_Session*>(ctx);
            std::lock_guard<std::mutex> g(s->lock);
            s->ended = true;
            s->arrived.notify_all();
        };
        int fd = child.stdout_fd;
        child.stdout_fd = -1;
        return platform::process::reader_start(reader, fd, 65536, procs, this);
    }

    // The client's queued bytes to the adapter, in 4096-byte pieces.
    void flush() {
        char buf[4096];
        while (size_t n = debug::pop_outbound(client, buf)) {
            const char* p = buf;
            while (n > 0 && child.stdin_fd >= 0) {
                ssize_t w = ::write(child.stdin_fd, p, n);
                if (w <= 0) return;
                p += w;
                n -= size_t(w);
            }
        }
    }

    // Feeds arriving chunks (flushing after each) until `done` holds, the adapter's output ends
    // or the time runs out; returns `done()`.
    template <class Done> bool pump_until(Done done, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        flush();
        while (!done()) {
            std::string chunk;
            bool got = false;
            {
                std::unique_lock<std::mutex> g(lock);
                arrived.wait_until(g, deadline, [&] { return !chunks.empty() || ended; });
                if (!chunks.empty()) {
                    chunk = std::move(chunks.front());
                    chunks.pop_front();
                    got = true;
                }
            }
            if (!got) return done();
            debug::feed(client, chunk);
            flush();
        }
        return true;
    }

    bool output_ended() {
        std::lock_guard<std::mutex> g(lock);
        return ended && chunks.empty();
    }
};

} // namespace dap_test
