/*
 * Checks both integer parsers with accepted and refused texts, including the limits of the 64-bit
 * ranges.
 */
#include "core/cmdline/parse_int.h"

#include <gtest/gtest.h>

// The prefix follows the sign, so "-0x10" is -16. Letters count on from 10, so "0z1b" is 1 * 12 +
// 11 = 23.
TEST(ParseInt, AcceptsSignsPrefixesAndUnderscores) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"+7", 7},
        {"-3", -3},
        {"0x200", 512},
        {"0xFF", 255},
        {"0xff", 255},
        {"0b101", 5},
        {"0o17", 15},
        {"0d19", 19},
        {"0z1b", 23},
        {"1_000", 1000},
        {"-0x10", -16},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& c : cases) {
        std::optional<int64_t> v = cmdline::parse_int(c.text);
        // Must stop the test on failure, because reading an empty optional in the next line is
        // undefined.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
}

// The two long numbers lie one past each end of the range. "0b2" and "0z1c" hold a digit equal to
// their base, and "0X10" fails because prefix letters are lower case only.
TEST(ParseInt, RefusesWhatIsNotWhollyANumber) {
    for (const char* text :
         {"", "+", "-", "0x", "abc", "12a", "1 2", " 1", "1_", "_1", "0b2", "0z1c",
          "9223372036854775808", "-9223372036854775809", "0X10", "1.5", "0x_ff"}) {
        EXPECT_FALSE(cmdline::parse_int(text).has_value()) << text;
    }
}

TEST(ParseUint, ReachesTheUnsignedLimitAndRefusesSigns) {
    EXPECT_EQ(cmdline::parse_uint("0xffff_ffff_ffff_ffff"), UINT64_MAX);
    EXPECT_EQ(cmdline::parse_uint("+18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(cmdline::parse_uint("18446744073709551616"), std::nullopt);
    EXPECT_EQ(cmdline::parse_uint("-1"), std::nullopt);
    EXPECT_EQ(cmdline::parse_uint("0z10"), 12u);
    EXPECT_EQ(cmdline::parse_uint("_1"), std::nullopt);
}
