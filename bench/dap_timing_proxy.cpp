// Stands between the editor and a debug adapter and notes when each message passed: it starts
// the adapter named by DAP_TIMING_ADAPTER, copies bytes both ways unchanged, and appends one line
// per framed message to DAP_TIMING_LOG: "<steady ns> > <seq> <command>" for a request,
// "<steady ns> < <request_seq> <command>" for a response, "<steady ns> ! <event>" for an event.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Both directions call note(), one from the thread main starts and one from main itself, so this
// lock keeps their log lines from mixing.
std::mutex log_lock;
FILE* log_file = nullptr;

// The steady clock is monotonic, so a wall-clock adjustment cannot distort the gaps between logged
// messages.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes one message body without its header. A body that is not a JSON object is dropped, and so
// is a type other than the three below. A missing field is logged as an empty name or as -1.
void note(std::string_view body) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    if (ec || !v.is_object()) return;
    const boost::json::object& o = v.get_object();
    auto text = [&](const char* key) -> std::string {
        auto it = o.find(key);
        return it != o.end() && it->value().is_string() ? std::string(it->value().get_string())
                                                        : "";
    };
    auto number = [&](const char* key) -> long long {
        auto it = o.find(key);
        return it != o.end() && it->value().is_int64() ? it->value().get_int64() : -1;
    };
    std::string type = text("type");
    std::lock_guard<std::mutex> g(log_lock);
    // The time is read while the lock is held, so lines are written in the order of their times.
    if (type == "request")
        std::fprintf(log_file, "%lld > %lld %s\n", now_ns(), number("seq"),
                     text("command").c_str());
    else if (type == "response")
        std::fprintf(log_file, "%lld < %lld %s\n", now_ns(), number("request_seq"),
                     text("command").c_str());
    else if (type == "event")
        std::fprintf(log_file, "%lld ! %s\n", now_ns(), text("event").c_str());
    // Flushed per message because the benchmark reads the log while this process is still running.
    std::fflush(log_file);
}

// Copies `from` to `to`, noting every complete message as it goes through.
void pump(int from, int to) {
    // Bytes not yet parsed; a message may span several reads, and one read may hold several
    // messages.
    std::string pending;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) break;
        // A write may take only part of the buffer, so the rest is sent again from `off`.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(to, buf + off, size_t(n - off));
            if (w <= 0) return;
            off += w;
        }
        pending.append(buf, size_t(n));
        for (;;) {
            size_t head = pending.find("\r\n\r\n");
            if (head == std::string::npos) break;
            size_t cl = pending.find("Content-Length:");
            if (cl == std::string::npos || cl > head) {
                // A header block without a length cannot be framed, so it is skipped and the
                // search goes on behind it.
                pending.erase(0, head + 4);
                continue;
            }
            // 15 is the length of "Content-Length:". For "Content-Length: 20" the blank line
            // starts at 18, the body at 22, and the message is complete at 42 bytes.
            size_t length = std::strtoul(pending.c_str() + cl + 15, nullptr, 10);
            if (pending.size() < head + 4 + length) break;
            // The view points into `pending`, so it has to be used before the erase below.
            note(std::string_view(pending).substr(head + 4, length));
            pending.erase(0, head + 4 + length);
        }
    }
    ::close(to);
}

} // namespace

int main() {
    const char* adapter = std::getenv("DAP_TIMING_ADAPTER");
    const char* log = std::getenv("DAP_TIMING_LOG");
    if (!adapter || !log) return 2;
    log_file = std::fopen(log, "a");
    if (!log_file) return 2;
    // With SIGPIPE ignored, writing to a side that has gone returns an error and ends pump()
    // instead of killing the proxy.
    signal(SIGPIPE, SIG_IGN);
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return 2;
    pid_t pid = ::fork();
    if (pid < 0) return 2;
    // The child closes its pipe originals after dup2; holding up[1] open would keep the adapter
    // from seeing end of input.
    if (pid == 0) {
        ::dup2(up[0], 0);
        ::dup2(down[1], 1);
        ::close(up[0]);
        ::close(up[1]);
        ::close(down[0]);
        ::close(down[1]);
        ::execl(adapter, adapter, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(up[0]);
    ::close(down[1]);
    std::thread to_adapter(pump, 0, up[1]);
    pump(down[0], 1);
    // This thread may still be blocked reading the editor's input after the adapter has closed its
    // output, so joining it could hang.
    to_adapter.detach();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
