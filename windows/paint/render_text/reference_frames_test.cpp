// Window frames of the pane painters held against committed references: an editor pane with its
// overlays, a soft-wrapped long line, rows of accented, fallback-face and wide characters, the
// file tree with git marks and a paused [debug] pane, each in a 320 x 200 window painted by the
// window's own frame procedure with the real fonts. A frame that lacks any one thing its
// reference was made to show is told apart from it.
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
};

// What the editor pane's frame shows on top of its highlighted text.
enum Overlay : unsigned {
    Selection = 1,
    Matches = 2,
    Ghost = 4,
    Second_Cursor = 8,
    Squiggle = 16,
    All_Overlays = 31,
};

// Highlighted C with line numbers, a visual selection over two lines, the two matches of the
// search, the main cursor with a suggestion after it, a second cursor and an error underlined:
// those of them in `shown`.
void editor_scene(Reference_Frame& t, unsigned shown) {
    editor::Editor* e = t.editor_with("#include <stdio.h>\n"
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
    if (shown & Ghost) editor::editor_set_ghost(e, "/* sized */", editor::Ghost_Ai);
    if (shown & Selection) {
        e->mode = editor::Mode::Visual;
        e->visual_anchor_line = 3;
        e->visual_anchor_col = 4;
    }
    if (shown & Second_Cursor) {
        editor::editor_add_cursor_at(e, 6, 4);
        ASSERT_EQ(e->cursors.size(), 1u);
    }
    if (shown & Matches) e->search_pattern.set("total");
    if (!(shown & Squiggle)) return;
    editor::Diagnostic_Row d;
    d.line = 9;
    d.col = 25;
    d.end_col = 28;
    d.severity = 1;
    static constexpr char message[] = "use of undeclared identifier 'bad'";
    std::memcpy(d.message.data(), message, sizeof message);
    lsp::set_diagnostics(e, {&d, 1});
}

TEST_F(Reference_Frame, AnEditorPaneMatchesItsCommittedReference) {
    editor_scene(*this, All_Overlays);
    expect_matches_reference("editor_pane.snap");
}

// The pane with one overlay (or two at once) left out is not taken for its reference.
TEST_F(Reference_Frame, AnEditorPaneLackingAnOverlayDiffersFromItsReference) {
    for (unsigned lost : {unsigned(Selection), unsigned(Matches), unsigned(Ghost),
                          unsigned(Second_Cursor), unsigned(Squiggle), Second_Cursor | Squiggle}) {
        SCOPED_TRACE(lost);
        close_gpu_window();
        open_gpu_window(320, 200);
        ASSERT_FALSE(HasFatalFailure());
        editor_scene(*this, All_Overlays & ~lost);
        ASSERT_FALSE(HasFatalFailure());
        expect_differs_from_reference("editor_pane.snap");
    }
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
    expect_matches_reference("wrapped_line.snap");
}

// Rows beyond ASCII: accented Latin, Greek and Cyrillic from the mono face, signs only the
// fallback face draws, characters two cells wide (from either face, and CJK neither face holds),
// with the cursor on a wide character.
TEST_F(Reference_Frame, RowsOfNonAsciiFallbackAndWideCharactersMatchTheirCommittedReference) {
    editor::Editor* e = editor_with("// caf\u00e9 na\u00efve \u00c5ngstr\u00f6m\n"
                                    "// \u03a9\u03bc\u03ad\u03b3\u03b1 \u041f\u0440\u0438"
                                    "\u0432\u0435\u0442\n"
                                    "s = \"\u2230 \u222f \u2a0c\";\n"
                                    "w = \"\u2615\u26a1x\";\n"
                                    "f = \"\U0001f600 ok\";\n"
                                    "k = \"\u6f22\u5b57\u304b\u306a\";\n"
                                    "int after = 1;\n",
                                    "wide.c");
    buffer::cursor_set(e->cursor, e->rope, 3, 5, true);
    expect_matches_reference("wide_rows.snap");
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
struct Tree_Mark {
    const char* name;
    filetree::Git_Kind kind;
};
constexpr Tree_Mark tree_marks[] = {{"src", filetree::Git_Kind::Modified},
                                    {"added.c", filetree::Git_Kind::Added},
                                    {"notes.txt", filetree::Git_Kind::Modified},
                                    {"scratch.txt", filetree::Git_Kind::Untracked}};

TEST_F(Reference_Tree, TheFileTreeWithGitMarksMatchesItsCommittedReference) {
    filetree::status_loaded = true;
    for (const Tree_Mark& m : tree_marks) mark(m.name, m.kind);
    expect_matches_reference("file_tree.snap");
}

// Each mark in turn left off (the name then takes its plain colour too).
TEST_F(Reference_Tree, TheFileTreeLackingAGitMarkDiffersFromItsReference) {
    filetree::status_loaded = true;
    for (const Tree_Mark& lost : tree_marks) {
        SCOPED_TRACE(lost.name);
        for (const Tree_Mark& m : tree_marks)
            mark(m.name, &m == &lost ? filetree::Git_Kind::None : m.kind);
        expect_differs_from_reference("file_tree.snap");
    }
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
// variables with a collapsed structure (`pt` has children when `expander` holds).
void debug_scene(Reference_Debug& t, bool expander) {
    std::vector<debug::Frame> frames(2);
    const char* names[] = {"total", "main"};
    for (int i = 0; i < 2; i++) {
        frames[size_t(i)].id = i + 1;
        frames[size_t(i)].name = names[i];
        frames[size_t(i)].file = "/src/t.c";
        frames[size_t(i)].line = i == 0 ? 4 : 9;
    }
    t.client = debug_test::start_paused(std::move(frames));
    debug_test::set_locals({{"sum", "12", "int"},
                            {"i", "3", "int"},
                            {"pt", "{...}", "point", expander ? 7 : 0},
                            {"n", "5", "int"}});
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
}

TEST_F(Reference_Debug, APausedDebugPaneMatchesItsCommittedReference) {
    debug_scene(*this, true);
    ASSERT_FALSE(HasFatalFailure());
    expect_matches_reference("debug_pane.snap");
}

TEST_F(Reference_Debug, ADebugPaneLackingTheExpanderDiffersFromItsReference) {
    debug_scene(*this, false);
    ASSERT_FALSE(HasFatalFailure());
    expect_differs_from_reference("debug_pane.snap");
}

} // namespace
