#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

TEST(Random, FillsEveryByteAndDiffersBetweenCalls) {
    // 64 bytes that are all zero, or two draws that are equal, would be a broken generator.
    std::array<unsigned char, 64> a{}, b{};
    ASSERT_TRUE(platform::random::fill(a.data(), a.size()));
    ASSERT_TRUE(platform::random::fill(b.data(), b.size()));
    EXPECT_NE(std::memcmp(a.data(), b.data(), a.size()), 0);
    std::array<unsigned char, 64> zero{};
    EXPECT_NE(std::memcmp(a.data(), zero.data(), a.size()), 0);
    EXPECT_TRUE(platform::random::fill(a.data(), 0));
}
