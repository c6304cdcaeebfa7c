#pragma once
// A pane tree for a test: made in a home folder of its own (an empty ~/.editor) and destroyed
// after.
#include <gtest/gtest.h>

#include <array>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "tests/support/temp_dir.h"

namespace panetree_test {

struct Tree_Test : ::testing::Test {
    testsupport::Temp_Dir home;
    testsupport::Scoped_Env home_env{"HOME", home.path.c_str()};
    testsupport::Scoped_Env profile_env{"USERPROFILE", nullptr};

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(1024));
        panetree::create();
        ASSERT_NE(panetree::state, nullptr);
    }
    void TearDown() override { panetree::destroy(); }

    panetree::Pane_Tree& t() { return *panetree::state; }
    panetree::Tab& tab() { return t().tabs[static_cast<size_t>(t().active_tab)]; }
    editor::Editor* focused() { return panetree::focused_editor(); }
    // A float slot with a fresh editor, raised last.
    int64_t add_float(int32_t kind, bool hidden = false) {
        int64_t slot = t().float_count++;
        auto& f = t().floats[static_cast<size_t>(slot)];
        f.editor = editor::editor_create();
        f.kind = kind;
        f.hidden = hidden;
        f.raise_seq = ++t().raise_counter;
        return slot;
    }
    // A layout as the frame makes it, one tab bar row off.
    void lay_out(int32_t w = 81, int32_t h = 24) {
        std::array<panetree::Pane_Rect, 32> rects{};
        std::array<panetree::Divider, 32> dividers{};
        int64_t n = 0;
        panetree::layout(0, w, h, 1, 1, rects, dividers, n);
    }
};

} // namespace panetree_test
