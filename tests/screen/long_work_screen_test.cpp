// Ctrl+C during the long work a typed command does on the UI thread: a project-wide grep and a
// substitution over a big buffer stop, say so, leave the buffer as it was, and the next key is
// answered at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

// After Ctrl+C has stopped the work, the next key is answered within this time.
constexpr int next_key_ms = 200;
// What the editor writes to the terminal as it lets Ctrl+C through as an interrupt: the work has
// begun.
constexpr std::string_view work_began = "\x1b[<u\x1b[>4;0m";

// Sends `keys`, then Ctrl+C once the work they start has begun; checks the status says
// `stopped`, the first row reads `first_row`, and the next key moves the cursor at once.
void interrupt_work(screen::Session& s, std::string_view keys, std::string_view stopped,
                    const std::string& first_row) {
    const size_t before = s.raw_output().size();
    s.send(keys);
    ASSERT_TRUE(s.wait_until([&] {
        return s.raw_output().find(work_began, before) != std::string::npos;
    })) << s.screen_as_expectation();
    s.send("\x03");
    ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, stopped); }))
        << s.screen_as_expectation();
    EXPECT_EQ(s.rows()[0], first_row) << s.screen_as_expectation();
    screen::answers_next_key(s, next_key_ms);
}

TEST(LongWork, CtrlCStopsAGrepOfALargeTree) {
    screen::Session s;
    const std::string proj = s.home / "proj";
    ASSERT_EQ(::mkdir(proj.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((proj + "/.git").c_str(), 0700), 0);
    // Enough files that the walk is still going when the key arrives.
    for (int d = 0; d < 400; ++d) {
        const std::string dir = proj + "/d" + std::to_string(d);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        for (int f = 0; f < 100; ++f)
            write_text(dir + "/f" + std::to_string(f) + ".c",
                       "int needle_" + std::to_string(f) + ";\n");
    }
    write_text(proj + "/main.c", "int main;\n");
    ASSERT_TRUE(s.start({"-t", "main.c"}, proj));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "int main;"; }))
        << s.screen_as_expectation();
    interrupt_work(s, ":grep needle\r", "grep: interrupted", "int main;");
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(LongWork, CtrlCStopsASubstitutionOverABigBuffer) {
    screen::Session s;
    write_text(s.home / ".editor", "memorylimit 1024\n");
    std::string text;
    text.reserve(size_t{48} << 20);
    while (text.size() < (size_t{48} << 20)) text += "a b a b a b a b a b a b a b a b\n";
    write_text(s.home / "big.txt", text);
    ASSERT_TRUE(s.start({"-t", "big.txt"}));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "a b a b a b a b a b a b a b a b"; }))
        << s.screen_as_expectation();
    interrupt_work(s, ":%s/a/c/g\r", "substitute: interrupted", "a b a b a b a b a b a b a b a b");
    EXPECT_FALSE(screen::row_holds(s, "[+]")) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0) << "nothing changed, so :q ends it";
}

} // namespace

namespace {

// A tags line naming a file of a gigabyte: the lookup reads only the start of it for the line the
// pattern names, so the jump answers at once (here with the refusal to open so big a file in the
// test's small memory limit).
TEST(LongWork, ATagInAHugeFileIsLookedUpWithoutReadingItWhole) {
    screen::Session s;
    const std::string big = s.home / "big.c";
    write_text(big, "x\nint near(void)\n");
    ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 30), 0);
    write_text(s.home / "tags", "near\tbig.c\t/^int near(void)$/\n");
    write_text(s.home / "main.c", "near\n");
    ASSERT_TRUE(s.start({"-t", "main.c"}, s.home.path));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "near"; })) << s.screen_as_expectation();
    const int wait = s.timeout_ms;
    s.timeout_ms = 1000;
    s.send("\x1d"); // Ctrl+]
    EXPECT_TRUE(s.wait_until([&] {
        return screen::row_holds(s, "E: not enough editor memory to open file");
    })) << s.screen_as_expectation();
    s.timeout_ms = wait;
    screen::answers_next_key(s, next_key_ms);
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
