// What the servers' events do to the editors: marks, spans and definition jumps.
#include "core/lsp/drain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor_test_support.h"
#include "core/lsp/lsp_test_support.h"
#include "core/lsp/positions.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lex.h"
#include "tests/support/temp_dir.h"

namespace {

using lsp::testing::drain;
using lsp::testing::frame;

struct Drain : testing::Test, lsp::testing::Served_Tab {
    testsupport::Temp_Dir dir;

    void notify(const std::string& uri, const std::string& diagnostics) {
        lsp::feed(
            c,
            frame(
                R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" +
                uri + R"(","diagnostics":[)" + diagnostics + "]}}"));
        lsp::drain_events();
    }
    static std::string diag(int line, int start, int end, int severity, const std::string& msg) {
        return R"({"range":{"start":{"line":)" + std::to_string(line) + R"(,"character":)" +
               std::to_string(start) + R"(},"end":{"line":)" + std::to_string(line) +
               R"(,"character":)" + std::to_string(end) + R"(}},"severity":)" +
               std::to_string(severity) + R"(,"message":")" + msg + R"("})";
    }
};

// "é€😀 x": x is UTF-16 column 5 and byte 10.
const std::string wide_line = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x = 1;\n";

TEST_F(Drain, DiagnosticsReachTheFirstPaneInUtf8Bytes) {
    ready();
    std::string path = dir / "a.c";
    editor::Editor* first = open(left, path, "int a;\n" + wide_line);
    editor::Editor* second = open(right, path, "int a;\n" + wide_line);
    notify("file://" + path, diag(1, 5, 6, 1, "undeclared x"));
    ASSERT_EQ(first->diagnostics.size(), 1u);
    EXPECT_EQ(first->diagnostics[0].line, 1);
    EXPECT_EQ(first->diagnostics[0].col, 10);
    EXPECT_EQ(first->diagnostics[0].end_col, 11);
    EXPECT_STREQ(first->diagnostics[0].message.data(), "undeclared x");
    EXPECT_TRUE(second->diagnostics.empty());

    // An empty list clears them.
    notify("file://" + path, "");
    EXPECT_TRUE(first->diagnostics.empty());
}

TEST_F(Drain, SeverityOrderAndMessageCut) {
    ready(R"({"capabilities":{"positionEncoding":"utf-8"}})");
    std::string path = dir / "b.c";
    editor::Editor* e = open(left, path, wide_line);
    std::string long_message(300, 'm');
    notify("file://" + path, diag(0, 10, 11, 1, "error") + "," + diag(0, 2, 3, 4, "hint") + "," +
                                 diag(0, 0, 1, 2, long_message));
    ASSERT_EQ(e->diagnostics.size(), 3u);
    EXPECT_EQ(e->diagnostics[0].severity, 4);
    EXPECT_EQ(e->diagnostics[1].severity, 2);
    EXPECT_EQ(e->diagnostics[2].severity, 1);
    // Byte columns from a UTF-8 server are taken as sent.
    EXPECT_EQ(e->diagnostics[2].col, 10);
    EXPECT_EQ(std::string(e->diagnostics[1].message.data()), std::string(255, 'm'));
}

// Marks sent in no order over a long line of wide characters: each column is the UTF-16 column's
// byte, and the list is by severity (highest value first), then by line, keeping the server's
// order on one line.
TEST_F(Drain, DiagnosticsOutOfOrderOnALongWideLine) {
    ready();
    std::string path = dir / "long.c";
    std::string long_line;
    while (long_line.size() < 3000) long_line += "x = \xF0\x9F\x98\x80 \xC3\xA9\xFF; ";
    editor::Editor* e = open(left, path, "int a;\n" + long_line + "\n" + wide_line);
    struct Sent {
        int line, start, end, severity;
        const char* message;
    } sent[] = {
        {1, 1400, 1402, 2, "w far"}, {0, 4, 5, 1, "e top"},
        {1, 3, 4, 2, "w near"},      {2, 5, 6, 1, "e wide"},
        {1, 2, 3, 4, "h long"},      {1, 999, 1001, 1, "e long"},
        {1, 2000, 2000, 2, "w end"}, {1, 9000, 9001, 3, "i past the end"},
    };
    std::string list;
    for (const Sent& d : sent) {
        if (!list.empty()) list += ",";
        list += diag(d.line, d.start, d.end, d.severity, d.message);
    }
    notify("file://" + path, list);
    std::vector<const Sent*> want;
    for (const Sent& d : sent) want.push_back(&d);
    std::stable_sort(want.begin(), want.end(), [](const Sent* a, const Sent* b) {
        return a->severity != b->severity ? a->severity > b->severity : a->line < b->line;
    });
    ASSERT_EQ(e->diagnostics.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const editor::Diagnostic_Row& got = e->diagnostics[i];
        std::pmr::string text =
            buffer::rope_get_line(e->rope, want[i]->line, std::pmr::get_default_resource());
        EXPECT_STREQ(got.message.data(), want[i]->message) << i;
        EXPECT_EQ(got.line, want[i]->line) << want[i]->message;
        EXPECT_EQ(got.severity, want[i]->severity) << want[i]->message;
        EXPECT_EQ(got.col, lsp::byte_col_of_utf16(text, want[i]->start)) << want[i]->message;
        EXPECT_EQ(got.end_col, lsp::byte_col_of_utf16(text, want[i]->end)) << want[i]->message;
    }
}

// Routing compares paths byte for byte: a file that differs in case, or one not open, gets
// nothing, and nothing is kept for it.
// A mark on every line of a file whose lines are ASCII, wide, empty, CRLF-ended, longer than a
// rope leaf, and a last line without a newline, plus lines past the end: each column is the
// UTF-16 column's byte offset in the editor's line, whichever way the line is found.
TEST_F(Drain, ColumnsOfEveryKindOfLineOverManyLeaves) {
    ready();
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; i++) {
        switch (i % 6) {
        case 0: lines.push_back("int v" + std::to_string(i) + " = 1;"); break;
        case 1: lines.push_back("/* \xC3\xA9\xF0\x9F\x98\x80 */ int w;"); break;
        case 2: lines.emplace_back(); break;
        case 3: lines.push_back("call(x, y);\r"); break;
        case 4: lines.push_back(i % 600 == 4 ? std::string(5000, 'a') : "  x++;"); break;
        case 5: lines.push_back("s = \"" + std::string(size_t(i % 97), 'q') + "\";"); break;
        }
    }
    lines.push_back("tail \xE2\x82\xAC end");
    std::string text;
    for (size_t i = 0; i < lines.size(); i++) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    std::string path = dir / "many.c";
    editor::Editor* e = open(left, path, text);
    const int past_end = int(lines.size()) + 2;
    std::string list;
    for (int i = 0; i <= past_end; i++) {
        // Every seventh line is listed out of order, at the end of the list.
        if (i % 7 == 3) continue;
        if (!list.empty()) list += ",";
        list += diag(i, 3, 9 + i % 50, 1, "m");
    }
    for (int i = 3; i <= past_end; i += 7) list += "," + diag(i, 3, 9 + i % 50, 1, "m");
    notify("file://" + path, list);
    ASSERT_EQ(e->diagnostics.size(), size_t(past_end + 1));
    for (const editor::Diagnostic_Row& d : e->diagnostics) {
        SCOPED_TRACE(d.line);
        // The line as the editor holds it (line ends as it keeps them), copied out whole.
        std::pmr::string line =
            buffer::rope_get_line(e->rope, d.line, std::pmr::new_delete_resource());
        EXPECT_EQ(d.col, lsp::byte_col_of_utf16(line, 3));
        EXPECT_EQ(d.end_col, lsp::byte_col_of_utf16(line, 9 + d.line % 50));
    }
}

TEST_F(Drain, DiagnosticsOfOtherFilesAreDropped) {
    ready();
    editor::Editor* e = open(left, dir / "Main.c", "int a;\n");
    notify("file://" + (dir / "main.c"), diag(0, 0, 1, 1, "x"));
    notify("file://" + (dir / "other.c"), diag(0, 0, 1, 1, "x"));
    EXPECT_TRUE(e->diagnostics.empty());
    notify("file://" + (dir / "Main.c"), diag(0, 0, 1, 1, "x"));
    EXPECT_EQ(e->diagnostics.size(), 1u);
}

const char* const semantic_caps =
    R"({"capabilities":{"semanticTokensProvider":{"legend":{"tokenTypes":["keyword","function","struct"],)"
    R"("tokenModifiers":[]},"full":true}}})";

int count_of(const std::vector<std::string>& bodies, std::string_view method) {
    int n = 0;
    for (const std::string& b : bodies) n += b.find(method) != std::string::npos;
    return n;
}

// The legend names map to span kinds, a keyword token is dropped, and a reply to a request made
// before the latest edit asks again, once.
TEST_F(Drain, SemanticTokensAndTheStaleReply) {
    ready(semantic_caps);
    std::string path = dir / "s.c";
    editor::Editor* e = open(left, path, wide_line + "int main;\n");
    lsp::sync_buffer(); // didOpen
    lsp::sync_buffer(); // the tokens request
    ASSERT_EQ(count_of(drain(c), "semanticTokens/full"), 1);
    int64_t first = c->next_id - 1;

    editor_test::change(e, int64_t(wide_line.size()), "/");
    lsp::sync_buffer(); // didChange; no second request while one is out
    EXPECT_EQ(count_of(drain(c), "semanticTokens/full"), 0);

    // Line 0: keyword at 0..1 (é), function at UTF-16 5..6 (x); line 1: struct 0..3.
    auto reply = [&](int64_t id) {
        lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                           R"(,"result":{"data":[0,0,1,0,0, 0,5,1,1,0, 1,0,3,2,0, 0,4,1,7,0]}})"));
        lsp::drain_events();
        return drain(c);
    };
    EXPECT_EQ(count_of(reply(first), "semanticTokens/full"), 1);
    ASSERT_EQ(e->sem_tokens.size(), 2u);
    EXPECT_EQ(e->sem_tokens[0].line, 0);
    EXPECT_EQ(e->sem_tokens[0].col, 10);
    EXPECT_EQ(e->sem_tokens[0].length, 1);
    EXPECT_EQ(e->sem_tokens[0].kind, int32_t(syntax::Span_Kind::Function));
    EXPECT_EQ(e->sem_tokens[1].kind, int32_t(syntax::Span_Kind::Type));

    // The answer to the new request is current: nothing more is asked.
    EXPECT_EQ(count_of(reply(c->next_id - 1), "semanticTokens/full"), 0);
    EXPECT_EQ(e->sem_tokens_version, e->edit_count);
}

TEST_F(Drain, DefinitionMovesTheCursorInAnOpenFile) {
    ready();
    std::string here = dir / "here.c";
    std::string there = dir / "there.c";
    editor::Editor* from = open(left, here, "int a;\n");
    editor::Editor* target = open(right, there, "int b;\n" + wide_line);
    int64_t id = lsp::request_definition(c, here, 0, 4);
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"result":{"uri":"file://)" + there +
                       R"(","range":{"start":{"line":1,"character":5}}}})"));
    lsp::drain_events();
    EXPECT_EQ(tree.tabs[0].focus, &right);
    EXPECT_EQ(target->cursor->line, 1);
    EXPECT_EQ(target->cursor->col, 10);
    EXPECT_EQ(from->cursor->line, 0);

    // No location: nothing moves and the status stays.
    buffer::cursor_set(target->cursor, target->rope, 0, 1, true);
    id = lsp::request_definition(c, here, 0, 4);
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":[]})"));
    lsp::drain_events();
    EXPECT_EQ(target->cursor->line, 0);
    EXPECT_EQ(target->cursor->col, 1);
    EXPECT_EQ(target->status.view(), "");
}

// Events of every registered server are drained, whichever server's output came.
TEST_F(Drain, EveryRegisteredServerIsDrained) {
    ready();
    lsp::Client* other = lsp::create();
    lsp::testing::make_ready(other);
    lsp::server_register("pyright", other);
    std::string a = dir / "a.c", b = dir / "b.py";
    editor::Editor* ea = open(left, a, "x\n");
    editor::Editor* eb = open(left, b, "y\n");
    lsp::feed(
        other,
        frame(
            R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file://)" +
            b + R"(","diagnostics":[)" + diag(0, 0, 1, 2, "w") + "]}}"));
    notify("file://" + a, diag(0, 0, 1, 1, "e"));
    EXPECT_EQ(ea->diagnostics.size(), 1u);
    EXPECT_EQ(eb->diagnostics.size(), 1u);
    EXPECT_TRUE(other->events.empty());
    lsp::close_editor(eb);
    lsp::server_unregister("pyright");
    lsp::destroy(other);
}

TEST(DrainKinds, LegendNames) {
    struct Case {
        const char* name;
        int32_t kind;
    } cases[] = {
        {"type", int32_t(syntax::Span_Kind::Type)},
        {"typeParameter", int32_t(syntax::Span_Kind::Type)},
        {"namespace", int32_t(syntax::Span_Kind::Type)},
        {"method", int32_t(syntax::Span_Kind::Function)},
        {"function", int32_t(syntax::Span_Kind::Function)},
        {"parameter", int32_t(syntax::Span_Kind::Text)},
        {"decorator", int32_t(syntax::Span_Kind::Text)},
        {"keyword", -1},
        {"Function", -1},
        {"macro", -1},
    };
    for (const Case& k : cases) EXPECT_EQ(lsp::_span_kind_of(k.name), k.kind) << k.name;
}

} // namespace
