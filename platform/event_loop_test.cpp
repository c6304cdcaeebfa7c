#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/event_loop.h"

namespace {

namespace loop = platform::event_loop;

struct Loop_Fixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(loop::create()); }
    void TearDown() override { loop::destroy(); }
};

TEST_F(Loop_Fixture, EightThreadsOfTenThousandArriveInEachThreadsOrder) {
    constexpr int threads = 8, each = 10'000;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                while (!loop::post(0x8001, static_cast<uintptr_t>(t), static_cast<uintptr_t>(i))) {
                }
        });
    std::vector<int> next(threads, 0);
    int total = 0;
    while (total < threads * each) {
        loop::Wait_Result r = loop::wait(-1, -1);
        ASSERT_FALSE(r.timed_out);
        loop::Message m;
        while (loop::take(m)) {
            ASSERT_EQ(m.id, 0x8001u);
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

TEST(LoopLifetime, PostsFailWithoutAQueueAndLeftoversAreDropped) {
    int* early = new int(1);
    EXPECT_FALSE(loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(early)));
    delete early; // the poster keeps what it could not hand over

    ASSERT_TRUE(loop::create());
    EXPECT_TRUE(loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(new int(2))));
    EXPECT_TRUE(loop::post(0x8001, 0, reinterpret_cast<uintptr_t>(new int(3))));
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
    r = loop::wait(p[0], -1);
    EXPECT_TRUE(r.input);
    EXPECT_FALSE(r.messages);
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);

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
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: poll sees EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    pthread_t ui = pthread_self();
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
    t.join();
    sigaction(SIGUSR1, &old, nullptr);
}

} // namespace
