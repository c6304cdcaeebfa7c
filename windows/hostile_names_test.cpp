// What a typed :e or :w can name: anything but a small regular file is refused with a word, at
// once, neither waited on nor read whole, and the buffer keeps its text, its name and its state.
#include <gtest/gtest.h>

#include <string>

#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/files.h"

namespace {

struct Hostile_Names : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    std::string text_of(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
    // Keys as the terminal delivers them: decoded and dispatched through the real hooks.
    void type(std::string_view bytes) {
        tui::host_hooks.on_key = windows::_tui_on_key;
        tui::host_hooks.on_paste = windows::_tui_paste;
        tui::host_hooks.native_clipboard = true;
        tui::running = true;
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(true, 1);
        tui::host_hooks = {};
    }
    // A name that can be typed on the command line (no control bytes).
    static bool typeable(const std::string& path) {
        for (unsigned char c : path)
            if (c < 0x20) return false;
        return true;
    }
};

TEST_F(Hostile_Names, EditRefusesWhatIsNoSmallRegularFile) {
    testsupport::Hostile_Set set(int64_t{1} << 40, {{"random device", "/dev/urandom"}});
    ASSERT_FALSE(set.files.empty());
    const std::string kept = dir / "kept.txt";
    testsupport::write_text(kept, "keep me\n");
    for (const testsupport::Hostile_File& f : set.files) {
        if (!typeable(f.path)) continue;
        SCOPED_TRACE(f.label);
        type(":e " + kept + "\r");
        editor::Editor* e = panetree::focused_editor();
        ASSERT_EQ(editor::editor_path(e), kept);
        e->status.clear();
        type(":e " + f.path + "\r");
        e = panetree::focused_editor();
        EXPECT_EQ(editor::editor_path(e), kept);
        EXPECT_EQ(text_of(e), "keep me\n");
        EXPECT_FALSE(e->modified);
        EXPECT_EQ(e->status.view(), f.label == "oversized" ? "E: file too large to open (> 1 GiB)"
                                                           : "E: not a regular file");
    }
    EXPECT_FALSE(set.watch.opened) << "a FIFO was opened for reading";
}

TEST_F(Hostile_Names, WriteRefusesWhatIsNoRegularFileAndKeepsTheBuffer) {
    testsupport::Hostile_Set set(1, {{"null device", "/dev/null"}});
    ASSERT_FALSE(set.files.empty());
    const std::string kept = dir / "kept.txt";
    testsupport::write_text(kept, "on disk\n");
    for (const testsupport::Hostile_File& f : set.files) {
        if (!typeable(f.path) || f.label == "oversized") continue;
        SCOPED_TRACE(f.label);
        type(":e! " + kept + "\r");
        type("ityped \x1b");
        editor::Editor* e = panetree::focused_editor();
        ASSERT_TRUE(e->modified);
        type(":w " + f.path + "\r");
        e = panetree::focused_editor();
        EXPECT_EQ(e->status.view(), "E: cannot write " + f.path);
        EXPECT_EQ(editor::editor_path(e), kept);
        EXPECT_EQ(text_of(e), "typed on disk\n");
        EXPECT_TRUE(e->modified);
        EXPECT_EQ(testsupport::read_text(kept), "on disk\n");
    }
    EXPECT_FALSE(set.watch.opened) << "a FIFO was opened";
}

} // namespace
