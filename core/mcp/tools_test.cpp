/*
 * Tests the MCP tools by sending complete tools/call messages through mcp::_handle, so argument
 * decoding, dispatch and the reply's JSON are exercised together. Each test builds panes with the
 * fixture, sets editor fields directly, and then compares the text of the reply through `call` or,
 * parsed, through `call_json`. The pane tree is shared global state, so focus and tab order depend
 * on the order in which a test adds its panes. The remembered selection changes only when a test
 * calls mcp::tick.
 */
#include "core/mcp/tools.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/api/load_file.h"
#include "core/api/pane_fixture.h"
#include "core/api/paths.h"
#include "core/buffer/scratch.h"
#include "tests/support/temp_dir.h"

namespace json = boost::json;

namespace {

// `text` is the first content item alone; `items` lets a test check how many there were.
struct Result {
    std::string text;
    bool is_error = false;
    size_t items = 0;
};

// Both strings are pasted into the message unescaped, so `arguments` must be valid JSON and `tool`
// a plain name. The result owns its text and outlives the scratch scope that served the call.
Result call(std::string_view tool, std::string_view arguments = "{}") {
    buffer::Scratch_Scope scope;
    std::string msg = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" +
                      std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}";
    mcp::Handled h = mcp::_handle(1, msg, scope.resource());
    json::value v = json::parse(h.reply);
    // A protocol error has no "result" member, so `at` throws and the test fails here; a tool that
    // fails does have one, with isError set.
    const json::object& r = v.at("result").as_object();
    Result out;
    out.is_error = r.at("isError").as_bool();
    const json::array& content = r.at("content").as_array();
    out.items = content.size();
    if (!content.empty()) out.text = std::string(content[0].at("text").as_string());
    return out;
}

// For tools whose text is itself JSON. A reply with "success":false passes too, because it is not
// an error result.
json::value call_json(std::string_view tool, std::string_view arguments = "{}") {
    Result r = call(tool, arguments);
    EXPECT_FALSE(r.is_error) << r.text;
    return json::parse(r.text);
}

struct Tools : ::testing::Test {
    mcp_fixture::Panes panes;
    // Writes the mode, the anchor and the cursor without any clamping, so the positions must exist
    // in the text. Columns are byte offsets.
    editor::Editor* select(editor::Editor* e, editor::Mode mode, int64_t al, int64_t ac, int64_t cl,
                           int64_t cc) {
        e->mode = mode;
        e->visual_anchor_line = al;
        e->visual_anchor_col = ac;
        e->cursor->line = cl;
        e->cursor->col = cc;
        return e;
    }
    // A new tab for the editor is what gives it the focus; the pane itself is not needed.
    void focus(editor::Editor* e) {
        panetree::Pane* leaf = panes.tab(e);
        (void)leaf;
    }
};

// Gives "line:character-line:character", with " empty" added for an empty selection, so that one
// string comparison covers the five values.
std::string range(const json::value& sel) {
    const json::value& s = sel.at("selection");
    return std::to_string(s.at("start").at("line").as_int64()) + ":" +
           std::to_string(s.at("start").at("character").as_int64()) + "-" +
           std::to_string(s.at("end").at("line").as_int64()) + ":" +
           std::to_string(s.at("end").at("character").as_int64()) +
           (s.at("isEmpty").as_bool() ? " empty" : "");
}

} // namespace

TEST_F(Tools, SelectionsInEveryMode) {
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += "line" + std::to_string(k) + "\n";
    ten.pop_back();
    // The input columns are bytes and the expected characters are UTF-16 units. The two-byte
    // letter counts as one character and the four-byte emoji as two. In the block case the cursor
    // is on byte 1 and the anchor on byte 5, the "b": one unit for "a", two for the emoji and one
    // for "b" give the end 4.
    struct Case {
        std::string text;
        editor::Mode mode;
        int64_t al, ac, cl, cc;
        std::string expect_range, expect_text;
    } cases[] = {
        // The cursor before the anchor starts the selection; the last character is included.
        {"abcdef\nxyz", editor::Mode::Visual, 1, 1, 0, 2, "0:2-1:2", "cdef\nxy"},
        {"\xC3\xA9x", editor::Mode::Visual, 0, 0, 0, 0, "0:0-0:1", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", editor::Mode::Visual, 0, 0, 0, 0, "0:0-0:2", "\xF0\x9F\x98\x80"},
        {"a\xF0\x9F\x98\x80"
         "b\nq",
         editor::Mode::Visual_Block, 0, 5, 0, 1, "0:1-0:4",
         "\xF0\x9F\x98\x80"
         "b"},
        // An end on the newline does not take the newline in.
        {"ab\ncd", editor::Mode::Visual, 0, 0, 0, 2, "0:0-0:2", "ab"},
        {ten, editor::Mode::Visual_Line, 5, 3, 3, 0, "3:0-6:0", "line3\nline4\nline5\n"},
        {ten, editor::Mode::Visual_Line, 8, 0, 9, 2, "8:0-9:5", "line8\nline9"},
        {"abc\ndef", editor::Mode::Normal, 0, 0, 1, 2, "1:2-1:2 empty", ""},
        {"abc\ndef", editor::Mode::Insert, 0, 0, 0, 1, "0:1-0:1 empty", ""},
    };
    // Every case opens another pane under the same path; getCurrentSelection goes by focus, so the
    // newest one answers.
    for (const Case& c : cases) {
        editor::Editor* e = panes.make(c.text, "/tmp/sel.c");
        focus(e);
        select(e, c.mode, c.al, c.ac, c.cl, c.cc);
        json::value v = call_json("getCurrentSelection");
        EXPECT_EQ(range(v), c.expect_range) << c.text;
        EXPECT_EQ(v.at("text").as_string(), c.expect_text) << c.text;
        EXPECT_TRUE(v.at("success").as_bool());
        EXPECT_EQ(v.at("filePath").as_string(), "/tmp/sel.c");
        EXPECT_EQ(v.at("fileUrl").as_string(), "file:///tmp/sel.c");
    }
}

// Just `a` and `b` count as files here. Each of the others breaks one condition: a bracketed name
// instead of a path, a proposal id, Results mode, or being a float.
TEST_F(Tools, OnlyFilePanesAreListedFoundOrSelected) {
    editor::Editor* a = panes.make("a", "/tmp/t_a.rs");
    editor::Editor* b = panes.make("b", "/tmp/t_b.unknownext");
    editor::Editor* grep = panes.make("g", "[grep]");
    editor::Editor* prop = panes.make("p", "/tmp/t_p.c");
    prop->proposal_id = 1;
    editor::Editor* res = panes.make("r", "/tmp/t_r.c");
    res->mode = editor::Mode::Results;
    editor::Editor* flt = panes.make("f", "/tmp/t_f.c");
    panetree::Pane* leaf = panes.tab(a);
    for (editor::Editor* e : {b, grep, prop, res}) panes.add(leaf, e);
    // The same editor in a second tab must still be listed once, and this tab makes it the active
    // one.
    panetree::Pane* second = panes.tab(b); // b held in two places
    (void)second;
    panes.add_float(flt, false);
    b->modified = true;
    json::value v = call_json("getOpenEditors");
    const json::array& tabs = v.at("tabs").as_array();
    ASSERT_EQ(tabs.size(), 2u) << v;
    EXPECT_EQ(tabs[0].at("filePath").as_string(), "/tmp/t_a.rs");
    EXPECT_EQ(tabs[0].at("languageId").as_string(), "rust");
    EXPECT_FALSE(tabs[0].at("isActive").as_bool());
    EXPECT_EQ(tabs[1].at("label").as_string(), "t_b.unknownext");
    EXPECT_EQ(tabs[1].at("languageId").as_string(), "plaintext");
    EXPECT_TRUE(tabs[1].at("isActive").as_bool());
    EXPECT_TRUE(tabs[1].at("isDirty").as_bool());
    EXPECT_EQ(tabs[1].at("uri").as_string(), "file:///tmp/t_b.unknownext");
    // The two tools refuse differently: readBuffer returns an error result, checkDocumentDirty an
    // ordinary one with success false.
    for (const char* path : {"/tmp/t_p.c", "/tmp/t_r.c", "/tmp/t_f.c", "[grep]"}) {
        Result r = call("readBuffer", std::string(R"({"filePath":")") + path + "\"}");
        EXPECT_TRUE(r.is_error) << path;
        EXPECT_EQ(call_json("checkDocumentDirty", std::string(R"({"filePath":")") + path + "\"}")
                      .at("success")
                      .as_bool(),
                  false);
    }
    // A focused float is not a file pane.
    panetree::state->focused_float = 0;
    EXPECT_EQ(call("getCurrentSelection").text,
              R"({"success":false,"message":"No active editor found"})");
    // No tick has recorded a pane yet in this test, so there is nothing to fall back on while the
    // float has the focus.
    EXPECT_EQ(call("getLatestSelection").text,
              R"({"success":false,"message":"No selection available"})");
    // The float must lose the focus before the tick, or `b` would not be the pane that is
    // recorded. Focus then returns to the float to show that the recorded pane answers.
    panetree::state->focused_float = -1;
    mcp::tick(); // records b, the focused file pane
    panetree::state->focused_float = 0;
    EXPECT_EQ(call_json("getLatestSelection").at("filePath").as_string(), "/tmp/t_b.unknownext");
    panetree::state->focused_float = -1;
}

TEST_F(Tools, ReadBufferLineRanges) {
    editor::Editor* e = panes.make("one\ntwo\nthree", "/tmp/rb.c");
    focus(e);
    // Lines count from 1, both ends are included, and each line brings its newline. Bounds outside
    // the text are clamped, a reversed range is empty rather than an error, 2.9 is cut to 2, and
    // the string "2" is ignored because it is not a number. `args` follows filePath directly,
    // hence the leading commas.
    struct Case {
        std::string args, text;
    } cases[] = {
        {"", "one\ntwo\nthree"},
        {R"(,"startLine":2,"endLine":1)", ""},
        {R"(,"startLine":0,"endLine":1)", "one\n"},
        {R"(,"startLine":2)", "two\nthree"},
        {R"(,"endLine":1000)", "one\ntwo\nthree"},
        {R"(,"startLine":2.9,"endLine":2)", "two\n"},
        {R"(,"startLine":"2")", "one\ntwo\nthree"},
        {R"(,"startLine":3,"endLine":3)", "three"},
    };
    for (const Case& c : cases) {
        Result r = call("readBuffer", R"({"filePath":"/tmp/rb.c")" + c.args + "}");
        EXPECT_FALSE(r.is_error);
        EXPECT_EQ(r.text, c.text) << c.args;
    }
    EXPECT_EQ(call("readBuffer", "{}").text, "missing filePath");
    EXPECT_TRUE(call("readBuffer", "{}").is_error);
    // The path is resolved before the lookup, so the message shows it without the "..".
    EXPECT_EQ(call("readBuffer", R"({"filePath":"/tmp/../tmp/zz.c"})").text,
              "not open in the editor: /tmp/zz.c");
    // A file URI names the same pane as the plain path.
    EXPECT_EQ(call("readBuffer", R"({"filePath":"file:///tmp/rb.c"})").text, "one\ntwo\nthree");
}

TEST_F(Tools, DiagnosticsAndDirtyState) {
    editor::Editor* e = panes.make("\xF0\x9F\x98\x80 x = 1;\nok", "/tmp/dg.c");
    editor::Editor* clean = panes.make("", "/tmp/clean.c");
    panetree::Pane* leaf = panes.tab(e);
    panes.add(leaf, clean);
    auto diag = [](int32_t line, int32_t col, int32_t end, int32_t severity, const char* msg) {
        editor::Diagnostic_Row d;
        d.line = line, d.col = col, d.end_col = end, d.severity = severity;
        // Copies one byte less than the array holds, leaving the last for the terminator.
        std::strncpy(d.message.data(), msg, d.message.size() - 1);
        return d;
    };
    // Byte columns 5 and 6 become characters 3 and 4: the emoji takes four bytes but two UTF-16
    // units, and the space adds one.
    e->diagnostics.push_back(diag(0, 5, 6, 1, "bad \"x\""));
    e->diagnostics.push_back(diag(7, 2, 3, 0, "far away"));
    json::value all = call_json("getDiagnostics");
    // The pane without diagnostics is left out of the full list. Asked for by URI, it gets an
    // entry with an empty array, while a file that is not open gives an empty list.
    ASSERT_EQ(all.as_array().size(), 1u) << all;
    EXPECT_EQ(
        json::serialize(all),
        R"([{"uri":"file:///tmp/dg.c","diagnostics":[{"message":"bad \"x\"","severity":"Error","range":{"start":{"line":0,"character":3},"end":{"line":0,"character":4}},"source":null},{"message":"far away","severity":"Hint","range":{"start":{"line":7,"character":2},"end":{"line":7,"character":3}},"source":null}]}])");
    EXPECT_EQ(call("getDiagnostics", R"({"uri":"file:///tmp/clean.c"})").text,
              R"([{"uri":"file:///tmp/clean.c","diagnostics":[]}])");
    EXPECT_EQ(call("getDiagnostics", R"({"uri":"/tmp/none.c"})").text, "[]");

    clean->modified = true;
    EXPECT_EQ(call("checkDocumentDirty", R"({"filePath":"/tmp/clean.c"})").text,
              R"({"success":true,"filePath":"/tmp/clean.c","isDirty":true,"isUntitled":false})");
    // A missing filePath is answered like an unknown document, with an empty path.
    EXPECT_EQ(call("checkDocumentDirty").text,
              R"({"success":false,"filePath":"","message":"Document not open"})");
}

TEST_F(Tools, WorkspaceFoldersIsTheWorkingDirectory) {
    std::string cwd = api::working_dir();
    json::value v = call_json("getWorkspaceFolders");
    EXPECT_TRUE(v.at("success").as_bool());
    EXPECT_EQ(v.at("rootPath").as_string(), cwd);
    const json::value& f = v.at("folders").as_array().at(0);
    EXPECT_EQ(f.at("path").as_string(), cwd);
    EXPECT_EQ(f.at("name").as_string(), std::string(mcp::base_name(cwd)));
    // Compares the scheme and the leading slash only, so a directory name that a URI must escape
    // does not matter.
    EXPECT_EQ(std::string(f.at("uri").as_string()).substr(0, 8), "file:///");
}

// Where no loader is installed (a host without files), an existing file is refused as a tool
// result with the reason, and no tab is made for it.
TEST_F(Tools, OpeningAFileWhereNothingLoadsFilesFailsWithTheReason) {
    testsupport::Temp_Dir dir;
    testsupport::write_text(dir / "a.txt", "a\n");
    // The test depends on this: with a loader installed the call would go on to make a tab.
    ASSERT_EQ(api::load_file_hook, nullptr);
    int64_t tabs = panetree::state->tab_count;
    Result r = call("openFile", R"({"filePath":")" + dir / "a.txt" + R"("})");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.items, 1u);
    EXPECT_EQ(r.text, "the editor cannot open files from here");
    EXPECT_EQ(panetree::state->tab_count, tabs);
}
