#include "core/chat/seed.h"

#include <gtest/gtest.h>

namespace {

TEST(ChatSeed, TheFenceNamesTheLanguageAndThePath) {
    struct Case {
        const char* path;
        const char* first_line;
    } cases[] = {
        {"/home/u/notes.txt", "```txt /home/u/notes.txt"},
        {"", "```"},
        {"/home/u/Makefile", "```text /home/u/Makefile"},
        {"/home/u/archive.tar.gz", "```gz /home/u/archive.tar.gz"},
        {"/home/u.d/README", "```text /home/u.d/README"},
        {"C:\\proj.v2\\README", "```text C:\\proj.v2\\README"},
        {"/home/u/odd.", "```text /home/u/odd."},
        {"/home/u/.bashrc", "```bashrc /home/u/.bashrc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string seed = chat::format_seed_context("x\n", c.path);
        EXPECT_EQ(seed, std::string(c.first_line) + "\nx\n```\n\n### User\n\n");
    }
}

TEST(ChatSeed, ALineFeedClosesTheText) {
    EXPECT_EQ(chat::format_seed_context("a\nb", ""), "```\na\nb\n```\n\n### User\n\n");
    EXPECT_EQ(chat::format_seed_context("a\n\n", ""), "```\na\n\n```\n\n### User\n\n");
    EXPECT_EQ(chat::format_seed_context("", "/x/a.c"), "") << "nothing captured, no seed";
}

TEST(ChatSeed, ALongTextIsCutAtALineBreak) {
    // 300 KB of 100-byte lines.
    std::string line = std::string(99, 'a') + "\n";
    std::string text;
    while (text.size() < 300 * 1024) text += line;
    std::string seed = chat::format_seed_context(text, "/p/big.log");
    size_t keep = chat::_seed_cut(text, chat::seed_capture_max);
    EXPECT_EQ(keep, 204799u) << "the last line break at or before byte 204,800";
    EXPECT_EQ(seed, "```log /p/big.log\n" + text.substr(0, keep) +
                        "\n... [truncated]\n```\n\n### User\n\n");
}

TEST(ChatSeed, WhereTheCutFalls) {
    const size_t cap = 10;
    struct Case {
        std::string text;
        size_t keep;
    } cases[] = {
        {"0123456789", 10},            // not above the cap: all of it
        {"0123456789ab", 10},          // no line break: at the cap
        {"01\n3456789ab", 2},          // the break is left out
        {"0123456789\nb", 10},         // a break exactly at the cap
        {"\n123456789ab", 10},         // a break at 0 does not count
        {"012345678\xC3\xA9xx", 9},    // the cap inside a character: before it
        {"0123\n5678\xE2\x82\xAC", 4}, // a break before a split character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chat::_seed_cut(c.text, cap), c.keep);
    }
}

} // namespace
