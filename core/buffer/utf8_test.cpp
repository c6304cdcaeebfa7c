#include "core/buffer/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace buffer::utf8;

TEST(Utf8, DisplayWidthsComeFromUtf8proc) {
    EXPECT_EQ(cp_width('a'), 1);
    EXPECT_EQ(cp_width(0xE9), 1);    // é
    EXPECT_EQ(cp_width(0x9F), 1);    // below U+0300 counts 1 whatever it is
    EXPECT_EQ(cp_width(0x301), 0);   // combining acute
    EXPECT_EQ(cp_width(0x200B), 0);  // zero-width space
    EXPECT_EQ(cp_width(0x200D), 0);  // zero-width joiner
    EXPECT_EQ(cp_width(0xFE0F), 0);  // variation selector
    EXPECT_EQ(cp_width(0xFEFF), 0);  // byte order mark
    EXPECT_EQ(cp_width(0xFFFD), 1);  // replacement character
    EXPECT_EQ(cp_width(0x4E2D), 2);  // 中
    EXPECT_EQ(cp_width(0xAC00), 2);  // 가
    EXPECT_EQ(cp_width(0xFF21), 2);  // fullwidth A
    EXPECT_EQ(cp_width(0x1F600), 2); // 😀
    EXPECT_EQ(cp_width(0x231A), 2);  // ⌚
    EXPECT_EQ(cp_width(0x20000), 2); // CJK extension B
    EXPECT_EQ(cp_width(0x2603), 1);  // ☃ (not wide)
}

TEST(Utf8, DecodingAndLengths) {
    std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    EXPECT_EQ(decode(s, 0).cp, 'a');
    EXPECT_EQ(decode(s, 1).cp, 0xE9);
    EXPECT_EQ(decode(s, 1).len, 2);
    EXPECT_EQ(decode(s, 3).cp, 0x4E2D);
    EXPECT_EQ(decode(s, 6).cp, 0x1F600);
    EXPECT_EQ(decode(s, 6).len, 4);
    EXPECT_EQ(decode(s, 2).cp, replacement); // a continuation byte alone
    EXPECT_EQ(decode(s, 2).len, 1);
    EXPECT_EQ(decode("\xC3", 0).cp, replacement);         // cut short
    EXPECT_EQ(decode("\xC0\x80", 0).cp, replacement);     // overlong
    EXPECT_EQ(decode("\xED\xA0\x80", 0).cp, replacement); // surrogate
    EXPECT_EQ(decode(s, 99).len, 0);
    EXPECT_EQ(utf8_len_at(s, 3), 3);
    EXPECT_EQ(utf8_len_at(s, 4), 1);
    EXPECT_EQ(utf8_len_at(s, -1), 0);
    EXPECT_EQ(utf8_len_at(s, int64_t(s.size())), 0);
    EXPECT_EQ(lead_len(0x80), 1);
    EXPECT_EQ(lead_len(0xC3), 2);
    EXPECT_EQ(cut_len(0x80), 2);
    EXPECT_EQ(cut_len(0xF0), 4);
}

TEST(Utf8, PreviousCharacterStart) {
    std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
    EXPECT_EQ(prev_char_start(s, 0), 0);
    EXPECT_EQ(prev_char_start(s, 1), 1);
    EXPECT_EQ(prev_char_start(s, 2), 1);
    EXPECT_EQ(prev_char_start(s, 4), 3);
    EXPECT_EQ(prev_char_start(s, 5), 3);
    EXPECT_EQ(prev_char_start(s, 7), 6);
    EXPECT_EQ(prev_char_start(s, 9), 6);
    EXPECT_EQ(prev_char_start(s, 10), 10);
    // Stray continuation bytes with no lead before them stay where they are.
    EXPECT_EQ(prev_char_start("\x80\x80\x80\x80", 3), 3);
    EXPECT_EQ(prev_char_start("\x80", 0), 0);
    EXPECT_EQ(next_char_start(s, 1), 3);
    EXPECT_EQ(next_char_start(s, 6), 10);
    EXPECT_EQ(next_char_start(s, 10), 11);
}

TEST(Utf8, ColumnConversions) {
    std::string s = "a\t\xE4\xB8\xAD"
                    "e\xCC\x81x"; // a, tab, 中, e + combining, x
    EXPECT_EQ(display_col(s, 0, 0, 4), 0);
    EXPECT_EQ(display_col(s, 0, 1, 4), 1);
    EXPECT_EQ(display_col(s, 0, 2, 4), 4); // the tab reaches the stop at 4
    EXPECT_EQ(display_col(s, 0, 5, 4), 6); // 中 is 2 wide
    EXPECT_EQ(display_col(s, 0, 6, 4), 7);
    EXPECT_EQ(display_col(s, 0, 8, 4), 7); // the combining mark adds nothing
    EXPECT_EQ(display_col(s, 0, 9, 4), 8);
    EXPECT_EQ(display_col(s, 1, 2, 4), 4); // from byte 1 the tab is the first column
    EXPECT_EQ(display_col(s, 0, 4, 4), 6); // inside 中: counted whole
    EXPECT_EQ(byte_col_at_display(s, 0, 0, 4), 0);
    EXPECT_EQ(byte_col_at_display(s, 0, 3, 4), 1); // inside the tab
    EXPECT_EQ(byte_col_at_display(s, 0, 4, 4), 2);
    EXPECT_EQ(byte_col_at_display(s, 0, 5, 4), 2); // the right half of 中
    EXPECT_EQ(byte_col_at_display(s, 0, 6, 4), 5);
    EXPECT_EQ(byte_col_at_display(s, 0, 7, 4), 8);
    EXPECT_EQ(byte_col_at_display(s, 0, 99, 4), int64_t(s.size()));
    EXPECT_EQ(cp_count(s, int64_t(s.size())), 6);
    EXPECT_EQ(cp_count(s, 5), 3);
    EXPECT_EQ(byte_col_of_cp(s, 3), 5);
    EXPECT_EQ(byte_col_of_cp(s, 99), int64_t(s.size()));
}

TEST(Utf8, EncodingRoundTripsAndRefusesNonCharacters) {
    using namespace buffer::utf8;
    for (char32_t cp : {char32_t{0x41}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                        char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        char bytes[4];
        int n = encode(cp, bytes);
        ASSERT_GT(n, 0) << static_cast<uint32_t>(cp);
        Decoded d = decode(std::string_view(bytes, static_cast<size_t>(n)), 0);
        EXPECT_EQ(d.cp, static_cast<int32_t>(cp));
        EXPECT_EQ(d.len, n);
    }
    char bytes[4];
    EXPECT_EQ(encode(0xD800, bytes), 0);
    EXPECT_EQ(encode(0xDFFF, bytes), 0);
    EXPECT_EQ(encode(0x110000, bytes), 0);
}
