#include "core/editor/line_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/editor/editor_test_support.h"
#include "core/editor/folds.h"
#include "core/syntax/lex.h"

using editor::_bracket_depth_at_line;
using editor::_line_state_at;
using editor::_line_states_lexed;
using editor::_painted_comment_to;
using editor::Line_State;
using editor::line_state_depth;
using editor::line_state_lexer;
using editor_test::batch;
using editor_test::change;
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

namespace {

// A file of `lines` lines, repeating a block of code with comments, strings and braces.
std::string repeat_block(const std::vector<std::string>& block, int64_t lines) {
    std::string out;
    for (int64_t i = 0; i < lines; ++i) out += block[static_cast<size_t>(i) % block.size()] + "\n";
    return out;
}

const std::vector<std::string> c_block = {
    "/* function: sums a range",
    " * of ints */",
    "static int f(const int *v, int n) {",
    "    int acc = 0; // total",
    "    for (int i = 0; i < n; ++i) {",
    "        if (v[i] % 2 == 0) acc += v[i]; else acc -= \"x{\"[0];",
    "    }",
    "    return acc;",
    "}",
    "",
};

int64_t lexed_by(const std::function<void()>& f) {
    int64_t before = _line_states_lexed;
    f();
    return _line_states_lexed - before;
}

} // namespace

// Lexing from an edit stops as soon as it meets a kept entry that did not change: one typed
// character costs one line however far down the cache reaches; an opened comment costs the lines
// down to the closer that ends it.
TEST(LineStates, EditRelexesOnlyUntilTheStatesMeetTheKeptOnes) {
    struct Case {
        const char* name;
        int64_t line; // edited at the start of this line
        const char* typed;
        int64_t lexed; // lines lexed: down to the first entry found unchanged
    };
    // Lines 1002 to 1008 are a function, 1010 and 1011 a comment before the next one.
    const Case cases[] = {
        {"a letter", 1004, "x", 1},
        {"a line break", 1004, "\n", 2},
        {"a line comment", 1003, "//", 1},
        // Entries 1003 to 1011 start inside the comment; 1011 did so before.
        {"a comment opener before the function", 1002, "/*", 1011 - 1002},
        {"a comment closer inside a comment", 1011, "*/", 1},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(repeat_block(c_block, 2000), "t.c");
        _line_state_at(e, 2001, nullptr); // the state after the last line
        batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, c.line), c.typed); });
        int64_t top = c.line - 20;
        int64_t lexed = lexed_by([&] {
            for (int64_t l = top; l < top + 40; ++l) {
                _line_state_at(e, l, nullptr);
                editor::fold_marker_at(e, l);
            }
            _line_state_at(e, 2001, nullptr);
        });
        EXPECT_EQ(lexed, c.lexed) << c.name;
        Editor_Ptr fresh(editor_test::text_of(e), "t.c");
        for (int64_t l = c.line; l <= 2001; ++l)
            ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr))
                << c.name << " line " << l;
    }
}

// The states under a long line, and their bracket depths and fold markers, after keys typed at
// its end: what a lex of the whole line gives (its exit state, the brackets of its first 1,024
// spans), the line read out of the rope and lexed only from a point shortly before the keys.
TEST(LineStates, KeysAtTheEndOfALongLineLexOnlyItsEnd) {
    std::string line;
    for (int i = 0; line.size() < 300000; ++i)
        line += "f(x[" + std::to_string(i % 10) + "]) { s = \"}\"; /* ( */ } ";
    const std::string tail = " { /* open";
    Editor_Ptr e("int a;\n" + line + tail + "\nstill */ {\n  x;\n}\n}\n", "l.c");
    auto line_len = [&] { return buffer::rope_line_len(e->rope, 1); };
    // The lexer state and depth after line 1, from a lex of all of it.
    auto whole = [&] {
        std::string text = editor_test::text_of(e);
        size_t from = text.find('\n') + 1;
        std::string_view l(text.data() + from, size_t(line_len()));
        std::vector<syntax::Span> spans(1024);
        uint8_t state = 0;
        int32_t n = syntax::lex_line(l, syntax::Lang::C, spans, &state);
        int64_t d = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (spans[size_t(k)].kind != syntax::Span_Kind::Punct) continue;
            char c = l[size_t(spans[size_t(k)].start)];
            d += c == '{' || c == '(' || c == '[' ? 1 : c == '}' || c == ')' || c == ']' ? -1 : 0;
        }
        return editor::make_line_state(state, int32_t(std::max<int64_t>(d, 0)));
    };
    ASSERT_EQ(_line_state_at(e, 2, nullptr), whole());
    int64_t most = 0;
    for (std::string_view typed : {"x", "{", "\"", "/*", "*/", "}", "(", "y"}) {
        SCOPED_TRACE(std::string(typed));
        insert(e, buffer::rope_line_start(e->rope, 1) + line_len(), typed);
        int64_t copied = buffer::_rope_bytes_copied;
        Line_State at2 = _line_state_at(e, 2, nullptr);
        for (int64_t l = 1; l <= 5; ++l) editor::fold_marker_at(e, l);
        depth(e, 3);
        most = std::max(most, buffer::_rope_bytes_copied - copied);
        EXPECT_EQ(at2, whole());
        Editor_Ptr fresh(editor_test::text_of(e), "l.c");
        for (int64_t l = 2; l <= 6; ++l) {
            ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr)) << l;
            ASSERT_EQ(depth(e, l), depth(fresh, l)) << l;
        }
    }
    EXPECT_LT(most, int64_t(16) << 10) << "of a line of " << line_len() << " bytes";
}

// A walk that stopped part-way leaves entries it rewrote next to kept ones it did not check; an
// edit above must not let a later walk skip over that seam.
TEST(LineStates, AnEditAboveAStoppedWalkStillChecksWhereItStopped) {
    Editor_Ptr e(repeat_block({"int a;", "int b;"}, 100), "s.c");
    _line_state_at(e, 100, nullptr);
    batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, 50), "/*"); });
    EXPECT_EQ(line_state_lexer(_line_state_at(e, 52, nullptr)) & 1, 1);
    batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, 10), "x"); });
    for (int64_t l : {53, 60, 100})
        EXPECT_EQ(line_state_lexer(_line_state_at(e, l, nullptr)) & 1, 1) << l;
}

// In a long file the entries far below a line break or a joined line are let go rather than
// moved; what is asked for there afterwards is still what a fresh cache gives.
TEST(LineStates, LineCountChangesInALongFileAnswerAsAFreshCache) {
    Editor_Ptr e(repeat_block(c_block, 30000), "long.c");
    _line_state_at(e, 30000, nullptr);
    const std::pair<int64_t, const char*> edits[] = {{5, "\n"}, {3, "/*\n"}, {20000, "*/\n\n"}};
    for (const auto& [line, typed] : edits) {
        batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, line), typed); });
        Editor_Ptr fresh(editor_test::text_of(e), "long.c");
        for (int64_t l :
             {int64_t{4}, int64_t{9000}, int64_t{19999}, int64_t{29000}, int64_t{30003}})
            ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr))
                << typed << " line " << l;
    }
    batch(e, [&] { erase(e, buffer::rope_line_start(e->rope, 2), 3); });
    Editor_Ptr fresh(editor_test::text_of(e), "long.c");
    for (int64_t l = 30003; l >= 0; l -= 997)
        ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr)) << l;
}

// After every step of a random series of edits, undos and pastes, each line state and fold marker
// a frame asks for is the one a cache built afresh on the same text gives.
TEST(LineStates, KeptEntriesAnswerAsAFreshCache) {
    struct Case {
        const char* path;
        std::vector<std::string> block;
        std::vector<const char*> pieces;
    };
    const std::vector<const char*> common = {"\n", "\n\n", "x", " ",  "{",     "}",  "(",
                                             ")",  "\"",   "'", "//", "\n}\n", "{\n"};
    const Case cases[] = {
        {"r.c", c_block, {"/*", "*/", "/* a */", "\\", "\"\\\"", "*"}},
        {"r.rs",
         {"/* outer /* nested */ still", "*/ fn f() -> &str {", "    let s = r#\"raw \" {\"#;",
          "    let t = \"two", "    lines\"; // c", "    s", "}", ""},
         {"/*", "*/", "r#\"", "\"#", "r\"", "#"}},
        {"r.py",
         {"def f(x):", "    \"\"\"doc", "    string\"\"\"", "    s = '''a", "b'''",
          "    return [x, (1,", "        2)]  # c", ""},
         {"\"\"\"", "'''", "#", "\\"}},
        {"r.js",
         {"function f(a) {", "  const s = `tmpl ${a}", "  more`;", "  /* c */ return [a,",
          "    /x/g];", "}", ""},
         {"`", "${", "/*", "*/", "/"}},
        {"r.md",
         {"# Title", "", "```c", "int a; /* x", "```", "> quote", "> more", "text"},
         {"```", "> ", "~~~", "<!--", "-->"}},
    };
    std::mt19937 rng(20);
    auto pick = [&](int64_t n) {
        return n > 0 ? static_cast<int64_t>(rng() % static_cast<uint64_t>(n)) : 0;
    };
    for (const Case& c : cases) {
        std::string base = repeat_block(c.block, 400);
        Editor_Ptr e(base, c.path);
        int64_t cursor_line = 200;
        for (int step = 0; step < 250; ++step) {
            int64_t len = buffer::rope_len(e->rope);
            int64_t lines = buffer::rope_line_count(e->rope);
            int action = static_cast<int>(pick(20));
            if (action < 12) {
                // Typing near a cursor that wanders: one to three pieces in one batch.
                cursor_line = std::clamp<int64_t>(cursor_line + pick(7) - 3, 0, lines - 1);
                int64_t at = std::min(len, buffer::rope_line_start(e->rope, cursor_line) + pick(8));
                std::string typed;
                for (int64_t k = 1 + pick(3); k > 0; --k) {
                    if (pick(2))
                        typed += c.pieces[static_cast<size_t>(pick(std::ssize(c.pieces)))];
                    else
                        typed += common[static_cast<size_t>(pick(std::ssize(common)))];
                }
                change(e, at, typed, pick(4) == 0 ? std::min<int64_t>(len - at, pick(4)) : 0);
            } else if (action < 14) {
                // A paste of many lines of the original text, or a cut of many lines.
                int64_t from = pick(lines);
                int64_t a = buffer::rope_line_start(e->rope, from);
                int64_t b =
                    buffer::rope_line_start(e->rope, std::min(from + 20 + pick(300), lines - 1));
                if (pick(2)) {
                    size_t src = static_cast<size_t>(pick(std::ssize(base)));
                    change(e, a, base.substr(src, static_cast<size_t>(b - a) + 1));
                } else if (b > a) {
                    change(e, a, "", b - a);
                }
            } else if (action < 16) {
                // Several places in one batch, as multiple cursors type.
                batch(e, [&] {
                    for (int k = 0; k < 20; ++k) {
                        insert(e, pick(buffer::rope_len(e->rope) + 1),
                               c.pieces[static_cast<size_t>(pick(std::ssize(c.pieces)))]);
                        if (pick(3) == 0) _line_state_at(e, pick(lines + 2), nullptr);
                    }
                });
            } else if (action < 18) {
                editor::_undo(e);
            } else {
                editor::_redo(e);
            }

            Editor_Ptr fresh(editor_test::text_of(e), c.path);
            lines = buffer::rope_line_count(e->rope);
            // The rows of a frame top down, then a few lines anywhere.
            std::vector<int64_t> asked;
            int64_t top = std::max<int64_t>(0, cursor_line - pick(40));
            for (int64_t l = top; l < top + 40; ++l) asked.push_back(l);
            for (int k = 0; k < 5; ++k) asked.push_back(pick(lines + 3));
            for (int64_t l : asked) {
                ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr))
                    << c.path << " step " << step << " line " << l;
                ASSERT_EQ(editor::fold_marker_at(e, l), editor::fold_marker_at(fresh, l))
                    << c.path << " step " << step << " line " << l;
                ASSERT_EQ(depth(e, l), depth(fresh, l)) << c.path << " step " << step;
            }
            if (step % 25 == 24) {
                for (int64_t l = 0; l <= lines; ++l)
                    ASSERT_EQ(_line_state_at(e, l, nullptr), _line_state_at(fresh, l, nullptr))
                        << c.path << " step " << step << " line " << l;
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
        // The star is the last of a stretch the walk may pass at once.
        {"a.c", "/* 012345*/ x = \"", editor::Painted_String},
        {"a.c", "/* 0123456789abcd*/ x = \"", editor::Painted_String},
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

// The context of every offset of lines of plain text (which no lexer reads) is what walking the
// bytes one at a time finds: strings of both quotes, escapes, a line comment, a slash last, over
// runs of ordinary bytes longer and shorter than a word, in short lines and a long one.
TEST(PaintedContext, PlainTextContextIsTheByteByByteWalk) {
    auto walk = [](std::string_view t) {
        bool dq = false, sq = false;
        for (size_t i = 0; i < t.size(); ++i) {
            char c = t[i], next = i + 1 < t.size() ? t[i + 1] : '\0';
            if (dq || sq) {
                if (c == '\\') {
                    ++i;
                    continue;
                }
                if ((dq && c == '"') || (sq && c == '\'')) dq = sq = false;
            } else if (c == '"') {
                dq = true;
            } else if (c == '\'') {
                sq = true;
            } else if (c == '/' && next == '/') {
                return editor::Painted_Comment;
            }
        }
        if (dq) return editor::Painted_String;
        if (sq) return editor::Painted_Char;
        return !t.empty() && t.back() == '/' ? editor::Painted_After_Slash : editor::Painted_Code;
    };
    // Single marks, and runs of a word or more with quotes and escapes inside them.
    const char* marks[] = {"\"", "'", "\\", "/", "*"};
    const char* runs[] = {"ab\"cd\"efgh", "\"x\"\"y\"\"zz\"", "0123456789abcdef", "q\"rstuvw",
                          " = ",          "xy\\\"z\"wvut",    "a\\\\\"bcdefg\"h", "o'p\\'qrstuvw"};
    std::mt19937 rng(5);
    for (size_t length : {size_t(40), size_t(300), size_t(70000)}) {
        std::string text;
        while (text.size() < length)
            text +=
                rng() % 4 == 0 ? marks[rng() % std::size(marks)] : runs[rng() % std::size(runs)];
        Editor_Ptr e(text, "notes.txt");
        const int64_t n = int64_t(text.size());
        for (int64_t q = 1; q <= n; q += length > 1000 ? 1 + int64_t(rng() % 97) : 1)
            ASSERT_EQ(_painted_comment_to(e, q, nullptr),
                      walk(std::string_view(text).substr(0, size_t(q))))
                << "length " << length << " at " << q;
    }
}

// The context at offsets of a long line after edits at its end, in its middle and at its start
// is what a fresh editor of the same text finds, and asking at the end after a key there reads
// only the bytes from a point shortly before it.
TEST(PaintedContext, ALongLineAnswersAsAFreshEditorAfterEdits) {
    struct Case {
        const char* path;
        const char* piece;
        // The line is one comment from its first piece on: no point inside it to take the lex
        // up from, so a key at its end lexes the line from that comment on.
        bool one_comment = false;
    };
    const Case cases[] = {
        {"l.c", "f(x, \"s\\\"\") /* c */ 'q' a / b; "},
        {"l.js", "a = `t` + \"q\" // c\tx", true},
        {"l.py", "x = 'a' + \"b\" # n ", true},
        {"l.zig", "const s = \"z\"; "},
    };
    const char* typed[] = {"x", "\"", "'", "/", "*", "/*", "*/", "//", "\\", "\\\\", "(", ","};
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string line;
        while (line.size() < 150000) line += c.piece; // past a block of the walk
        Editor_Ptr e("int a;\n" + line + "\nint b;\n", c.path);
        const int64_t start = buffer::rope_line_start(e->rope, 1);
        auto end = [&] { return start + buffer::rope_line_len(e->rope, 1); };
        for (int step = 0; step < 60; ++step) {
            int64_t at = step % 10 == 9 ? start + 1 + int64_t(rng() % 150000) : end();
            insert(e, at, typed[rng() % std::size(typed)]);
            int32_t got = _painted_comment_to(e, end(), nullptr);
            Editor_Ptr fresh(editor_test::text_of(e), c.path);
            ASSERT_EQ(got, _painted_comment_to(fresh, end(), nullptr)) << "step " << step;
            for (int64_t q : {end() - 1, end() - 5000, start + 70000, start + 3})
                ASSERT_EQ(_painted_comment_to(e, q, nullptr),
                          _painted_comment_to(fresh, q, nullptr))
                    << "step " << step << " at " << q - start;
        }
        _painted_comment_to(e, end(), nullptr);
        int64_t most = 0;
        for (const char* key : typed) {
            insert(e, end(), key);
            int64_t copied = buffer::_rope_bytes_copied;
            _painted_comment_to(e, end(), nullptr);
            most = std::max(most, buffer::_rope_bytes_copied - copied);
        }
        if (!c.one_comment) {
            EXPECT_LT(most, int64_t(16) << 10);
        }
    }
}
