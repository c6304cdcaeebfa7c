/*
 * Checks how a line is split and where the memory for the result comes from. The first test
 * compares a table of lines with their tokens through split; the second passes a counting resource
 * to see that it is used for the list and its strings, and left alone for a blank line.
 */
#include "core/cmdline/tokenize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts allocations and passes them on to the new/delete resource.
struct Counting_Resource : std::pmr::memory_resource {
    int allocations = 0;
    void* do_allocate(size_t bytes, size_t align) override {
        ++allocations;
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }
};

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& t : cmdline::tokenize(text, std::pmr::new_delete_resource()))
        out.emplace_back(t);
    return out;
}

} // namespace

// Quotes are ordinary characters, so "a b" in quotes still splits at its blank. A backslash at the
// very end has nothing to escape and is dropped, and a multi-byte space does not separate tokens.
TEST(Tokenize, SplitsAtBlanksAndTabsWithBackslashEscapes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V tokens;
    } cases[] = {
        {"", {}},
        {" \t  \t", {}},
        {"prog", {"prog"}},
        {"  prog\t\targ1   arg2 \t", {"prog", "arg1", "arg2"}},
        {"a\\ b c", {"a b", "c"}},
        {"a\\\\b", {"a\\b"}},
        {"a\\\tb", {"a\tb"}},
        {"end\\", {"end"}},
        {"x \\", {"x"}},
        {"\\", {}},
        {"\"a b\"", {"\"a", "b\""}},
        {"'it'\\'s", {"'it''s"}},
        {"\\\"q", {"\"q"}},
        {"C:\\\\dir\\\\f.exe /x", {"C:\\dir\\f.exe", "/x"}},
        {"héllo\xe2\x80\x83wörld 日本", {"héllo\xe2\x80\x83wörld", "日本"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text), c.tokens) << c.text;
}

TEST(Tokenize, UsesTheGivenMemoryAndNothingWhenEmpty) {
    Counting_Resource memory;
    {
        cmdline::Tokens none = cmdline::tokenize(" \t ", &memory);
        EXPECT_TRUE(none.empty());
    }
    EXPECT_EQ(memory.allocations, 0);
    // Both words are too long for the usual small-string buffer, so their characters need memory
    // too.
    cmdline::Tokens two = cmdline::tokenize(
        "a-rather-long-program-name-past-sso some-argument-too-long-for-sso", &memory);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two.get_allocator().resource(), &memory);
    EXPECT_EQ(two[1].get_allocator().resource(), &memory);
    EXPECT_GT(memory.allocations, 0);
}
