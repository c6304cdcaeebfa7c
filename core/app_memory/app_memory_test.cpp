/*
 * Checks the pool mostly on private Pool values, which a case can fill, exhaust and release
 * without disturbing the process-global one. The fixture opens a fresh log in a temporary
 * directory and hands over a pool that is not yet initialised; a test that needs the region sets
 * its limit itself. Results are then judged from three sides: whether a pointer lies in the
 * region, what a consistency walk of the TLSF counts, and which lines reached the log. Later cases
 * cover the lock alone, the public functions on the global pool, and what the kernel reports about
 * the region's pages.
 */
#include "core/app_memory/app_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory_internal.h"
#include "core/elog/elog.h"
#include "core/elog/elog_internal.h"

namespace {

using app_memory::Alloc_Result;
using app_memory::Allocator_Error;
using app_memory::Allocator_Mode;
using app_memory::Pool;
using app_memory::Pool_Lock;
using app_memory::Tlsf_Stats;

constexpr size_t mib = 1048576;
// Compared word for word with the logged line. The text names the 64 MiB limit, so the tests that
// expect it initialise their pool with 64.
const std::string full_warning =
    "editor memory pool full (limit 64 MiB); editing continues on the OS heap, file loads will "
    "decline — raise `memorylimit` in ~/.editor and restart";
const std::string double_free =
    "refusing free() of a pointer with no live allocation header (double free?)";
const std::string bad_realloc = "refusing realloc() of a pointer with no live allocation header";

// Walks the TLSF without taking the pool lock, so call it only while no other thread uses the
// pool. A failed consistency check marks the test as failed but still returns the counts.
Tlsf_Stats stats_of(Pool& pool) {
    Tlsf_Stats s;
    EXPECT_TRUE(app_memory::tlsf_check(pool.tlsf, &s));
    return s;
}

// Compares totals, not addresses: two layouts with the same number of blocks and bytes on each
// side count as the same.
bool same(const Tlsf_Stats& a, const Tlsf_Stats& b) {
    return a.used_blocks == b.used_blocks && a.free_blocks == b.free_blocks &&
           a.used_bytes == b.used_bytes && a.free_bytes == b.free_bytes;
}

class PoolTest : public ::testing::Test {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/app_memory_test.XXXXXX";
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array and not a string literal.
        dir = mkdtemp(tmpl);
        log_path = dir + "/.editor.log";
        // The elog calls take no instance, so their state is shared by the tests in the process.
        // Resetting here and again in TearDown keeps one test's log file out of the next.
        elog::_reset();
        ASSERT_TRUE(elog::_open_at(log_path, false));
        pool = std::make_unique<Pool>();
    }
    void TearDown() override {
        // Some tests never initialise this pool and others have already released it by now, so
        // _release has to accept a pool in its never-initialised state.
        app_memory::_release(*pool);
        elog::_reset();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // "LEVEL message" for each line the pool logged.
    std::vector<std::string> pool_log() {
        std::ifstream in(log_path, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            // Lines without this marker come from elsewhere and are skipped. The marker is 13
            // characters long with its two spaces and colon, which is why the message starts at
            // `at + 13`.
            size_t at = line.find(" app_memory: ");
            if (at == std::string::npos) continue;
            // The level sits in a five-character column that starts at offset 25 and is padded
            // with spaces: "WARN " is trimmed to "WARN", while "ERROR" fills the column.
            std::string level = line.substr(25, 5);
            level.erase(level.find_last_not_of(' ') + 1);
            out.push_back(level + " " + line.substr(at + 13));
        }
        return out;
    }

    // Takes every byte the TLSF can still give, so the next request of 32 bytes fails.
    void fill_region() {
        // Goes to the TLSF directly under the lock, so filling the region neither logs the
        // full-pool warning nor empties the arena cache, as a request through the pool's own
        // functions could. The blocks are dropped on purpose: they go away with the region in
        // _release.
        std::lock_guard<Pool_Lock> guard(pool->lock);
        // Each size is asked for until it fails, then halved, from 1 MiB down to 16 bytes. The
        // large sizes use up the region in few calls and the small ones take the leftovers.
        for (size_t size = mib; size >= 16; size /= 2)
            while (app_memory::tlsf_alloc(pool->tlsf, size)) {
            }
        ASSERT_EQ(app_memory::tlsf_alloc(pool->tlsf, 16), nullptr);
    }

    // Takes the pool lock, which is not recursive, so calling this while holding the lock would
    // hang.
    bool in_region(const void* p) { return app_memory::_in_region(*pool, p); }
    // The argument order differs from _allocator_proc: alignment comes last here, so that most
    // calls can leave it out and get 0, the default alignment.
    Alloc_Result proc(Allocator_Mode mode, size_t size, void* old = nullptr, size_t old_size = 0,
                      size_t alignment = 0) {
        return app_memory::_allocator_proc(*pool, mode, size, alignment, old, old_size);
    }

    std::string dir, log_path;
    std::unique_ptr<Pool> pool;
};

TEST_F(PoolTest, InitializeTakesOnlyLimitsFrom64To3072) {
    // Both sides of each bound, then zero and a negative limit, which must not turn into a huge
    // size when converted to bytes.
    struct Case {
        int64_t limit;
        bool ok;
    } cases[] = {{63, false}, {64, true}, {3072, true}, {3073, false}, {0, false}, {-64, false}};
    for (const Case& c : cases) {
        Pool p;
        EXPECT_EQ(app_memory::_initialize(p, c.limit), c.ok) << c.limit;
        EXPECT_EQ(p.ready.load(), c.ok);
        if (c.ok) {
            EXPECT_EQ(p.region_size, static_cast<size_t>(c.limit) * mib);
            Tlsf_Stats s;
            ASSERT_TRUE(app_memory::tlsf_check(p.tlsf, &s));
            // A fresh region is one single free block, the state ThreadsShareThePool expects to
            // come back to.
            EXPECT_EQ(s.free_blocks, 1u);
            // A fresh pool refuses 63, as the first case shows. Getting true here means that
            // readiness is looked at before the limit.
            EXPECT_TRUE(app_memory::_initialize(p, 63)) << "already ready";
        }
        app_memory::_release(p);
    }
}

TEST_F(PoolTest, BeforeInitialisationEverythingIsTheHeap) {
    Alloc_Result r = proc(Allocator_Mode::Alloc, 100);
    ASSERT_EQ(r.err, Allocator_Error::None);
    ASSERT_NE(r.ptr, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(r.ptr)[i], 0);
    Alloc_Result g = proc(Allocator_Mode::Resize, 300, r.ptr, 100);
    ASSERT_NE(g.ptr, nullptr);
    EXPECT_EQ(proc(Allocator_Mode::Free, 0, g.ptr, 300).err, Allocator_Error::None);
    // Allocating, resizing and freeing must not set the pool up as a side effect.
    EXPECT_FALSE(pool->initialised);
    EXPECT_EQ(proc(Allocator_Mode::Free_All, 0).err, Allocator_Error::Mode_Not_Implemented);
    // With no region yet, a pointer from malloc counts as outside the pool and is passed on to the
    // C library.
    app_memory::_c_free(*pool, std::malloc(10));
    app_memory::_arena_give_back(*pool, nullptr);
    EXPECT_EQ(app_memory::_arena_take(*pool), nullptr);
    EXPECT_TRUE(pool_log().empty());
}

TEST_F(PoolTest, FullPoolGoesOnOnTheHeapWithOneWarning) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    fill_region();
    Tlsf_Stats before = stats_of(*pool);
    std::vector<void*> heap;
    for (Allocator_Mode mode : {Allocator_Mode::Alloc, Allocator_Mode::Alloc_Non_Zeroed,
                                Allocator_Mode::Resize, Allocator_Mode::Resize_Non_Zeroed}) {
        // With nil as the old block, the two resize modes act as allocations, so the four modes
        // take the same path to the heap.
        Alloc_Result r = proc(mode, 4096, nullptr, 0, 64);
        ASSERT_EQ(r.err, Allocator_Error::None);
        ASSERT_NE(r.ptr, nullptr);
        EXPECT_FALSE(in_region(r.ptr));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.ptr) % 64, 0u);
        std::memset(r.ptr, 1, 4096);
        heap.push_back(r.ptr);
    }
    EXPECT_EQ(app_memory::_c_malloc(*pool, 100), nullptr) << "the C face declines";
    // Four allocator calls and one _c_malloc have failed in the region by now, yet there is one
    // line: the `warned` flag is shared by both faces.
    EXPECT_EQ(pool_log(), std::vector<std::string>{"WARN " + full_warning});
    // Heap blocks go back to the heap, whatever frees them; the region is untouched.
    Alloc_Result grown = proc(Allocator_Mode::Resize, 8192, heap[0], 4096);
    ASSERT_NE(grown.ptr, nullptr);
    EXPECT_FALSE(in_region(grown.ptr));
    heap[0] = grown.ptr;
    for (void* p : heap)
        EXPECT_EQ(proc(Allocator_Mode::Free, 0, p, 4096).err, Allocator_Error::None);
    EXPECT_TRUE(same(stats_of(*pool), before));
    EXPECT_EQ(pool_log().size(), 1u);
}

TEST_F(PoolTest, TheCFaceHittingTheWallFirstWarnsForEveryone) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    fill_region();
    EXPECT_EQ(app_memory::_c_malloc(*pool, 100), nullptr);
    EXPECT_EQ(app_memory::_c_malloc(*pool, 100), nullptr);
    Alloc_Result r = proc(Allocator_Mode::Alloc, 100);
    ASSERT_NE(r.ptr, nullptr);
    EXPECT_FALSE(in_region(r.ptr));
    proc(Allocator_Mode::Free, 0, r.ptr, 100);
    EXPECT_EQ(pool_log(), std::vector<std::string>{"WARN " + full_warning});
}

TEST_F(PoolTest, APoolBlockThatCannotGrowMovesToTheHeap) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    struct Case {
        Allocator_Mode mode;
        bool zeroed_tail;
    } cases[] = {{Allocator_Mode::Resize, true}, {Allocator_Mode::Resize_Non_Zeroed, false}};
    for (const Case& c : cases) {
        Alloc_Result a = proc(Allocator_Mode::Alloc_Non_Zeroed, 1000);
        ASSERT_TRUE(in_region(a.ptr));
        Alloc_Result guard = proc(Allocator_Mode::Alloc_Non_Zeroed, 16); // no growth in place
        std::memset(a.ptr, 0x3C, 1000);
        // Filled only after both blocks exist, so that 5000 bytes fit neither behind `a` nor
        // anywhere else in the region.
        fill_region();
        size_t free_before = stats_of(*pool).free_bytes;
        Alloc_Result g = proc(c.mode, 5000, a.ptr, 1000);
        ASSERT_EQ(g.err, Allocator_Error::None);
        ASSERT_FALSE(in_region(g.ptr));
        auto* bytes = static_cast<unsigned char*>(g.ptr);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0x3C);
        if (c.zeroed_tail) {
            for (int i = 1000; i < 5000; ++i) ASSERT_EQ(bytes[i], 0) << i;
        }
        EXPECT_GE(stats_of(*pool).free_bytes, free_before + 1000) << "old block back in the pool";
        // The moved block has the heap allocator's own layout.
        app_memory::heap_allocator_proc(nullptr, Allocator_Mode::Free, 0, 0, g.ptr, 5000);
        // Releasing drops the guard block and the filling together, so the second mode starts from
        // an empty region. It also shows that a released pool can be initialised again.
        app_memory::_release(*pool);
        ASSERT_TRUE(app_memory::_initialize(*pool, 64));
        (void)guard;
    }
}

// Every allocating path empties the arena cache before it gives up.
TEST_F(PoolTest, CachedArenasAreReleasedBeforeAnyHeapFallback) {
    // `run` makes one request that a full region cannot meet. Only the c_realloc case uses the
    // block it is given; the others ignore it.
    struct Case {
        const char* name;
        std::function<void*(PoolTest&, void* pool_block)> run;
    } cases[] = {
        {"allocator_proc",
         [](PoolTest& t, void*) { return t.proc(Allocator_Mode::Alloc_Non_Zeroed, mib).ptr; }},
        {"c_malloc", [](PoolTest& t, void*) { return app_memory::_c_malloc(*t.pool, mib); }},
        {"c_realloc",
         [](PoolTest& t, void* block) { return app_memory::_c_realloc(*t.pool, block, mib); }},
        {"arena_take", [](PoolTest& t, void*) { return app_memory::_arena_take(*t.pool); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight arenas of 8 MiB already need 64 MiB before any headers, so a 64 MiB pool could not
        // hold them.
        ASSERT_TRUE(app_memory::_initialize(*pool, 128));
        void* block = app_memory::_c_malloc(*pool, 64);
        app_memory::_c_malloc(*pool, 64); // keeps `block` from growing in place
        std::vector<void*> arenas;
        for (int i = 0; i < 8; ++i) {
            arenas.push_back(app_memory::_arena_take(*pool));
            ASSERT_TRUE(in_region(arenas.back()));
        }
        // The rest is filled while the arenas are still out. Once they are given back, the cache
        // holds the only memory that a 1 MiB request could be served from.
        fill_region();
        for (void* a : arenas) app_memory::_arena_give_back(*pool, a);
        ASSERT_EQ(pool->arena_count, 8);
        void* p = c.run(*this, block);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(in_region(p));
        // arena_take is served straight from the cache and leaves the other arenas there. The
        // other three need the cached blocks back in the TLSF, and a count of 0 shows that the
        // whole cache is emptied, not just one arena.
        if (std::string(c.name) != "arena_take") {
            EXPECT_EQ(pool->arena_count, 0);
        }
        EXPECT_TRUE(pool_log().empty());
        app_memory::_release(*pool);
    }
}

TEST_F(PoolTest, ArenaCacheHoldsEightAndGivesTheNinthToThePool) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 128));
    std::vector<void*> arenas;
    for (int i = 0; i < 9; ++i) {
        void* a = app_memory::_arena_take(*pool);
        ASSERT_TRUE(in_region(a));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        ASSERT_GE(app_memory::tlsf_block_size(a), app_memory::editor_arena_size);
        arenas.push_back(a);
    }
    for (int i = 0; i < 8; ++i) app_memory::_arena_give_back(*pool, arenas[i]);
    EXPECT_EQ(pool->arena_count, 8);
    // Read before the arena is given back: afterwards the block belongs to the TLSF, which may
    // merge it with a neighbour and change its size.
    size_t ninth = app_memory::tlsf_block_size(arenas[8]);
    // Cached arenas still count as used in the TLSF. The first eight returns therefore change
    // nothing, and only the ninth lowers the figure by its block size.
    size_t used = stats_of(*pool).used_bytes - ninth;
    app_memory::_arena_give_back(*pool, arenas[8]);
    EXPECT_EQ(pool->arena_count, 8);
    EXPECT_EQ(stats_of(*pool).used_bytes, used);
    // Taking hits the cache.
    void* again = app_memory::_arena_take(*pool);
    // Accepts any of the eight cached arenas, so the test does not depend on the order in which
    // the cache hands them out.
    EXPECT_NE(std::find(arenas.begin(), arenas.begin() + 8, again), arenas.begin() + 8);
    EXPECT_EQ(pool->arena_count, 7);
    EXPECT_EQ(stats_of(*pool).used_bytes, used) << "from the cache, not the region";
}

TEST_F(PoolTest, NoArenaWhenThePoolIsFullAndTheCacheEmpty) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    fill_region();
    EXPECT_EQ(app_memory::_arena_take(*pool), nullptr);
    // Unlike _c_malloc and the allocator modes, a declined arena does not log the full-pool
    // warning.
    EXPECT_TRUE(pool_log().empty());
}

TEST_F(PoolTest, CFreeRefusesPointersWithoutALiveHeader) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    auto* a = static_cast<unsigned char*>(app_memory::_c_malloc(*pool, 100));
    auto* b = static_cast<unsigned char*>(app_memory::_c_malloc(*pool, 100));
    auto* c = static_cast<unsigned char*>(app_memory::_c_malloc(*pool, 100));
    ASSERT_TRUE(in_region(a) && in_region(b) && in_region(c));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    app_memory::_c_free(*pool, a);
    app_memory::_c_free(*pool, b); // merges into a's free block: its header is never rewritten
    uint64_t tag;
    // The header fills the 16 bytes in front of the pointer: the tag at -16 and the requested size
    // at -8. Reading it after the free works because the region stays mapped.
    std::memcpy(&tag, b - 16, sizeof tag);
    EXPECT_EQ(tag, 0u) << "a freed block's tag is cleared";
    Tlsf_Stats after_free = stats_of(*pool);
    app_memory::_c_free(*pool, b);
    app_memory::_c_free(*pool, a);
    app_memory::_c_free(*pool, c + 32);
    // Only 8 bytes into the region, so a header 16 bytes in front would start 8 bytes before the
    // region. This tries the lower edge of the header lookup.
    app_memory::_c_free(*pool, pool->region_base + 8);
    EXPECT_TRUE(same(stats_of(*pool), after_free));
    // One line for each refused call: unlike the full-pool warning, this error is not limited to
    // its first occurrence.
    EXPECT_EQ(pool_log(), std::vector<std::string>(4, "ERROR " + double_free));
    app_memory::_c_free(*pool, c); // still live after the refused free of its middle
    EXPECT_EQ(stats_of(*pool).used_blocks, 0u);
    void* foreign = std::malloc(64); // from outside the region: the C library frees it
    app_memory::_c_free(*pool, foreign);
    app_memory::_c_free(*pool, nullptr);
    EXPECT_EQ(pool_log().size(), 4u);
}

TEST_F(PoolTest, CMallocAndCRealloc) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    EXPECT_EQ(app_memory::_c_malloc(*pool, 0), nullptr);
    EXPECT_EQ(app_memory::_c_malloc(*pool, 0x7FFFFFFFFFFFFFF0ull), nullptr);
    // Adding a 16-byte header to SIZE_MAX wraps round to 15, which would look like a small request
    // that fits. The size before it reaches 2^63 without wrapping, so both kinds of oversize are
    // covered.
    EXPECT_EQ(app_memory::_c_malloc(*pool, SIZE_MAX), nullptr);
    EXPECT_TRUE(pool_log().empty()) << "refused sizes are not a full pool";

    auto* p = static_cast<unsigned char*>(app_memory::_c_realloc(*pool, nullptr, 50));
    ASSERT_TRUE(in_region(p));
    for (int i = 0; i < 50; ++i) p[i] = static_cast<unsigned char>(i);
    auto* big = static_cast<unsigned char*>(app_memory::_c_malloc(*pool, 10)); // p cannot grow
    auto* q = static_cast<unsigned char*>(app_memory::_c_realloc(*pool, p, 100000));
    ASSERT_TRUE(in_region(q));
    EXPECT_NE(q, p);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(q[i], i);
    uint64_t size;
    // The header keeps the size as requested, 100000, not the size of the block that the TLSF
    // rounded it up to.
    std::memcpy(&size, q - 8, 8);
    EXPECT_EQ(size, 100000u);
    // Uses the old address on purpose. The move has cleared its tag, so the free is refused and
    // logged, and the realloc that follows is refused too.
    app_memory::_c_free(*pool, p);
    EXPECT_EQ(pool_log(), std::vector<std::string>{"ERROR " + double_free}) << "moved away";
    EXPECT_EQ(app_memory::_c_realloc(*pool, p, 10), nullptr);
    EXPECT_EQ(pool_log().back(), "ERROR " + bad_realloc);
    // Shrinking stays put.
    EXPECT_EQ(app_memory::_c_realloc(*pool, q, 20), q);
    // A size no block can have leaves the block as it was.
    EXPECT_EQ(app_memory::_c_realloc(*pool, q, SIZE_MAX), nullptr);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(q[i], i);
    EXPECT_EQ(app_memory::_c_realloc(*pool, q, 0), nullptr);
    app_memory::_c_free(*pool, big);
    EXPECT_EQ(stats_of(*pool).used_blocks, 0u);

    auto* foreign = static_cast<char*>(std::malloc(8));
    std::memcpy(foreign, "abcdefg", 8);
    foreign = static_cast<char*>(app_memory::_c_realloc(*pool, foreign, 4096));
    ASSERT_NE(foreign, nullptr);
    // The pool has plenty of room here, but a block from the C library is resized by the C library
    // and is not moved into the region.
    EXPECT_FALSE(in_region(foreign));
    EXPECT_STREQ(foreign, "abcdefg");
    std::free(foreign);
}

TEST_F(PoolTest, CReallocOnAFullPoolKeepsTheBlockAndLogsNothing) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    auto* p = static_cast<unsigned char*>(app_memory::_c_malloc(*pool, 64));
    std::memset(p, 9, 64);
    fill_region();
    EXPECT_EQ(app_memory::_c_realloc(*pool, p, 4096), nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 9);
    EXPECT_TRUE(pool_log().empty());
    app_memory::_c_free(*pool, p);
    EXPECT_TRUE(pool_log().empty()) << "still live after the failed realloc";
}

TEST_F(PoolTest, AllocatorProcModes) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    EXPECT_EQ(proc(Allocator_Mode::Free_All, 0).err, Allocator_Error::Mode_Not_Implemented);
    EXPECT_EQ(proc(Allocator_Mode::Query_Info, 0).err, Allocator_Error::Mode_Not_Implemented);
    // 48 is not a power of two, so it is refused before anything is allocated.
    EXPECT_EQ(proc(Allocator_Mode::Alloc, 8, nullptr, 0, 48).err,
              Allocator_Error::Invalid_Argument);
    uint64_t features = 0;
    EXPECT_EQ(proc(Allocator_Mode::Query_Features, 0, &features).err, Allocator_Error::None);
    EXPECT_TRUE(features & app_memory::mode_bit(Allocator_Mode::Alloc_Non_Zeroed));
    EXPECT_TRUE(features & app_memory::mode_bit(Allocator_Mode::Resize));
    EXPECT_FALSE(features & app_memory::mode_bit(Allocator_Mode::Free_All));

    Alloc_Result zero = proc(Allocator_Mode::Alloc, 0);
    EXPECT_EQ(zero.ptr, nullptr);
    EXPECT_EQ(zero.err, Allocator_Error::None);

    Alloc_Result dirty = proc(Allocator_Mode::Alloc_Non_Zeroed, 4096);
    // Dirties the block before freeing it, so the next Alloc of the same size is likely to get
    // used memory back and a skipped clearing would show.
    std::memset(dirty.ptr, 0xEE, 4096);
    proc(Allocator_Mode::Free, 0, dirty.ptr, 4096);
    Alloc_Result clean = proc(Allocator_Mode::Alloc, 4096);
    ASSERT_TRUE(in_region(clean.ptr));
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(static_cast<unsigned char*>(clean.ptr)[i], 0);
    EXPECT_EQ(proc(Allocator_Mode::Free, 0, static_cast<char*>(clean.ptr) + 16, 0).err,
              Allocator_Error::Invalid_Pointer);
    Alloc_Result gone = proc(Allocator_Mode::Resize, 0, clean.ptr, 4096);
    EXPECT_EQ(gone.ptr, nullptr);
    EXPECT_EQ(gone.err, Allocator_Error::None);

    Alloc_Result aligned = proc(Allocator_Mode::Resize_Non_Zeroed, 100, nullptr, 0, 4096);
    ASSERT_TRUE(in_region(aligned.ptr));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.ptr) % 4096, 0u);
    // Passes no alignment, although the block was made with 4096: the free has to find the block
    // from the pointer alone.
    proc(Allocator_Mode::Free, 0, aligned.ptr, 100);
    // Also confirms that the resize to 0 above really freed its block and that the refused free
    // left nothing behind.
    EXPECT_EQ(stats_of(*pool).used_blocks, 0u);
}

TEST(HeapAllocator, AlignedLayoutKeepsTheRawAddressInFront) {
    using app_memory::heap_allocator_proc;
    for (size_t alignment :
         {size_t(0), size_t(1), size_t(8), size_t(16), size_t(64), size_t(4096)}) {
        Alloc_Result r =
            heap_allocator_proc(nullptr, Allocator_Mode::Alloc, 100, alignment, nullptr, 0);
        ASSERT_NE(r.ptr, nullptr);
        size_t a = alignment ? alignment : 16;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.ptr) % a, 0u) << alignment;
        void* raw;
        std::memcpy(&raw, static_cast<char*>(r.ptr) - 8, 8);
        // The block has max(alignment, 8) + 7 spare bytes, and the pointer may not move further
        // than that or the end of the data would overrun. For alignment 16 the most is 23 bytes,
        // for alignment 1 it is 15.
        EXPECT_LE(static_cast<char*>(r.ptr) - static_cast<char*>(raw),
                  static_cast<ptrdiff_t>(std::max<size_t>(a, 8) + 7));
        std::memset(r.ptr, 5, 100);
        Alloc_Result g =
            heap_allocator_proc(nullptr, Allocator_Mode::Resize, 200, alignment, r.ptr, 100);
        ASSERT_NE(g.ptr, nullptr);
        auto* bytes = static_cast<unsigned char*>(g.ptr);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 5);
        for (int i = 100; i < 200; ++i) ASSERT_EQ(bytes[i], 0);
        // Either entry point frees either kind of block.
        app_memory::_heap_free_aligned(g.ptr);
        void* d = app_memory::_heap_alloc_aligned(64, alignment, false);
        heap_allocator_proc(nullptr, Allocator_Mode::Free, 0, alignment, d, 64);
    }
    // Alignment 16 adds 23 bytes, and SIZE_MAX - 4 + 23 wraps to 18. Without an overflow check
    // this would succeed with a tiny block.
    EXPECT_EQ(heap_allocator_proc(nullptr, Allocator_Mode::Alloc, SIZE_MAX - 4, 16, nullptr, 0).err,
              Allocator_Error::Out_Of_Memory);
}

TEST_F(PoolTest, MemoryResourceOverThePool) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    app_memory::Pool_Resource resource(pool.get());
    {
        // Growing the vector allocates and frees through the resource many times. It lives in its
        // own scope so that its last buffer is returned before the used blocks are counted.
        std::pmr::vector<int> v(&resource);
        for (int i = 0; i < 10000; ++i) v.push_back(i);
        EXPECT_TRUE(in_region(v.data()));
        void* wide = resource.allocate(256, 256);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 256, 0u);
        resource.deallocate(wide, 256, 256);
    }
    EXPECT_EQ(stats_of(*pool).used_blocks, 0u);
    EXPECT_TRUE(app_memory::pool_resource()->is_equal(*app_memory::pool_resource()));
    EXPECT_FALSE(app_memory::pool_resource()->is_equal(*std::pmr::new_delete_resource()));
}

TEST_F(PoolTest, ThreadsShareThePool) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 64));
    constexpr int threads = 4;
    std::vector<std::thread> workers;
    std::atomic<int> corrupt{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // A fixed seed per thread gives each one its own sequence of requests; how the threads
            // interleave still varies between runs.
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            struct Block {
                unsigned char* p;
                size_t size;
                bool c_face;
            };
            std::vector<Block> mine;
            for (int step = 0; step < 20000; ++step) {
                if (mine.size() < 64 && rng() % 2) {
                    // The shift binds tighter than the conditional: 15 times in 16 the size is 1
                    // to 512 bytes, otherwise 1 to 262144. The mix makes the threads split and
                    // merge blocks of very different sizes.
                    size_t size = 1 + rng() % (rng() % 16 ? 512 : 256 << 10);
                    bool c_face = rng() % 2;
                    void* p = c_face ? app_memory::_c_malloc(*pool, size)
                                     : proc(Allocator_Mode::Alloc_Non_Zeroed, size).ptr;
                    if (!p) continue;
                    std::memset(p, t + 1, size);
                    mine.push_back({static_cast<unsigned char*>(p), size, c_face});
                } else if (!mine.empty()) {
                    size_t i = rng() % mine.size();
                    Block b = mine[i];
                    // A thread fills its blocks with its own number, t + 1. Any other value means
                    // that two live blocks overlapped or that the pool wrote into one.
                    for (size_t k = 0; k < b.size; ++k)
                        if (b.p[k] != t + 1) ++corrupt;
                    if (b.c_face)
                        app_memory::_c_free(*pool, b.p);
                    else
                        proc(Allocator_Mode::Free, 0, b.p, b.size);
                    // Fills the gap with the last entry instead of shifting the rest, since the
                    // order of the list does not matter.
                    mine[i] = mine.back();
                    mine.pop_back();
                }
            }
            for (Block& b : mine) {
                if (b.c_face)
                    app_memory::_c_free(*pool, b.p);
                else
                    proc(Allocator_Mode::Free, 0, b.p, b.size);
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(corrupt.load(), 0);
    Tlsf_Stats s = stats_of(*pool);
    EXPECT_EQ(s.used_blocks, 0u);
    // With everything freed, neighbouring free blocks must have merged back into the single block
    // of a fresh region; a missed merge would leave more than one.
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_TRUE(pool_log().empty());
}

TEST(PoolLockTest, ExcludesAndWakesSleepers) {
    Pool_Lock lock;
    long counter = 0; // deliberately not atomic: only the lock keeps the sum exact
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                std::lock_guard<Pool_Lock> guard(lock);
                ++counter;
                // The guard is still held during the yield, so waiting threads can run through
                // their spins and go to sleep, which brings unlock's wake-up path into play.
                if (i % 1000 == 0) std::this_thread::yield(); // lets others give up and sleep
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(counter, 800000);
    // Must be 0 and not 2: the last unlock clears the mark for sleepers as well.
    EXPECT_EQ(lock.state.load(), 0u);
    EXPECT_TRUE(lock.try_lock());
    // The same thread fails as well, since the lock does not record its owner.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

TEST(GlobalPool, PublicFacesUseOneProcessPool) {
    // The global pool is never released, so its 1024 MiB limit stays for the rest of the process.
    ASSERT_TRUE(app_memory::initialize(1024));
    EXPECT_TRUE(app_memory::initialize(63)) << "ready already";
    Pool& g = app_memory::_global_pool();
    void* p = app_memory::c_malloc(64);
    EXPECT_TRUE(app_memory::_in_region(g, p));
    EXPECT_TRUE(app_memory::c_block_live(p));
    EXPECT_FALSE(app_memory::c_block_live(static_cast<char*>(p) + 16)) << "inside a block";
    p = app_memory::c_realloc(p, 128);
    EXPECT_TRUE(app_memory::_in_region(g, p));
    EXPECT_TRUE(app_memory::c_block_live(p));
    app_memory::c_free(p);
    // The pointer is stale on purpose: the check looks for a live header and does not use the
    // block.
    EXPECT_FALSE(app_memory::c_block_live(p)) << "freed";
    int on_stack = 0;
    EXPECT_FALSE(app_memory::c_block_live(&on_stack));
    EXPECT_FALSE(app_memory::c_block_live(nullptr));
    Alloc_Result r = app_memory::allocator_proc(nullptr, Allocator_Mode::Alloc, 64, 0, nullptr, 0);
    EXPECT_TRUE(app_memory::_in_region(g, r.ptr));
    app_memory::allocator_proc(nullptr, Allocator_Mode::Free, 0, 0, r.ptr, 64);
    void* arena = app_memory::arena_take();
    EXPECT_TRUE(app_memory::_in_region(g, arena));
    app_memory::arena_give_back(arena);
    // The cache held nothing before the arena was given back, so the next take has to return that
    // same arena.
    EXPECT_EQ(app_memory::arena_take(), arena);
    app_memory::arena_give_back(arena);
    std::pmr::vector<char> v(app_memory::pool_resource());
    v.resize(1000);
    EXPECT_TRUE(app_memory::_in_region(g, v.data()));
}

} // namespace

namespace {
// Counts resident memory in whole pages. mincore needs a page-aligned start, so the range is
// widened downwards: with 4096-byte pages, 4096 bytes from 0x1010 cover two pages. A failed call
// returns the largest size_t, which makes the upper-bound checks fail.
size_t resident_bytes(const void* p, size_t bytes) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto lo = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    size_t span = reinterpret_cast<uintptr_t>(p) + bytes - lo;
    std::vector<unsigned char> v((span + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(lo), span, v.data()) != 0) return size_t(-1);
    size_t n = 0;
    // mincore fills one byte per page, and only the lowest bit says whether the page is resident.
    for (unsigned char c : v) n += c & 1;
    return n * page;
}
} // namespace

TEST_F(PoolTest, TheRegionIsCommittedAsTouchedAndLargeFreesGiveItBack) {
    ASSERT_TRUE(app_memory::_initialize(*pool, 256));
    EXPECT_LT(resident_bytes(pool->region_base, pool->region_size), size_t(1) * mib)
        << "reserving commits nothing";
    size_t big = 16 * mib;
    void* p = app_memory::_c_malloc(*pool, big);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, big);
    EXPECT_GE(resident_bytes(p, big), big - 8192);
    // Stays allocated while the large block is freed, so the pages have to go back at that free
    // and not only once the pool is empty.
    void* small = app_memory::_c_malloc(*pool, 1000);
    std::memset(small, 2, 1000);
    app_memory::_c_free(*pool, p);
    // Pages go back whole: at most a part of one at either end stays.
    EXPECT_LT(resident_bytes(p, big), size_t(64) << 10) << "the freed block's pages went back";
    app_memory::_c_free(*pool, small);
    // The memory is reusable afterwards and reads back what is written.
    auto* q = static_cast<unsigned char*>(app_memory::_c_malloc(*pool, big));
    ASSERT_NE(q, nullptr);
    q[big - 1] = 9;
    EXPECT_EQ(q[big - 1], 9);
    app_memory::_c_free(*pool, q);
    EXPECT_TRUE(app_memory::tlsf_check(pool->tlsf));
}

namespace {
// The VmFlags of the mapping that holds `p`, from /proc/self/smaps; empty when none holds it.
std::string vm_flags_at(const void* p) {
    auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream in("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        unsigned long lo, hi;
        char dash;
        std::istringstream head(line);
        // Only the header of a mapping reads as hex, dash, hex. Field lines such as
        // "AnonHugePages:" may begin with a hex digit, but fail on what follows it.
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            // Set anew at each header, so a later VmFlags line is matched to the mapping it
            // belongs to. The upper address is exclusive.
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            // Drops the 8 characters of "VmFlags:" and adds a space at the end, so that each flag
            // has a space on both sides and a search for " hg " matches a whole flag.
            return line.substr(8) + " ";
        }
    }
    return "";
}

// Tries the hint on a mapping of its own, so the answer leaves no flag on a pool region.
bool kernel_takes_huge_page_hints() {
    size_t bytes = size_t(4) << 20;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    bool ok = madvise(p, bytes, MADV_HUGEPAGE) == 0;
    munmap(p, bytes);
    return ok;
}
} // namespace

// A fault on a range with the huge-page hint may stall while the kernel compacts memory or clears
// a whole 2 MiB page that first has to be brought back: a large file's text filled into such a
// range took three times as long in some runs. No part of the region asks for huge pages, before
// or after a block the size of a large file's text is handed out, by any of the pool's faces.
TEST_F(PoolTest, TheRegionNeverAsksForHugePages) {
    // On a kernel that refuses the hint the flag could not appear, and the test would pass without
    // showing anything.
    if (!kernel_takes_huge_page_hints()) GTEST_SKIP() << "no transparent huge pages here";
    struct Face {
        const char* name;
        std::function<void*(Pool&, size_t)> take;
        std::function<void(Pool&, void*)> give;
    } faces[] = {
        {"c_malloc", [](Pool& p, size_t n) { return app_memory::_c_malloc(p, n); },
         [](Pool& p, void* b) { app_memory::_c_free(p, b); }},
        {"c_realloc",
         [](Pool& p, size_t n) {
             // Starts from a 64-byte block, so the request goes through the resize path and not
             // through the plain allocation that a null pointer would give.
             return app_memory::_c_realloc(p, app_memory::_c_malloc(p, 64), n);
         },
         [](Pool& p, void* b) { app_memory::_c_free(p, b); }},
        {"allocator_proc",
         [](Pool& p, size_t n) {
             return app_memory::_allocator_proc(p, Allocator_Mode::Alloc_Non_Zeroed, n, 16, nullptr,
                                                0)
                 .ptr;
         },
         [](Pool& p, void* b) {
             app_memory::_allocator_proc(p, Allocator_Mode::Free, 0, 16, b, 0);
         }},
    };
    for (const Face& f : faces) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(app_memory::_initialize(*pool, 256));
        const unsigned char* base = pool->region_base;
        const size_t size = pool->region_size;
        auto huge_anywhere = [&] {
            // A hint on part of the region would split the mapping, so looking at the base alone
            // is not enough. For 256 MiB this makes 128 lookups.
            for (size_t off = 0; off < size; off += 2 * mib) {
                std::string flags = vm_flags_at(base + off);
                EXPECT_FALSE(flags.empty()) << off;
                if (flags.find(" hg ") != std::string::npos) return true;
            }
            return false;
        };
        EXPECT_FALSE(huge_anywhere());
        void* small = f.take(*pool, 64 * 1024);
        ASSERT_NE(small, nullptr);
        void* large = f.take(*pool, 100 * mib);
        ASSERT_NE(large, nullptr);
        // Touches the whole block, so the second look also covers memory that has really been
        // faulted in.
        std::memset(large, 1, 100 * mib);
        EXPECT_FALSE(huge_anywhere());
        f.give(*pool, large);
        f.give(*pool, small);
        // The next face then starts on a newly set up region, and a flag left by one face cannot
        // be blamed on another.
        app_memory::_release(*pool);
    }
}
