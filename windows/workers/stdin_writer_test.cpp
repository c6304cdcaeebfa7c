#include "windows/workers/stdin_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/event_loop.h"
#include "platform/process.h"
#include "windows/workers/test_post_queue.h"

namespace {

using windows::Stdin_Writer;
using windows::testing::Post_Queue;
using windows::testing::Posted;

struct Pipe {
    int rd = -1, wr = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            rd = fds[0];
            wr = fds[1];
        }
    }
    ~Pipe() {
        platform::process::close_fd(rd);
        platform::process::close_fd(wr);
    }
    // Fills the pipe so that the next write blocks.
    void fill() {
        int flags = fcntl(wr, F_GETFL);
        fcntl(wr, F_SETFL, flags | O_NONBLOCK);
        static char junk[4096];
        while (write(wr, junk, sizeof junk) > 0) {
        }
        fcntl(wr, F_SETFL, flags);
    }
    std::string read_n(size_t n) {
        std::string out;
        std::vector<char> buf(65536);
        while (out.size() < n) {
            ssize_t got = read(rd, buf.data(), std::min(buf.size(), n - out.size()));
            if (got <= 0) break;
            out.append(buf.data(), size_t(got));
        }
        return out;
    }
};

void wait_busy(Stdin_Writer& w) {
    for (int i = 0; i < 2000; i++) {
        {
            std::lock_guard<std::mutex> g(w.lock);
            if (w.busy) return;
        }
        usleep(1000);
    }
}

void start_writer(Stdin_Writer& w, Pipe& p, Post_Queue& q) {
    ASSERT_TRUE(windows::writer_start(w, p.wr, q.target(), windows::Writer_Language_Server));
    p.wr = -1; // the writer owns it now
}

TEST(StdinWriter, WritesChunksWholeAndInOrder) {
    Pipe p;
    Post_Queue q;
    Stdin_Writer w;
    start_writer(w, p, q);
    std::string want;
    for (int i = 0; i < 200; i++) {
        std::string chunk(size_t(1 + i * 37), char('a' + i % 26));
        windows::writer_enqueue(w, chunk.data(), int32_t(chunk.size()));
        want += chunk;
    }
    EXPECT_EQ(p.read_n(want.size()), want);
    EXPECT_TRUE(windows::writer_wait_drained(w, 2000));
    EXPECT_EQ(windows::writer_pending_bytes(w), 0);
    windows::writer_stop(w);
    EXPECT_TRUE(windows::writer_join(w, 2000));
    EXPECT_TRUE(windows::writer_join(w, 2000)); // a second join returns at once
    EXPECT_EQ(q.count_of(windows::wm_writer_failed), 0u);
}

TEST(StdinWriter, RefusedInputsDoNothing) {
    Post_Queue q;
    Stdin_Writer never_started;
    windows::writer_enqueue(never_started, "abc", 3);
    EXPECT_EQ(never_started.head, nullptr);
    EXPECT_TRUE(windows::writer_join(never_started, 10));

    Pipe p;
    Stdin_Writer w;
    start_writer(w, p, q);
    windows::writer_enqueue(w, nullptr, 3);
    windows::writer_enqueue(w, "abc", 0);
    windows::writer_enqueue(w, "abc", -1);
    EXPECT_EQ(windows::writer_pending_bytes(w), 0);
    windows::writer_stop(w);
    EXPECT_TRUE(windows::writer_join(w, 2000));
    EXPECT_EQ(q.count_of(windows::wm_writer_failed), 0u);
}

// The cap counts queued bytes: exactly 8 MiB is accepted, one byte more fails the writer for
// good, with one report; what was queued is still written.
TEST(StdinWriter, QueueCapIsExactAndFailureIsFinal) {
    Pipe p;
    p.fill();
    Post_Queue q;
    Stdin_Writer w;
    start_writer(w, p, q);
    windows::writer_enqueue(w, "first", 5);
    wait_busy(w); // the thread holds "first" and blocks on the full pipe
    std::string mib(1 << 20, 'm');
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(windows::writer_enqueue(w, mib.data(), int32_t(mib.size())));
    EXPECT_EQ(w.failed.load(), 0);
    EXPECT_EQ(windows::writer_pending_bytes(w), windows::writer_queue_limit + 5);
    EXPECT_FALSE(windows::writer_enqueue(w, "x", 1));
    EXPECT_EQ(w.failed.load(), 1);
    Posted m;
    ASSERT_TRUE(q.pop(m, 1000));
    EXPECT_EQ(m.message, windows::wm_writer_failed);
    EXPECT_EQ(m.wparam, uintptr_t(windows::Writer_Language_Server));
    EXPECT_EQ(m.lparam, 0);

    // Drain the pipe: the junk, then "first" and the 8 MiB, never the refused byte.
    std::string all;
    std::thread reader([&] { all = p.read_n(size_t(1) << 30); });
    for (int i = 0; i < 10000 && windows::writer_pending_bytes(w) > 0; i++) usleep(1000);
    EXPECT_FALSE(windows::writer_enqueue(w, "late", 4)); // refused though the queue drained
    EXPECT_EQ(windows::writer_pending_bytes(w), 0);
    windows::writer_stop(w);
    EXPECT_TRUE(windows::writer_join(w, 2000));
    platform::process::close_fd(p.wr);
    reader.join();
    ASSERT_GE(all.size(), 5u + 8 * mib.size());
    std::string tail = all.substr(all.size() - 5 - 8 * mib.size());
    EXPECT_EQ(tail.substr(0, 5), "first");
    EXPECT_EQ(tail.find_first_not_of('m', 5), std::string::npos);
    EXPECT_FALSE(q.pop(m, 0)); // one report only
}

// A reader that went away: the write fails (no signal kills the editor), one report carries the
// error, and a later overflow does not report again.
TEST(StdinWriter, WriteToDeadReaderReportsOnce) {
    Pipe p;
    Post_Queue q;
    Stdin_Writer w;
    start_writer(w, p, q);
    platform::process::close_fd(p.rd);
    windows::writer_enqueue(w, "abc", 3);
    Posted m;
    ASSERT_TRUE(q.pop(m, 3000));
    EXPECT_EQ(m.message, windows::wm_writer_failed);
    EXPECT_EQ(m.lparam, EPIPE);
    EXPECT_EQ(w.failed.load(), 1);
    std::string big(windows::writer_queue_limit, 'b');
    windows::writer_enqueue(w, big.data(), int32_t(big.size()));
    windows::writer_enqueue(w, big.data(), int32_t(big.size()));
    EXPECT_EQ(windows::writer_pending_bytes(w), 0);
    EXPECT_TRUE(windows::writer_join(w, 2000));
    EXPECT_FALSE(q.pop(m, 0));
}

// One chunk larger than the whole queue never fits: it fails the writer at once, before any
// copy of it is made, with one report.
TEST(StdinWriter, AChunkLargerThanTheCapFailsTheWriter) {
    Pipe p;
    Post_Queue q;
    Stdin_Writer w;
    start_writer(w, p, q);
    std::string huge(size_t(windows::writer_queue_limit) + 1, 'h');
    EXPECT_FALSE(windows::writer_enqueue(w, huge.data(), int32_t(huge.size())));
    EXPECT_EQ(w.failed.load(), 1);
    EXPECT_EQ(windows::writer_pending_bytes(w), 0);
    Posted m;
    ASSERT_TRUE(q.pop(m, 1000));
    EXPECT_EQ(m.message, windows::wm_writer_failed);
    EXPECT_FALSE(windows::writer_enqueue(w, "abc", 3));
    windows::writer_stop(w);
    EXPECT_TRUE(windows::writer_join(w, 2000));
    EXPECT_FALSE(q.pop(m, 0));
}

// A stop while a chunk is being written: that chunk is finished, the rest is not written, and
// the join frees it.
TEST(StdinWriter, StopFinishesTheCurrentChunkOnly) {
    Pipe p;
    p.fill();
    Post_Queue q;
    Stdin_Writer w;
    start_writer(w, p, q);
    windows::writer_enqueue(w, "current", 7);
    wait_busy(w);
    windows::writer_enqueue(w, "queued", 6);
    windows::writer_stop(w);
    std::string all;
    std::thread reader([&] { all = p.read_n(size_t(1) << 30); });
    EXPECT_TRUE(windows::writer_join(w, 3000));
    reader.join(); // the writer closed the pipe when it ended
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all.substr(all.size() - 7), "current");
    EXPECT_EQ(q.count_of(windows::wm_writer_failed), 0u);
}

TEST(StdinWriter, JoinTimesOutAndAbandons) {
    Pipe p;
    p.fill();
    Post_Queue q;
    Stdin_Writer w;
    start_writer(w, p, q);
    windows::writer_enqueue(w, "stuck", 5);
    wait_busy(w);
    windows::writer_stop(w);
    EXPECT_FALSE(windows::writer_join(w, 30)); // blocked in the write
    EXPECT_EQ(w.abandoned.load(), 1);
    EXPECT_FALSE(windows::writer_join(w, 1000));
    platform::process::close_fd(p.rd); // the write fails now and the thread ends
    std::unique_lock<std::mutex> g(w.lock);
    EXPECT_TRUE(w.wake.wait_for(g, std::chrono::seconds(3), [&] { return w.ended; }));
    g.unlock();
    usleep(20000); // the detached thread still leaves the lock it signalled under
    EXPECT_EQ(q.count_of(windows::wm_writer_failed), 0u); // stopping: no report
}

} // namespace

namespace {

TEST(PostTarget, ReachesTheEventLoop) {
    ASSERT_TRUE(platform::event_loop::create());
    windows::Post_Target t = windows::event_loop_target();
    EXPECT_TRUE(windows::post_message(t, windows::wm_writer_failed, 2, 77));
    platform::event_loop::Message m;
    ASSERT_TRUE(platform::event_loop::take(m));
    EXPECT_EQ(m.id, windows::wm_writer_failed);
    EXPECT_EQ(m.wparam, 2u);
    EXPECT_EQ(m.lparam, 77u);
    platform::event_loop::destroy();
    EXPECT_FALSE(windows::post_message(t, windows::wm_writer_failed, 2, 77));
    EXPECT_FALSE(windows::post_message(windows::Post_Target{}, windows::wm_writer_failed, 2, 0));
}

} // namespace
