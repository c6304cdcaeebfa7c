/*
 * Checks parse_json from four sides: agreement with the library's own parser, zeros with huge
 * exponents, refusal of malformed text, and very deep nesting. The tests read through one helper,
 * which keeps their documents in shared memory.
 */
#include "core/mcp/json_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <boost/json.hpp>

namespace {

// The resource is static because the returned value points into it; it frees nothing until the
// program ends, so values from earlier calls stay valid.
std::optional<boost::json::value> parsed(std::string_view text) {
    static boost::json::monotonic_resource memory;
    return mcp::parse_json(text, &memory);
}

// What the library's own parser reads is read the same.
TEST(JsonTree, ReadsWhatTheLibraryReads) {
    // The numbers include both ends of the 64-bit range: the largest unsigned and the smallest
    // signed value. The "u" string puts an escaped letter next to the same letter as raw UTF-8
    // bytes.
    const char* texts[] = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : [1, -2, 3.5e2, 18446744073709551615, -9223372036854775808] } \n",
        R"({"s":"plain","e":"tab\tquote\"slash\\u:\u00e9\ud83d\ude00","u":"h\u00e9 )"
        "\xc3\xa9\"}",
        R"([true,false,null,[[],{}],{"k":{"k":{"k":[0]}}}])",
        R"({"dup":1,"dup":2})",
        R"("just a string")",
        "0",
        "-0.0",
        "1E+2",
    };
    for (const char* text : texts) {
        std::optional<boost::json::value> ours = parsed(text);
        ASSERT_TRUE(ours.has_value()) << text;
        EXPECT_EQ(*ours, boost::json::parse(text)) << text;
    }
}

// A zero with an exponent past the double's range is zero (the library's parser says NaN); a
// non-zero one stays the infinity the library gives.
TEST(JsonTree, AZeroWithAHugeExponentIsZero) {
    struct Case {
        const char* text;
        double want;
    } cases[] = {{"0e1010", 0.0}, {"[-0e99999]", 0.0}, {"1e1010", HUGE_VAL}};
    for (const Case& c : cases) {
        std::optional<boost::json::value> ours = parsed(c.text);
        ASSERT_TRUE(ours.has_value()) << c.text;
        const boost::json::value& v = ours->is_array() ? ours->get_array()[0] : *ours;
        ASSERT_TRUE(v.is_double()) << c.text;
        // Minus zero compares equal to 0.0, so the sign of the second case is not tested.
        EXPECT_EQ(v.get_double(), c.want) << c.text;
    }
}

TEST(JsonTree, RefusesWhatIsNotOneJsonValue) {
    const char* texts[] = {
        "",
        " ",
        "{",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "{1:2}",
        "[01]",
        "[1.]",
        "[-]",
        "[1e]",
        "tru",
        "nul",
        "[true false]",
        "\"open",
        "\"bad \\x escape\"",
        "\"ctl \x01\"",
        "\"\xff\"",
        "\"\\ud800\"x",
        "{} {}",
        "[] x",
        "// c\n{}",
        "[1]]",
    };
    for (const char* text : texts) EXPECT_FALSE(parsed(text).has_value()) << text;
}

// Nesting costs no stack: far deeper than any recursive reader could go.
TEST(JsonTree, AnyDepthIsRead) {
    const size_t depth = 1'000'000;
    std::string text(depth, '[');
    text += "7";
    text.append(depth, ']');
    std::optional<boost::json::value> v = parsed(text);
    ASSERT_TRUE(v.has_value());
    // Walked with a pointer, since a recursive check could itself run out of stack at this depth.
    const boost::json::value* at = &*v;
    size_t levels = 0;
    while (at->is_array()) {
        ASSERT_EQ(at->get_array().size(), 1u);
        at = &at->get_array()[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(*at, 7);

    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"k\":";
    objects += "null";
    objects.append(100000, '}');
    EXPECT_TRUE(parsed(objects).has_value());
    // Without its last brace the outermost object stays open, so the text is refused although
    // 99,999 levels are closed.
    objects.pop_back();
    EXPECT_FALSE(parsed(objects).has_value());
}

} // namespace
