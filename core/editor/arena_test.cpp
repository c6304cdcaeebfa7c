/*
 * Nests two regions in a 256-byte arena and checks that ending each one restores the offset and
 * drops just the pool blocks taken inside it.
 */
#include "core/editor/arena.h"

#include <gtest/gtest.h>

#include <vector>

TEST(EditorArena, RegionsRewindAndNestWithOverflowBlocks) {
    std::vector<char> block(256);
    editor::Arena a;
    a.init(block.data(), block.size());
    void* first = a.allocate(100, 8);
    EXPECT_EQ(first, block.data());
    editor::Arena_Region outer = editor::arena_begin(&a);
    void* big = a.allocate(1000, 16); // too big for the block: an overflow from the pool
    EXPECT_TRUE(big < block.data() || big >= block.data() + block.size());
    editor::Arena_Region inner = editor::arena_begin(&a);
    // The overflow did not move the offset, so this starts at 100 rounded up to 104 and ends at
    // 154, which the peak check below relies on.
    void* small = a.allocate(50, 8);
    void* big2 = a.allocate(4096, 16);
    EXPECT_NE(big2, nullptr);
    editor::arena_end(inner);
    EXPECT_EQ(static_cast<char*>(small) - block.data(), 104) << "aligned after the first 100 bytes";
    EXPECT_EQ(a.offset, 100u) << "back where the inner region began";
    ASSERT_NE(a.overflow, nullptr) << "the outer region's overflow block stays";
    editor::arena_end(outer);
    EXPECT_EQ(a.offset, 100u);
    EXPECT_EQ(a.overflow, nullptr);
    EXPECT_EQ(a.temp_count, 0);
    EXPECT_GE(a.peak, 150u);
    a.rewind(0);
}
