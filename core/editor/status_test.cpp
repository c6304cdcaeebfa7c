/*
 * Pushes texts into the process-wide popup table under a clock that stands still, then reads the
 * table back directly. A fixture empties the table and installs the fake clock, and time moves
 * only when a test advances it, so expiry can be checked to the exact nanosecond. Later tests go
 * through the editor setters, where one text lands both in the editor's own buffer and in the
 * table, each with its own length limit.
 */
#include "core/editor/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

// At namespace scope because the clock source is a lambda without captures, which could not read a
// local or a member of the fixture.
platform::clock::Wall_Time g_now{1000, 0};

class Popups : public ::testing::Test {
  protected:
    void SetUp() override {
        editor::status_popups = {};
        g_now = {1000, 0};
        platform::clock::set_wall_source([] { return g_now; });
    }
    // Clock source and table are process-wide, so both are reset, or they would carry over into
    // the next test.
    void TearDown() override {
        platform::clock::set_wall_source(nullptr);
        editor::status_popups = {};
    }
    // Whole seconds are carried out of the nanoseconds: 1500 ms from {1000, 0} gives {1001,
    // 500000000}. A negative step could leave the nanoseconds below zero.
    static void advance_ms(int64_t ms) {
        int64_t ns = g_now.nanoseconds + ms * 1000000;
        g_now.unix_seconds += ns / 1000000000;
        g_now.nanoseconds = static_cast<int32_t>(ns % 1000000000);
    }
    static int64_t now_ns() { return g_now.unix_seconds * 1000000000LL + g_now.nanoseconds; }
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (int64_t i = 0; i < editor::status_popups.count; ++i) {
            const editor::Status_Popup& p = editor::status_popups.entries[i];
            out.emplace_back(p.text, static_cast<size_t>(p.len));
        }
        return out;
    }
};

const std::string braille_280b = "\xE2\xA0\x8B";
const std::string braille_2819 = "\xE2\xA0\x99";

} // namespace

// The second push of "saved" finds the entry at index 0 and overwrites its start and its duration
// (3000 becomes 500) without moving it behind "other".
TEST_F(Popups, SameTextOnlyRestartsItsTime) {
    editor::status_popup_push("saved", 3000);
    editor::status_popup_push("other", 3000);
    advance_ms(1000);
    editor::status_popup_push("saved", 500);
    EXPECT_EQ(texts(), (std::vector<std::string>{"saved", "other"}));
    EXPECT_EQ(editor::status_popups.entries[0].shown_at, now_ns());
    EXPECT_EQ(editor::status_popups.entries[0].duration, 500);
}

// A push replaces a popup when both end in a Braille code point and the texts before it match once
// trailing blanks are dropped: "Building \t" and "Building" match, "Building" and "Linking" do
// not. A spinner alone matches on an empty rest. The last row uses U+2900 and U+2901, just past
// the block's end at U+28FF, so both texts stay.
TEST_F(Popups, SpinnerFramesReplaceTheirPopupInPlace) {
    struct Case {
        std::vector<std::string> pushes;
        std::vector<std::string> expect;
    } cases[] = {
        {{"Building " + braille_280b, "Building " + braille_2819}, {"Building " + braille_2819}},
        {{"Building " + braille_280b, "Linking " + braille_2819},
         {"Building " + braille_280b, "Linking " + braille_2819}},
        {{"Building \t" + braille_280b, "Building" + braille_2819}, {"Building" + braille_2819}},
        {{braille_280b, " " + braille_2819}, {" " + braille_2819}},
        // Only the last code point counts as the spinner; a plain text is never replaced.
        {{"Building", "Building " + braille_2819}, {"Building", "Building " + braille_2819}},
        {{"x \xE2\xA4\x80", "x \xE2\xA4\x81"}, {"x \xE2\xA4\x80", "x \xE2\xA4\x81"}},
    };
    for (const Case& c : cases) {
        editor::status_popups = {};
        editor::status_popup_push("first", 3000);
        for (const std::string& p : c.pushes) editor::status_popup_push(p, 3000);
        std::vector<std::string> expect{"first"};
        expect.insert(expect.end(), c.expect.begin(), c.expect.end());
        EXPECT_EQ(texts(), expect) << c.pushes.back();
    }
}

TEST_F(Popups, NinthPopupDropsTheOldestAndEmptyTextDoesNothing) {
    for (int i = 0; i < 9; ++i) editor::status_popup_push("m" + std::to_string(i), 3000);
    // The table is full here, so an accepted empty text would show as m1 dropping out as well.
    editor::status_popup_push("", 3000);
    EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
}

TEST_F(Popups, LongTextIsCutAt255Bytes) {
    std::string long_text(300, 'a');
    editor::status_popup_push(long_text, 3000);
    ASSERT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(editor::status_popups.entries[0].len, 255);
    EXPECT_EQ(editor::status_popups.entries[0].text[255], '\0');
    // The cut text is what is compared: pushing the same long text again refreshes it.
    editor::status_popup_push(long_text, 3000);
    EXPECT_EQ(editor::status_popups.count, 2);
    editor::status_popup_push(std::string(255, 'a'), 3000);
    EXPECT_EQ(editor::status_popups.count, 2);
}

TEST_F(Popups, ExpiryRemovesRunOutPopupsKeepingTheOrder) {
    editor::status_popup_push("zero", 0);
    editor::status_popup_push("long", 10000);
    editor::status_popup_push("short", 1000);
    editor::status_popup_push("mid", 3000);
    // A duration of 0 ends at the moment the popup is shown, and an expiry equal to now already
    // counts as run out, so "zero" goes without the clock moving.
    EXPECT_EQ(editor::status_popups_next_expiry(), now_ns());
    editor::status_popups_expire(now_ns());
    EXPECT_EQ(texts(), (std::vector<std::string>{"long", "short", "mid"}));
    EXPECT_EQ(editor::status_popups_next_expiry(), now_ns() + 1000 * 1000000LL);
    advance_ms(1000);
    editor::status_popups_expire(now_ns());
    EXPECT_EQ(texts(), (std::vector<std::string>{"long", "mid"}));
    // 10000 ms in total: past the 3000 of "mid" and exactly at the end of "long".
    advance_ms(9000);
    editor::status_popups_expire(now_ns());
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(editor::status_popups_next_expiry(), -1);
}

#include "core/editor/editor_test_support.h"
#include "core/panetree/panetree.h"

TEST_F(Popups, EditorStatusKeeps511BytesAndPushesTheWholeText) {
    editor_test::Editor_Ptr e;
    std::string text(600, 's');
    editor::editor_set_status(e, text);
    EXPECT_EQ(e->status.len, 511);
    EXPECT_EQ(e->status.bytes[511], '\0');
    ASSERT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(editor::status_popups.entries[0].len, 255);
    EXPECT_EQ(editor::status_popups.entries[0].duration, 3000);
}

TEST_F(Popups, StatusFocusedFollowsTheFocusedEditor) {
    editor_test::Editor_Ptr tiled, floating, other;
    editor::status_focused("no tree");
    EXPECT_EQ(editor::status_popups.count, 0);

    panetree::Pane_Tree tree;
    panetree::Pane leaf;
    leaf.editors[0] = other;
    leaf.editors[1] = tiled;
    leaf.count = 2;
    // Index 1 makes tiled the focused editor, so other must stay untouched.
    leaf.active = 1;
    tree.tabs[0] = {&leaf, &leaf};
    panetree::state = &tree;

    std::string long_text(600, 'f');
    editor::status_focused(long_text);
    // This path keeps 512 bytes, one more than editor_set_status keeps of a text as long.
    EXPECT_EQ(tiled->status.len, 512);
    EXPECT_EQ(other->status.len, 0);
    EXPECT_EQ(editor::status_popups.count, 1);

    tree.floats[0].editor = floating;
    tree.float_count = 1;
    tree.focused_float = 0;
    editor::status_focused_cstr("to the float");
    EXPECT_EQ(floating->status.view(), "to the float");
    editor::status_focused_cstr(nullptr);
    EXPECT_EQ(editor::status_popups.count, 2);

    // A tab whose focus holds no editor has no focused editor.
    tree.focused_float = -1;
    leaf.count = 0;
    editor::status_focused("nobody");
    EXPECT_EQ(editor::status_popups.count, 2);
    // The tree and the leaf are locals, so the global pointer must be cleared before they go out
    // of scope.
    panetree::state = nullptr;
}

TEST(ActionText, ChatCommandAndActionWordCuts) {
    editor_test::Editor_Ptr e;
    editor::editor_set_chat_command(e, std::string(700, 'c'));
    EXPECT_EQ(e->chat_command.len, 512);
    editor::editor_set_action_word(e, std::string(300, 'w'));
    EXPECT_EQ(e->action_word.len, 255);
    EXPECT_EQ(e->action_word.bytes[255], '\0');
    editor::editor_set_action_word(e, "plan");
    EXPECT_EQ(e->action_word.view(), "plan");
}
