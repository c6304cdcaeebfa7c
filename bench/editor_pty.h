#pragma once
// The built editor on a pseudo-terminal of 40 × 120 cells, in a home folder of its own that is
// removed afterwards: what the side-by-side latency benchmarks drive.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ptrace.h"

namespace bench_pty {

// The editor the benchmark was built with, or the one EDITOR_BENCH_BINARY (or BENCH_EDITOR)
// names, to compare two builds side by side.
inline const char* editor_binary() {
    for (const char* name : {"EDITOR_BENCH_BINARY", "BENCH_EDITOR"}) {
        const char* other = getenv(name);
        if (other && *other) return other;
    }
    return EDITOR_BINARY;
}

struct Editor_Pty {
    pid_t pid = -1;
    int fd = -1;
    std::filesystem::path home;
    std::string seen; // the output read since the last wait_for (or since the caller cleared it)

    // A home named `name` plus the process id, holding an .editor that caps the memory pool.
    explicit Editor_Pty(const std::string& name) {
        home = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(home);
        std::ofstream(home / ".editor") << "memorylimit 512\n";
    }
    Editor_Pty(const Editor_Pty&) = delete;
    Editor_Pty& operator=(const Editor_Pty&) = delete;
    // Starts `editor -t <file>` in the home with the environment's extra variables.
    void start(const std::string& file,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
        struct winsize ws = {40, 120, 0, 0};
        pid = forkpty(&fd, nullptr, nullptr, &ws);
        if (pid == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "xterm-256color", 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (chdir(home.c_str()) != 0) _exit(127);
            execl(editor_binary(), editor_binary(), "-t", file.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Editor_Pty() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(20000);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    // Reads until the output holds `want`; false after `ms`.
    bool wait_for(std::string_view want, int ms) {
        seen.clear();
        return read_until(want, ms);
    }
    // Reads for up to `ms` into `seen`, which keeps what came since the caller last cleared it;
    // true as soon as it holds `want`.
    bool read_until(std::string_view want, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (seen.find(want) != std::string::npos) return true;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
            if (seen.size() > (1u << 20)) seen.erase(0, seen.size() - (64u << 10));
        } while (std::chrono::steady_clock::now() < end);
        return seen.find(want) != std::string::npos;
    }
    // Sends `keys` and reads until a frame that holds `want` has ended; the milliseconds, or -1.
    double frame_after(std::string_view keys, std::string_view want, int timeout_ms = 5000) {
        constexpr std::string_view frame_end = "\x1b[?2026l";
        auto start = std::chrono::steady_clock::now();
        send(keys);
        std::string seen;
        auto end = start + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            seen.append(buf, size_t(n));
            size_t at = seen.find(want);
            if (at != std::string::npos && seen.find(frame_end, at) != std::string::npos)
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 start)
                    .count();
        }
        return -1;
    }
    // Reads whatever comes for `ms` milliseconds.
    void drain(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char buf[65536];
            if (read(fd, buf, sizeof buf) <= 0) return;
        }
    }
    // The editor's peak resident size so far, in MiB.
    double peak_mb() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
    void send(std::string_view s) {
        if (write(fd, s.data(), s.size()) != ssize_t(s.size())) std::abort();
    }
};

// The main thread's user and system time, in milliseconds.
inline double ui_cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; i++) fields >> skip; // state .. cmajflt
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline double peak_rss_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Why a benchmark under lldb-dap (at `path`, empty when not installed) cannot run here; nullptr
// when it can.
inline const char* lldb_dap_missing(const char* path) {
    if (!*path) return "lldb-dap is not installed";
    if (!testsupport::ptrace_allowed()) return "this machine refuses ptrace";
    return nullptr;
}

} // namespace bench_pty
