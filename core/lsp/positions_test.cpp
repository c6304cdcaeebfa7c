#include "core/lsp/positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// "€" is 3 bytes and 1 unit, "é" 2 bytes and 1 unit, "😀" 4 bytes and 2 units.
const std::string euro_x_emoji = "\xE2\x82\xAC"
                                 "x"
                                 "\xF0\x9F\x98\x80"
                                 "y";
const std::string e_euro_x = "\xC3\xA9"
                             "\xE2\x82\xAC"
                             "x";
const std::string emoji = "\xF0\x9F\x98\x80";

TEST(LspPositions, Utf16UnitsBeforeAByteColumn) {
    struct Case {
        std::string line;
        int64_t byte_col;
        int64_t units;
    } cases[] = {
        {euro_x_emoji, 0, 0},
        {euro_x_emoji, 3, 1},
        {euro_x_emoji, 4, 2},
        // The emoji starts before byte 6 and ends after it: it counts whole.
        {euro_x_emoji, 6, 4},
        {euro_x_emoji, 8, 4},
        {euro_x_emoji, 9, 5},
        // Beyond the line: the whole line.
        {euro_x_emoji, 40, 5},
        {euro_x_emoji, -3, 0},
        {"plain", 3, 3},
        // An invalid byte is one unit.
        {"a\xFF"
         "b",
         3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lsp::utf16_units_before(c.line, c.byte_col), c.units)
            << c.line << " @" << c.byte_col;
}

TEST(LspPositions, ByteColumnOfAUtf16Column) {
    struct Case {
        std::string line;
        int64_t units;
        int64_t byte_col;
    } cases[] = {
        {e_euro_x, 2, 5},
        {e_euro_x, 3, 6},
        {emoji, 1, 0}, // inside the pair: before the code
                       // point
        {emoji, 2, 4},
        {"abc", 9, 3},
        {"abc", 0, 0},
        {"abc", -2, 0},
        {"", 4, 0},
        {euro_x_emoji, 4, 8},
        {euro_x_emoji, 5, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lsp::byte_col_of_utf16(c.line, c.units), c.byte_col) << c.line << " @" << c.units;
}

// Every code point boundary survives the trip from bytes to units and back.
TEST(LspPositions, BoundariesRoundTrip) {
    const std::string line = e_euro_x + euro_x_emoji + emoji + "z";
    for (int64_t b = 0; b <= int64_t(line.size()); b++) {
        bool boundary = b == int64_t(line.size()) || (uint8_t(line[size_t(b)]) & 0xC0) != 0x80;
        if (!boundary) continue;
        EXPECT_EQ(lsp::byte_col_of_utf16(line, lsp::utf16_units_before(line, b)), b) << b;
    }
}

// One walked line answers every column as the walk from the line start does, whatever order the
// columns come in, also on the next line walked with the same index: surrogate pairs split by the
// column, invalid and cut-off bytes, checkpoints that fall inside a character, columns past the
// end.
TEST(LspPositions, LineIndexGivesTheWalksColumns) {
    std::string mixed;
    while (mixed.size() < size_t(3 * lsp::Utf16_Line_Index::stride + 5))
        mixed += "ab" + emoji + "\xFF" + e_euro_x + "\xE2\x82" + "c";
    const std::string lines[] = {
        "",
        "abc",
        euro_x_emoji,
        "a\xFF\xFE"
        "b",
        "\xF0\x9F\x98", // a pair cut off at the end
        std::string(700, 'x'),
        mixed,
        emoji + mixed + emoji,
        "z",
    };
    std::mt19937 rng(7);
    lsp::Utf16_Line_Index index(std::pmr::get_default_resource());
    for (const std::string& line : lines) {
        int64_t units = lsp::utf16_units_before(line, int64_t(line.size()));
        std::vector<int64_t> rising;
        for (int64_t u = -2; u <= units + 3; u++) rising.push_back(u);
        std::vector<int64_t> falling(rising.rbegin(), rising.rend());
        std::vector<int64_t> shuffled = rising;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (const std::vector<int64_t>* order : {&falling, &rising, &shuffled}) {
            index.index(euro_x_emoji);
            ASSERT_EQ(index.byte_col(4), 8); // a walk stopped inside the other line
            index.index(line);
            for (int64_t u : *order)
                ASSERT_EQ(index.byte_col(u), lsp::byte_col_of_utf16(line, u))
                    << line.size() << "-byte line @" << u;
        }
    }
}

} // namespace
