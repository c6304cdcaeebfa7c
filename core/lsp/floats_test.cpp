// What hover, completion, signature-help and location replies show: the float's rows, the ghost
// text, the results text and the status lines.
#include "core/lsp/floats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/ghost.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/lsp/drain.h"
#include "core/lsp/locations.h"
#include "core/lsp/lsp_test_support.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "core/sysfs/sysfs.h"
#include "tests/support/temp_dir.h"

namespace {

using lsp::testing::drain;
using lsp::testing::frame;

struct Replies : testing::Test, lsp::testing::Served_Tab {
    testsupport::Temp_Dir dir;
    editor::Editor* e = nullptr;

    Replies() { editor::status_popups = editor::Status_Popups{}; }
    ~Replies() override {
        if (float_::state.open) float_::close();
    }
    // The focused editor on `text` with the cursor at (line, col).
    editor::Editor* edit(const std::string& text, int64_t line, int64_t col) {
        e = open(left, dir / "a.c", text);
        buffer::cursor_set(e->cursor, e->rope, line, col, false);
        return e;
    }
    void answer(int64_t id, const std::string& result) {
        drain(c);
        lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" +
                           result + "}"));
        lsp::drain_events();
    }
    // A completion request as the editor's command makes it, anchored at `anchor`.
    int64_t ask_completion(int64_t anchor, bool inline_form) {
        e->completion_anchor = anchor;
        e->completion_inline = inline_form;
        int64_t id = lsp::request_completion(c, dir / "a.c", 0, 0);
        entry->completion_id = id;
        entry->completion_editor = e;
        return id;
    }
    int64_t ask_signature() {
        int64_t id = lsp::request_signature_help(c, dir / "a.c", 0, 0);
        entry->signature_id = id;
        entry->signature_editor = e;
        return id;
    }
    static std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (int64_t i : float_::state.visible)
            out.emplace_back(float_::state.items[size_t(i)].label);
        return out;
    }
    std::string status() const { return std::string(e->status.view()); }
};

std::string item(const std::string& label, int kind, const std::string& insert = "") {
    std::string s = R"({"label":")" + label + R"(","kind":)" + std::to_string(kind);
    if (!insert.empty()) s += R"(,"insertText":")" + insert + "\"";
    return s + "}";
}

TEST_F(Replies, CompletionRowsCarryTheKindGlyph) {
    struct Case {
        int kind;
        std::string row;
    };
    for (const Case& k : std::vector<Case>{{3, "f len"},
                                           {2, "f len"},
                                           {7, "C len"},
                                           {21, "= len"},
                                           {25, "T len"},
                                           {1, "  len"},
                                           {0, "  len"},
                                           {26, "  len"},
                                           {30, "  len"}}) {
        lsp::Completion_Item it;
        it.label = "len";
        it.kind = k.kind;
        EXPECT_EQ(lsp::_completion_label_with_kind(it), k.row) << k.kind;
    }
}

// The list opens narrowed to what was typed since the word start; payloads are the insert text,
// else the bare label.
TEST_F(Replies, CompletionOpensFilteredToTheTypedPrefix) {
    ready();
    edit("x = pri\n", 0, 7);
    int64_t id = ask_completion(4, false);
    answer(id, "[" + item("print", 3, "println") + "," + item("private", 14) + "," +
                   item("zeta", 6) + "]");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::Autocomplete);
    EXPECT_EQ(float_::state.anchor_offset, 4);
    EXPECT_EQ(std::string(float_::state.filter.data(), size_t(float_::state.filter_len)), "pri");
    EXPECT_EQ(labels(), (std::vector<std::string>{"f print", "k private"}));
    EXPECT_EQ(float_::state.items[0].payload, "println");
    EXPECT_EQ(float_::state.items[1].payload, "private");
    EXPECT_EQ(e->completion_anchor, -1);
    EXPECT_EQ(editor::status_popups.count, 0);
}

TEST_F(Replies, CompletionAfterTheCursorLeftTheWordSaysNoSuggestions) {
    ready();
    edit("x = pri foo\n", 0, 11);
    int64_t id = ask_completion(4, false);
    answer(id, "[" + item("print", 3) + "]");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(status(), "completion: no suggestions");
    EXPECT_EQ(e->completion_anchor, -1);
}

// An empty list still opens, with one row saying so; an older request's reply opens nothing.
TEST_F(Replies, EmptyAndStaleCompletionReplies) {
    ready();
    edit("pri\n", 0, 3);
    int64_t old = ask_completion(0, false);
    int64_t latest = ask_completion(0, false);
    answer(old, "[" + item("print", 3) + "]");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(e->completion_anchor, 0);
    answer(latest, "[]");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.items[0].label, "(no completions)");
    EXPECT_EQ(float_::state.items.size(), 1u);
}

// Another pane focused when the answer comes: nothing opens and the entry forgets the editor.
TEST_F(Replies, CompletionForAnEditorNoLongerFocused) {
    ready();
    edit("pri\n", 0, 3);
    int64_t id = ask_completion(0, false);
    open(right, dir / "b.c", "other\n");
    tree.tabs[0].focus = &right;
    answer(id, "[" + item("print", 3) + "]");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(entry->completion_editor, nullptr);
}

TEST_F(Replies, InlineSuggestionIsTheRestOfTheFirstFittingCandidate) {
    ready();
    struct Case {
        std::string line;
        int64_t col;
        std::string items, ghost, status;
    };
    for (const Case& k : std::vector<Case>{
             {"pri", 3, item("print", 3, "println") + "," + item("private", 14), "ntln", ""},
             {"Foo", 3, item("Foo", 6) + "," + item("foobar", 6), "bar", ""},
             {"pri", 3, item("pri", 6), "", "completion: no suggestions"},
             {"pri", 3, "", "", "completion: no suggestions"},
             {"a_1", 3, item("a-1y", 6), "", "completion: no suggestions"},
         }) {
        if (!e) edit("", 0, 0);
        editor::editor_set_content(e, k.line + "\n", dir / "a.c");
        buffer::cursor_set(e->cursor, e->rope, 0, k.col, false);
        editor::editor_set_status(e, "");
        editor::editor_set_ghost(e, "stale", editor::Ghost_Lsp);
        int64_t id = ask_completion(0, true);
        answer(id, "[" + k.items + "]");
        EXPECT_FALSE(float_::state.open) << k.line;
        EXPECT_EQ(std::string(e->ghost.view()), k.ghost) << k.items;
        EXPECT_EQ(status(), k.status) << k.items;
        if (!k.ghost.empty()) {
            EXPECT_EQ(e->ghost_kind, editor::Ghost_Lsp);
        }
    }
}

TEST_F(Replies, HoverTextOneRowPerLine) {
    ready();
    edit("int a;\n", 0, 4);
    int64_t id = lsp::request_hover(c, dir / "a.c", 0, 4);
    answer(id, R"({"contents":{"kind":"plaintext","value":"a\nb\n"}})");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::Hover);
    EXPECT_EQ(float_::state.anchor_offset, 4);
    EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", ""}));
    float_::close();
    id = lsp::request_hover(c, dir / "a.c", 0, 4);
    answer(id, "null");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(status(), "hover: no info");
}

const char* const two_signatures =
    R"j({"signatures":[{"label":"f(a)","parameters":[{"label":"a"}]},)j"
    R"j({"label":"f(x, y)","parameters":[{"label":"x"},{"label":"y"}],"activeParameter":%d}],)j"
    R"j("activeSignature":1})j";

std::string signatures(int active_parameter) {
    char text[256];
    std::snprintf(text, sizeof text, two_signatures, active_parameter);
    return text;
}

TEST_F(Replies, SignatureHelpPreselectsTheActiveSignature) {
    ready();
    edit("f(1, \n", 0, 5);
    answer(ask_signature(), signatures(1));
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::SignatureHelp);
    EXPECT_EQ(labels(), (std::vector<std::string>{"f(a)", "f(x, y)"}));
    EXPECT_EQ(float_::state.selected, 1);
    EXPECT_EQ(float_::selected_detail(), "y");
    answer(ask_signature(), signatures(5));
    EXPECT_EQ(float_::state.selected, 1);
    EXPECT_EQ(float_::selected_detail(), "");
}

// A reply without parameters closes a signature float and nothing else.
TEST_F(Replies, SignatureWithoutParametersClosesOnlyASignatureFloat) {
    ready();
    edit("f(\n", 0, 2);
    answer(ask_signature(), signatures(0));
    ASSERT_TRUE(float_::state.open);
    answer(ask_signature(), R"({"signatures":[]})");
    EXPECT_FALSE(float_::state.open);
    float_::Item row;
    row.label = "f len";
    ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, e, 0, 2, 2, {&row, 1}, 10, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Fuzzy));
    answer(ask_signature(), R"j({"signatures":[{"label":"f()"}]})j");
    EXPECT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::Autocomplete);
}

std::string rule() {
    std::string r;
    for (int i = 0; i < 60; i++) r += "\xE2\x94\x80";
    return r + "\n";
}

std::string range(int line, int ch) {
    return R"("range":{"start":{"line":)" + std::to_string(line) + R"(,"character":)" +
           std::to_string(ch) + R"(},"end":{"line":)" + std::to_string(line) + R"(,"character":)" +
           std::to_string(ch) + "}}";
}

TEST_F(Replies, OneReferenceAtTheOrigin) {
    ready();
    edit("x\n", 0, 0);
    int64_t id = lsp::request_references(c, dir / "a.c", 0, 0);
    entry->references_id = id;
    drain(c);
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"result":[{"uri":"file://)" + (dir / "z.c") + R"(",)" + range(0, 0) +
                       "}]}"));
    const lsp::Event& ev = lsp::pop_event(c);
    ASSERT_TRUE(std::holds_alternative<lsp::Event_Locations>(ev));
    EXPECT_EQ(lsp::_locations_text(c, *entry, std::get<lsp::Event_Locations>(ev)),
              "References  (1 result)\n" + rule() + (dir / "z.c") + ":1:1:\n");
}

// A location whose uri names no file (another scheme, or a workspace symbol without a uri and
// no asking editor) gets no line, and the header counts it all the same.
TEST_F(Replies, LocationsWithoutAPathAreCountedButNotListed) {
    ready();
    edit("x\n", 0, 0);
    int64_t id = lsp::request_references(c, dir / "a.c", 0, 0);
    entry->references_id = id;
    drain(c);
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"result":[{"uri":"untitled:Untitled-1",)" + range(0, 0) +
                       R"(},{"uri":"file://)" + (dir / "z.c") + R"(",)" + range(2, 3) +
                       R"(},{"uri":"",)" + range(1, 1) + "}]}"));
    const lsp::Event& ev = lsp::pop_event(c);
    ASSERT_TRUE(std::holds_alternative<lsp::Event_Locations>(ev));
    EXPECT_EQ(lsp::_locations_text(c, *entry, std::get<lsp::Event_Locations>(ev)),
              "References  (3 results)\n" + rule() + (dir / "z.c") + ":3:4:\n");
}

// Document symbols carry no uri: they name the file of the editor that asked, children after
// their parent, the name after two blanks.
TEST_F(Replies, HierarchicalDocumentSymbolsNameTheAskingEditorsFile) {
    ready(R"({"capabilities":{"positionEncoding":"utf-8"}})");
    edit("class A {\n  void f();\n  void g();\n};\n", 0, 0);
    entry->symbols_editor = e;
    int64_t id = lsp::request_document_symbols(c, dir / "a.c");
    entry->symbols_id = id;
    drain(c);
    lsp::feed(
        c,
        frame(
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
            R"(,"result":[{"name":"A","kind":5,)" + range(0, 6) +
            R"(,"selectionRange":{"start":{"line":0,"character":6},"end":{"line":0,"character":7}},"children":[)" +
            R"({"name":"f","kind":6,)" + range(1, 7) +
            R"(,"selectionRange":{"start":{"line":1,"character":7},"end":{"line":1,"character":8}}},)" +
            R"({"name":"g","kind":6,)" + range(2, 7) +
            R"(,"selectionRange":{"start":{"line":2,"character":7},"end":{"line":2,"character":8}}}]}]})"));
    const lsp::Event& ev = lsp::pop_event(c);
    ASSERT_TRUE(std::holds_alternative<lsp::Event_Locations>(ev));
    std::string p = dir / "a.c";
    std::string text = lsp::_locations_text(c, *entry, std::get<lsp::Event_Locations>(ev));
    EXPECT_EQ(text, "Document symbols  (3 results)\n" + rule() + p + ":1:7:  A\n" + p +
                        ":2:8:  f\n" + p + ":3:8:  g\n");
}

// A UTF-16 column on a line of an unopened CRLF file and of an open buffer: 'é€x' at character 2
// is byte 5; a line beyond the file and a file that cannot be read keep the column as sent.
TEST_F(Replies, LocationColumnsFromFilesAndBuffers) {
    ready();
    std::string on_disk = dir / "disk.c";
    std::ofstream(on_disk) << "a\r\n\xC3\xA9\xE2\x82\xAC"
                              "x\r\n";
    edit("\xC3\xA9\xE2\x82\xAC"
         "x\n",
         0, 0);
    lsp::Line_Cache cache;
    EXPECT_EQ(lsp::_location_line_bytes(c, on_disk, 1, 2, cache), 5);
    EXPECT_EQ(lsp::_location_line_bytes(c, on_disk, 0, 1, cache), 1);
    EXPECT_EQ(lsp::_location_line_bytes(c, on_disk, 0, 2, cache), 1);
    EXPECT_EQ(lsp::_location_line_bytes(c, on_disk, 9, 2, cache), 2);
    EXPECT_EQ(lsp::_location_line_bytes(c, dir / "a.c", 0, 2, cache), 5);
    EXPECT_EQ(lsp::_location_line_bytes(c, dir / "missing.c", 0, 2, cache), 2);
    // Read once: a change on disk after the first use is not seen in the same build.
    std::ofstream(on_disk) << "\xC3\xA9\xC3\xA9\n";
    EXPECT_EQ(lsp::_location_line_bytes(c, on_disk, 1, 2, cache), 5);
    EXPECT_EQ(cache.size(), 2u);
}

// The results text of a references reply listing `items`, each {"uri":..., "range":...}.
struct Reference {
    std::string path;
    int line, ch;
};
std::string references_text(Replies& r, std::initializer_list<Reference> items) {
    int64_t id = lsp::request_references(r.c, r.dir / "a.c", 0, 0);
    r.entry->references_id = id;
    drain(r.c);
    std::string list;
    for (const Reference& it : items)
        list += (list.empty() ? "" : ",") + (R"({"uri":"file://)" + it.path + R"(",)") +
                range(it.line, it.ch) + "}";
    lsp::feed(r.c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":[)" +
                         list + "]}"));
    const lsp::Event& ev = lsp::pop_event(r.c);
    if (!std::holds_alternative<lsp::Event_Locations>(ev)) return "no locations event";
    return lsp::_locations_text(r.c, *r.entry, std::get<lsp::Event_Locations>(ev));
}

// References over two unopened files, the server's order mixing files and lines: each UTF-16
// column becomes the byte column of its own file's line, the list keeps the server's order.
// "é€" is two UTF-16 units and five bytes; the last line has no line feed.
TEST_F(Replies, ColumnsOfLocationsInSeveralFilesInAnyOrder) {
    ready();
    edit("x\n", 0, 0);
    std::string p = dir / "p.c", q = dir / "q.c";
    std::ofstream(p) << "\xC3\xA9\xE2\x82\xAC"
                        "a\n"
                        "b\r\n"
                        "\xE2\x82\xAC"
                        "c\n"
                        "\xC3\xA9"
                        "d";
    std::ofstream(q) << "\xE2\x82\xAC\xE2\x82\xAC"
                        "e\n";
    EXPECT_EQ(
        references_text(
            *this, {{p, 3, 1}, {q, 0, 2}, {p, 0, 2}, {p, 2, 1}, {q, 1, 0}, {p, 1, 1}, {p, 9, 4}}),
        "References  (7 results)\n" + rule() + p + ":4:3:\n" + q + ":1:7:\n" + p + ":1:6:\n" + p +
            ":3:4:\n" + q + ":2:1:\n" + p + ":2:2:\n" + p + ":10:5:\n");
}

// Files a server names that are no plain file of readable size are not read (a FIFO with no
// writer would hold the list forever): their columns stay as sent. A 100 MB line without a line
// feed is read once and converted.
TEST_F(Replies, LocationsInFilesThatCannotBeReadKeepTheirColumns) {
    ready();
    edit("x\n", 0, 0);
    std::string fifo = dir / "fifo.c", dev_link = dir / "zero.c", huge = dir / "huge.c",
                line = dir / "line.c";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dev_link.c_str()), 0);
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 30) + 1), 0) << "past the cap of a file that is read";
    ::close(fd);
    // "é" is one UTF-16 unit and two bytes: a converted column is one more than the one sent.
    std::ofstream(line) << "\xC3\xA9" << std::string(99'999'998, 'a');
    EXPECT_EQ(references_text(*this, {{fifo, 0, 3},
                                      {"/dev/zero", 0, 4},
                                      {dev_link, 0, 5},
                                      {huge, 0, 6},
                                      {line, 0, 99'999'998}}),
              "References  (5 results)\n" + rule() + fifo + ":1:4:\n/dev/zero:1:5:\n" + dev_link +
                  ":1:6:\n" + huge + ":1:7:\n" + line + ":1:100000000:\n");
}

// Only the start of a file a server names is read to find its lines, however large the file: a
// line that starts past that is listed with the column as sent, one before it is converted.
TEST_F(Replies, OnlyTheStartOfALargeFileIsReadForItsLines) {
    ready();
    edit("x\n", 0, 0);
    const std::string big = dir / "big.c";
    const off_t far = off_t(sysfs::max_line_lookup_bytes) + (off_t{8} << 20);
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // "é" is one UTF-16 unit and two bytes, at the start and far past the part that is read.
    const std::string line = "\xC3\xA9x\n";
    ASSERT_EQ(::pwrite(fd, line.data(), line.size(), 0), ssize_t(line.size()));
    ASSERT_EQ(::pwrite(fd, "\n", 1, far - 1), 1);
    ASSERT_EQ(::pwrite(fd, line.data(), line.size(), far), ssize_t(line.size()));
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
    EXPECT_EQ(references_text(*this, {{big, 0, 1}, {big, 2, 1}}),
              "References  (2 results)\n" + rule() + big + ":1:3:\n" + big + ":3:2:\n");
}

// A file a server names is read only as far as the lines asked for: a line near the start of a
// gigabyte file costs one piece of it, a line past the cap reads up to the cap and no more.
TEST_F(Replies, AFileIsReadOnlyAsFarAsTheLinesAskedFor) {
    ready();
    edit("x\n", 0, 0);
    const std::string big = dir / "big.c";
    // "é" is one UTF-16 unit and two bytes.
    testsupport::write_text(big, "a\n\xC3\xA9x\n");
    ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 30), 0);
    lsp::Line_Cache cache;
    EXPECT_EQ(lsp::_location_line_bytes(c, big, 1, 1, cache), 2);
    EXPECT_EQ(cache.at(big).lines.bytes_read, int64_t(sysfs::line_lookup_chunk_bytes));
    EXPECT_EQ(lsp::_location_line_bytes(c, big, 3, 1, cache), 1);
    EXPECT_EQ(cache.at(big).lines.bytes_read, sysfs::max_line_lookup_bytes);
}

// Empty replies say so on the focused editor; an empty reply to an older request says nothing.
TEST_F(Replies, EmptyLocationRepliesSetTheStatus) {
    ready();
    edit("x\n", 0, 0);
    int64_t old = lsp::request_workspace_symbols(c, "q");
    int64_t latest = lsp::request_workspace_symbols(c, "qq");
    entry->workspace_symbols_id = latest;
    answer(old, "[]");
    EXPECT_EQ(editor::status_popups.count, 0);
    EXPECT_EQ(status(), "");
    answer(latest, "null");
    EXPECT_EQ(status(), "workspace symbols: no results");
    EXPECT_EQ(editor::status_popups.count, 1);
    int64_t refs = lsp::request_references(c, dir / "a.c", 0, 0);
    entry->references_id = refs;
    answer(refs, "[]");
    EXPECT_EQ(status(), "references: no results");
}

} // namespace
