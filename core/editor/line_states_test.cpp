#include "core/editor/line_states.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/editor/editor_test_support.h"

using editor::_bracket_depth_at_line;
using editor::_line_state_at;
using editor::_line_states_lexed;
using editor::_painted_comment_to;
using editor::line_state_depth;
using editor::line_state_lexer;
using editor_test::batch;
using editor_test::Editor_Ptr;
using editor_test::erase;
using editor_test::insert;

namespace {

void set_path(editor::Editor* e, std::string_view path) {
    e->path.fill('\0');
    std::copy(path.begin(), path.end(), e->path.begin());
}

int64_t depth(editor::Editor* e, int64_t line) {
    return _bracket_depth_at_line(e, line, nullptr);
}

int64_t next_depth(editor::Editor* e, int64_t line) {
    return line_state_depth(_line_state_at(e, line + 1, nullptr));
}

} // namespace

TEST(LineStates, BlockCommentLinesHaveNoDepth) {
    Editor_Ptr e("int a;\n"
                 "int b;\n"
                 "void f() {\n"
                 "  /* opened\n"
                 "  {\n"
                 "  (\n"
                 "  still\n"
                 "  closed */ x;\n"
                 "  y;\n"
                 "}\n",
                 "a.c");
    for (int64_t line = 4; line <= 7; ++line) {
        EXPECT_EQ(line_state_lexer(_line_state_at(e, line, nullptr)) & 1, 1) << line;
        EXPECT_EQ(depth(e, line), -1) << line;
    }
    EXPECT_EQ(line_state_lexer(_line_state_at(e, 8, nullptr)) & 1, 0);
    // The brackets inside the comment did not count.
    EXPECT_EQ(depth(e, 8), 1);
    EXPECT_EQ(depth(e, 9), 0);
}

TEST(LineStates, BracketDepthsIgnoreStringsAndComments) {
    struct Case {
        const char* line;
        int64_t depth_of_line; // from a depth of 1 before it
        int64_t depth_after;
    };
    const Case cases[] = {
        {"if (a) {", 1, 2},
        {"s = \"{([\"; // {{{", 1, 1},
        {"c = '{'; /* { */ d = ')';", 1, 1},
        {"} else {", 0, 1},
        {"  ) ] }", 0, 0},
        {"}}}}", 0, 0},
        {"x = f(a[1], (b));", 1, 1},
    };
    for (const Case& c : cases) {
        std::string text = std::string("void g() {\n") + c.line + "\nnext;\n";
        Editor_Ptr e(text, "b.c");
        EXPECT_EQ(depth(e, 1), c.depth_of_line) << c.line;
        EXPECT_EQ(next_depth(e, 1), c.depth_after) << c.line;
    }
}

TEST(LineStates, FarPastTheEndAnswersTheStateAfterTheLastLine) {
    Editor_Ptr e("a {\n/* b\n", "a.c");
    editor::Line_State far = _line_state_at(e, 1'000'000, nullptr);
    EXPECT_EQ(e->line_states.size(), 4u); // entries 0..3 for a text of three lines
    EXPECT_EQ(far, e->line_states.back());
    EXPECT_EQ(line_state_lexer(far) & 1, 1);
    EXPECT_EQ(line_state_depth(far), 1);
    EXPECT_EQ(_line_state_at(e, 0, nullptr), 0u);
    EXPECT_EQ(_line_state_at(e, -5, nullptr), 0u);
    EXPECT_EQ(_line_state_at(nullptr, 3, nullptr), 0u);
}

TEST(LineStates, RenameKeepsTheCacheOnlyWhileTheLanguageStays) {
    Editor_Ptr e("/*\n{\n*/\n{\nx\n", "a.c");
    editor::Line_State before = _line_state_at(e, 5, nullptr);
    int64_t lexed = _line_states_lexed;
    set_path(e, "b.c");
    EXPECT_EQ(_line_state_at(e, 5, nullptr), before);
    EXPECT_EQ(_line_state_at(e, 2, nullptr), _line_state_at(e, 2, nullptr));
    EXPECT_EQ(_line_states_lexed, lexed);
    EXPECT_EQ(e->line_states.size(), 6u);

    set_path(e, "a.py");
    _line_state_at(e, 2, nullptr);
    EXPECT_EQ(e->line_states.size(), 3u);
    EXPECT_EQ(_line_states_lexed, lexed + 2);
    EXPECT_EQ(e->line_states_lang, syntax::Lang::Python);
}

TEST(LineStates, StatelessLanguagesAlwaysAnswerZero) {
    for (const char* path : {"[grep]", "boot.asm", "README", "[debug]"}) {
        Editor_Ptr e("/* open\n{ (\n\"\n", path);
        for (int64_t line = 0; line < 5; ++line)
            EXPECT_EQ(_line_state_at(e, line, nullptr), 0u) << path << " " << line;
        EXPECT_TRUE(e->line_states.empty()) << path;
    }
}

TEST(LineStates, EditFarDownRelexesOnlyBelowTheEdit) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "int v" + std::to_string(i) + " = {1, 2};\n";
    Editor_Ptr e(text, "big.c");
    _line_state_at(e, 1000, nullptr);
    batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, 900) + 3, "{"); });
    int64_t lexed = _line_states_lexed;
    EXPECT_EQ(line_state_depth(_line_state_at(e, 901, nullptr)), 1);
    EXPECT_EQ(_line_states_lexed - lexed, 1);
    EXPECT_EQ(line_state_depth(_line_state_at(e, 1000, nullptr)), 1);
    EXPECT_EQ(_line_states_lexed - lexed, 100);

    // A new text drops everything: the journal no longer links the roots.
    editor::editor_set_content(e, "{\n", "big.c");
    EXPECT_EQ(line_state_depth(_line_state_at(e, 1, nullptr)), 1);
    EXPECT_EQ(e->line_states.size(), 2u);
}

// The cache after any sequence of edits and queries serves what a cache built from nothing gives.
TEST(LineStates, IncrementalCacheMatchesAFullRebuild) {
    const char* pieces[] = {"/*",   "*/", "{",  "}", "(", ")",      "\"", "'", "\n",
                            "\n\n", "x",  "//", " ", "`", "\"\"\"", "[",  "]"};
    std::mt19937 rng(7);
    for (const char* path : {"r.c", "r.rs", "r.py", "r.md", "r.js"}) {
        Editor_Ptr e("int a = 0;\n{\n  /* x */\n}\n", path);
        Editor_Ptr other("other\n", "o.c");
        for (int step = 0; step < 300; ++step) {
            int edits = 1 + static_cast<int>(rng() % 3);
            batch(e, [&] {
                for (int k = 0; k < edits; ++k) {
                    int64_t len = buffer::rope_len(e->rope);
                    int64_t at =
                        len ? static_cast<int64_t>(rng() % static_cast<uint32_t>(len + 1)) : 0;
                    if (rng() % 3 == 0 && len > 0)
                        erase(e, std::min(at, len - 1), 1 + static_cast<int64_t>(rng() % 4));
                    else
                        insert(e, at, pieces[rng() % std::size(pieces)]);
                    // Queries in the middle of a batch see the text as it is now.
                    if (rng() % 2) _line_state_at(e, static_cast<int64_t>(rng() % 60), nullptr);
                }
            });
            if (step % 50 == 17) {
                // More journal records than the ring holds: the link is lost.
                for (int k = 0; k < 600; ++k) insert(other, 0, "y");
            } else if (rng() % 4 == 0) {
                insert(other, 0, "z");
            }
            if (rng() % 3) continue;
            Editor_Ptr fresh(editor_test::text_of(e), path);
            int64_t lines = buffer::rope_line_count(e->rope);
            for (int64_t l = lines + 1; l >= 0; --l) {
                ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr))
                    << path << " step " << step << " line " << l;
                ASSERT_EQ(depth(e, l), depth(fresh, l)) << path << " step " << step;
            }
        }
    }
}

TEST(PaintedContext, ClassifiesTheOffset) {
    struct Case {
        const char* path;
        const char* text; // the offset is the end of the text
        int32_t context;
    };
    const Case cases[] = {
        {"a.c", "int x; // note", editor::Painted_Comment},
        {"a.c", "s = \"abc", editor::Painted_String},
        {"a.c", "s = \"a\\\"b", editor::Painted_String},
        {"a.c", "s = \"abc\" + x", editor::Painted_Code},
        {"a.c", "c = 'a", editor::Painted_Char},
        {"a.c", "a = b /", editor::Painted_After_Slash},
        {"a.c", "a = b", editor::Painted_Code},
        {"a.c", "/* one\n two", editor::Painted_Comment},
        {"a.c", "/* one */ two", editor::Painted_Code},
        {"a.c", "/* one\n two */ x = \"", editor::Painted_String},
        {"a.zig", "const s =\n    \\\\ text", editor::Painted_String},
        {"a.py", "x = 1  # note", editor::Painted_Comment},
        {"a.c", "x;\n", editor::Painted_Code},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.text, c.path);
        int64_t end = buffer::rope_len(e->rope);
        buffer::Line_Col at = editor::line_col_of_offset(e, end);
        buffer::cursor_set(e->cursor, e->rope, at.line, at.col, false);
        EXPECT_EQ(_painted_comment_to(e, end, nullptr), c.context) << c.path << ": " << c.text;
    }
    Editor_Ptr e("abc", "a.c");
    EXPECT_EQ(_painted_comment_to(e, 0, nullptr), editor::Painted_Code);
}
