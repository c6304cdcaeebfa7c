/*
 * Drives the busy indicator through the real timer table and window_proc, on a clock the fixture
 * moves by hand. Each test starts from a fresh App in terminal mode, where tui::dirty shows
 * whether a repaint was requested. A tick goes from the due timer to window_proc, which moves
 * busy_frame on and has the new frame drawn; the tests then read the status line and the popup.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/panetree.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/base/busy.h"
#include "windows/message_window.h"

namespace {

// The spinner's glyphs, U+280B U+2819 U+2839 U+2838 U+283C U+2834 U+2826 U+2827 U+2807 U+280F.
const char* const glyphs[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                              "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};

struct Busy : ::testing::Test {
    testsupport::Scoped_Home home;
    int64_t now = 0;
    editor::Editor* e = nullptr;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::app = windows::App{};
        windows::tui_mode = true;
        platform::timers::clear();
        editor::status_popups = {};
        // Has to follow the reset of app: busy_start arms its timer only while app.hwnd is set,
        // and a fresh App has it false.
        ASSERT_TRUE(windows::create_message_window());
        now = platform::clock::monotonic_ns();
    }
    void TearDown() override {
        // Runs while the pane tree still exists, because busy_stop asks it whether the target is
        // open before clearing the target's status.
        windows::busy_stop(windows::app);
        if (panetree::state) panetree::destroy();
        panetree::state = nullptr;
        platform::event_loop::destroy();
        platform::timers::clear();
    }
    void make_tree() {
        panetree::create();
        // The only editor of the new tree, hence the focused one that busy_start picks as its
        // target.
        e = panetree::leaf_active_editor(panetree::state->tabs[0].root);
        ASSERT_NE(e, nullptr);
    }
    // The next due time of the timers (a period on when none is armed), through the message
    // window's timer dispatch. The number of timers that fired.
    int tick() {
        int64_t due = platform::timers::next_due();
        // Time jumps straight to the due moment, so no test sleeps through the 80 ms period.
        now = due > 0 ? due : now + 80 * 1000000LL;
        return platform::timers::fire_due(
            now, [](uint32_t id) { windows::window_proc(windows::WM_TIMER, id, 0); });
    }
    std::string popup() const {
        EXPECT_EQ(editor::status_popups.count, 1) << "the popup animates in place";
        const editor::Status_Popup& p = editor::status_popups.entries[0];
        return std::string(p.text, static_cast<size_t>(p.len));
    }
};

TEST_F(Busy, FramesFollowTheTimerAndWrapAfterTen) {
    make_tree();
    windows::busy_start(windows::app, "flutter: starting");
    EXPECT_TRUE(platform::timers::armed(windows::TIMER_SPINNER));
    std::vector<std::string> shown = {std::string(e->status.view())};
    EXPECT_EQ(popup(), shown.back());
    // Frame 0 is shown before the first tick, so eleven ticks give twelve entries: shown[10] must
    // be glyphs[0] again and shown[11] glyphs[1].
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(tick(), 1);
        shown.push_back(std::string(e->status.view()));
        EXPECT_EQ(popup(), shown.back());
    }
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], std::string("flutter: starting ") + glyphs[i % 10]) << i;
}

TEST_F(Busy, ASecondStartRelabelsWithOneTimerFromFrameZero) {
    make_tree();
    windows::busy_start(windows::app, "flutter: hot reload");
    tick();
    tick();
    // Away from frame 0 first, so that the reset by the second start can be seen.
    EXPECT_EQ(windows::app.busy_frame, 2);
    windows::busy_start(windows::app, "flutter: hot restart");
    EXPECT_EQ(windows::app.busy_frame, 0);
    EXPECT_EQ(e->status.view(), std::string("flutter: hot restart ") + glyphs[0]);
    EXPECT_EQ(windows::app.busy_target, e);
    EXPECT_EQ(tick(), 1) << "one timer";
    // A whole period remains after the tick just fired, so no earlier deadline survives from the
    // first start.
    EXPECT_EQ(platform::timers::wait_ms(now), 80);
    EXPECT_EQ(e->status.view(), std::string("flutter: hot restart ") + glyphs[1]);
}

TEST_F(Busy, StopClearsTheStatusLineAndTheTimer) {
    make_tree();
    windows::busy_start(windows::app, "flutter: enumerating devices");
    tick();
    // The start and the tick have already requested repaints; clearing the flag here leaves
    // busy_stop as the one that sets it.
    tui::dirty = false;
    windows::busy_stop(windows::app);
    EXPECT_EQ(e->status.view(), "");
    EXPECT_FALSE(platform::timers::armed(windows::TIMER_SPINNER));
    EXPECT_EQ(windows::app.busy_label, nullptr);
    EXPECT_EQ(windows::app.busy_target, nullptr);
    EXPECT_EQ(windows::app.busy_frame, 0);
    EXPECT_TRUE(tui::dirty);
    // busy_stop pushes no popup, so the text of the single tick, frame 1, is still the entry.
    EXPECT_EQ(popup(), std::string("flutter: enumerating devices ") + glyphs[1])
        << "the last popup stays for its own time";
    tick(); // the file-watch timer is all that is left
    EXPECT_EQ(windows::app.busy_frame, 0);
    EXPECT_EQ(e->status.view(), "");

    // Stopping again: nothing to free, still a repaint.
    tui::dirty = false;
    windows::busy_stop(windows::app);
    EXPECT_TRUE(tui::dirty);
}

TEST_F(Busy, WithoutAnEditorTheTimerRunsAndNothingIsShown) {
    // No pane tree is made, so the target stays null: the tick moves the frame to 1, but busy_tick
    // returns before it shows text or requests a repaint.
    windows::busy_start(windows::app, "flutter: starting");
    EXPECT_TRUE(platform::timers::armed(windows::TIMER_SPINNER));
    tui::dirty = false;
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(windows::app.busy_frame, 1);
    EXPECT_FALSE(tui::dirty);
    EXPECT_EQ(editor::status_popups.count, 0);
}

TEST_F(Busy, ATargetThatClosedIsDroppedAndNoOtherIsTaken) {
    make_tree();
    windows::busy_start(windows::app, "flutter: starting");
    std::string before(e->status.view());
    // The target is an editor the pane tree no longer holds.
    editor::Editor* gone = editor::editor_create();
    // Put in by hand over the open target; busy_tick finds it closed, sets the target to null and
    // returns. Falling back to the focused editor happens only in busy_start.
    windows::app.busy_target = gone;
    tick();
    EXPECT_EQ(windows::app.busy_target, nullptr);
    EXPECT_EQ(e->status.view(), before) << "the focused editor is not taken instead";
    EXPECT_EQ(gone->status.view(), "");
    // The pane tree never held this editor, so the test destroys it itself.
    editor::editor_destroy(gone);
}

} // namespace
