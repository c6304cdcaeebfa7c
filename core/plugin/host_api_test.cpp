// The host table as a plugin holds it: taken from a real plugin built in C against the public
// header, then called slot by slot.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/api/pane_fixture.h"
#include "core/api/queue.h"
#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/register.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/float/float.h"
#include "core/plugin/plugin.h"
#include "core/tags/tags.h"
#include "tests/support/log_capture.h"

namespace {

// Used twice in SetUp, to load the plugin and then to look up the copy already loaded, so both
// steps must name the same path.
const std::string alpha = std::string(TEST_PLUGIN_DIR) + "/alpha.so";

// What a returned text was: null, or its bytes (the length reported must match).
struct Got {
    // A default Got therefore stands for a null text, while some("") is a text that exists but is
    // empty. The comparison covers both fields, so the two don't match each other.
    bool null = true;
    std::string text;
    friend bool operator==(const Got&, const Got&) = default;
};
// Lets a failed comparison print readably. Quotes around real text keep a text that reads null
// apart from a missing one.
std::ostream& operator<<(std::ostream& o, const Got& g) {
    return g.null ? o << "null" : o << '"' << g.text << '"';
}
// Takes ownership of p: the bytes are copied into the result and p goes back through the table's
// own str_free, so a caller must not use it afterwards. Comparing strlen with len checks that the
// text is terminated and has no NUL inside it.
Got text(const EditorHostApi* api, char* p, size_t len) {
    Got g;
    if (!p) {
        EXPECT_EQ(len, 0u) << "a null text has length 0";
        return g;
    }
    EXPECT_EQ(std::strlen(p), len);
    g = {false, std::string(p, len)};
    api->str_free(p);
    return g;
}
// A slot that returns text with its length, called as a plugin calls it.
template <class F> Got fetch(const EditorHostApi* api, F&& call) {
    // A start value no test text has as its length. If a slot returned null without writing the
    // length, the zero check in text() would fail.
    size_t len = 12345;
    char* p = call(&len);
    return text(api, p, len);
}
Got some(std::string t) {
    return {false, std::move(t)};
}

struct Host : ::testing::Test {
    const EditorHostApi* api = nullptr;
    mcp_fixture::Panes panes;

    // The plugin must be loaded before the dlopen, because RTLD_NOLOAD yields a handle only for a
    // library already in the process. The dlclose that follows drops just this extra reference.
    // Calling the table function after it relies on the reference held by the plugin loader.
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        ASSERT_EQ(plugin::load(alpha).result, 0);
        void* h = ::dlopen(alpha.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto table =
            reinterpret_cast<const EditorHostApi* (*)()>(::dlsym(h, "test_plugin_host_table"));
        ::dlclose(h);
        ASSERT_NE(table, nullptr);
        api = table();
    }
    // The float's state is global, so one left open would carry over into the next test. It is
    // closed while the plugins are still loaded, before they are shut down.
    void TearDown() override {
        float_::close();
        plugin::shutdown_all();
    }
    // An EditorRef is the editor's own address under another type, which ed() casts back. The
    // editor is put in a tab only if the fixture has no leaves yet, so a test's first pane gets
    // one without further setup.
    EditorRef make(std::string_view content, std::string_view path = "") {
        editor::Editor* e = panes.make(content, path);
        if (panes.leaves.empty()) panes.tab(e);
        return reinterpret_cast<EditorRef>(e);
    }
    static editor::Editor* ed(EditorRef e) { return reinterpret_cast<editor::Editor*>(e); }
};

// Pins the binary layout plugins are compiled against. Eight bytes precede the slots and each slot
// takes eight, so api_list as slot 70 lies at 8 + 70 * 8 = 568, and the table ends at 576. Adding,
// removing or moving a slot changes what existing plugins call.
TEST_F(Host, ThePluginHoldsTheOneTableOfVersionOneWithEverySlotFilled) {
    EXPECT_EQ(api, plugin::host_api());
    EXPECT_EQ(api->abi_version, 1);
    EXPECT_EQ(api->struct_size, 576);
    EXPECT_EQ(reinterpret_cast<const char*>(&api->api_list) - reinterpret_cast<const char*>(api),
              568);
    const char* slots = reinterpret_cast<const char*>(api) + 8;
    for (int i = 0; i <= 70; ++i) {
        void* slot = nullptr;
        // The slots have different function types, so the pointer is copied out as raw bytes
        // rather than read through one of those types.
        std::memcpy(&slot, slots + 8 * i, sizeof slot);
        EXPECT_NE(slot, nullptr) << "slot " << i;
    }
}

TEST_F(Host, NullPanesAndPointersGiveZeroOrNull) {
    // Starts away from zero, to show that the slot writes the length even when it has no pane to
    // read.
    size_t len = 99;
    EXPECT_EQ(api->get_content(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(api->line_count(nullptr), 0);
    EXPECT_EQ(api->insert(nullptr, 0, "x", 1), 0);
    EXPECT_EQ(api->register_command(nullptr, "x", nullptr, nullptr), 0);
    EXPECT_EQ(api->api_call(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(api->float_open(nullptr, nullptr, 0, nullptr), 0);
    // These last two slots return nothing. The check is that the calls come back at all.
    api->status(nullptr, "nothing");
    api->str_free(nullptr);
}

TEST_F(Host, LogMapsUnknownLevelsToInfoUnderThePluginCategory) {
    // Created before the calls so that their lines land in the captured text.
    testsupport::Log_Capture log;
    api->log(9, nullptr, "level nine");
    api->log(-1, "mine", "level minus one");
    api->log(4, "mine", "an error");
    std::string t = log.text();
    EXPECT_NE(t.find("INFO  ["), std::string::npos) << t;
    for (const char* want : {"] plugin: level nine\n", "] mine: level minus one\n"}) {
        size_t at = t.find(want);
        ASSERT_NE(at, std::string::npos) << t;
        // If the match is on the first line, rfind finds no newline and returns npos. Adding 1
        // wraps that to 0, which is the start of the text.
        size_t line = t.rfind('\n', at) + 1;
        // The level is a field five characters wide starting at column 25 of the line, so INFO
        // carries one space of padding where ERROR has none. A change to the log line's prefix
        // breaks this offset.
        EXPECT_EQ(t.substr(line + 25, 5), "INFO ") << t.substr(line, at - line);
    }
    EXPECT_NE(t.find("ERROR ["), std::string::npos) << t;
}

TEST_F(Host, StatusKeeps511BytesAndPopsTheMessageUp) {
    EditorRef e = make("abc\n");
    std::string msg(600, 'm');
    // The popup count is global and may not be zero here, so the test compares with the value
    // before the call. With 3 popups it expects 4, and with 8 it still expects 8, the most that
    // are kept.
    int64_t popups = editor::status_popups.count;
    api->status(e, msg.c_str());
    EXPECT_EQ(ed(e)->status.view(), msg.substr(0, 511));
    EXPECT_EQ(editor::status_popups.count, std::min<int64_t>(popups + 1, 8));
}

// The return value is the action's number, left to the caller to act on: vsplit answers SplitV
// while the tab's root stays a single leaf. A command with no action to hand back, such as "set
// nu", answers 0 and has taken effect by the time the call returns.
TEST_F(Host, RunCommandAnswersTheActionWithoutCarryingItOut) {
    EditorRef e = make("abc\n");
    EXPECT_EQ(api->run_command(e, "vsplit"), static_cast<int32_t>(editor::Action::SplitV));
    EXPECT_EQ(panes.tree.tabs[0].root->kind, panetree::Pane_Kind::Leaf) << "no split happened";
    EXPECT_EQ(api->run_command(e, "set nu"), 0);
    EXPECT_EQ(ed(e)->line_numbers, 1);
    EXPECT_EQ(ed(e)->edit_depth, 0);
}

// A global because the listener is passed as a plain function pointer, and a lambda that converts
// to one can't capture.
int g_listened = 0;

// The text goes from "abc" to "xabc", then "xabcyz" as offset 99 is pulled back to the end.
// Deleting two bytes at 1 removes "ab" and leaves "xcyz", and deleting 1000 bytes at 2 stops at
// the end and leaves "xc". A zero length changes nothing and answers 0.
TEST_F(Host, InsertAndDeleteEditWithoutUndoOrListeners) {
    EditorRef e = make("abc");
    plugin::attach_editor(ed(e));
    api->on_text_changed(
        e, [](EditorRef, void*) { ++g_listened; }, nullptr);
    // Reset after registering, so a call made during the setup above can't be mistaken for one
    // caused by the edits.
    g_listened = 0;
    size_t undo = ed(e)->undo.size();
    EXPECT_EQ(api->insert(e, 0, "x", 1), 1);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some("xabc"));
    EXPECT_EQ(api->is_dirty(e), 1);
    EXPECT_EQ(ed(e)->undo.size(), undo);
    EXPECT_EQ(api->insert(e, 99, "yz", 2), 1) << "an offset past the end appends";
    EXPECT_EQ(api->insert(e, 0, "q", 0), 0);
    EXPECT_EQ(api->delete_bytes(e, 1, 2), 1);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some("xcyz"));
    EXPECT_EQ(api->delete_bytes(e, 2, 1000), 1);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some("xc"));
    EXPECT_EQ(api->delete_bytes(e, 0, 0), 0);
    EXPECT_EQ(g_listened, 0);
    plugin::detach_editor(ed(e));
}

// A text that exists but is empty comes back as an allocated "", and one that was never set comes
// back as null. The display name is text in both cases here: a placeholder without a path, and the
// last part of the path with one.
TEST_F(Host, EmptyTextsAreEmptyAndMissingOnesNull) {
    EditorRef e = make("");
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some(""));
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_filename(e, n); }), Got{});
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_display_name(e, n); }),
              some("[No Name]"));
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_search_pattern(e, n); }), Got{});
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_ghost_text(e, n); }), Got{});
    EditorRef named = make("x", "/tmp/some/file.txt");
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_filename(named, n); }),
              some("/tmp/some/file.txt"));
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_display_name(named, n); }),
              some("file.txt"));
}

TEST_F(Host, LinesAreTextWhereTheyExistEvenWhenEmpty) {
    EditorRef e = make("one\n\nthree\n");
    // Three newlines make four lines, the last one empty and starting right at the end of the
    // text.
    EXPECT_EQ(api->line_count(e), 4);
    struct Case {
        int64_t line;
        Got want;
    } cases[] = {{0, some("one")}, {1, some("")}, {2, some("three")}, {3, some("")},
                 {4, Got{}},       {-1, Got{}},   {INT64_MAX, Got{}}, {INT64_MIN, Got{}}};
    for (const Case& c : cases) {
        EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_line(e, c.line, n); }), c.want)
            << c.line;
    }
    // Unlike get_line, which answers null outside the text, this slot clamps. Lines before the
    // first give 0 and lines past the last give 11, the full length: "one\n" is 4 bytes, "\n" is 1
    // and "three\n" is 6.
    struct Offset {
        int64_t line, offset;
    } offsets[] = {{-1, 0}, {0, 0}, {1, 4}, {2, 5}, {3, 11}, {4, 11}, {INT64_MAX, 11}};
    for (const Offset& o : offsets) EXPECT_EQ(api->offset_for_line(e, o.line), o.offset) << o.line;
}

// The request is cut to the part that overlaps the text. Offset -3 with length 5 covers -3 up to
// 2, of which 0 up to 2 exists, giving "ab" and not five bytes from the start. No overlap gives an
// empty text, not null. The INT64_MAX rows are there because a plain offset + len would overflow
// for some of them.
TEST_F(Host, SubstringsHoldOnlyBytesOfTheText) {
    EditorRef e = make("abcdef");
    struct Case {
        int64_t offset, len;
        const char* want;
    } cases[] = {
        {1, 2, "bc"},
        {0, 6, "abcdef"},
        {-3, 5, "ab"},
        {4, INT64_MAX, "ef"},
        {-5, INT64_MAX, "abcdef"},
        {INT64_MIN, INT64_MAX, ""},
        {10, 5, ""},
        {6, 1, ""},
        {0, 0, ""},
        {2, -1, ""},
        {INT64_MAX, INT64_MAX, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_substring(e, c.offset, c.len, n); }),
                  some(c.want))
            << c.offset << " " << c.len;
    }
}

TEST_F(Host, CursorSlotsMoveAndReadTheViewCursor) {
    EditorRef e = make("zero\none\ntwo\n");
    // Row 1 starts at byte 5, after "zero\n", so column 2 is byte 7.
    api->goto_position(e, 1, 2);
    EXPECT_EQ(api->cursor_row(e), 1);
    EXPECT_EQ(api->cursor_col(e), 2);
    EXPECT_EQ(api->byte_offset(e), 7);
    api->goto_line(e, -4);
    EXPECT_EQ(api->byte_offset(e), 0);
    // The last row is 3, the empty one after the final newline.
    api->goto_position(e, 99, 99);
    EXPECT_EQ(api->cursor_row(e), 3) << "clamped to the text";
    api->goto_line(e, 1);
    api->enter_visual_char(e);
    EXPECT_EQ(api->get_mode(e), 3);
    EXPECT_EQ(ed(e)->visual_anchor_line, 1);
    // Entering a second time keeps the mode and does not toggle it off. Leaving twice below is
    // harmless in the same way.
    api->enter_visual_char(e);
    EXPECT_EQ(api->get_mode(e), 3);
    api->exit_visual(e);
    EXPECT_EQ(api->get_mode(e), 0);
    api->exit_visual(e);
    EXPECT_EQ(api->get_mode(e), 0);
    api->enter_results(e);
    EXPECT_EQ(api->get_mode(e), 6);
    api->enter_visual_char(e);
    EXPECT_EQ(api->get_mode(e), 6) << "only from Normal mode";
}

TEST_F(Host, SetContentReplacesTextAndPath) {
    EditorRef e = make("old\n", "/tmp/a.txt");
    // Set by hand so that the is_dirty check below shows that replacing the content clears the
    // flag.
    ed(e)->modified = true;
    api->set_content(e, "new text", 8, "/tmp/b.txt");
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some("new text"));
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_filename(e, n); }), some("/tmp/b.txt"));
    EXPECT_EQ(api->is_dirty(e), 0);
    // A null text with a length above zero and a negative length are both turned down, and the old
    // text stays. A null text with length 0, further down, is a valid request that empties the
    // pane, and its null path removes the file name.
    api->set_content(e, nullptr, 3, nullptr);
    api->set_content(e, "xyz", -1, nullptr);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some("new text"))
        << "refused";
    api->set_content(e, nullptr, 0, nullptr);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some(""));
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_filename(e, n); }), Got{});
}

TEST_F(Host, GhostTextIsTheScriptsSuggestion) {
    EditorRef e = make("abc\n");
    api->set_ghost_text(e, "suggested", 9);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_ghost_text(e, n); }), some("suggested"));
    EXPECT_EQ(ed(e)->ghost_kind, 4);
    // Length 0 clears the suggestion even though the pointer is not null. The kind returns to 0,
    // and the text reads as missing, not empty.
    api->set_ghost_text(e, "x", 0);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_ghost_text(e, n); }), Got{});
    EXPECT_EQ(ed(e)->ghost_kind, 0);
}

TEST_F(Host, TheRegisterAndItsChangeFlag) {
    editor::_reg_set("", false);
    // Reading the flag also clears it. The register is shared by all tests in the process, so this
    // call discards a change left by an earlier one or by the line above.
    api->yank_dirty();
    int32_t is_line = 7;
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->register_get(&is_line, n); }), Got{});
    EXPECT_EQ(api->yank_dirty(), 0);
    editor::_reg_set("line\n", true);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->register_get(&is_line, n); }),
              some("line\n"));
    EXPECT_EQ(is_line, 1);
    EXPECT_EQ(api->yank_dirty(), 1);
    EXPECT_EQ(api->yank_dirty(), 0);
    // One flag for every reader: a change another reader took is not reported again here, and
    // one taken here is gone for the others.
    editor::_reg_set("line\n", true);
    // Plays the part of another reader that has already taken the change.
    editor::the_register().changed = false;
    EXPECT_EQ(api->yank_dirty(), 0);
    editor::_reg_set("line\n", true);
    EXPECT_EQ(api->yank_dirty(), 1);
    EXPECT_FALSE(editor::the_register().changed);

    EditorRef e = make("abc\n");
    // The cursor is on the first byte, and a paste that is not by line goes in after it, so "abc"
    // becomes "aXYbc". The pasted text also replaces the register's content and its line flag, as
    // the reads below show.
    api->register_paste(e, "XY", 2, 0);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_content(e, n); }), some("aXYbc\n"));
    EXPECT_EQ(ed(e)->undo.size(), 1u) << "a paste can be undone";
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->register_get(&is_line, n); }), some("XY"));
    EXPECT_EQ(is_line, 0);
}

TEST_F(Host, ColoursSurviveTheRoundTripByteForByte) {
    std::string theme(editor::theme_name());
    for (uint32_t v = 0; v < 256; ++v) {
        // Each of the four bytes runs through all 256 values over the loop, in a different order,
        // so swapped channels or a rounding loss would show. For v = 1 the colour is 0x01fe075b.
        uint32_t rgba = v << 24 | (255 - v) << 16 | (v * 7 % 256) << 8 | (v ^ 0x5a);
        ASSERT_EQ(api->set_color("syn.text", rgba), 1);
        uint32_t back = 0;
        ASSERT_EQ(api->get_color("syn.text", &back), 1);
        EXPECT_EQ(back, rgba);
    }
    // An unknown key must leave the caller's variable as it was, so a plugin can put its fallback
    // there before asking.
    uint32_t untouched = 0xdeadbeef;
    EXPECT_EQ(api->get_color("no.such.key", &untouched), 0);
    EXPECT_EQ(untouched, 0xdeadbeefu);
    EXPECT_EQ(api->set_color("no.such.key", 0), 0);
    EXPECT_EQ(api->set_theme("no-such-theme"), 0);
    EXPECT_EQ(api->set_theme(theme.c_str()), 1);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->get_theme(n); }), some(theme));
}

TEST_F(Host, TheTagStackKeepsFiftyAndStoresNegativeRowsAsZero) {
    char* path = nullptr;
    int64_t row = 0, col = 0;
    while (api->tags_pop(&path, &row, &col)) api->str_free(path);
    // The stack is global, so the loop above empties it first. A failed pop must leave path null,
    // since the loop has already freed any text it pointed to.
    EXPECT_EQ(path, nullptr);
    api->tags_push("/tmp/neg.c", -3, -1);
    ASSERT_EQ(api->tags_pop(&path, &row, &col), 1);
    EXPECT_EQ(text(api, path, std::strlen(path)), some("/tmp/neg.c"));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
    // Pushes 51 entries, one more than the stack holds, so number 0 drops out. Each column is
    // twice its row, which lets the loop below check that both numbers belong to the same entry.
    for (int k = 0; k <= 50; ++k) api->tags_push(("/tmp/t" + std::to_string(k)).c_str(), k, 2 * k);
    std::vector<std::string> popped;
    while (api->tags_pop(&path, &row, &col)) {
        popped.push_back(text(api, path, std::strlen(path)).text);
        EXPECT_EQ(col, 2 * row);
    }
    ASSERT_EQ(popped.size(), 50u);
    EXPECT_EQ(popped.front(), "/tmp/t50");
    EXPECT_EQ(popped.back(), "/tmp/t1") << "the first push was overwritten";
    // The last entry popped had row 1, so a 0 here was written by the failed pop that ended the
    // loop.
    EXPECT_EQ(row, 0);
}

struct Float_Calls {
    int accepted = 0, cancelled = 0;
    // Neither an index nor the -1 that float_selected gives for a closed float, so a callback that
    // never ran can't pass for either.
    int64_t selected_when_accepted = -2;
    std::string label_when_accepted;
};
// The callbacks receive just a pane and a user pointer, so on_accept reaches the table through
// this global. It has to be set before a float is accepted.
const EditorHostApi* g_api = nullptr;

// Asks for the selection and its label from inside the callback, which works only if the float's
// items are still there when the callback runs. The label is copied before it is freed, and
// str_free takes the null that a missing label would give.
void on_accept(EditorRef, void* user) {
    auto* c = static_cast<Float_Calls*>(user);
    ++c->accepted;
    c->selected_when_accepted = g_api->float_selected();
    size_t len = 0;
    char* label = g_api->float_item(c->selected_when_accepted, 0, &len);
    if (label) c->label_when_accepted.assign(label, len);
    g_api->str_free(label);
}
void on_cancel(EditorRef, void* user) {
    ++static_cast<Float_Calls*>(user)->cancelled;
}

// The braces zero the fields not set here. The item just holds the given pointers, so the strings
// must outlive the call that opens the float.
EditorFloatItem item(const char* label, const char* payload, const char* detail = nullptr) {
    EditorFloatItem it{};
    it.label = label;
    it.payload = payload;
    it.detail = detail;
    return it;
}

TEST_F(Host, AFloatWithoutOptionsOpensAtTheCursorWithTenRows) {
    EditorRef e = make("abc\n");
    EditorFloatItem items[] = {item("one", "first", "1st"), item("two", nullptr)};
    ASSERT_EQ(api->float_open(e, items, 2, nullptr), 1);
    // A reference to the global state, so the checks after filtering and closing see the current
    // values.
    const float_::State& f = float_::state;
    EXPECT_TRUE(f.open);
    EXPECT_EQ(f.kind, float_::Kind::Custom);
    EXPECT_EQ(f.owner, ed(e));
    EXPECT_EQ(f.max_rows, 10);
    EXPECT_EQ(f.anchor, float_::Anchor::CursorCell);
    EXPECT_EQ(api->float_selected(), 0);
    EXPECT_EQ(api->float_count(), 2);
    // The second number picks the field: 0 the label, 1 the payload, 2 the detail. A payload given
    // as null reads back as an empty text, while an unknown field or an index outside the items
    // gives null.
    struct Case {
        int64_t index;
        int32_t which;
        Got want;
    } cases[] = {{0, 0, some("one")}, {0, 1, some("first")}, {0, 2, some("1st")},
                 {1, 1, some("")},    {0, 7, Got{}},         {0, -1, Got{}},
                 {5, 0, Got{}},       {-1, 0, Got{}},        {2, 0, Got{}}};
    for (const Case& c : cases)
        EXPECT_EQ(fetch(api, [&](size_t* n) { return api->float_item(c.index, c.which, n); }),
                  c.want)
            << c.index << " " << c.which;
    // The filter matches "two" alone, and the count covers the matching items only. A null filter
    // brings both back.
    api->float_set_filter("tw");
    EXPECT_EQ(api->float_count(), 1);
    EXPECT_EQ(fetch(api, [&](size_t* n) { return api->float_get_filter(n); }), some("tw"));
    api->float_set_filter(nullptr);
    EXPECT_EQ(api->float_count(), 2);
    api->float_close(e);
    EXPECT_FALSE(f.open);
    EXPECT_EQ(api->float_selected(), -1);
    EXPECT_EQ(api->float_count(), 0);
}

TEST_F(Host, ReturnAcceptsOnceAndTheFloatCloses) {
    g_api = api;
    EditorRef e = make("abc\n");
    Float_Calls calls;
    EditorFloatItem items[] = {item("one", "1"), item("two", "2"), item("three", "3")};
    EditorFloatOptions opts{};
    opts.on_accept = on_accept;
    opts.on_cancel = on_cancel;
    opts.user = &calls;
    opts.max_rows = 2;
    ASSERT_EQ(api->float_open(e, items, 3, &opts), 1);
    // With two visible rows, showing index 2 means scrolling to 2 - 2 + 1 = 1. An index below
    // zero, as in the next call, is clamped to the first item.
    api->float_select(2);
    EXPECT_EQ(float_::state.scroll, 1) << "the selection scrolls into the two rows";
    api->float_select(-5);
    EXPECT_EQ(api->float_selected(), 0);
    // Down moves from index 0 to 1, so Return accepts "two". The keys after that find the float
    // closed and must reach neither callback.
    editor::handle_key(ed(e), editor::Key::Down, 0);
    editor::handle_key(ed(e), editor::Key::Return, 0);
    EXPECT_EQ(calls.accepted, 1);
    EXPECT_EQ(calls.selected_when_accepted, 1);
    EXPECT_EQ(calls.label_when_accepted, "two");
    EXPECT_FALSE(float_::state.open);
    editor::handle_key(ed(e), editor::Key::Return, 0);
    editor::handle_key(ed(e), editor::Key::Esc, 0);
    EXPECT_EQ(calls.accepted, 1);
    EXPECT_EQ(calls.cancelled, 0) << "each float's callbacks run once at most";
}

// The two ways of losing a float differ: a key typed in another pane runs on_cancel, and detaching
// the owner closes the float silently. The second float reuses the same options, so a count still
// at 1 shows that no further call was made.
TEST_F(Host, AKeyInAnotherPaneCancelsAndClosingTheOwnerDoesNot) {
    EditorRef e = make("abc\n");
    EditorRef other = make("xyz\n");
    Float_Calls calls;
    EditorFloatItem items[] = {item("one", "1")};
    EditorFloatOptions opts{};
    opts.on_accept = on_accept;
    opts.on_cancel = on_cancel;
    opts.user = &calls;
    opts.filter_text = "on";
    ASSERT_EQ(api->float_open(e, items, 1, &opts), 1);
    EXPECT_EQ(std::string(float_::state.filter.data(), size_t(float_::state.filter_len)), "on");
    editor::handle_key(ed(other), editor::Key::Char, U'l');
    EXPECT_EQ(calls.cancelled, 1);
    EXPECT_FALSE(float_::state.open);

    plugin::attach_editor(ed(e));
    ASSERT_EQ(api->float_open(e, items, 1, &opts), 1);
    plugin::detach_editor(ed(e));
    EXPECT_FALSE(float_::state.open) << "the pane's float closes with it";
    EXPECT_EQ(calls.cancelled, 1) << "without calling on_cancel";
    // The hooks must be gone from the pane as well, or a later float event could reach callbacks
    // whose user data no longer exists.
    EXPECT_EQ(ed(e)->float_accept_hook, nullptr);
    EXPECT_EQ(ed(e)->float_cancel_hook, nullptr);
}

struct Api_Reply {
    int calls = 0;
    std::string envelope;
};
// The text is copied during the call, so nothing here depends on how long the envelope stays valid
// afterwards.
void on_reply(const char* envelope, size_t len, void* user) {
    auto* r = static_cast<Api_Reply*>(user);
    ++r->calls;
    EXPECT_EQ(std::strlen(envelope), len);
    r->envelope.assign(envelope, len);
}

TEST_F(Host, AsyncCallsReplyAtOnceExceptAQueuedCommand) {
    EditorRef e = make("abc\n");
    // These live on the stack and their addresses are handed to the host, so the queued reply has
    // to arrive before the test returns.
    Api_Reply listed, unknown, bad, queued;
    ASSERT_EQ(api->api_call_async(e, "api.list", nullptr, on_reply, &listed), 1);
    EXPECT_EQ(listed.calls, 1);
    EXPECT_TRUE(listed.envelope.starts_with(R"({"ok":true,"result":[{"name":"api.list")"))
        << listed.envelope;
    // The return value says that a reply is delivered, not that the operation worked: an unknown
    // name and malformed arguments still answer 1 and report the error in the envelope. Without an
    // operation name or a callback the answer is 0.
    ASSERT_EQ(api->api_call_async(e, "nope", "{}", on_reply, &unknown), 1);
    EXPECT_EQ(unknown.calls, 1);
    EXPECT_EQ(unknown.envelope,
              R"x({"ok":false,"error":"unknown operation: nope (api.list shows them)"})x");
    ASSERT_EQ(api->api_call_async(e, "status.get", "[1,2", on_reply, &bad), 1);
    EXPECT_EQ(bad.calls, 1);
    EXPECT_EQ(bad.envelope, R"({"ok":false,"error":"the arguments must be a JSON object"})");
    EXPECT_EQ(api->api_call_async(e, nullptr, nullptr, on_reply, &bad), 0);
    EXPECT_EQ(api->api_call_async(e, "api.list", nullptr, nullptr, nullptr), 0);

    // The hook is global, so it is set to do nothing while the queue runs and cleared right after
    // tick(), which keeps it out of other tests.
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    ASSERT_EQ(api->api_call_async(e, "command.run", R"({"command":"set nu"})", on_reply, &queued),
              1);
    EXPECT_EQ(queued.calls, 0) << "the command runs after the current event";
    EXPECT_EQ(ed(e)->line_numbers, 0);
    api::tick();
    api::handle_action_hook = nullptr;
    EXPECT_EQ(queued.calls, 1);
    EXPECT_EQ(queued.envelope, R"({"ok":true,"result":{"status":""}})");
    EXPECT_EQ(ed(e)->line_numbers, 1);
}

// The synchronous call can't wait for the command, so its reply says that it was queued, and the
// setting changes once tick() has run. The argument's key has no quotes, which the parser accepts.
TEST_F(Host, ACommandThroughTheApiIsQueuedAndSaysSo) {
    EditorRef e = make("abc\n");
    Got reply = fetch(api, [&](size_t* n) {
        return api->api_call(e, "command.run", R"({command:"set nu"})", n);
    });
    EXPECT_NE(reply.text.find(R"("queued":true)"), std::string::npos) << reply.text;
    EXPECT_EQ(api::queued_count(), 1u);
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    api::tick();
    api::handle_action_hook = nullptr;
    EXPECT_EQ(ed(e)->line_numbers, 1);
    Got list = fetch(api, [&](size_t* n) { return api->api_list(n); });
    EXPECT_TRUE(list.text.starts_with(R"({"ok":true,"result":[)")) << list.text;
    EXPECT_NE(list.text.find(R"("name":"command.run")"), std::string::npos);
}

TEST_F(Host, ClosingTheOnlyTabDoesNothing) {
    make("abc\n");
    EXPECT_EQ(api->tab_count(), 1);
    EXPECT_EQ(api->active_tab(), 0);
    // The close is queued like a command, so the tab count proves something only after tick() has
    // run the request.
    api->tab_close();
    EXPECT_EQ(api::queued_count(), 1u);
    api::handle_action_hook = [](editor::Editor*, editor::Action) {};
    api::tick();
    api::handle_action_hook = nullptr;
    EXPECT_EQ(api->tab_count(), 1);
    EXPECT_EQ(api->focused_editor(), reinterpret_cast<EditorRef>(panes.editors.front()));
}

TEST_F(Host, DiagnosticsAreCopiedWithTheirMessageTerminated) {
    EditorRef e = make("abc\n");
    editor::Diagnostic_Row d;
    d.line = 2;
    d.col = 3;
    d.end_col = 5;
    d.severity = 2;
    // With the whole array filled, the copy has to cut the text to make room for its terminator,
    // which gives the 255 bytes checked at the end.
    std::memset(d.message.data(), 'w', d.message.size()); // no NUL of its own
    ed(e)->diagnostics.push_back(d);
    EXPECT_EQ(api->diag_count(e), 1);
    EditorDiagnostic out;
    // Filled with a byte that is not zero, so that a terminator found in the message must have
    // been written by diag_get. With one diagnostic stored, 0 is the sole valid index.
    std::memset(&out, 0x7f, sizeof out);
    EXPECT_EQ(api->diag_get(e, 1, &out), 0);
    EXPECT_EQ(api->diag_get(e, -1, &out), 0);
    ASSERT_EQ(api->diag_get(e, 0, &out), 1);
    EXPECT_EQ(out.line, 2);
    EXPECT_EQ(out.col_start, 3);
    EXPECT_EQ(out.col_end, 5);
    EXPECT_EQ(out.severity, 2);
    EXPECT_EQ(std::strlen(out.message), 255u);
}

} // namespace
