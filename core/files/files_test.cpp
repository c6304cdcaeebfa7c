#include "core/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/files/files_internal.h"
#include "tests/support/temp_dir.h"

namespace {

// Walks that wait until the test lets them go, each answering one file named after its number.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int calls = 0;
    bool complete = true;
};
Gate* gate = nullptr;

grep::Listed_Files held_walk(std::string_view, int64_t) {
    std::unique_lock<std::mutex> lk(gate->m);
    int n = ++gate->calls;
    gate->cv.notify_all();
    gate->cv.wait(lk, [] { return gate->open; });
    grep::Listed_Files out{std::pmr::vector<std::pmr::string>(app_memory::pool_resource()),
                           gate->complete};
    out.files.emplace_back("walk" + std::to_string(n));
    return out;
}

struct Files_Test : ::testing::Test {
    Gate g;
    files::Timing saved = files::timing;
    std::string root;
    void SetUp() override {
        app_memory::initialize(256);
        gate = &g;
        files::_walk_hook = held_walk;
        root = "/nonexistent/root/" + std::to_string(::getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        release();
        wait_idle(root);
        files::invalidate(root);
        files::_walk_hook = files::_list_in_arena;
        files::timing = saved;
        gate = nullptr;
    }
    void release() {
        std::lock_guard<std::mutex> lk(g.m);
        g.open = true;
        g.cv.notify_all();
    }
    void wait_started(int calls) {
        std::unique_lock<std::mutex> lk(g.m);
        g.cv.wait(lk, [&] { return g.calls >= calls; });
    }
    static void wait_idle(std::string_view r) {
        for (int i = 0; i < 20000 && files::_in_flight(r); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(files::_in_flight(r));
    }
    int calls() {
        std::lock_guard<std::mutex> lk(g.m);
        return g.calls;
    }
};

std::vector<std::string> names(const files::Project_Files& f) {
    return std::vector<std::string>(f.paths.begin(), f.paths.end());
}

using V = std::vector<std::string>;

} // namespace

TEST_F(Files_Test, ABackgroundWalkIsPublishedAndServedFromTheCache) {
    files::prefetch(root);
    files::prefetch(root); // a walk of the root is running: no second one
    release();
    wait_idle(root);
    EXPECT_TRUE(files::_cached(root));
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"walk1"});
    files::prefetch(root); // cached: nothing to do
    EXPECT_EQ(names(files::ensure_sync(root)), V{"walk1"});
    EXPECT_EQ(calls(), 1);
}

TEST_F(Files_Test, EnsureSyncWaitsForTheWalkInFlight) {
    files::prefetch(root);
    wait_started(1);
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release();
    });
    files::Project_Files got = files::ensure_sync(root);
    later.join();
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"walk1"});
    EXPECT_EQ(calls(), 1);
}

TEST_F(Files_Test, EnsureSyncGivesUpAtItsDeadlineAndTheWalkStillPublishes) {
    files::timing.wait_ns = 40'000'000;
    files::prefetch(root);
    wait_started(1);
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_FALSE(got.finished);
    EXPECT_TRUE(got.paths.empty());
    EXPECT_TRUE(files::_in_flight(root));
    release();
    wait_idle(root);
    got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"walk1"});
}

TEST_F(Files_Test, InvalidateDuringAWalkDiscardsItsResult) {
    files::prefetch(root);
    wait_started(1);
    files::invalidate(root);
    release();
    wait_idle(root);
    EXPECT_FALSE(files::_cached(root));
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"walk2"}) << "a fresh walk, not the discarded one";
}

TEST_F(Files_Test, APartialListIsNotCached) {
    release();
    g.complete = false;
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_FALSE(got.finished);
    EXPECT_EQ(names(got), V{"walk1"});
    EXPECT_FALSE(files::_cached(root));
    EXPECT_FALSE(files::_in_flight(root));
    got = files::ensure_sync(root);
    EXPECT_EQ(names(got), V{"walk2"}) << "the next request walks again";
    g.complete = true;
    got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"walk3"});
    EXPECT_EQ(names(files::ensure_sync(root)), V{"walk3"});
    files::invalidate(root);
    EXPECT_EQ(names(files::ensure_sync(root)), V{"walk4"});
}

TEST_F(Files_Test, AnEmptyRootHasNoFilesAndNeedsNoWalk) {
    files::Project_Files got = files::ensure_sync("");
    EXPECT_TRUE(got.finished);
    EXPECT_TRUE(got.paths.empty());
    files::prefetch("");
    files::invalidate("");
    EXPECT_EQ(calls(), 0);
}

TEST_F(Files_Test, AWalkerEndingAfterShutdownFreesItsOwnResult) {
    files::prefetch(root);
    wait_started(1);
    files::shutdown();
    release();
    wait_idle(root);
    EXPECT_FALSE(files::_cached(root));
    files::prefetch(root); // closed: no new walk
    EXPECT_FALSE(files::_in_flight(root));
    EXPECT_EQ(calls(), 1);
    files::_reopen();
}

TEST(FilesPrefetch, OnlyAFileOfAProjectDirectoryStartsAWalk) {
    app_memory::initialize(256);
    testsupport::Temp_Dir t;
    ASSERT_EQ(::mkdir((t / "repo").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((t / "repo/.git").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((t / "repo/src").c_str(), 0700), 0);
    testsupport::write_text(t / "repo/src/a.c", "");
    testsupport::write_text(t / "loose.txt", "");
    // The root of a loose file is the working directory, which is no project here.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(t.path.c_str()), 0);
    files::prefetch_for_path(t / "loose.txt");
    files::prefetch_for_path("notes.txt");
    EXPECT_FALSE(files::_in_flight(t.path));
    EXPECT_FALSE(files::_cached(t.path));
    ASSERT_EQ(::chdir(old), 0);

    files::prefetch_for_path(t / "repo/src/a.c");
    std::string root = t / "repo";
    for (int i = 0; i < 20000 && !files::_cached(root); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(files::_cached(root));
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"src/a.c"});
    files::invalidate(root);
}
