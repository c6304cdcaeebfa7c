#pragma once
// Test helper: interrupts one thread with a signal every few milliseconds, as a profiler's or a
// watchdog's sampling signal does, so that a wait which starts its time-out again after each
// interruption never ends. The handler does nothing and is installed without SA_RESTART.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testsupport {

class Signal_Storm {
  public:
    // Interrupts the calling thread every `every_ms` until stop(), for at most `limit_ms`.
    explicit Signal_Storm(int every_ms = 10, int limit_ms = 10000)
        : target_(pthread_self()), every_ms_(every_ms), limit_ms_(limit_ms) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(signal_number(), &sa, &saved_);
        thread_ = std::thread([this] { run(); });
    }
    ~Signal_Storm() {
        stop();
        sigaction(signal_number(), &saved_, nullptr);
    }
    Signal_Storm(const Signal_Storm&) = delete;
    Signal_Storm& operator=(const Signal_Storm&) = delete;

    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // True when the storm ended by its limit rather than by stop(): the wait under test outlived
    // every signal it was sent.
    bool ran_out() const { return ran_out_; }
    int sent() const { return sent_; }

    static int signal_number() { return SIGRTMIN + 3; }

  private:
    void run() {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms_);
        while (!done_) {
            if (std::chrono::steady_clock::now() >= end) {
                ran_out_ = true;
                return;
            }
            pthread_kill(target_, signal_number());
            sent_ += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(every_ms_));
        }
    }

    pthread_t target_;
    int every_ms_;
    int limit_ms_;
    struct sigaction saved_ {};
    std::atomic<bool> done_{false};
    std::atomic<bool> ran_out_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

} // namespace testsupport
