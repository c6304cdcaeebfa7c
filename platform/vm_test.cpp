/*
 * Checks the reservation calls by counting which pages are resident after each step and by reading
 * bytes back. Ranges are built from the system's page size, so the expected counts don't depend on
 * it. Each test works on its own fresh reservation.
 */
#include "platform/vm.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

namespace {

// mincore fills one byte per page, with the lowest bit set when the page is resident. It needs a
// page-aligned `p`. On failure the result is the largest size_t, which matches no expected count.
size_t resident_pages(void* p, size_t bytes) {
    size_t page = platform::vm::page_size();
    std::vector<unsigned char> v((bytes + page - 1) / page);
    if (mincore(p, bytes, v.data()) != 0) return size_t(-1);
    size_t n = 0;
    for (unsigned char c : v) n += c & 1;
    return n;
}

} // namespace

TEST(Vm, AReservationIsCommittedOnlyWhereTouched) {
    size_t page = platform::vm::page_size();
    size_t bytes = 64 * page;
    auto* p = static_cast<unsigned char*>(platform::vm::reserve(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(resident_pages(p, bytes), 0u);
    // Touches pages 3 and 4 and nothing else, hence the count of 2.
    std::memset(p + 3 * page, 7, 2 * page);
    EXPECT_EQ(resident_pages(p, bytes), 2u);
    EXPECT_EQ(p[0], 0);
    platform::vm::release(p, bytes);
}

TEST(Vm, DiscardDropsWholePagesAndKeepsTheBytesOfPartialOnes) {
    size_t page = platform::vm::page_size();
    size_t bytes = 16 * page;
    auto* p = static_cast<unsigned char*>(platform::vm::reserve(bytes));
    ASSERT_NE(p, nullptr);
    // Writing everything makes all 16 pages resident, so the later count shows just what the
    // discard dropped.
    std::memset(p, 0xAB, bytes);
    // From 10 bytes into page 1 to 10 bytes into page 9: pages 2..8 are whole.
    platform::vm::discard(p + page + 10, 8 * page);
    EXPECT_EQ(resident_pages(p, bytes), 16u - 7u);
    EXPECT_EQ(p[page + 10], 0xAB) << "a partial page at the start is kept";
    EXPECT_EQ(p[2 * page - 1], 0xAB);
    EXPECT_EQ(p[2 * page], 0) << "a whole page reads as zero";
    EXPECT_EQ(p[9 * page - 1], 0);
    EXPECT_EQ(p[9 * page], 0xAB) << "a partial page at the end is kept";
    // The start rounds up to page 1 and the end, 5 bytes short of page 1, rounds down to page 0,
    // so the range is empty.
    platform::vm::discard(p + 5, page - 10); // no whole page: nothing happens
    EXPECT_EQ(p[5], 0xAB);
    platform::vm::release(p, bytes);
}

TEST(Vm, PopulateMakesPagesResidentAndKeepsTheirBytes) {
    size_t page = platform::vm::page_size();
    size_t bytes = 32 * page;
    auto* p = static_cast<unsigned char*>(platform::vm::reserve(bytes));
    ASSERT_NE(p, nullptr);
    // Written beforehand, inside the range populated next, to show that populating a page does not
    // clear it.
    std::memset(p + 4 * page, 0x5A, page);
    if (!platform::vm::populate(p + 2 * page + 1, 10 * page))
        GTEST_SKIP() << "pages cannot be made resident here";
    // From inside page 2 to inside page 12: the partial pages at both ends count.
    EXPECT_EQ(resident_pages(p, bytes), 11u);
    // Pages 13 to 31 lie past the range and must stay untouched.
    EXPECT_EQ(resident_pages(p + 13 * page, 19 * page), 0u);
    EXPECT_EQ(p[4 * page], 0x5A) << "a page written before keeps its bytes";
    EXPECT_EQ(p[5 * page - 1], 0x5A);
    EXPECT_EQ(p[3 * page], 0);
    // An empty range succeeds without a system call.
    EXPECT_TRUE(platform::vm::populate(p, 0));
    platform::vm::release(p, bytes);
}
