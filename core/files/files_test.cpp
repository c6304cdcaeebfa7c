#include "core/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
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
    // Stays true once released, so later walks pass straight through until a test closes the gate
    // again.
    bool open = false;
    // Walks begun so far; the number also names the file in the result, so "walk2" proves that a
    // second walk took place.
    int calls = 0;
    bool complete = true;
};
// The walk hook is a plain function pointer and can carry no state, so the walk reaches the
// running fixture through this.
Gate* gate = nullptr;

// Ignores the root and the budget: with the gate closed, a walk made by ensure_sync itself would
// block the test thread past its deadline. Tests therefore open the gate before a synchronous
// walk.
grep::Listed_Files held_walk(std::string_view, int64_t) {
    std::unique_lock<std::mutex> lk(gate->m);
    int n = ++gate->calls;
    // Tells wait_started that this walk has begun; the same condition variable also carries the
    // opening of the gate, hence notify_all.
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
        // The cache lives as long as the process, so each test takes a root of its own by process
        // id and test name. The directory need not exist, as the held walk reads no disk.
        root = "/nonexistent/root/" + std::to_string(::getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        // The order matters: a walker held at the gate must be let go before waiting for it, and
        // the hook and the gate pointer may be reset only once no walker uses them.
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
    // A root counts as in flight from prefetch on, before its thread has run; this waits until the
    // walk itself has been entered.
    void wait_started(int calls) {
        std::unique_lock<std::mutex> lk(g.m);
        g.cv.wait(lk, [&] { return g.calls >= calls; });
    }
    // The walker drops its in-flight entry under the same lock that publishes the list, so once
    // this returns the result is either cached or discarded. The list hook runs after that and is
    // not covered.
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

// Copies the names, because the paths are borrowed from the cache and last only until the next
// call into it.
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
    // Opens the gate from another thread, since ensure_sync blocks this one. 30 ms is well within
    // the default wait of one second, and an earlier opening would give the same result.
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
    // 40 ms is waited out in slices of at most 20 ms while the gate stays closed; then ensure_sync
    // returns an empty, unfinished result and leaves the walker running.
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
    // Only marks the running walk as unwanted; its entry stays in flight until the walker ends and
    // finds the mark.
    files::invalidate(root);
    release();
    wait_idle(root);
    EXPECT_FALSE(files::_cached(root));
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"walk2"}) << "a fresh walk, not the discarded one";
}

TEST_F(Files_Test, APartialListIsNotCached) {
    // The walks below run on this thread, so the gate has to be open first.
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

// The walker calls the hook once its list is cached, on its own thread, with the list's serial and
// the list itself, which stays readable after the cache forgot it. A walk whose result is thrown
// away, and a synchronous walk, call no hook.
TEST_F(Files_Test, APublishedWalkHandsItsListToTheHook) {
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<uint64_t> serials;
        std::vector<std::shared_ptr<const files::File_List>> lists;
        std::thread::id thread;
    };
    // Static, so that the lambda can use it without a capture; one with captures would not convert
    // to the hook's function pointer.
    static Seen* seen = nullptr;
    Seen here;
    seen = &here;
    files::list_walked_hook = [](std::string_view, uint64_t serial,
                                 std::shared_ptr<const files::File_List> list) {
        std::lock_guard<std::mutex> lk(seen->m);
        seen->serials.push_back(serial);
        seen->lists.push_back(std::move(list));
        seen->thread = std::this_thread::get_id();
        seen->cv.notify_all();
    };
    // The hook is called after the list is published and the lock released, so an idle root
    // doesn't show that it has run; this waits for the call itself.
    auto wait_seen = [&](size_t n) {
        std::unique_lock<std::mutex> lk(here.m);
        return here.cv.wait_for(lk, std::chrono::seconds(30),
                                [&] { return here.serials.size() >= n; });
    };
    files::prefetch(root);
    release();
    ASSERT_TRUE(wait_seen(1));
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_EQ(here.serials, std::vector<uint64_t>{got.serial});
    EXPECT_NE(here.thread, std::this_thread::get_id());
    EXPECT_TRUE(files::is_current(root, got.serial));
    EXPECT_FALSE(files::is_current(root, got.serial + 1));
    EXPECT_FALSE(files::is_current(root + "/other", got.serial));
    files::invalidate(root);
    EXPECT_FALSE(files::is_current(root, got.serial));
    ASSERT_EQ(here.lists.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(here.lists[0]->begin(), here.lists[0]->end()), V{"walk1"})
        << "the hook's list outlives the cache's";

    {
        // Closes the gate again, so that the second walk can be invalidated while it is still
        // held.
        std::lock_guard<std::mutex> lk(g.m);
        g.open = false;
    }
    files::prefetch(root);
    wait_started(2);
    files::invalidate(root);
    release();
    wait_idle(root);
    EXPECT_EQ(names(files::ensure_sync(root)), V{"walk3"}) << "walked here";
    EXPECT_TRUE(files::is_current(root, files::ensure_sync(root).serial));
    // A walk that does publish brings the count to two; a call from the discarded walk or the
    // synchronous one would have made it higher.
    files::prefetch(root + "/second");
    ASSERT_TRUE(wait_seen(2));
    wait_idle(root + "/second");
    EXPECT_EQ(here.serials.size(), 2u) << "neither the discarded walk nor the one here called it";
    // TearDown forgets only the fixture's own root.
    files::invalidate(root + "/second");
    files::list_walked_hook = nullptr;
    seen = nullptr;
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
    // The closed flag belongs to the whole process; left set, it would keep later tests from
    // walking at all.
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
    // The working directory is shared by the whole process, so it is saved here and restored
    // below.
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(t.path.c_str()), 0);
    files::prefetch_for_path(t / "loose.txt");
    files::prefetch_for_path("notes.txt");
    EXPECT_FALSE(files::_in_flight(t.path));
    EXPECT_FALSE(files::_cached(t.path));
    ASSERT_EQ(::chdir(old), 0);

    files::prefetch_for_path(t / "repo/src/a.c");
    std::string root = t / "repo";
    // Waits for the list itself to be cached, for up to 20000 sleeps of 1 ms, as the real walk
    // runs in the background.
    for (int i = 0; i < 20000 && !files::_cached(root); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(files::_cached(root));
    files::Project_Files got = files::ensure_sync(root);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(names(got), V{"src/a.c"});
    files::invalidate(root);
}
