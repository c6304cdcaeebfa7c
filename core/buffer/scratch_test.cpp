/*
 * Exercises the thread's scratch arena with nested regions, one oversized allocation and many
 * blocks in one region. Memory is taken through a region's resource, and the arena's mark or
 * reserved size then shows what was held or given back. The arena outlives each test, so sizes are
 * checked against bounds, not exact totals.
 */
#include "core/buffer/scratch.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace buffer;

TEST(Scratch, RegionsRewindAndNest) {
    Scratch_Arena& a = thread_scratch();
    Scratch_Region outer = scratch_begin();
    char* p = static_cast<char*>(outer.resource()->allocate(100, 1));
    std::memset(p, 'p', 100);
    Scratch_Arena::Mark m = a.mark();
    {
        Scratch_Scope inner;
        char* q = static_cast<char*>(inner.resource()->allocate(1000, 1));
        std::memset(q, 'q', 1000);
        EXPECT_GT(q, p);
    }
    EXPECT_EQ(a.mark().block, m.block);
    EXPECT_EQ(a.mark().pos, m.pos);
    char* r = static_cast<char*>(outer.resource()->allocate(10, 1));
    EXPECT_EQ(p[99], 'p');
    scratch_end(outer);
    scratch_end(outer); // a closed region is ignored
    Scratch_Scope again;
    EXPECT_EQ(static_cast<char*>(again.resource()->allocate(100, 1)), p); // reused from the start
    (void)r;
}

TEST(Scratch, LargeAllocationsGetABlockOfTheirOwnThatGoesAtTheRewind) {
    Scratch_Arena& a = thread_scratch();
    size_t before = a.reserved();
    {
        Scratch_Scope s;
        void* big = s.resource()->allocate(5u << 20, 16);
        std::memset(big, 1, 5u << 20);
        EXPECT_GE(a.reserved(), before + (5u << 20));
        void* small = s.resource()->allocate(64, 16);
        EXPECT_NE(small, nullptr);
    }
    // One ordinary block may stay behind, but the 5 MiB must not.
    EXPECT_LE(a.reserved(), before + scratch_block_size);
}

TEST(Scratch, ManyBlocksInARegion) {
    Scratch_Scope s;
    for (int i = 0; i < 40; ++i) {
        char* p = static_cast<char*>(s.resource()->allocate(200000, 8));
        std::memset(p, i, 200000);
    }
    // All 40 allocations of 200000 bytes are still live here, 8000000 bytes together.
    EXPECT_GE(thread_scratch().reserved(), 8u * 1000000);
}
