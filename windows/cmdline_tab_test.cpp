// Tab on the command line as the terminal delivers it: a picker row below the first is taken,
// otherwise the line is completed, and any other key forgets the candidates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/completion/completion.h"
#include "core/editor/editor.h"
#include "core/float/float.h"
#include "core/panetree/tree_test_support.h"
#include "platform/clipboard.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"

namespace {

struct Cmdline_Tab : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    std::string old_cwd;

    void SetUp() override {
        Tree_Test::SetUp();
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf);
        ASSERT_EQ(::chdir(dir.path.c_str()), 0);
        for (const char* d : {"alpha", "beta", "beta/one", "beta/two"})
            ASSERT_EQ(::mkdir((dir / d).c_str(), 0700), 0);
        completion::_list_dir_cached("/");
    }
    void TearDown() override {
        float_::close();
        (void)::chdir(old_cwd.c_str());
        Tree_Test::TearDown();
    }
    void type(std::string_view bytes) {
        tui::host_hooks.on_key = windows::_tui_on_key;
        tui::running = true;
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(true, 1);
        tui::host_hooks = {};
    }
    std::string line() { return std::string(focused()->cmdline.view()); }
};

TEST_F(Cmdline_Tab, TabCyclesTheCandidatesAndAnyOtherKeyStartsAfresh) {
    type(":tabn");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        type("\t");
        seen.push_back(line());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"tabn", "tabnew", "tabnext", "tabn"}));
    EXPECT_EQ(focused()->mode, editor::Mode::Command);
    // Backspace forgets the cycle: the next Tab completes "tab" from the first candidate.
    type("\x7f");
    EXPECT_EQ(line(), "tab");
    type("\t");
    EXPECT_EQ(line(), "tabc");
}

TEST_F(Cmdline_Tab, CandidatesDoNotOutliveTheCommandLineTheyWereMadeFor) {
    type(":tabn\t");
    EXPECT_EQ(line(), "tabn");
    // Command mode left without a key of its own (a click, an action): a new line starts empty.
    focused()->mode = editor::Mode::Normal;
    type(":\t");
    EXPECT_EQ(focused()->mode, editor::Mode::Command);
    EXPECT_EQ(line(), "");
}

// A paste changes the line: the next Tab completes what the line holds now instead of going on
// to the next candidate of the line before.
TEST_F(Cmdline_Tab, APasteEndsTheCycle) {
    platform::clipboard::use_fake(true);
    struct Case {
        const char* how;
        void (*paste)(editor::Editor* e);
    } cases[] = {
        {"terminal paste", [](editor::Editor* e) { windows::_tui_paste(e, "ext"); }},
        {"clipboard paste action",
         [](editor::Editor* e) {
             platform::clipboard::fake_text() = "ext";
             windows::handle_action(windows::app, e, editor::Action::ClipboardPaste);
         }},
    };
    for (const Case& c : cases) {
        type(":tabn\t");
        ASSERT_EQ(line(), "tabn") << c.how;
        c.paste(focused());
        ASSERT_EQ(line(), "tabnext") << c.how;
        type("\t");
        EXPECT_EQ(line(), "tabnext") << c.how;
        float_::close();
        focused()->mode = editor::Mode::Normal;
        focused()->cmdline.clear();
    }
    platform::clipboard::use_fake(false);
}

TEST_F(Cmdline_Tab, APickerRowBelowTheFirstIsTakenAndEndsTheCycle) {
    type(":cd ");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.selected, 0);
    // Row 0 counts as not chosen: Tab completes.
    type("\t");
    EXPECT_EQ(line(), "cd alpha/");
    type("\x7f\x7f\x7f\x7f\x7f\x7f");
    EXPECT_EQ(line(), "cd ");
    type("\x1b[B");
    EXPECT_EQ(float_::state.selected, 1);
    type("\t");
    EXPECT_EQ(line(), "cd beta/");
    // The picker now lists inside beta/ with nothing chosen; Tab completes there.
    type("\t");
    EXPECT_EQ(line(), "cd beta/one/");
    type("\t");
    EXPECT_EQ(line(), "cd beta/two/");
}

} // namespace
