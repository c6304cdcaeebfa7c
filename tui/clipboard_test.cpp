/*
 * Drives clipboard_set against a fake system clipboard and compares what each of its three outputs
 * received. Each test yanks a text, captures standard output during the call, then looks at the
 * fake clipboard and the fallback copy. The fixture resets the shared globals before and after
 * each test, since the register, the hooks and the TUI flags outlive a single test.
 */
#include "tui/clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/app_memory/app_memory.h"
#include "core/editor/register.h"
#include "platform/clipboard.h"
#include "tui/input.h"
#include "tui/tui.h"

namespace {

// What clipboard_set writes to the terminal (standard output) while it runs.
std::string terminal_output_of_clipboard_set() {
    // Text still buffered in stdout would otherwise be flushed later, into the sink instead of the
    // real output.
    std::fflush(stdout);
    int saved = ::dup(1);
    std::FILE* sink = std::tmpfile();
    if (saved < 0 || !sink) return "<no capture>";
    ::dup2(::fileno(sink), 1);
    tui::clipboard_set();
    ::dup2(saved, 1);
    ::close(saved);
    std::string out;
    std::rewind(sink);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) out.append(buf, n);
    std::fclose(sink);
    return out;
}

// With the hooks reset and remote false, yanks go out as OSC 52; tests that want a native
// clipboard or ssh set those flags themselves.
struct Clipboard_Set : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        platform::clipboard::use_fake(true);
        tui::host_hooks = {};
        tui::running = true;
        tui::remote = false;
        tui::fallback_clipboard.clear();
        editor::the_register().changed = false;
    }
    void TearDown() override {
        platform::clipboard::use_fake(false);
        tui::running = false;
        tui::fallback_clipboard.clear();
        editor::_reg_set("", false);
        editor::the_register().changed = false;
    }
    // Marks the register changed by hand, because clipboard_set returns at once without that mark.
    void yank(std::string_view text) {
        editor::_reg_set(text, false);
        editor::the_register().changed = true;
    }
};

TEST_F(Clipboard_Set, PublishesOnlyWhenTheRegisterChanged) {
    yank("first");
    EXPECT_EQ(terminal_output_of_clipboard_set(), platform::clipboard::osc52("first"));
    EXPECT_EQ(platform::clipboard::fake_text(), "first");
    EXPECT_FALSE(editor::the_register().changed);

    // Unchanged since: nothing goes out, and the system clipboard keeps what it got from elsewhere.
    platform::clipboard::fake_text() = "copied in another program";
    tui::fallback_clipboard = "kept";
    EXPECT_EQ(terminal_output_of_clipboard_set(), "");
    EXPECT_EQ(platform::clipboard::fake_text(), "copied in another program");
    EXPECT_EQ(tui::fallback_clipboard, "kept");

    yank("second");
    EXPECT_EQ(terminal_output_of_clipboard_set(), platform::clipboard::osc52("second"));
    EXPECT_EQ(platform::clipboard::fake_text(), "second");
    EXPECT_EQ(tui::fallback_clipboard, "second");
}

TEST_F(Clipboard_Set, TheTextEndsAtItsFirstNul) {
    // The explicit length keeps the bytes after the NUL; a plain literal would end at "abc" and
    // test nothing.
    yank(std::string("abc\0def", 7));
    EXPECT_EQ(terminal_output_of_clipboard_set(), platform::clipboard::osc52("abc"));
    EXPECT_EQ(platform::clipboard::fake_text(), "abc");
    EXPECT_EQ(tui::fallback_clipboard, "abc");

    // Nothing before the NUL: the terminal gets nothing.
    yank(std::string("\0xyz", 4));
    EXPECT_EQ(terminal_output_of_clipboard_set(), "");
    EXPECT_EQ(tui::fallback_clipboard, "abc");
}

TEST_F(Clipboard_Set, OnlyTextUpToTheCapGoesOutAsOsc52) {
    struct Case {
        size_t size;
        bool osc52;
    } cases[] = {{tui::osc52_cap - 1, true}, {tui::osc52_cap, true}, {tui::osc52_cap + 1, false}};
    // Pins the number itself, because the cases are computed from the constant and would follow it
    // if it changed.
    EXPECT_EQ(tui::osc52_cap, 75776u);
    for (const Case& c : cases) {
        std::string text(c.size, 'q');
        text.back() = 'z';
        yank(text);
        std::string out = terminal_output_of_clipboard_set();
        EXPECT_EQ(out, c.osc52 ? platform::clipboard::osc52(text) : "") << c.size;
        EXPECT_EQ(platform::clipboard::fake_text(), text) << "the system clipboard gets it all";
        EXPECT_EQ(tui::fallback_clipboard, text) << c.size;
    }
}

TEST_F(Clipboard_Set, ANativeClipboardTakesOsc52OnlyOverSsh) {
    tui::host_hooks.native_clipboard = true;
    yank("local");
    EXPECT_EQ(terminal_output_of_clipboard_set(), "");
    EXPECT_EQ(platform::clipboard::fake_text(), "local");
    // Over ssh both outputs are expected: the OSC 52 sequence and the native clipboard.
    tui::remote = true;
    yank("remote");
    EXPECT_EQ(terminal_output_of_clipboard_set(), platform::clipboard::osc52("remote"));
    EXPECT_EQ(platform::clipboard::fake_text(), "remote");
}

} // namespace
