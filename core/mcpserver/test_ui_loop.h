#pragma once
// A UI thread of its own for tests, the headless server and the benchmarks: a thread-safe queue of
// (procedure, argument) that one thread runs in order, as the host's message loop does. It also
// notes the longest time one procedure held the thread.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/mcpserver/server.h"

namespace mcp_fixture {

class Ui_Loop {
  public:
    Ui_Loop() {
        current_ = this;
        thread_ = std::thread([this] { run(); });
    }
    ~Ui_Loop() {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
        // Whatever was posted and never ran still gets its procedure, so that nothing leaks.
        for (auto& item : q_) item.first(item.second);
        current_ = nullptr;
    }
    Ui_Loop(const Ui_Loop&) = delete;
    Ui_Loop& operator=(const Ui_Loop&) = delete;

    // The post procedure handed to the server.
    static bool post(void (*proc)(void*), void* arg) {
        Ui_Loop* l = current_;
        if (!l) return false;
        {
            std::lock_guard<std::mutex> g(l->m_);
            if (l->quit_) return false;
            l->q_.emplace_back(proc, arg);
        }
        l->cv_.notify_all();
        return true;
    }

    // Runs f on the UI thread and waits for it.
    void call(const std::function<void()>& f) {
        struct Job {
            const std::function<void()>* f = nullptr;
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        } job;
        job.f = &f;
        post(
            [](void* p) {
                auto* j = static_cast<Job*>(p);
                (*j->f)();
                std::lock_guard<std::mutex> g(j->m);
                j->done = true;
                j->cv.notify_all();
            },
            &job);
        std::unique_lock<std::mutex> g(job.m);
        job.cv.wait(g, [&] { return job.done; });
    }

    // Starts the MCP server with this loop as its UI thread.
    void serve_mcp() {
        mcpserver::set_post_procedure(post);
        call([] { mcpserver::service_step(true); });
    }

    // The longest single procedure since the last reset, in microseconds.
    int64_t longest_us() {
        std::lock_guard<std::mutex> g(m_);
        return longest_us_;
    }
    // The most processor time one procedure took since the last reset, in microseconds: the
    // longest time without the waits for a processor that a busy machine adds.
    int64_t longest_cpu_us() {
        std::lock_guard<std::mutex> g(m_);
        return longest_cpu_us_;
    }
    // The mean time of one procedure since the last reset, in microseconds.
    double mean_us() {
        std::lock_guard<std::mutex> g(m_);
        return runs_ ? static_cast<double>(total_us_) / static_cast<double>(runs_) : 0.0;
    }
    void reset_longest() {
        std::lock_guard<std::mutex> g(m_);
        longest_us_ = 0;
        longest_cpu_us_ = 0;
        total_us_ = 0;
        runs_ = 0;
    }

  private:
    static int64_t thread_cpu_us() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }

    void run() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [&] { return quit_ || !q_.empty(); });
            if (quit_) return;
            auto item = q_.front();
            q_.pop_front();
            g.unlock();
            auto t0 = std::chrono::steady_clock::now();
            int64_t cpu0 = thread_cpu_us();
            item.first(item.second);
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - t0)
                          .count();
            int64_t cpu_us = thread_cpu_us() - cpu0;
            g.lock();
            if (us > longest_us_) longest_us_ = us;
            if (cpu_us > longest_cpu_us_) longest_cpu_us_ = cpu_us;
            total_us_ += us;
            runs_ += 1;
        }
    }

    static inline Ui_Loop* current_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<void (*)(void*), void*>> q_;
    bool quit_ = false;
    int64_t longest_us_ = 0;
    int64_t longest_cpu_us_ = 0;
    int64_t total_us_ = 0;
    int64_t runs_ = 0;
    std::thread thread_;
};

} // namespace mcp_fixture
