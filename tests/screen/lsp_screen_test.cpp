// What a user sees of a language server: `:lsp on` on a C file, the diagnostic underlined on
// the bytes it names (after wide characters on the line), the semantic colour of a function
// name, the `:lsp` line, and `:lsp off`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

bool screen_shows(screen::Session& s, const std::string& text) {
    return s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    });
}

// The folder of the test's search path that holds `program`; empty when none does.
std::string folder_on_path(const char* program) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(at, end - at);
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return folder;
        at = end + 1;
    }
    return {};
}

bool on_path(const char* program) {
    return !folder_on_path(program).empty();
}

// Cells [from, to) of the row underlined, and the cells around them not.
bool underlined_between(const screen::Session& s, int row, int from, int to) {
    for (int c = from - 1; c <= to; c++) {
        bool underlined = s.style_at(row, c).underline != 0;
        if (underlined != (c >= from && c < to)) return false;
    }
    return true;
}

// "/* é€😀 */ int y = nope;": "nope" is UTF-16 columns 19 to 23, bytes 24 to 28, cells 19 to 23.
const std::string wide_line = "/* \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 */ int y = nope;";

TEST(LspScreen, FakeServerUnderlinesColoursAndReports) {
    screen::Session s(10, 60);
    write_text(s.home / ".editor", std::string("memorylimit 64\nlsp server c ") + FAKE_LSP +
                                       " --diag 1:19:23 --semantic\n");
    write_text(s.home / "broken.c", "int value;\n" + wide_line + "\n");
    ASSERT_TRUE(s.start({"-t", "broken.c"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":lsp on\r");
    ASSERT_TRUE(s.wait_until([&] { return underlined_between(s, 1, 19, 23); }))
        << s.screen_as_expectation();
    // The function token covers "valu" of "value": those cells share one colour, not the one of
    // the "e" after them.
    ASSERT_TRUE(s.wait_until([&] {
        screen::Style v = s.style_at(0, 4), e = s.style_at(0, 8);
        return v.same_fg(s.style_at(0, 7)) && !v.same_fg(e);
    })) << s.screen_as_expectation();
    s.send(":lsp\r");
    ASSERT_TRUE(screen_shows(s, "lsp: fake_lsp ready (fake 1.0)")) << s.screen_as_expectation();
    s.send(":lsp off\r");
    s.send(":lsp\r");
    ASSERT_TRUE(screen_shows(s, "lsp: off")) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A server whose program is not there is named, with the reason, by `:lsp`.
TEST(LspScreen, TheStatusNamesAServerThatCouldNotStart) {
    screen::Session s(10, 120);
    write_text(s.home / ".editor", "memorylimit 64\nlsp server c no-such-lsp --stdio\n");
    write_text(s.home / "a.c", "int x;\n");
    ASSERT_TRUE(s.start({"-t", "a.c"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":lsp on\r");
    s.send(":lsp\r");
    ASSERT_TRUE(screen_shows(s, "no-such-lsp not started: `no-such-lsp` not found on PATH"))
        << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A cloned Rust workspace whose toolchain file names a toolchain in the clone: rust-analyzer is
// not started through rustup's proxy, which would run the clone's, and the user is told why.
TEST(LspScreen, ARustToolchainInTheWorkspaceIsNotRun) {
    if (!on_path("rust-analyzer")) GTEST_SKIP() << "rust-analyzer is not installed (rustup)";
    screen::Session s(10, 130);
    std::string clone = s.home / "clone";
    std::string marker = clone + "/ran";
    ASSERT_TRUE(std::filesystem::create_directories(clone + "/toolchain/bin"));
    write_text(clone + "/toolchain/bin/rust-analyzer", "#!/bin/sh\necho ran > '" + marker + "'\n");
    ASSERT_EQ(chmod((clone + "/toolchain/bin/rust-analyzer").c_str(), 0755), 0);
    write_text(clone + "/rust-toolchain.toml", "[toolchain]\npath = \"" + clone + "/toolchain\"\n");
    write_text(clone + "/main.rs", "fn main() {}\n");
    for (std::string& entry : s.env)
        if (entry.starts_with("PATH="))
            entry = "PATH=" + folder_on_path("rust-analyzer") + ":/usr/bin:/bin";
    ASSERT_TRUE(s.start({"-t", "main.rs"}, clone));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":lsp on\r");
    ASSERT_TRUE(screen_shows(s, "lsp: rust-toolchain.toml may name a toolchain path \xE2\x80\x94 "
                                "rust-analyzer not started, so that it does not run the "
                                "workspace's"))
        << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the clone's rust-analyzer ran";
}

TEST(LspScreen, ClangdUnderlinesTheUndeclaredName) {
    if (!on_path("clangd")) GTEST_SKIP() << "clangd is not installed (Debian package clangd)";
    screen::Session s(10, 60);
    s.timeout_ms = 60000;
    write_text(s.home / "broken.c", "int main(void) {\n" + wide_line + "\n    return y;\n}\n");
    ASSERT_TRUE(s.start({"-t", "broken.c"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":lsp on\r");
    ASSERT_TRUE(s.wait_until([&] { return underlined_between(s, 1, 19, 23); }))
        << s.screen_as_expectation();
    s.send(":lsp\r");
    ASSERT_TRUE(screen_shows(s, "lsp: clangd ready (")) << s.screen_as_expectation();
    s.send(":lsp off\r:q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// With clangd: K over a call shows the function's declaration in a float, Ctrl+N after "ad"
// lists "add" behind its kind glyph (clangd's label begins with a blank), and :refs lists the
// definition and the call.
TEST(LspScreen, ClangdHoverCompletionAndReferences) {
    if (!on_path("clangd")) GTEST_SKIP() << "clangd is not installed (Debian package clangd)";
    screen::Session s(16, 70);
    s.timeout_ms = 60000;
    write_text(s.home / "m.c", "int add(int a, int b) { return a + b; }\nint main(void) {\n"
                               "    int total = add(1, 2);\n    return total + ad;\n}\n");
    ASSERT_TRUE(s.start({"-t", "m.c"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":lsp on\r");
    // ":lsp" tells how the server stands; asked again until it is ready.
    s.timeout_ms = 3000;
    bool ready = false;
    for (int tries = 0; tries < 20 && !ready; ++tries) {
        s.send(":lsp\r");
        ready = screen_shows(s, "lsp: clangd ready (");
    }
    ASSERT_TRUE(ready) << s.screen_as_expectation();
    s.send("/add(1\r");
    // The first hover can come before the file is parsed; K again as a user would.
    bool shown = false;
    for (int tries = 0; tries < 10 && !shown; ++tries) {
        s.send("K");
        shown = s.wait_until([&] {
            for (const std::string& row : s.rows())
                if (row.find("int add(int a, int b)") != std::string::npos &&
                    row.find("{ return") == std::string::npos)
                    return true;
            return false;
        });
    }
    s.timeout_ms = 60000;
    ASSERT_TRUE(shown) << s.screen_as_expectation();
    s.send("\x1b/ad;\rla\x0e");
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("f  add(int a, int b)") != std::string::npos) return true;
        return false;
    })) << s.screen_as_expectation();
    // Escape closes the list, then leaves insert mode.
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("add(int a, int b)") != std::string::npos &&
                row.find("{ return") == std::string::npos)
                return false;
        return true;
    })) << s.screen_as_expectation();
    s.send("\x1b");
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --")) << s.screen_as_expectation();
    s.send("/add(1\r:refs\r");
    ASSERT_TRUE(screen_shows(s, "References  (2 results)")) << s.screen_as_expectation();
    ASSERT_TRUE(screen_shows(s, "m.c:3:17:")) << s.screen_as_expectation();
    // The list's pane closes first, then the file's.
    s.send(":q!\r");
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("References  (") != std::string::npos) return false;
        return true;
    })) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
