/*
 * Exercises the event loop against real threads, pipes and signals: the order of posts, the loop's
 * lifetime, the polling wait and the wait that blocks in a read. Tests of a live loop share a
 * fixture that makes the queue before each one and destroys it after. The test thread plays the UI
 * thread, so it alone waits and takes messages, while helper threads post, write bytes or send
 * signals. Where a failed wake could leave a read blocked, a helper writes a byte after some
 * seconds, so that the test fails instead of hanging. Handlers replaced by a test are put back at
 * its end.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/event_loop.h"

namespace {

namespace loop = platform::event_loop;

// TearDown destroys the queue without a drop function, so a test that leaves messages behind must
// not give them payloads that need freeing.
struct Loop_Fixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(loop::create()); }
    void TearDown() override { loop::destroy(); }
};

TEST_F(Loop_Fixture, EightThreadsOfTenThousandArriveInEachThreadsOrder) {
    constexpr int threads = 8, each = 10'000;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([t] {
            // A refused post is tried again with the same number. Giving up on it would leave a
            // gap that the reader could not tell from a lost or misordered message.
            for (int i = 0; i < each; ++i)
                while (!loop::post(0x8001, static_cast<uintptr_t>(t), static_cast<uintptr_t>(i))) {
                }
        });
    // next[t] is the number expected from thread t. Threads may interleave freely, but after 0 and
    // 1 from thread 3, next[3] is 2 and any other number from that thread fails.
    std::vector<int> next(threads, 0);
    int total = 0;
    while (total < threads * each) {
        // With no descriptor and no limit, posts are what this wait is for. One return may stand
        // for many posts, so the queue is emptied before waiting again.
        loop::Wait_Result r = loop::wait(-1, -1);
        ASSERT_FALSE(r.timed_out);
        loop::Message m;
        while (loop::take(m)) {
            ASSERT_EQ(m.id, 0x8001u);
            // Checked before wparam is used as an index into next.
            ASSERT_LT(m.wparam, static_cast<uintptr_t>(threads));
            ASSERT_EQ(static_cast<int>(m.lparam), next[m.wparam]) << "thread " << m.wparam;
            ++next[m.wparam];
            ++total;
        }
    }
    for (std::thread& p : posters) p.join();
    loop::Message m;
    EXPECT_FALSE(loop::take(m));
}

// Uses no fixture because it has to begin with no queue at all.
TEST(LoopLifetime, PostsFailWithoutAQueueAndLeftoversAreDropped) {
    int* early = new int(1);
    EXPECT_FALSE(loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(early)));
    delete early; // the poster keeps what it could not hand over

    ASSERT_TRUE(loop::create());
    EXPECT_TRUE(loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(new int(2))));
    EXPECT_TRUE(loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(new int(3))));
    // Static so that the lambda below can count without a capture; only a lambda that captures
    // nothing converts to the plain function pointer destroy takes.
    static int dropped = 0;
    loop::destroy([](const loop::Message& m) {
        delete reinterpret_cast<int*>(m.lparam);
        ++dropped;
    });
    EXPECT_EQ(dropped, 2);
    EXPECT_FALSE(loop::exists());

    int* late = new int(4);
    bool posted = loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(late));
    EXPECT_FALSE(posted);
    if (!posted) delete late;
    EXPECT_FALSE(loop::post_to_ui([](void*) {}, nullptr));
    EXPECT_EQ(loop::signal_write_fd(), -1);
}

TEST_F(Loop_Fixture, WaitReportsInputSignalsMessagesAndTimeouts) {
    loop::Wait_Result r = loop::wait(-1, 0);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.messages);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    // The polling wait only reports that the byte is there. It has to be read below, or the next
    // wait on this pipe would report input again and fail the check that only signals arrived.
    r = loop::wait(p[0], -1);
    EXPECT_TRUE(r.input);
    EXPECT_FALSE(r.messages);
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);

    // No signal is raised here: the bytes are written as a handler would write them, one per
    // signal, and must come out in the same order.
    unsigned char sigs[] = {SIGTERM, SIGWINCH};
    ASSERT_EQ(write(loop::signal_write_fd(), sigs, 2), 2);
    r = loop::wait(p[0], -1);
    ASSERT_EQ(r.signal_count, 2);
    EXPECT_EQ(r.signals[0], SIGTERM);
    EXPECT_EQ(r.signals[1], SIGWINCH);
    EXPECT_FALSE(r.input);

    static int ran = 0;
    ASSERT_TRUE(loop::post_to_ui([](void* arg) { ran = *static_cast<int*>(arg); }, &ran));
    ASSERT_TRUE(loop::post_quit(3));
    r = loop::wait(p[0], -1);
    EXPECT_TRUE(r.messages);
    loop::Message m;
    ASSERT_TRUE(loop::take(m));
    ASSERT_EQ(m.id, loop::run_proc_message);
    int seven = 7;
    // The message was posted with the address of ran itself, which would only copy ran onto
    // itself. Pointing it at seven makes the call visible: ran goes from 0 to 7.
    m.lparam = reinterpret_cast<uintptr_t>(&seven);
    reinterpret_cast<loop::Ui_Proc>(m.wparam)(reinterpret_cast<void*>(m.lparam));
    EXPECT_EQ(ran, 7);
    ASSERT_TRUE(loop::take(m));
    EXPECT_EQ(m.id, loop::quit_message);
    EXPECT_EQ(static_cast<int>(m.wparam), 3);
    close(p[0]);
    close(p[1]);
}

TEST_F(Loop_Fixture, AnInterruptedWaitGoesOnWaiting) {
    struct sigaction sa {};
    // The handler does nothing but must exist, since the default action of SIGUSR1 ends the
    // process.
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: poll sees EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    pthread_t ui = pthread_self();
    // The signals are aimed at the waiting thread, as one sent to the whole process could be
    // handled on this helper and interrupt nothing. A wait that gave up on an interruption would
    // return with messages false.
    std::thread t([ui] {
        // Interrupt the wait several times, then wake it with a message.
        for (int i = 0; i < 5; ++i) {
            pthread_kill(ui, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        loop::post(0x8002, 0, 0);
    });
    loop::Wait_Result r = loop::wait(-1, -1);
    EXPECT_TRUE(r.messages);
    EXPECT_FALSE(r.timed_out);
    // Joined before the old handler returns, so that no SIGUSR1 can still be on its way when the
    // default action is back.
    t.join();
    sigaction(SIGUSR1, &old, nullptr);
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds: 39.9 ms counts as 39, so a wait with a limit of 40 that ends
// slightly early fails the lower bound.
int64_t ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Owns both ends; -1 marks one already closed, so the destructor does not close a number that may
// since belong to another descriptor. The ends block, as pipe makes them, which lets wait_read
// wait inside its read.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void close_write() {
        close(fd[1]);
        fd[1] = -1;
    }
};

TEST_F(Loop_Fixture, AReadingWaitReturnsTheBytesThenTheEnd) {
    Pipe p;
    uint8_t buf[16];
    ASSERT_EQ(write(p.fd[1], "abc", 3), 3);
    loop::Wait_Result r = loop::wait_read(p.fd[0], -1, buf, sizeof buf);
    ASSERT_TRUE(r.input);
    ASSERT_EQ(r.input_read, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    EXPECT_FALSE(r.messages);

    // More than fits: the rest is left for the next read.
    ASSERT_EQ(write(p.fd[1], "0123456789abcdefXY", 18), 18);
    // 18 bytes against a buffer of 16: this wait takes 16 and the next one the remaining "XY".
    r = loop::wait_read(p.fd[0], -1, buf, sizeof buf);
    EXPECT_EQ(r.input_read, 16);
    r = loop::wait_read(p.fd[0], -1, buf, sizeof buf);
    ASSERT_EQ(r.input_read, 2);
    EXPECT_EQ(buf[0], 'X');

    p.close_write();
    r = loop::wait_read(p.fd[0], -1, buf, sizeof buf);
    EXPECT_TRUE(r.input);
    // The end of the pipe is -1 with input set, which keeps it apart from the 0 of a wait that
    // read nothing.
    EXPECT_EQ(r.input_read, -1);
}

// Each limit is kept, whatever limit the wait before it had.
TEST_F(Loop_Fixture, AReadingWaitEndsAtItsLimit) {
    Pipe p;
    uint8_t buf[8];
    for (int64_t limit : {40, 10, 60, 1, 25}) {
        Clock::time_point t0 = Clock::now();
        loop::Wait_Result r = loop::wait_read(p.fd[0], limit, buf, sizeof buf);
        int64_t took = ms_since(t0);
        EXPECT_TRUE(r.timed_out) << limit;
        EXPECT_FALSE(r.input) << limit;
        EXPECT_GE(took, limit) << limit;
        // The lower bound is strict, while the upper one leaves a second for a busy machine.
        EXPECT_LT(took, limit + 1000) << limit;
    }
    // A long limit cut short by a post, then a short one: the short one is not waited out to the
    // long one's end.
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop::post(0x8003, 0, 0);
    });
    loop::Wait_Result r = loop::wait_read(p.fd[0], 5000, buf, sizeof buf);
    poster.join();
    EXPECT_TRUE(r.messages);
    loop::Message m;
    ASSERT_TRUE(loop::take(m));
    Clock::time_point t0 = Clock::now();
    r = loop::wait_read(p.fd[0], 30, buf, sizeof buf);
    EXPECT_TRUE(r.timed_out);
    // The long limit had nearly 5000 ms left when the post came, so 2000 tells the two limits
    // apart and still leaves slack.
    EXPECT_LT(ms_since(t0), 2000);
}

// One way to end a blocked wait. wake runs on a helper thread and is given the waiting thread's
// id; name labels the failures.
struct Wake_Case {
    const char* name;
    void (*wake)(pthread_t ui);
};

// Atomic because the handler may run on the helper thread while the test thread reads the count.
// It also tells the checks below whether the case raised a signal.
std::atomic<int> handled_signal{0};

void note_usr2(int) {
    // What the terminal's handlers do: the number into the pipe, then the note.
    unsigned char b = SIGUSR2;
    (void)!write(loop::signal_write_fd(), &b, 1);
    loop::note_signal();
    handled_signal.fetch_add(1);
}

// A wait blocked in its read with no limit ends for each thing that makes it due.
TEST_F(Loop_Fixture, AReadingWaitIsWokenByWhatMakesItDue) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = note_usr2;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // a signal alone would begin the read again
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    const Wake_Case cases[] = {
        {"a post", [](pthread_t) { loop::post(0x8004, 0, 0); }},
        {"a signal on the waiting thread", [](pthread_t ui) { pthread_kill(ui, SIGUSR2); }},
        {"a signal on another thread",
         [](pthread_t) {
             // A new thread inherits its creator's signal mask, and a blocked signal would stay
             // pending. Once unblocked, it is handled on this helper, so the read on the other
             // thread is ended by note_signal and not by the signal itself.
             sigset_t s;
             sigemptyset(&s);
             sigaddset(&s, SIGUSR2);
             pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
             pthread_kill(pthread_self(), SIGUSR2);
         }},
        {"a stray SIGURG, then a post",
         [](pthread_t ui) {
             // Nothing is due when this arrives, so the wait has to go on. Had it returned here,
             // messages would be false and the check for a post would fail.
             pthread_kill(ui, SIGURG);
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             loop::post(0x8004, 0, 0);
         }},
    };
    Pipe p;
    uint8_t buf[8];
    for (const Wake_Case& c : cases) {
        handled_signal = 0;
        pthread_t ui = pthread_self();
        std::atomic<bool> returned{false};
        std::thread waker([&c, &p, &returned, ui] {
            // Gives the test thread time to be blocked in its read before the wake comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.wake(ui);
            // A wait the wake did not end is ended by a byte, so that the test fails, not hangs.
            Clock::time_point t = Clock::now();
            while (!returned && ms_since(t) < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!returned) (void)!write(p.fd[1], "!", 1);
        });
        Clock::time_point t0 = Clock::now();
        loop::Wait_Result r = loop::wait_read(p.fd[0], -1, buf, sizeof buf);
        // Set before the join, or the helper would sit out its five seconds and then write a stray
        // byte.
        returned = true;
        waker.join();
        EXPECT_LT(ms_since(t0), 5000) << c.name;
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_FALSE(r.input) << c.name;
        loop::Message m;
        bool any = false;
        while (loop::take(m)) any = true;
        if (handled_signal > 0) {
            ASSERT_EQ(r.signal_count, 1) << c.name;
            EXPECT_EQ(r.signals[0], SIGUSR2) << c.name;
        } else {
            EXPECT_TRUE(r.messages && any) << c.name;
        }
        // Woken, the wait reads its own descriptor again (with no limit: a timer left armed
        // would end the next case's wait by itself).
        ASSERT_EQ(write(p.fd[1], "k", 1), 1);
        r = loop::wait_read(p.fd[0], -1, buf, sizeof buf);
        EXPECT_EQ(r.input_read, 1) << c.name;
    }
    sigaction(SIGUSR2, &old, nullptr);
}

// A post that comes after the wait's last look at the queue but before its read begins.
TEST_F(Loop_Fixture, APostJustBeforeTheReadStillEndsTheWait) {
    Pipe p;
    uint8_t buf[8];
    loop::_set_before_read([] { loop::post(0x8005, 0, 0); });
    std::atomic<bool> returned{false};
    std::thread rescue([&p, &returned] {
        Clock::time_point t = Clock::now();
        while (!returned && ms_since(t) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!returned) (void)!write(p.fd[1], "!", 1); // fail rather than hang
    });
    Clock::time_point t0 = Clock::now();
    loop::Wait_Result r = loop::wait_read(p.fd[0], 3000, buf, sizeof buf);
    returned = true;
    rescue.join();
    // Cleared before the last wait of the test, where the hook would post once more and could end
    // that wait before it read the 'z'.
    loop::_set_before_read(nullptr);
    // A missed wake would run to the limit of 3000 ms, so a return within 1500 shows that the post
    // ended the wait.
    EXPECT_LT(ms_since(t0), 1500);
    EXPECT_TRUE(r.messages);
    EXPECT_FALSE(r.timed_out);
    loop::Message m;
    ASSERT_TRUE(loop::take(m));
    EXPECT_EQ(m.id, 0x8005u);
    ASSERT_EQ(write(p.fd[1], "z", 1), 1);
    r = loop::wait_read(p.fd[0], 1000, buf, sizeof buf);
    ASSERT_EQ(r.input_read, 1);
    EXPECT_EQ(buf[0], 'z');
}

// Bytes and posts arriving together, in every order the threads happen to make: nothing is lost,
// nothing read twice, and each wait returns.
TEST_F(Loop_Fixture, BytesAndPostsTogetherLoseNothing) {
    constexpr int bytes = 20'000, posts = 20'000;
    Pipe p;
    std::thread writer([&p] {
        for (int i = 0; i < bytes; i += 7) {
            uint8_t chunk[7];
            // 20,000 is 2857 chunks of 7 and one byte over, so the last chunk holds a single byte.
            int k = std::min(7, bytes - i);
            // Values run from 0 to 250 and start again, so the reader can work out each byte from
            // its position: byte 251 is 0. The rescue byte 0xff lies outside that range and cannot
            // pass for data.
            for (int j = 0; j < k; ++j) chunk[j] = static_cast<uint8_t>((i + j) % 251);
            ASSERT_EQ(write(p.fd[1], chunk, static_cast<size_t>(k)), k);
            if (i % 70 == 0) std::this_thread::yield();
        }
    });
    std::thread poster([] {
        for (int i = 0; i < posts; ++i) {
            while (!loop::post(0x8006, static_cast<uintptr_t>(i), 0)) {
            }
            if (i % 10 == 0) std::this_thread::yield();
        }
    });
    // Once both have ended, a wait left blocked is ended by a byte that is never sent otherwise.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        writer.join();
        poster.join();
        Clock::time_point t = Clock::now();
        while (!done && ms_since(t) < 10'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) (void)!write(p.fd[1], "\xff", 1);
    });
    int got_bytes = 0, got_posts = 0;
    Clock::time_point t0 = Clock::now();
    while ((got_bytes < bytes || got_posts < posts) && ms_since(t0) < 60'000) {
        uint8_t buf[64];
        // The short limit brings the loop back to its own time check even when neither bytes nor
        // posts arrive.
        loop::Wait_Result r = loop::wait_read(p.fd[0], 5, buf, sizeof buf);
        EXPECT_GE(r.input_read, 0);
        for (int64_t i = 0; i < r.input_read; ++i, ++got_bytes)
            EXPECT_EQ(buf[i], got_bytes % 251) << "byte " << got_bytes;
        // Stops at the first mismatch, since one lost byte would shift every later one. The writer
        // can still finish, as its 20,000 bytes fit in a Linux pipe of default size.
        if (::testing::Test::HasFailure()) break;
        loop::Message m;
        while (loop::take(m)) {
            EXPECT_EQ(static_cast<int>(m.wparam), got_posts);
            ++got_posts;
        }
    }
    done = true;
    rescue.join();
    EXPECT_EQ(got_bytes, bytes);
    EXPECT_EQ(got_posts, posts);
}

// A descriptor that does not block is polled: the limit holds, and no wait turns into a spin.
TEST_F(Loop_Fixture, AReadingWaitOnADescriptorThatDoesNotBlock) {
    // The second pass switches the mode after a blocking wait has used the descriptor, so an
    // answer remembered from that wait would be out of date.
    for (bool set_late : {false, true}) {
        Pipe p;
        uint8_t buf[8];
        if (set_late) {
            ASSERT_EQ(write(p.fd[1], "a", 1), 1);
            ASSERT_EQ(loop::wait_read(p.fd[0], 1000, buf, sizeof buf).input_read, 1);
        }
        ASSERT_EQ(fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK), 0);
        Clock::time_point t0 = Clock::now();
        loop::Wait_Result r = loop::wait_read(p.fd[0], 40, buf, sizeof buf);
        EXPECT_TRUE(r.timed_out) << set_late;
        // A bare read would return at once on the empty pipe, so the time taken shows that the
        // limit was waited out.
        EXPECT_GE(ms_since(t0), 40) << set_late;
        ASSERT_EQ(write(p.fd[1], "bc", 2), 2);
        r = loop::wait_read(p.fd[0], 1000, buf, sizeof buf);
        EXPECT_EQ(r.input_read, 2) << set_late;
    }
}

} // namespace
