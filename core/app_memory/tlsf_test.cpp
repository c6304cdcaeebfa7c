/*
 * Drives the TLSF allocator through its public calls with GoogleTest, from single edge cases up to
 * a long random run against a reference map. A test obtains raw memory, hands it to tlsf_init,
 * allocates, frees and resizes, and then has tlsf_check walk the heap to confirm that blocks,
 * lists and bitmaps still agree. The Tlsf object never owns the bytes, so the memory has to
 * outlive every call on it and no teardown of the allocator is needed. Freeing everything should
 * leave one block of the region size minus region_overhead, which is how several tests prove that
 * coalescing missed nothing.
 */
#include "core/app_memory/tlsf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using app_memory::Tlsf;
using app_memory::Tlsf_Stats;
namespace tp = app_memory::tlsf_params;

// Raw, uninitialised memory aligned to 64, so tlsf_init loses no leading bytes and a region of n
// bytes (n a multiple of 16) yields exactly n - 32 bytes of payload.
struct Region {
    explicit Region(size_t bytes)
        : bytes(bytes), mem(new (std::align_val_t(64)) unsigned char[bytes]) {}
    // The aligned form of operator new[] must be paired with operator delete[] given the same
    // alignment.
    ~Region() { operator delete[](mem, std::align_val_t(64)); }
    size_t bytes;
    unsigned char* mem;
};

// Validates the heap as a side effect of reading its figures. The expectation is non-fatal, and
// tlsf_check fills the stats only on success, so a broken heap reports a failure and returns
// zeros.
Tlsf_Stats stats_of(const Tlsf& t) {
    Tlsf_Stats s;
    EXPECT_TRUE(app_memory::tlsf_check(t, &s));
    return s;
}

TEST(Tlsf, InitRefusesWhatItCannotManage) {
    Region r(1 << 20);
    Tlsf t;
    EXPECT_FALSE(app_memory::tlsf_init(t, nullptr, 1 << 20));
    EXPECT_FALSE(app_memory::tlsf_init(t, r.mem + 4, (1 << 20) - 4)) << "not 8-aligned";
    // One block needs 32 bytes of overhead plus a 16-byte payload, 48 in all, so 40 is too few.
    EXPECT_FALSE(app_memory::tlsf_init(t, r.mem, 40)) << "no room for one block";
    // Refused on the numbers alone: the memory behind the pointer is never touched.
    EXPECT_FALSE(app_memory::tlsf_init(t, r.mem, size_t(5) << 30)) << "beyond the lists";
    // The start is rounded up to r.mem + 16, which costs 8 leading bytes; usable size is then
    // computed from what remains.
    EXPECT_TRUE(app_memory::tlsf_init(t, r.mem + 8, (1 << 20) - 8)) << "8-aligned is enough";
    void* p = app_memory::tlsf_alloc(t, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
}

TEST(Tlsf, IndexesTheLargestRegion) {
    const size_t bytes = size_t(3072) << 20;
    // MAP_NORESERVE asks for 3 GiB of address space without reserving swap for it. The allocator
    // writes only headers and free links, so few pages are ever touched.
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, mem, bytes));
    Tlsf_Stats s = stats_of(t);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(s.free_bytes, bytes - tp::region_overhead);
    // The whole region as one block, then split in two halves that coalesce back.
    void* all = app_memory::tlsf_alloc(t, bytes - tp::region_overhead);
    // The request rounds up to second-level list 16, while the only block, 32 bytes short of 3
    // GiB, sits in list 15. The search finds nothing, and the allocation succeeds only through the
    // fallback to the head of the request's own list.
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(app_memory::tlsf_alloc(t, 16), nullptr);
    ASSERT_TRUE(app_memory::tlsf_free(t, all));
    void* a = app_memory::tlsf_alloc(t, size_t(1536) << 20);
    void* b = app_memory::tlsf_alloc(t, size_t(1500) << 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(app_memory::tlsf_alloc(t, size_t(100) << 20), nullptr);
    // Block b is still used at this point, so a stays separate; freeing b then merges it with a in
    // front and the leftover tail behind.
    ASSERT_TRUE(app_memory::tlsf_free(t, a));
    ASSERT_TRUE(app_memory::tlsf_free(t, b));
    EXPECT_EQ(stats_of(t).largest_free, bytes - tp::region_overhead);
    munmap(mem, bytes);
}

TEST(Tlsf, FitsExactlyAndSplitsTheRest) {
    Region r(1 << 16);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    const size_t total = r.bytes - tp::region_overhead;
    struct Case {
        size_t ask, payload;
    } cases[] = {{1, 16}, {16, 16}, {17, 32}, {500, 512}, {513, 528}, {4000, 4000}};
    // Each pass frees its block before the next, so every case starts from one whole free block.
    // Splitting costs one more header: asking for 500 takes 512 and leaves 65504 - 512 - 16 =
    // 64976 free.
    for (const Case& c : cases) {
        void* p = app_memory::tlsf_alloc(t, c.ask);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(app_memory::tlsf_block_size(p), c.payload) << c.ask;
        Tlsf_Stats s = stats_of(t);
        EXPECT_EQ(s.used_bytes, c.payload);
        EXPECT_EQ(s.free_bytes, total - c.payload - tp::header_size);
        ASSERT_TRUE(app_memory::tlsf_free(t, p));
        EXPECT_EQ(stats_of(t).free_bytes, total);
    }
}

TEST(Tlsf, PassesOverASmallerBlockOfTheSameList) {
    Region r(1 << 16);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    // 4992 and 5008 share the list of 4992..5119 bytes.
    void* small = app_memory::tlsf_alloc(t, 4992);
    // Without a used block here, the freed 4992 bytes would merge with the tail and there would be
    // no smaller block to pass over.
    void* guard = app_memory::tlsf_alloc(t, 16);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(app_memory::tlsf_free(t, small));
    // Lists in this range are 128 bytes wide, so the search looks from 5008 + 127 = 5135, that is
    // from the list starting at 5120. It reaches the large tail and never considers the 4992-byte
    // block.
    void* p = app_memory::tlsf_alloc(t, 5008);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, small);
    EXPECT_GE(app_memory::tlsf_block_size(p), 5008u);
}

TEST(Tlsf, AlignedAllocationsGiveTheirGapBack) {
    Region r(1 << 22);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    std::vector<void*> live;
    // The first request (1 byte, alignment 32) shows the gap rule. The payload would start at
    // r.mem + 16 and the next aligned address is only 16 bytes on, too little for a free block, so
    // it moves to r.mem + 64. The 48-byte gap becomes a free block with 32 bytes of payload.
    for (size_t a = 32; a <= 65536; a <<= 1) {
        for (size_t size : {size_t(1), size_t(24), size_t(1000)}) {
            void* p = app_memory::tlsf_alloc(t, size, a);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u) << a;
            std::memset(p, 0xAB, size);
            live.push_back(p);
        }
    }
    EXPECT_EQ(app_memory::tlsf_alloc(t, 8, 3), nullptr) << "not a power of two";
    for (void* p : live) ASSERT_TRUE(app_memory::tlsf_free(t, p));
    Tlsf_Stats s = stats_of(t);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(s.free_bytes, r.bytes - tp::region_overhead);
}

TEST(Tlsf, ResizeGrowsInPlaceIntoAFreeSuccessor) {
    Region r(1 << 16);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    auto* a = static_cast<unsigned char*>(app_memory::tlsf_alloc(t, 64));
    void* b = app_memory::tlsf_alloc(t, 256);
    void* c = app_memory::tlsf_alloc(t, 64);
    for (int i = 0; i < 64; ++i) a[i] = static_cast<unsigned char>(i);
    // Next block used: the block moves, contents kept.
    auto* moved = static_cast<unsigned char*>(app_memory::tlsf_resize(t, a, 128));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(moved[i], i);
    // Next block free: grows where it is.
    ASSERT_TRUE(app_memory::tlsf_free(t, c));
    ASSERT_TRUE(app_memory::tlsf_free(t, moved));
    // The move left a 64-byte hole at the old address, and c has merged into the tail, so this
    // request gets the hole back, directly in front of b. Freeing b then provides the free
    // successor that the in-place growth needs.
    a = static_cast<unsigned char*>(app_memory::tlsf_alloc(t, 64));
    ASSERT_TRUE(app_memory::tlsf_free(t, b));
    for (int i = 0; i < 64; ++i) a[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(app_memory::tlsf_resize(t, a, 200), a);
    EXPECT_GE(app_memory::tlsf_block_size(a), 200u);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], i);
    // Shrinks in place; the tail goes back to the free successor.
    EXPECT_EQ(app_memory::tlsf_resize(t, a, 16), a);
    // The block had grown to 208 bytes; cutting it to 16 leaves a rest of 208 - 16 - 16 = 176,
    // which merges with the free block behind it.
    EXPECT_EQ(app_memory::tlsf_block_size(a), 16u);
    Tlsf_Stats s = stats_of(t);
    EXPECT_EQ(s.used_blocks, 1u);
    // A resize that cannot be met leaves the block as it was.
    EXPECT_EQ(app_memory::tlsf_resize(t, a, 1 << 20), nullptr);
    EXPECT_EQ(app_memory::tlsf_block_size(a), 16u);
    EXPECT_EQ(a[15], 15);
}

TEST(Tlsf, RefusesPointersItDidNotHandOut) {
    Region r(1 << 16);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    auto* p = static_cast<unsigned char*>(app_memory::tlsf_alloc(t, 64));
    void* keep = app_memory::tlsf_alloc(t, 64); // so p does not merge away
    int outside = 0;
    EXPECT_FALSE(app_memory::tlsf_free(t, &outside));
    EXPECT_FALSE(app_memory::tlsf_free(t, p + 8)) << "misaligned";
    // Inside a used block, behind bytes that look like a used header of 16 bytes.
    auto* big = static_cast<unsigned char*>(app_memory::tlsf_alloc(t, 256));
    std::memset(big, 0, 256);
    // Laid out as a header: prev_phys, then a size word whose clear low bit reads as used. The
    // supposed successor lies at big + 64, where the memset left a null prev_phys instead of big +
    // 32, so the pointer is refused.
    uint64_t fake[2] = {reinterpret_cast<uintptr_t>(big), 16};
    std::memcpy(big + 32, fake, sizeof fake);
    EXPECT_FALSE(app_memory::tlsf_free(t, big + 48)) << "no block links back to it";
    ASSERT_TRUE(app_memory::tlsf_free(t, big));
    ASSERT_TRUE(app_memory::tlsf_free(t, p));
    // As the first block with a used successor, p merged with nothing, so its own header still
    // carries the free bit that gives the second call away.
    EXPECT_FALSE(app_memory::tlsf_free(t, p)) << "double free";
    EXPECT_TRUE(app_memory::tlsf_check(t));
    using app_memory::Allocator_Error;
    using app_memory::Allocator_Mode;
    EXPECT_EQ(app_memory::tlsf_allocator_proc(t, Allocator_Mode::Free, 0, 0, p, 64).err,
              Allocator_Error::Invalid_Pointer);
    EXPECT_EQ(app_memory::tlsf_allocator_proc(t, Allocator_Mode::Alloc, 8, 24, nullptr, 0).err,
              Allocator_Error::Invalid_Argument);
    EXPECT_TRUE(app_memory::tlsf_free(t, keep));
}

TEST(Tlsf, ProcZeroesWhatItPromises) {
    Region r(1 << 16);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    std::memset(r.mem, 0xFF, r.bytes);
    // The fill overwrote the headers from the first init, so the region must be set up again. Its
    // payload now holds 0xFF, so zeros read later can only come from the allocator procedure.
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    using app_memory::Allocator_Mode;
    auto a = app_memory::tlsf_allocator_proc(t, Allocator_Mode::Alloc, 100, 0, nullptr, 0);
    ASSERT_NE(a.ptr, nullptr);
    auto* bytes = static_cast<unsigned char*>(a.ptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0);
    std::memset(bytes, 7, 100);
    // Zeroing starts at the old size passed in, not at the 112 bytes the block really held, so
    // bytes 100 to 111 are cleared too.
    auto g = app_memory::tlsf_allocator_proc(t, Allocator_Mode::Resize, 3000, 0, a.ptr, 100);
    ASSERT_NE(g.ptr, nullptr);
    bytes = static_cast<unsigned char*>(g.ptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 7);
    for (int i = 100; i < 3000; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // A resize to zero acts as a free and returns a null pointer.
    EXPECT_EQ(app_memory::tlsf_allocator_proc(t, Allocator_Mode::Resize, 0, 0, g.ptr, 3000).ptr,
              nullptr);
    EXPECT_EQ(stats_of(t).used_blocks, 0u);
}

// Random allocations, frees and resizes checked against a map of the live blocks: every block
// inside the region, aligned, overlapping no other, its bytes untouched by anyone else; and
// at the end, with everything freed, the region is one block again.
TEST(Tlsf, RandomisedAgainstALiveBlockReference) {
    Region r(8 << 20);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    struct Live {
        size_t size;
        unsigned char fill;
    };
    std::map<unsigned char*, Live> live;
    // The fixed seed, used with plain modulo rather than library distributions, makes a failing
    // step repeatable.
    std::mt19937_64 rng(20261216);
    auto pick_size = [&]() -> size_t {
        unsigned k = rng() % 100;
        if (k < 70) return 1 + rng() % 256;
        if (k < 95) return 1 + rng() % 8192;
        return 1 + rng() % (512 << 10);
    };
    // As long as the largest size pick_size can return, so verify never runs past it.
    std::vector<unsigned char> expect(512 << 10);
    auto verify = [&](unsigned char* p, const Live& l) {
        std::memset(expect.data(), l.fill, l.size);
        return std::memcmp(p, expect.data(), l.size) == 0;
    };
    // A fatal assertion in here leaves only the lambda, not the test, so the loop goes on after a
    // failure. The block is recorded only once all checks pass.
    auto place = [&](unsigned char* p, size_t size, size_t alignment) {
        ASSERT_GE(p, r.mem);
        ASSERT_LE(p + size, r.mem + r.bytes);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        ASSERT_GE(app_memory::tlsf_block_size(p), size);
        // Live blocks are ordered by address and do not overlap, so comparing with the nearest
        // neighbour on each side is enough.
        auto next = live.lower_bound(p);
        if (next != live.end()) {
            ASSERT_LE(p + size, next->first) << "overlaps the next block";
        }
        if (next != live.begin()) {
            auto prev = std::prev(next);
            ASSERT_LE(prev->first + prev->second.size, p) << "overlaps the previous block";
        }
        unsigned char fill = static_cast<unsigned char>(rng());
        std::memset(p, fill, size);
        live[p] = {size, fill};
    };
    size_t failures = 0;
    for (int step = 0; step < 60000; ++step) {
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            size_t size = pick_size();
            size_t alignment = rng() % 4 == 0 ? size_t(16) << (rng() % 9) : 16;
            auto* p = static_cast<unsigned char*>(app_memory::tlsf_alloc(t, size, alignment));
            if (!p) {
                ++failures;
                continue;
            }
            place(p, size, alignment);
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            unsigned char* p = it->first;
            Live l = it->second;
            ASSERT_TRUE(verify(p, l)) << "a block was written by someone else";
            if (op < 8) {
                live.erase(it);
                ASSERT_TRUE(app_memory::tlsf_free(t, p));
            } else {
                size_t size = pick_size();
                auto* q = static_cast<unsigned char*>(app_memory::tlsf_resize(t, p, size));
                if (!q) {
                    ++failures;
                    ASSERT_TRUE(verify(p, l)) << "a failed resize changed the block";
                    continue;
                }
                // Dropped before place runs, otherwise a block resized where it stands would be
                // reported as overlapping itself.
                live.erase(it);
                ASSERT_TRUE(verify(q, {l.size < size ? l.size : size, l.fill}))
                    << "resize lost bytes";
                place(q, size, 16);
            }
        }
        // The check walks the whole heap and scans a free list for each free block, so it runs
        // only now and then.
        if (step % 997 == 0) {
            ASSERT_TRUE(app_memory::tlsf_check(t)) << "step " << step;
        }
    }
    EXPECT_GT(failures, 0u) << "the run should reach a full region";
    ASSERT_TRUE(app_memory::tlsf_check(t));
    for (auto& [p, l] : live) {
        ASSERT_TRUE(verify(p, l));
        ASSERT_TRUE(app_memory::tlsf_free(t, p));
    }
    Tlsf_Stats s = stats_of(t);
    EXPECT_EQ(s.used_blocks, 0u);
    EXPECT_EQ(s.free_blocks, 1u);
    // Every byte is reusable: the whole region comes back as one block.
    const size_t total = r.bytes - tp::region_overhead;
    auto* all = static_cast<unsigned char*>(app_memory::tlsf_alloc(t, total));
    ASSERT_NE(all, nullptr);
    std::memset(all, 0x5A, total);
    EXPECT_TRUE(app_memory::tlsf_check(t));
}

} // namespace

namespace {
struct Discarded {
    unsigned char* p;
    size_t bytes;
};
// The discard hook is a plain function pointer without a context argument, so its calls are
// recorded in a global that the test clears first.
std::vector<Discarded> g_discarded;
void record_discard(void* p, size_t bytes) {
    // What the owner may drop must not hold anything the allocator still reads.
    std::memset(p, 0xEE, bytes);
    g_discarded.push_back({static_cast<unsigned char*>(p), bytes});
}
} // namespace

TEST(Tlsf, LargeFreedBlocksAreOfferedForDiscardWithoutTheirLinks) {
    Region r(8 << 20);
    Tlsf t;
    ASSERT_TRUE(app_memory::tlsf_init(t, r.mem, r.bytes));
    // Set after tlsf_init, which overwrites the whole Tlsf and would wipe the hook.
    t.discard = record_discard;
    t.discard_min = 64 << 10;
    g_discarded.clear();
    void* small = app_memory::tlsf_alloc(t, 1000);
    void* a = app_memory::tlsf_alloc(t, 1 << 20);
    void* b = app_memory::tlsf_alloc(t, 1 << 20);
    void* guard = app_memory::tlsf_alloc(t, 64);
    ASSERT_TRUE(small && a && b && guard);
    std::memset(b, 0x11, 1 << 20);
    // Freed size counts the header: 1008 + 16 = 1024 bytes, below the 64 KiB threshold.
    app_memory::tlsf_free(t, small);
    EXPECT_TRUE(g_discarded.empty()) << "small blocks are not offered";
    app_memory::tlsf_free(t, a); // merges with the small free block before it
    ASSERT_EQ(g_discarded.size(), 1u);
    EXPECT_LE(g_discarded[0].p, static_cast<unsigned char*>(a)) << "the merged block is offered";
    EXPECT_EQ(g_discarded[0].p, static_cast<unsigned char*>(small) + 16) << "but not its links";
    EXPECT_EQ(g_discarded[0].p + g_discarded[0].bytes, static_cast<unsigned char*>(a) + (1 << 20));
    // The offered range again starts at small + 16 and now also covers the old headers of a and b,
    // which lie inside the merged block. The used guard stops it at the end of b.
    app_memory::tlsf_free(t, b); // merges with the block before it: its links stay whole
    ASSERT_EQ(g_discarded.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char*>(b)[(1 << 20) - 1], 0xEE);
    EXPECT_TRUE(app_memory::tlsf_check(t)) << "the allocator never read the discarded bytes";
    void* again = app_memory::tlsf_alloc(t, 3 << 20);
    EXPECT_NE(again, nullptr);
    app_memory::tlsf_reset(t);
    EXPECT_EQ(t.discard, record_discard) << "a reset keeps the owner's hook";
}
