// Window frames of the pane painters held against committed references: an editor pane with its
// overlays, a soft-wrapped long line, the file tree with git marks and a paused [debug] pane,
// each in a 320 x 200 window painted by the window's own frame procedure with the real fonts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/debug/pane_rows.h"
#include "core/debug/test_support.h"
#include "core/editor/cursors.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/grep/grep.h"
#include "core/lsp/drain.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"
#include "windows/paint/render_text/reference_frame_test_support.h"

namespace {

// Every reference here allows a channel to move by 16 levels at up to 1% of the 64,000 pixels:
// room for a FreeType update's anti-aliasing, none for a wrong colour, offset or missing glyph.
constexpr int reference_delta = 16;
constexpr int reference_pixels = 640;

struct Reference_Frame : render_test::Gpu_Window {
    void SetUp() override { open_gpu_window(320, 200); }
    void TearDown() override { close_gpu_window(); }
    // The focused editor holding `text` under a fixed name (no file behind it, so no path or
    // branch of the machine shows in the status line).
    editor::Editor* editor_with(const std::string& text, const char* name) {
        editor::Editor* e = panetree::focused_editor();
        editor::editor_set_content(e, text, name);
        e->line_numbers = 1;
        return e;
    }
    void expect_reference(const std::string& name) {
        expect_matches_reference(name, reference_delta, reference_pixels);
    }
};

// Highlighted C with line numbers, a visual selection over two lines, the two matches of the
// search, the main cursor with a suggestion after it, a second cursor and an error underlined.
TEST_F(Reference_Frame, AnEditorPaneMatchesItsCommittedReference) {
    editor::Editor* e = editor_with("#include <stdio.h>\n"
                                    "/* adds the counts */\n"
                                    "int total(int* v, int n) {\n"
                                    "    int sum = 0;\n"
                                    "    for (int i = 0; i < n; i++)\n"
                                    "        sum += v[i];\n"
                                    "    return sum;\n"
                                    "}\n"
                                    "int main(void) {\n"
                                    "    return total(0, 0) + bad;\n"
                                    "}\n",
                                    "scene.c");
    buffer::cursor_set(e->cursor, e->rope, 4, 12, true);
    editor::editor_set_ghost(e, "/* sized */", editor::Ghost_Ai);
    e->mode = editor::Mode::Visual;
    e->visual_anchor_line = 3;
    e->visual_anchor_col = 4;
    editor::editor_add_cursor_at(e, 6, 4);
    ASSERT_EQ(e->cursors.size(), 1u);
    e->search_pattern.set("total");
    editor::Diagnostic_Row d;
    d.line = 9;
    d.col = 25;
    d.end_col = 28;
    d.severity = 1;
    static constexpr char message[] = "use of undeclared identifier 'bad'";
    std::memcpy(d.message.data(), message, sizeof message);
    lsp::set_diagnostics(e, {&d, 1});
    expect_reference("editor_pane.snap");
}

// One line of a few hundred bytes soft-wrapped over the rows of the pane, the line after it
// numbered on its own row.
TEST_F(Reference_Frame, AWrappedLongLineMatchesItsCommittedReference) {
    std::string line = "static const int table[] = {";
    for (int i = 0; line.size() < 360; i++) line += std::to_string(i * 37 % 1000) + ", ";
    line += "};";
    editor::Editor* e = editor_with(line + "\nint after;\n", "wrapped.c");
    e->wrap = true;
    buffer::cursor_set(e->cursor, e->rope, 1, 0, true);
    expect_reference("wrapped_line.snap");
}

struct Reference_Tree : Reference_Frame {
    bool saved_status = filetree::status_loaded;
    std::string root;
    void SetUp() override {
        Reference_Frame::SetUp();
        if (HasFatalFailure()) return;
        root = render_test::real_path(dir.path) + "/project";
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((root + "/src").c_str(), 0700), 0);
        testsupport::write_text(root + "/src/main.c", "int main;\n");
        for (const char* name : {"added.c", "notes.txt", "scratch.txt", "README"})
            testsupport::write_text(root + "/" + name, "text\n");
        grep::set_root_override(root);
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
        // The sidebar widened, as a user drags it, so that its names and header title show.
        panetree::Pane_Tree* t = panetree::state;
        t->tabs[size_t(t->active_tab)].root->ratio = 0.55;
    }
    void TearDown() override {
        filetree::status_loaded = saved_status;
        close_gpu_window();
        render_test::forget_tree();
    }
    void mark(std::string_view name, filetree::Git_Kind kind) {
        for (size_t i = 0; i < filetree::rows.size(); i++)
            if (filetree::rows[i].name == name)
                filetree::deco[i] = filetree::Deco((filetree::deco[i] & 0xff00) | uint16_t(kind));
    }
};

// The sidebar beside the editor: a directory with changes (a dot), an added, a modified and an
// untracked file (their letters), and a file without a mark.
TEST_F(Reference_Tree, TheFileTreeWithGitMarksMatchesItsCommittedReference) {
    filetree::status_loaded = true;
    mark("src", filetree::Git_Kind::Modified);
    mark("added.c", filetree::Git_Kind::Added);
    mark("notes.txt", filetree::Git_Kind::Modified);
    mark("scratch.txt", filetree::Git_Kind::Untracked);
    expect_reference("file_tree.snap");
}

struct Reference_Debug : Reference_Frame {
    debug::Client* client = nullptr;
    void SetUp() override {
        Reference_Frame::SetUp();
        debug_test::reset_pane_globals();
    }
    void TearDown() override {
        debug_test::end_session(client);
        close_gpu_window();
    }
};

// A session paused at a breakpoint: the toolbar, the stack with its selected frame and the
// variables with a collapsed structure.
TEST_F(Reference_Debug, APausedDebugPaneMatchesItsCommittedReference) {
    std::vector<debug::Frame> frames(2);
    const char* names[] = {"total", "main"};
    for (int i = 0; i < 2; i++) {
        frames[size_t(i)].id = i + 1;
        frames[size_t(i)].name = names[i];
        frames[size_t(i)].file = "/src/t.c";
        frames[size_t(i)].line = i == 0 ? 4 : 9;
    }
    client = debug_test::start_paused(std::move(frames));
    debug_test::set_locals(
        {{"sum", "12", "int"}, {"i", "3", "int"}, {"pt", "{...}", "point", 7}, {"n", "5", "int"}});
    editor::Editor* pane = debug::open_pane();
    ASSERT_NE(pane, nullptr);
    // The float moved over the whole window, as a user places it.
    bool placed = false;
    for (panetree::Float_Pane& f : panetree::state->floats) {
        if (f.editor != pane) continue;
        f.placed = placed = true;
        f.fx = 0, f.fy = 0, f.fw = 1, f.fh = 1;
    }
    ASSERT_TRUE(placed);
    expect_reference("debug_pane.snap");
}

} // namespace
