/*
 * Checks how a clipboard tool is chosen, how text is encoded, and how it travels through the
 * in-memory clipboard and through real child processes. For the last part, the Fake_Tools fixture
 * puts shell scripts named like the tools at the front of PATH, so no desktop is needed. The
 * scripts share two files in a temporary folder: one logs the command lines, the other holds the
 * copied text between a write and the read after it.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

using platform::clipboard::Tool;

// The cases cover each fallback: with both displays set but only "cs" installed the choice is
// Xclip, while the same tools without a DISPLAY give None.
TEST(Clipboard, TheToolFollowsTheDesktopAndWhatIsInstalled) {
    struct Case {
        const char* wayland;
        const char* display;
        const char* installed; // one letter per tool: w wl-copy/wl-paste, c xclip, s xsel
        Tool tool;
    } cases[] = {
        {"wayland-0", ":0", "wcs", Tool::Wayland}, {"wayland-0", ":0", "cs", Tool::Xclip},
        {nullptr, ":0", "wcs", Tool::Xclip},       {"", ":0", "s", Tool::Xsel},
        {nullptr, nullptr, "wcs", Tool::None},     {"wayland-0", nullptr, "cs", Tool::None},
        {nullptr, ":0", "", Tool::None},
    };
    // Static so that the lambda below can read it without a capture; only a lambda without
    // captures converts to the plain function pointer that choose takes.
    static const char* installed = "";
    for (const Case& c : cases) {
        installed = c.installed;
        auto have = [](const char* program) {
            std::string p = program;
            // rfind with position 0 is a prefix test, so both Wayland programs share the letter w.
            // An unexpected name becomes '?', which no case lists, and so counts as not installed.
            char letter = p.rfind("wl-", 0) == 0 ? 'w'
                          : p == "xclip"         ? 'c'
                          : p == "xsel"          ? 's'
                                                 : '?';
            return std::string(installed).find(letter) != std::string::npos;
        };
        EXPECT_EQ(platform::clipboard::choose(c.wayland, c.display, have), c.tool)
            << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-") << " "
            << c.installed;
    }
}

// The explicit length of 3 keeps the zero byte, which would otherwise end the string. The bytes ff
// 00 10 split into 63, 48, 0 and 16, hence "/wAQ"; the high byte also shows that signed chars do
// no harm.
TEST(Clipboard, Osc52CarriesStandardBase64WithPadding) {
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\x10", 3), "/wAQ"},
                 {"a\nb", "YQpi"}};
    for (const Case& c : cases) EXPECT_EQ(platform::clipboard::base64(c.in), c.out) << c.in;
    EXPECT_EQ(platform::clipboard::osc52("hi"), "\x1b]52;c;aGk=\x07");
}

TEST(Clipboard, TheFakeStandsInForEveryTool) {
    platform::clipboard::use_fake(true);
    EXPECT_EQ(platform::clipboard::tool(), Tool::Fake);
    EXPECT_TRUE(platform::clipboard::write("yanked"));
    std::string out;
    EXPECT_TRUE(platform::clipboard::read(out));
    EXPECT_EQ(out, "yanked");
    // The switch is global and would carry over into later tests. The checks above are EXPECT, not
    // ASSERT, so this line is reached even when one fails.
    platform::clipboard::use_fake(false);
    EXPECT_NE(platform::clipboard::tool(), Tool::Fake);
}

// Stand-ins for the real tools on PATH: each records its arguments and keeps the text in a file.
struct Fake_Tools : ::testing::Test {
    // The order of these members matters: path is built from dir and old_path, and is destroyed
    // before them.
    testsupport::Temp_Dir dir;
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    testsupport::Scoped_Env path{"PATH", (dir.path + ":" + old_path).c_str()};

    void SetUp() override {
        // One script serves all four names by looking at its arguments: "-in", "--input" or none
        // at all (wl-copy) means copy standard input to the file, anything else prints the file.
        std::string script = "#!/bin/sh\n"
                             "echo \"$0 $*\" >> " +
                             dir.path +
                             "/args\n"
                             "case \"$*\" in\n"
                             "  *-in*|*--input*|'') cat > " +
                             dir.path +
                             "/clip ;;\n"
                             "  *) cat " +
                             dir.path +
                             "/clip ;;\n"
                             "esac\n";
        for (const char* name : {"xclip", "xsel", "wl-copy", "wl-paste"}) {
            std::string p = dir / name;
            testsupport::write_text(p, script);
            ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
        }
    }
};

TEST_F(Fake_Tools, TextGoesThroughEachToolWithItsArgumentList) {
    struct Case {
        Tool tool;
        // The log line is "$0 $*", so a tool run without arguments still leaves a blank after its
        // name, as in "wl-copy ".
        const char* copy_args;
        const char* paste_args;
    } cases[] = {
        {Tool::Xclip, "xclip -selection clipboard -in", "xclip -selection clipboard -out"},
        {Tool::Xsel, "xsel --clipboard --input", "xsel --clipboard --output"},
        {Tool::Wayland, "wl-copy ", "wl-paste --no-newline"},
    };
    // Text a shell would act on stays text: the tools get it on standard input only.
    const std::string text = "$(touch pwned) `x` ; 'q' \"d\"\n\xc3\xa9\n";
    for (const Case& c : cases) {
        // A fresh log for each case, so that a match can't come from an earlier tool's lines.
        std::remove((dir / "args").c_str());
        ASSERT_TRUE(platform::clipboard::write_with(c.tool, text));
        std::string out;
        ASSERT_TRUE(platform::clipboard::read_with(c.tool, out));
        // The final newline and the two-byte UTF-8 letter must come back too: nothing may trim or
        // convert the text.
        EXPECT_EQ(out, text);
        std::string args = testsupport::read_text(dir / "args");
        EXPECT_NE(args.find(dir.path + "/" + c.copy_args), std::string::npos) << args;
        EXPECT_NE(args.find(dir.path + "/" + c.paste_args), std::string::npos) << args;
    }
    EXPECT_FALSE(testsupport::read_text(dir / "pwned").size() > 0 ||
                 access((dir / "pwned").c_str(), F_OK) == 0);
    std::string out;
    // None has no argument list, so both calls fail without starting a process.
    EXPECT_FALSE(platform::clipboard::read_with(Tool::None, out));
    EXPECT_FALSE(platform::clipboard::write_with(Tool::None, "x"));
}

TEST_F(Fake_Tools, AFailingToolIsReported) {
    // This script neither reads nor prints; its exit status of 1 is what both directions have to
    // report.
    testsupport::write_text(dir / "xclip", "#!/bin/sh\nexit 1\n");
    std::string out;
    EXPECT_FALSE(platform::clipboard::write_with(Tool::Xclip, "x"));
    EXPECT_FALSE(platform::clipboard::read_with(Tool::Xclip, out));
}

} // namespace
