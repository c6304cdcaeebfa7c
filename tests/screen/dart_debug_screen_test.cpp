// Debugging a Dart program as a user sees it in the terminal: a breakpoint, `:run debug` with the
// run type dart, and the stop shown in the source and in the [debug] pane, against the stand-in
// dart whose run serves a scripted VM service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

bool screen_has(const screen::Session& s, std::string_view text) {
    for (const std::string& r : s.rows())
        if (r.find(text) != std::string::npos) return true;
    return false;
}

TEST(Dart_Debug, AStopShowsTheSourceLineTheFramesAndTheLocals) {
    screen::Session s{24, 100};
    std::filesystem::create_directories(s.home / "lib");
    testsupport::write_text(s.home / "lib/main.dart",
                            "void main() {\n  var greeting = 'hello';\n"
                            "  var xs = [10, 20, 30];\n  print(xs);\n}\n");
    s.env.push_back(std::string("DART=") + FAKE_DART);
    ASSERT_TRUE(s.start({"-t", "lib/main.dart"}));
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "void main() {"); }));
    s.send("jj:break\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: breakpoint set at main.dart:3"); }))
        << s.screen_as_expectation();
    s.send(":run type dart\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "run type set to: dart"); }))
        << s.screen_as_expectation();
    s.send(":run debug\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at main.dart:3"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "greeting = hello (_OneByteString)"); }))
        << s.screen_as_expectation();
    // Once the status popups are gone: the source with the stop's line marked and the values
    // beside it, and the [debug] pane with both frames and both locals.
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "\xE2\x96\x8C"); }))
        << s.screen_as_expectation();
    const std::vector<std::string> expected = {
        "  void main() {                                             \xE2\x94\x8C"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90",
        "    var greeting = 'hello'; greeting = hello                \xE2\x94\x82 \xE2\x96\xB6  "
        "\xE2\x86\xB7  \xE2\x86\x93  \xE2\x86\x91  \xE2\x86\xBB  \xE2\x96\xA0  paused "
        "\xE2\x80\x94 breakpoint\xE2\x94\x82",
        "\xE2\x96\xB6   var xs = [10, 20, 30]; xs = List(3)                     \xE2\x94\x82 "
        "\xE2\x96\xBE Stack (2)                          \xE2\x94\x82",
        "    print(xs); xs = List(3)                                 \xE2\x94\x82   \xE2\x96\xB8 "
        "#0  main           main.dart:3   \xE2\x94\x82",
        "  }                                                         \xE2\x94\x82     #1  "
        "_startIsolate  isolate_patch.\xE2\x94\x82",
        "                                                            \xE2\x94\x82 \xE2\x96\xBE "
        "Variables (frame #0 main)          \xE2\x94\x82",
        "                                                            \xE2\x94\x82   \xE2\x96\xB8 "
        "xs       = List(3) (_GrowableList\xE2\x94\x82",
        "                                                            \xE2\x94\x82     greeting = "
        "hello (_OneByteString)\xE2\x94\x82",
    };
    std::vector<std::string> rows = s.rows();
    rows.resize(expected.size());
    EXPECT_EQ(rows, expected) << s.screen_as_expectation();
    EXPECT_EQ(s.cursor_row(), 2) << s.screen_as_expectation();
    s.send(":run stop\r");
}

} // namespace
