#include "core/float/float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/fuzzy/fuzzy.h"
#include "core/fuzzy/plain_rows_test.h"

namespace {

using float_::Anchor;
using float_::FilterKind;
using float_::Item;
using float_::Kind;
using float_::state;

editor::Editor* fake_editor(int n) {
    static char editors[4];
    return reinterpret_cast<editor::Editor*>(&editors[n]);
}

std::vector<Item> labels(std::initializer_list<const char*> names) {
    std::vector<Item> items;
    for (const char* name : names) {
        Item item;
        item.label = name;
        item.payload = std::string("payload:") + name;
        items.push_back(item);
    }
    return items;
}

std::vector<Item> numbered(int count) {
    std::vector<Item> items;
    for (int i = 0; i < count; i++) {
        Item item;
        item.label = "item" + std::to_string(i);
        items.push_back(item);
    }
    return items;
}

bool open_list(Kind kind, const std::vector<Item>& items, FilterKind filter = FilterKind::Substring,
               int32_t max_rows = 10) {
    return float_::open(kind, fake_editor(0), 3, 4, 17, items, max_rows, 0, Anchor::CursorCell,
                        filter);
}

std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (int64_t index : state.visible) out.emplace_back(state.items[size_t(index)].label);
    return out;
}

class FloatTest : public ::testing::Test {
  protected:
    void SetUp() override { float_::close(); }
    void TearDown() override { float_::close(); }
};

TEST_F(FloatTest, PriorityDecidesWhetherAnOpenFloatIsReplaced) {
    struct Case {
        Kind first;
        Kind second;
        bool replaced;
    };
    const Case cases[] = {
        {Kind::Autocomplete, Kind::Hover, false},
        {Kind::Autocomplete, Kind::SignatureHelp, false},
        {Kind::SignatureHelp, Kind::Autocomplete, true},
        {Kind::ContextMenu, Kind::CommandPalette, true},
        {Kind::CommandPalette, Kind::ContextMenu, true},
        {Kind::CmdlinePicker, Kind::Autocomplete, false},
        {Kind::Custom, Kind::Custom, true},
        {Kind::Hover, Kind::DebugTip, true},
        {Kind::DebugTip, Kind::SignatureHelp, true},
        {Kind::DebugTip, Kind::Hover, false},
        {Kind::Hover, Kind::Hover, true},
        {Kind::Autocomplete, Kind::None, false},
    };
    for (const Case& c : cases) {
        float_::close();
        ASSERT_TRUE(open_list(c.first, labels({"first"})));
        int32_t version = state.version;
        bool opened = float_::open(c.second, fake_editor(1), 9, 9, 99, labels({"a", "b"}), 5, 0,
                                   Anchor::Window, FilterKind::Fuzzy);
        EXPECT_EQ(opened, c.replaced) << int(c.first) << " then " << int(c.second);
        if (c.replaced) {
            EXPECT_EQ(state.kind, c.second);
            EXPECT_EQ(state.owner, fake_editor(1));
            EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(state.version, version + 1);
        } else {
            EXPECT_EQ(state.kind, c.first);
            EXPECT_EQ(state.owner, fake_editor(0));
            EXPECT_EQ(state.anchor_offset, 17);
            EXPECT_EQ(shown(), (std::vector<std::string>{"first"}));
            EXPECT_EQ(state.version, version);
        }
    }
}

TEST_F(FloatTest, ReplacingResetsFilterAndDocumentationScroll) {
    ASSERT_TRUE(open_list(Kind::Custom, labels({"alpha", "beta"})));
    float_::filter_append('b');
    float_::set_doc_scroll(30, 5);
    float_::scroll_doc(false, 1);
    ASSERT_TRUE(float_::open(Kind::CommandPalette, fake_editor(1), 1, 2, 0, labels({"x", "y"}), 15,
                             40, Anchor::Center, FilterKind::Fuzzy));
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.kind, Kind::CommandPalette);
    EXPECT_EQ(state.owner, fake_editor(1));
    EXPECT_EQ(state.row, 1);
    EXPECT_EQ(state.col, 2);
    EXPECT_EQ(state.anchor_offset, 0);
    EXPECT_EQ(state.max_rows, 15);
    EXPECT_EQ(state.max_cols, 40);
    EXPECT_EQ(state.anchor, Anchor::Center);
    EXPECT_EQ(state.filter_kind, FilterKind::Fuzzy);
    EXPECT_EQ(state.filter_len, 0);
    EXPECT_EQ(state.items.size(), 2u);
    EXPECT_EQ(shown(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(state.selected, 0);
    EXPECT_EQ(state.scroll, 0);
    EXPECT_EQ(state.doc_scroll, 0);
    EXPECT_EQ(state.doc_max, -1);
    EXPECT_EQ(state.doc_page, 0);
    EXPECT_EQ(state.doc_item, -1);
}

TEST_F(FloatTest, CloseResetsEveryFieldAndKeepsTheVersionGrowing) {
    ASSERT_TRUE(float_::open(Kind::Custom, fake_editor(2), 5, 6, 7, numbered(30), 4, 20,
                             Anchor::PaneCell, FilterKind::Fuzzy));
    float_::filter_append('1');
    float_::select(3);
    float_::set_doc_scroll(10, 4);
    float_::scroll_doc(false, 1);
    int32_t version = state.version;

    float_::close();
    EXPECT_FALSE(state.open);
    EXPECT_EQ(state.kind, Kind::None);
    EXPECT_EQ(state.owner, nullptr);
    EXPECT_TRUE(state.items.empty());
    EXPECT_TRUE(state.visible.empty());
    EXPECT_EQ(state.selected, -1);
    EXPECT_EQ(state.scroll, 0);
    EXPECT_EQ(state.filter_len, 0);
    EXPECT_EQ(state.filter_kind, FilterKind::Substring);
    EXPECT_EQ(state.doc_scroll, 0);
    EXPECT_EQ(state.doc_max, -1);
    EXPECT_EQ(state.doc_page, 0);
    EXPECT_EQ(state.doc_item, -1);
    EXPECT_EQ(state.version, version + 1);

    float_::close();
    EXPECT_EQ(state.version, version + 1);
    ASSERT_TRUE(open_list(Kind::Hover, labels({"h"})));
    EXPECT_EQ(state.version, version + 2);
}

TEST_F(FloatTest, OpenCopiesTheItemsIntoThePool) {
    std::vector<Item> items(1);
    items[0].label = "label";
    items[0].detail = "detail";
    items[0].documentation = "doc";
    items[0].payload = "payload";
    items[0].match_text = "match";
    items[0].sort_text = "sort";
    items[0].deprecated = true;
    items[0].kind = 7;
    ASSERT_TRUE(open_list(Kind::Autocomplete, items));
    items[0].label = "changed after open";
    items.clear();
    ASSERT_EQ(state.items.size(), 1u);
    const Item& copy = state.items[0];
    EXPECT_EQ(copy.label, "label");
    EXPECT_EQ(copy.detail, "detail");
    EXPECT_EQ(copy.documentation, "doc");
    EXPECT_EQ(copy.payload, "payload");
    EXPECT_EQ(copy.match_text, "match");
    EXPECT_EQ(copy.sort_text, "sort");
    EXPECT_TRUE(copy.deprecated);
    EXPECT_EQ(copy.kind, 7);
    EXPECT_EQ(copy.label.get_allocator().resource(), app_memory::pool_resource());
}

TEST_F(FloatTest, OpeningWithNoItemsStaysOpenAndEmpty) {
    ASSERT_TRUE(open_list(Kind::CommandPalette, {}));
    EXPECT_TRUE(state.open);
    EXPECT_TRUE(state.visible.empty());
    EXPECT_EQ(state.selected, -1);
    EXPECT_TRUE(float_::accept_payload(std::pmr::get_default_resource()).empty());
}

TEST_F(FloatTest, FilterHoldsAtMost256Bytes) {
    ASSERT_TRUE(open_list(Kind::Custom, labels({"a"})));
    for (int i = 0; i < 256; i++) float_::filter_append('a');
    EXPECT_EQ(state.filter_len, 256);
    int32_t version = state.version;
    float_::filter_append('b');
    EXPECT_EQ(state.filter_len, 256);
    EXPECT_EQ(state.filter[255], 'a');
    EXPECT_EQ(state.version, version);

    float_::set_filter(std::string(300, 'z'));
    EXPECT_EQ(state.filter_len, 256);
    EXPECT_EQ(state.version, version + 1);
    float_::set_filter(std::string(256, 'z')); // the same after the cut
    EXPECT_EQ(state.version, version + 1);
}

TEST_F(FloatTest, BackspaceDropsOneByte) {
    ASSERT_TRUE(open_list(Kind::Custom, labels({"caf\xC3\xA9", "cab"})));
    float_::set_filter("caf\xC3\xA9");
    EXPECT_EQ(shown(), (std::vector<std::string>{"caf\xC3\xA9"}));
    int32_t version = state.version;
    EXPECT_TRUE(float_::filter_backspace());
    EXPECT_EQ(state.filter_len, 4);
    EXPECT_EQ(state.version, version + 1);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(float_::filter_backspace());
    EXPECT_EQ(shown(), (std::vector<std::string>{"caf\xC3\xA9", "cab"}));
    version = state.version;
    EXPECT_FALSE(float_::filter_backspace());
    EXPECT_EQ(state.version, version);
}

TEST_F(FloatTest, FilterEditsDoNothingWhenClosed) {
    int32_t version = state.version;
    float_::filter_append('a');
    float_::set_filter("abc");
    EXPECT_FALSE(float_::filter_backspace());
    EXPECT_EQ(state.filter_len, 0);
    EXPECT_EQ(state.version, version);
}

struct FilterCase {
    const char* name;
    FilterKind kind;
    std::vector<std::pair<std::string, std::string>> items; // label, sort_text
    std::string filter;
    std::vector<std::string> expected;
};

TEST_F(FloatTest, FilteringAndRanking) {
    const FilterCase cases[] = {
        {"substring folds case",
         FilterKind::Substring,
         {{"foobar", ""}, {"FooBaz", ""}, {"bar", ""}},
         "BAR",
         {"foobar", "bar"}},
        {"substring is contiguous",
         FilterKind::Substring,
         {{"f_o_o", ""}, {"foo", ""}},
         "foo",
         {"foo"}},
        {"substring empty filter keeps order",
         FilterKind::Substring,
         {{"b", "a"}, {"a", "b"}},
         "",
         {"b", "a"}},
        {"fuzzy word start first",
         FilterKind::Fuzzy,
         {{"fob", ""}, {"foo_bar", ""}, {"xyz", ""}},
         "fb",
         {"foo_bar", "fob"}},
        {"fuzzy upper case is exact",
         FilterKind::Fuzzy,
         {{"foobar", ""}, {"FooBAR", ""}},
         "BAR",
         {"FooBAR"}},
        {"fuzzy equal scores by key",
         FilterKind::Fuzzy,
         {{"abd", ""}, {"abc", ""}, {"ab", ""}},
         "ab",
         {"ab", "abc", "abd"}},
        {"fuzzy sort_text is the key",
         FilterKind::Fuzzy,
         {{"abc", "2"}, {"abd", "1"}},
         "ab",
         {"abd", "abc"}},
        {"fuzzy empty filter sorts by sort_text",
         FilterKind::Fuzzy,
         {{"c", ""}, {"z", "a"}, {"b", ""}},
         "",
         {"z", "b", "c"}},
        {"fuzzy empty filter without sort_text keeps order",
         FilterKind::Fuzzy,
         {{"c", ""}, {"a", ""}, {"b", ""}},
         "",
         {"c", "a", "b"}},
        {"fuzzy worn-out match ranks last",
         FilterKind::Fuzzy,
         {{"a" + std::string(40, 'x') + "b", ""}, {"zab", ""}},
         "ab",
         {"zab", "a" + std::string(40, 'x') + "b"}},
        {"fuzzy empty label dropped by a filter",
         FilterKind::Fuzzy,
         {{"", ""}, {"a", ""}},
         "a",
         {"a"}},
        {"fuzzy empty label kept without a filter",
         FilterKind::Fuzzy,
         {{"", "1"}, {"a", "0"}},
         "",
         {"a", ""}},
    };
    for (const FilterCase& c : cases) {
        std::vector<Item> items;
        for (const auto& [label, sort] : c.items) {
            Item item;
            item.label = label;
            item.sort_text = sort;
            items.push_back(item);
        }
        float_::close();
        ASSERT_TRUE(open_list(Kind::Custom, items, c.kind));
        float_::set_filter(c.filter);
        EXPECT_EQ(shown(), c.expected) << c.name;
        EXPECT_EQ(state.selected, c.expected.empty() ? -1 : 0) << c.name;
        EXPECT_EQ(state.scroll, 0) << c.name;
    }
}

TEST_F(FloatTest, MatchTextIsFilteredInsteadOfTheLabel) {
    for (FilterKind kind : {FilterKind::Substring, FilterKind::Fuzzy}) {
        std::vector<Item> items = labels({"shown", "other"});
        items[0].match_text = "hidden";
        float_::close();
        ASSERT_TRUE(open_list(Kind::Custom, items, kind));
        float_::set_filter("hid");
        EXPECT_EQ(shown(), (std::vector<std::string>{"shown"}));
        float_::set_filter("sho");
        EXPECT_TRUE(shown().empty());
        EXPECT_EQ(state.selected, -1);
    }
}

TEST_F(FloatTest, FilteringResetsSelectionAndScroll) {
    ASSERT_TRUE(open_list(Kind::Custom, numbered(40)));
    float_::select(25);
    ASSERT_GT(state.scroll, 0);
    float_::filter_append('1');
    EXPECT_EQ(state.selected, 0);
    EXPECT_EQ(state.scroll, 0);
}

TEST_F(FloatTest, PreselectedItemIsSelectedOnOpen) {
    std::vector<Item> items = numbered(30);
    items[14].preselect = true;
    items[20].preselect = true;
    ASSERT_TRUE(open_list(Kind::Autocomplete, items, FilterKind::Substring, 5));
    EXPECT_EQ(state.selected, 14);
    EXPECT_EQ(state.scroll, 10);

    // Sorted by sort_text, the preselected item is found at its sorted row.
    items = labels({"c", "a", "b"});
    items[0].preselect = true;
    for (size_t i = 0; i < items.size(); i++) items[i].sort_text = items[i].label;
    ASSERT_TRUE(open_list(Kind::Autocomplete, items, FilterKind::Fuzzy));
    EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(state.selected, 2);

    items = labels({"a", "b"});
    items[1].preselect = true;
    float_::close();
    ASSERT_TRUE(open_list(Kind::Hover, items));
    EXPECT_EQ(state.selected, -1);
}

TEST_F(FloatTest, SelectionClampsAndScrollsIntoView) {
    struct Case {
        const char* name;
        int32_t count;
        int32_t max_rows;
        int32_t start;
        bool move; // move_selection(arg) instead of select(arg)
        int32_t arg;
        int32_t selected;
        int32_t scroll;
        bool changed;
    };
    const Case cases[] = {
        {"default of 10 rows", 40, 0, 0, false, 15, 15, 6, true},
        {"negative rows mean 10", 40, -3, 0, false, 15, 15, 6, true},
        {"past the end", 40, 10, 0, false, 100, 39, 30, true},
        {"before the start", 40, 10, 5, false, -5, 0, 0, true},
        {"same row", 40, 10, 5, false, 5, 5, 0, false},
        {"up on row 0", 40, 10, 0, true, -1, 0, 0, false},
        {"down on the last row", 12, 10, 11, true, 1, 11, 2, false},
        {"move down", 40, 10, 0, true, 3, 3, 0, true},
        {"move past the end", 40, 10, 35, true, 100, 39, 30, true},
        {"move up scrolls back", 40, 10, 25, true, -20, 5, 5, true},
        {"fewer rows than the page", 4, 10, 0, false, 3, 3, 0, true},
    };
    for (const Case& c : cases) {
        float_::close();
        ASSERT_TRUE(open_list(Kind::Custom, numbered(c.count), FilterKind::Substring, c.max_rows));
        float_::select(c.start);
        int32_t version = state.version;
        if (c.move) {
            float_::move_selection(c.arg);
        } else {
            float_::select(c.arg);
        }
        EXPECT_EQ(state.selected, c.selected) << c.name;
        EXPECT_EQ(state.scroll, c.scroll) << c.name;
        EXPECT_EQ(state.version, version + (c.changed ? 1 : 0)) << c.name;
    }
}

TEST_F(FloatTest, MovingFromNoSelectionSelectsTheFirstRow) {
    ASSERT_TRUE(open_list(Kind::Hover, labels({"a", "b"})));
    ASSERT_EQ(state.selected, -1);
    float_::move_selection(1);
    EXPECT_EQ(state.selected, 0);
}

TEST_F(FloatTest, SelectingInAnEmptyListChangesNothingVisible) {
    ASSERT_TRUE(open_list(Kind::Custom, labels({"a"})));
    float_::set_filter("zzz");
    int32_t version = state.version;
    float_::select(3);
    float_::move_selection(1);
    EXPECT_EQ(state.selected, -1);
    EXPECT_EQ(state.scroll, 0);
    EXPECT_EQ(state.version, version);
}

TEST_F(FloatTest, SelectedRowQueries) {
    std::vector<Item> items = labels({"a", "b"});
    items[1].detail = "detail b";
    items[1].documentation = "doc b";
    ASSERT_TRUE(open_list(Kind::Custom, items));
    EXPECT_EQ(float_::selected_doc_cstring(), nullptr); // row 0 has no documentation
    float_::select(1);
    std::pmr::monotonic_buffer_resource temp;
    std::pmr::string payload = float_::accept_payload(&temp);
    EXPECT_EQ(payload, "payload:b");
    EXPECT_EQ(payload.get_allocator().resource(), &temp);
    EXPECT_EQ(float_::selected_detail(), "detail b");
    char* doc = float_::selected_doc_cstring();
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc, "doc b");
    app_memory::c_free(doc);

    float_::close();
    EXPECT_TRUE(float_::accept_payload(&temp).empty());
    EXPECT_TRUE(float_::selected_detail().empty());
    EXPECT_EQ(float_::selected_doc_cstring(), nullptr);

    ASSERT_TRUE(open_list(Kind::Hover, items));
    EXPECT_TRUE(float_::accept_payload(&temp).empty());
}

TEST_F(FloatTest, DocumentationScrollFollowsThePainter) {
    ASSERT_TRUE(open_list(Kind::Autocomplete, numbered(3)));
    int32_t version = state.version;
    EXPECT_EQ(float_::set_doc_scroll(20, 6), 0);
    EXPECT_EQ(state.doc_item, 0);
    EXPECT_EQ(state.doc_max, 20);
    EXPECT_EQ(state.doc_page, 6);

    struct Step {
        bool half;
        int32_t direction;
        bool moved;
        int32_t offset;
    };
    const Step steps[] = {
        {false, 1, true, 6},   {true, 1, true, 9},    {false, 1, true, 15},  {false, 1, true, 20},
        {false, 1, false, 20}, {true, -1, true, 17},  {false, -1, true, 11}, {false, -5, true, 5},
        {false, -1, true, 0},  {false, -1, false, 0},
    };
    int32_t moves = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(float_::scroll_doc(s.half, s.direction), s.moved) << s.offset;
        EXPECT_EQ(state.doc_scroll, s.offset);
        moves += s.moved ? 1 : 0;
    }
    EXPECT_EQ(state.version, version + moves);

    // A shorter panel pulls the offset back; reporting changes no version.
    float_::scroll_doc(false, 1);
    version = state.version;
    EXPECT_EQ(float_::set_doc_scroll(3, 0), 3);
    EXPECT_EQ(state.doc_page, 1);
    EXPECT_EQ(float_::set_doc_scroll(-4, 2), 0);
    EXPECT_EQ(state.doc_max, 0);
    EXPECT_EQ(state.version, version);
}

TEST_F(FloatTest, DocumentationScrollStartsOverForAnotherItem) {
    ASSERT_TRUE(open_list(Kind::Autocomplete, numbered(3)));
    float_::set_doc_scroll(20, 4);
    float_::scroll_doc(false, 1);
    ASSERT_EQ(state.doc_scroll, 4);

    float_::select(1);
    EXPECT_EQ(float_::set_doc_scroll(20, 4), 0);
    EXPECT_EQ(state.doc_item, 1);

    float_::scroll_doc(false, 1);
    float_::select(2);
    // Until the painter reports for the new item, the last page is the step and nothing caps it.
    EXPECT_TRUE(float_::scroll_doc(false, 1));
    EXPECT_EQ(state.doc_item, 2);
    EXPECT_EQ(state.doc_max, -1);
    EXPECT_EQ(state.doc_page, 0);
    EXPECT_EQ(state.doc_scroll, 4);
}

TEST_F(FloatTest, DocumentationScrollDoesNothingWhenClosed) {
    int32_t version = state.version;
    EXPECT_FALSE(float_::scroll_doc(false, 1));
    EXPECT_EQ(state.doc_scroll, 0);
    EXPECT_EQ(state.version, version);
}

} // namespace

namespace {

struct Reference_Row {
    int64_t item;
    int64_t score;
    std::string key;
};

// The ranking order as two string comparisons per step spell it.
bool reference_before(const Reference_Row& a, const Reference_Row& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.key != b.key) return a.key < b.key;
    return a.item < b.item;
}

} // namespace

TEST_F(FloatTest, FuzzyRankingMatchesTheStringOrderOnRandomTies) {
    // Short keys over a tiny alphabet: many rows tie on the score, many on the key, and keys that
    // are prefixes of one another are common. Some rows rank by a sort text of their own.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> length(0, 4), letter(0, 2), coin(0, 3);
    for (std::string filter : {"", "a", "ab", "ca"}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<Item> items(200);
            for (Item& item : items) {
                int n = length(rng);
                for (int k = 0; k < n; ++k) item.label += char('a' + letter(rng));
                if (coin(rng) == 0) item.sort_text = item.label + char('a' + letter(rng));
            }
            items[0].sort_text = "b"; // a sort text makes even an empty filter rank
            ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy));
            float_::set_filter(filter);
            std::vector<Reference_Row> expect;
            fuzzy::Scratch scratch;
            for (size_t i = 0; i < items.size(); ++i) {
                std::string_view text = items[i].label;
                int64_t score = 0;
                if (!filter.empty()) {
                    if (text.empty()) continue;
                    fuzzy::Score_Result r = fuzzy::score(filter, text, scratch);
                    if (!r.matched) continue;
                    score = r.score;
                }
                std::string key(items[i].sort_text.empty() ? items[i].label : items[i].sort_text);
                expect.push_back({int64_t(i), score, key});
            }
            std::sort(expect.begin(), expect.end(), reference_before);
            ASSERT_EQ(state.visible.size(), expect.size()) << "filter " << filter;
            for (size_t i = 0; i < expect.size(); ++i)
                ASSERT_EQ(state.visible[i], expect[i].item) << "filter " << filter << " row " << i;
        }
    }
}

namespace {

// Every row that passes, scored afresh over all items and sorted by the ranking order.
std::vector<int64_t> reference_visible(const std::vector<Item>& items, std::string_view filter) {
    std::vector<Reference_Row> rows;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string_view text = items[i].match_text.empty() ? items[i].label : items[i].match_text;
        int64_t score = 0;
        if (!filter.empty()) {
            if (text.empty()) continue;
            fuzzy::Score_Result r = fuzzy::score(filter, text);
            if (!r.matched) continue;
            score = r.score;
        }
        std::string key(items[i].sort_text.empty() ? items[i].label : items[i].sort_text);
        rows.push_back({int64_t(i), score, key});
    }
    std::sort(rows.begin(), rows.end(), reference_before);
    std::vector<int64_t> out;
    for (const Reference_Row& row : rows) out.push_back(row.item);
    return out;
}

// Keys that share long prefixes and differ late, are prefixes of one another, or hold a NUL or a
// byte above 0x7F; texts in both cases.
std::vector<Item> random_paths(std::mt19937& rng, size_t count) {
    using namespace std::string_view_literals;
    const std::string_view stems[] = {
        "src/core/editor/"sv, "src/core/edit"sv, "Src/Core/"sv, ""sv, "a"sv,
        "src/\x80/"sv,        "src/\0x"sv};
    const char alphabet[] = "abAB_/.e";
    std::uniform_int_distribution<int> stem(0, 6), length(0, 12), letter(0, 7), coin(0, 5);
    std::vector<Item> items(count);
    for (size_t i = 0; i < count; ++i) {
        Item& item = items[i];
        int s = stem(rng);
        item.label = stems[s];
        for (int n = length(rng); n > 0; --n) item.label += alphabet[letter(rng)];
        if (coin(rng) == 0) item.sort_text = item.label + alphabet[letter(rng)];
        if (coin(rng) == 0) item.match_text = coin(rng) < 3 ? "" : "eab_" + item.label;
        item.payload = "p" + std::to_string(i);
    }
    return items;
}

} // namespace

// Typing, Backspace and replaced filters over lists large enough to scroll: after every edit the
// whole visible list, and the row the selection reaches deep in it, match a fresh full ranking.
TEST_F(FloatTest, RefilteringMatchesAFreshRankingAfterEveryEdit) {
    std::mt19937 rng(2024);
    const char typed[] = "abeAB_/.\x80";
    std::uniform_int_distribution<int> op(0, 9), byte(0, 8), row(0, 400), size(0, 2);
    const size_t sizes[] = {0, 37, 400};
    for (int list = 0; list < 30; ++list) {
        // The same count as the list before, so nothing prepared for that list may carry over.
        std::vector<Item> items = random_paths(rng, sizes[list % 2 == 0 ? size(rng) : 2]);
        if (list % 3 == 0 && !items.empty()) items[0].sort_text.clear();
        // Every row passes a run of typed 'a's: more rows matched over all filter lengths than the
        // list keeps.
        if (list % 5 == 4) {
            for (Item& item : items) item.label.insert(0, std::string(12, 'a'));
        }
        ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
        std::string filter;
        for (int step = 0; step < 40; ++step) {
            int what = op(rng);
            if (what < 6) {
                filter += list % 5 == 4 && what < 4 ? 'a' : typed[byte(rng)];
                float_::filter_append(filter.back());
            } else if (what < 8) {
                bool dropped = float_::filter_backspace();
                EXPECT_EQ(dropped, !filter.empty());
                if (!filter.empty()) filter.pop_back();
            } else {
                filter = filter.substr(0, filter.size() / 2) + typed[byte(rng)];
                float_::set_filter(filter);
            }
            std::vector<int64_t> expect = reference_visible(items, filter);
            std::vector<int64_t> got(state.visible.begin(), state.visible.end());
            ASSERT_EQ(got, expect) << "list " << list << " filter '" << filter << "'";
            if (expect.empty()) {
                EXPECT_EQ(state.selected, -1);
                continue;
            }
            int target = row(rng);
            float_::select(target);
            int32_t at = std::min(target, int32_t(expect.size()) - 1);
            ASSERT_EQ(state.selected, at);
            EXPECT_LE(state.scroll, at);
            EXPECT_GT(state.scroll + 15, at);
            std::pmr::monotonic_buffer_resource temp;
            EXPECT_EQ(std::string(float_::accept_payload(&temp)),
                      std::string(items[size_t(expect[size_t(at)])].payload));
        }
    }
}

// A list kept under a key comes back as a fresh open of the same items would show it, whatever
// was filtered or opened in between; another key, a list kept since, or a float that refuses the
// kind leaves nothing to reopen.
TEST_F(FloatTest, AKeptListReopensAsAFreshOpenWouldShowIt) {
    std::mt19937 rng(99);
    std::vector<Item> items = random_paths(rng, 400);
    items[57].preselect = true;
    items[90].preselect = true;
    auto reopen = [](uint64_t key, Kind kind = Kind::CommandPalette) {
        return float_::reopen_kept(key, kind, fake_editor(1), 1, 2, 5, 15, 0, Anchor::Center,
                                   FilterKind::Fuzzy);
    };
    auto visible = [] { return std::vector<int64_t>(state.visible.begin(), state.visible.end()); };
    EXPECT_FALSE(reopen(7)) << "nothing kept yet";
    ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
    float_::keep_on_close(7);
    float_::set_filter("ab");
    ASSERT_EQ(visible(), reference_visible(items, "ab"));
    float_::close();
    ASSERT_TRUE(open_list(Kind::Autocomplete, labels({"other"})));
    ASSERT_TRUE(reopen(7));
    EXPECT_EQ(state.kind, Kind::CommandPalette);
    EXPECT_EQ(state.owner, fake_editor(1));
    EXPECT_EQ(state.max_rows, 15);
    EXPECT_EQ(state.filter_len, 0);
    ASSERT_EQ(state.items.size(), items.size());
    EXPECT_EQ(visible(), reference_visible(items, ""));
    const std::vector<int64_t> all = reference_visible(items, "");
    EXPECT_EQ(state.selected, std::find(all.begin(), all.end(), 57) - all.begin())
        << "the first preselected item is selected";
    for (std::string filter : {"a", "ae", "aeb", "e", "B"}) {
        float_::set_filter(filter);
        ASSERT_EQ(visible(), reference_visible(items, filter)) << filter;
    }
    std::pmr::monotonic_buffer_resource temp;
    EXPECT_EQ(std::string(float_::accept_payload(&temp)),
              std::string(items[size_t(state.visible[0])].payload));
    // Reopened while it is open: the same list, the filter cleared.
    ASSERT_TRUE(reopen(7));
    EXPECT_EQ(visible(), all);
    EXPECT_EQ(state.selected, std::find(all.begin(), all.end(), 57) - all.begin());
    EXPECT_FALSE(reopen(8));
    EXPECT_EQ(state.items.size(), items.size()) << "a refused reopen changes nothing";
    // A float that outranks the kind refuses the reopen and the list stays kept.
    ASSERT_TRUE(open_list(Kind::ContextMenu, labels({"menu"})));
    EXPECT_FALSE(reopen(7, Kind::Hover));
    EXPECT_EQ(shown(), std::vector<std::string>{"menu"});
    ASSERT_TRUE(reopen(7));
    // Another list kept in its place: the first is gone.
    ASSERT_TRUE(open_list(Kind::CommandPalette, labels({"b1", "b2"}), FilterKind::Fuzzy));
    float_::keep_on_close(9);
    float_::close();
    EXPECT_FALSE(reopen(7));
    ASSERT_TRUE(reopen(9));
    EXPECT_EQ(shown(), (std::vector<std::string>{"b1", "b2"}));
}

// Enough rows that a keystroke scores its candidates in slices side by side, and one-letter
// filters answered from each row's marks: the order is the one a single fresh pass gives.
TEST_F(FloatTest, ALargeListRanksAsOneFreshPassRanksIt) {
    std::mt19937 rng(4242);
    const std::vector<Item> items = random_paths(rng, 40000);
    ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
    for (std::string filter :
         {"a", "ab", "abe", "a", "", "e", "eb", "eba_", "b", "B", "bA", "_", "/e", "0"}) {
        float_::set_filter(filter);
        std::vector<int64_t> got(state.visible.begin(), state.visible.end());
        ASSERT_EQ(got, reference_visible(items, filter)) << "filter '" << filter << "'";
    }
}

// Filters long enough that the few rows they keep score far more points than there are rows,
// over a list small enough for one thread and one large enough for the helpers: typed byte by
// byte and backed out, every filter ranks as a fresh pass over all rows ranks it.
TEST_F(FloatTest, LongFiltersKeepingFewRowsRankAsAFreshPassRanksThem) {
    const std::string deep = "src/core/editor/palettes/file_rows/ranked_by/score_then_key/";
    for (size_t count : {300, 40000}) {
        std::vector<Item> items;
        for (size_t i = 0; i < count; ++i) {
            Item item;
            const std::string n = std::to_string(i);
            item.label = i % 97 == 0   ? deep + "ranked_" + n + "_rows.cpp"
                         : i % 89 == 0 ? deep + "Ranked-" + n + ".h"
                                       : "src/x" + n + ".cpp";
            items.push_back(item);
        }
        ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
        auto visible = [] {
            return std::vector<int64_t>(state.visible.begin(), state.visible.end());
        };
        const std::string filter = deep + "rank";
        for (size_t k = 1; k <= filter.size(); ++k) {
            float_::filter_append(filter[k - 1]);
            ASSERT_EQ(visible(), reference_visible(items, filter.substr(0, k)))
                << count << " rows, typed '" << filter.substr(0, k) << "'";
        }
        for (size_t k = filter.size(); k > 20; --k) {
            ASSERT_TRUE(float_::filter_backspace());
            ASSERT_EQ(visible(), reference_visible(items, filter.substr(0, k - 1)))
                << count << " rows, backed out to '" << filter.substr(0, k - 1) << "'";
        }
        float_::close();
    }
}

namespace {

// Paths of a project where every path starts with the same few directories, so that a filter of
// their letters keeps nearly every row through each key: most rows fold case, some need it exact,
// some spell the directories with other separators, some lie past the 255th byte, and some are
// another row's twin (equal score and key: the earlier row first). A few match nothing typed.
std::vector<Item> most_match_paths(size_t count) {
    const char* stems[] = {"rope", "motions", "key_tables", "draw_pane", "handleKey", "EdMot"};
    std::vector<Item> items(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        std::string path;
        if (i % 50 == 0) {
            path = "lib/x" + n + ".h";
        } else if (i % 17 == 0) {
            path = items[i - 1].label;
        } else if (i % 61 == 0) {
            path = "src/" + std::string(250 + i % 9, 'm') + "/o_" + n + ".cpp";
        } else if (i % 11 == 0) {
            path = "src-mod." + std::to_string(i % 7) + "/" + stems[i % 6] + "_" + n + ".cpp";
        } else if (i % 7 == 0) {
            path = "Src/Mod" + std::to_string(i % 50) + "/" + stems[i % 6] + "_" + n + ".cpp";
        } else {
            path = "src/mod" + std::to_string(i % 50) + "/sub" + std::to_string(i / 100) + "/" +
                   stems[i % 6] + "_" + n + ".cpp";
        }
        items[i].label = path;
        items[i].payload = "p" + n;
    }
    return items;
}

// The rows a filter passes as the plain scoring rows rank them afresh over every item.
std::vector<int64_t> plainly_ranked(const std::vector<Item>& items, std::string_view filter) {
    struct Row {
        int64_t item;
        int64_t score;
        std::string_view key;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < items.size(); ++i) {
        int64_t score = 0;
        if (!filter.empty()) {
            if (items[i].label.empty()) continue;
            const fuzzy::Score_Result r = fuzzy_test::plain_rows_score(filter, items[i].label);
            if (!r.matched) continue;
            score = r.score;
        }
        rows.push_back({int64_t(i), score, items[i].label});
    }
    // With no filter and no sort texts the rows keep the list's order.
    if (!filter.empty()) {
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.score != b.score) return a.score > b.score;
            if (a.key != b.key) return a.key < b.key;
            return a.item < b.item;
        });
    }
    std::vector<int64_t> out;
    for (const Row& row : rows) out.push_back(row.item);
    return out;
}

} // namespace

// Runs each sequence on the open list from `start` (called before each), steps apart by blanks:
// typed text, "^" for Backspace, "+" and text set as the whole filter. After each step every row,
// in order, is the one a fresh ranking by the plain scoring rows gives, and the last row is
// reached and accepted.
template <typename Start>
void expect_plain_ranking_through(const std::vector<Item>& items,
                                  std::initializer_list<std::string_view> sequences,
                                  const Start& start) {
    std::map<std::string, std::vector<int64_t>> expected;
    for (std::string_view sequence : sequences) {
        start();
        std::string filter;
        for (size_t from = 0; from < sequence.size();) {
            const size_t blank = std::min(sequence.find(' ', from), sequence.size());
            const std::string_view step = sequence.substr(from, blank - from);
            from = blank + 1;
            if (step == "^") {
                ASSERT_TRUE(float_::filter_backspace());
                filter.pop_back();
            } else if (step.starts_with('+')) {
                filter = step.substr(1);
                float_::set_filter(filter);
            } else {
                filter += step;
                float_::filter_append(step[0]);
            }
            auto [at, fresh] = expected.try_emplace(filter);
            if (fresh) at->second = plainly_ranked(items, filter);
            const std::vector<int64_t>& want = at->second;
            const std::vector<int64_t> got(state.visible.begin(), state.visible.end());
            ASSERT_EQ(got.size(), want.size()) << sequence << ": '" << filter << "'";
            ASSERT_TRUE(got == want)
                << sequence << ": '" << filter << "' first differs at row "
                << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
            if (want.empty()) continue;
            float_::select(int32_t(want.size()) - 1);
            std::pmr::monotonic_buffer_resource temp;
            EXPECT_EQ(std::string(float_::accept_payload(&temp)),
                      std::string(items[size_t(want.back())].payload))
                << sequence << ": '" << filter << "'";
        }
    }
}

// Filters that nearly every row of a list too large to score on one thread passes, typed key by
// key, backed out with Backspace and pasted whole: after each step every row, in order, is the
// one a fresh ranking by the plain scoring rows gives, and the last row is reached and accepted.
TEST_F(FloatTest, FiltersMostRowsOfALargeListPassRankAsThePlainRowsRankThem) {
    // Past the count above which helper threads score beside this one, after every key of "srcmo".
    const std::vector<Item> items = most_match_paths(34000);
    ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
    expect_plain_ranking_through(items,
                                 {
                                     "s r c m o",
                                     "s r c m o ^ ^ ^ M o",
                                     "S r c ^ ^ ^ s m o d 1",
                                     "+src/mod / _ 1 ^ ^ ^ 3 .",
                                     "s m m m m ^ o _",
                                     "+src-mod . c p p",
                                     "e d ^ ^ h K",
                                 },
                                 [] { float_::set_filter(""); });
}

// Matches of most rows of a large list dropped by Backspace, or by closing the list and opening
// it again, leave their room to the filters typed after them: these show their own rows, and none
// of those kept there before, whether they keep most rows, a few, or none.
TEST_F(FloatTest, AFilterTypedAfterWideMatchesWereDroppedShowsOnlyItsOwnRows) {
    const std::vector<Item> items = most_match_paths(34000);
    ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
    float_::keep_on_close(5);
    expect_plain_ranking_through(
        items,
        {
            "s r c m o ^ ^ ^ ^ ^ x 1 ^ ^ l i b",
            "s r c ^ ^ h a n ^ ^ ^ s r c m",
            "+src/mod1 ^ ^ ^ ^ ^ ^ ^ ^ E d M o t",
            "x",
            "s r c m o d 4 ^ ^ ^ ^ ^ ^ m m m m m m",
            "m o ^ ^ q",
            "S r c ^ ^ ^ s r c",
        },
        [] {
            // Each sequence starts on the list reopened as a user meets
            // it, the matches of the one before dropped.
            float_::close();
            ASSERT_TRUE(float_::reopen_kept(5, Kind::CommandPalette, fake_editor(0), 0, 0, 0, 15, 0,
                                            Anchor::Center, FilterKind::Fuzzy));
        });
}

// Paths whose letters and separators lie on both sides of the 255th byte, where the first and last
// places a list keeps of each letter stop telling exactly: typed, refilled and backed out, every
// filter ranks as a fresh pass over all rows ranks it.
TEST_F(FloatTest, MatchesPastTheTwoHundredFiftyFifthByteRankAsAFreshPassRanksThem) {
    const std::string_view tails[] = {"ab", "ba", "a_b", "abab", "b/a", "A.B", "bb"};
    std::vector<Item> items;
    for (size_t filler = 245; filler <= 262; ++filler) {
        for (std::string_view tail : tails) {
            for (const char* head : {"", "a", "b/"}) {
                Item item;
                item.label = std::string(head) + std::string(filler, 'x') + std::string(tail);
                items.push_back(item);
            }
        }
    }
    ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
    auto visible = [] { return std::vector<int64_t>(state.visible.begin(), state.visible.end()); };
    for (std::string filter : {"ab", "ba", "a_b", "abab", "b/a", "xab", "xxb", "A.B", "AB", "bb",
                               "bab", "a.b", "x/", "b/xa"}) {
        float_::set_filter("");
        for (size_t k = 1; k <= filter.size(); ++k) {
            float_::filter_append(filter[k - 1]);
            ASSERT_EQ(visible(), reference_visible(items, filter.substr(0, k)))
                << "typed '" << filter.substr(0, k) << "'";
        }
        float_::set_filter("q");
        float_::set_filter(filter);
        ASSERT_EQ(visible(), reference_visible(items, filter)) << "set '" << filter << "'";
        for (size_t k = filter.size(); k > 1; --k) {
            ASSERT_TRUE(float_::filter_backspace());
            ASSERT_EQ(visible(), reference_visible(items, filter.substr(0, k - 1)))
                << "backed out to '" << filter.substr(0, k - 1) << "'";
        }
    }
}

// A list made ready on another thread is kept as a list opened under its key and closed would be:
// reopened it shows and ranks as a fresh open of the same items. Taking it out of the kept place
// while another kept list is open keeps that one in its turn; a key already held frees the new
// list unread, and a stopped build leaves nothing.
TEST_F(FloatTest, AListMadeReadyElsewhereIsKeptAsAClosedOneWouldBe) {
    std::mt19937 rng(7);
    const std::vector<Item> items = random_paths(rng, 3000);
    auto pool_items = [](const std::vector<Item>& from) {
        std::pmr::vector<Item> out(app_memory::pool_resource());
        for (const Item& it : from) out.push_back(it);
        return out;
    };
    auto reopen = [](uint64_t key) {
        return float_::reopen_kept(key, Kind::CommandPalette, fake_editor(1), 0, 0, 0, 15, 0,
                                   Anchor::Center, FilterKind::Fuzzy);
    };
    auto visible = [] { return std::vector<int64_t>(state.visible.begin(), state.visible.end()); };
    const int64_t alive = float_::_ready_lists_alive();

    float_::Ready_List* ready = nullptr;
    std::thread([&] { ready = float_::make_ready_list(pool_items(items), nullptr); }).join();
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(float_::_ready_lists_alive(), alive + 1);
    EXPECT_FALSE(float_::has_list(21));
    float_::keep_ready(21, ready);
    EXPECT_EQ(float_::_ready_lists_alive(), alive);
    EXPECT_TRUE(float_::has_list(21));
    EXPECT_FALSE(state.open);

    // Another kept list is open when the ready one is asked for.
    ASSERT_TRUE(open_list(Kind::CommandPalette, labels({"x1", "x2"}), FilterKind::Fuzzy));
    float_::keep_on_close(20);
    ASSERT_TRUE(reopen(21));
    EXPECT_EQ(state.items.size(), items.size());
    EXPECT_EQ(visible(), reference_visible(items, ""));
    for (std::string filter : {"a", "ab", "abe", "B", "e_"}) {
        float_::set_filter(filter);
        ASSERT_EQ(visible(), reference_visible(items, filter)) << filter;
    }
    EXPECT_TRUE(float_::has_list(20)) << "the list that was open is kept in its turn";
    ASSERT_TRUE(reopen(20));
    EXPECT_EQ(shown(), (std::vector<std::string>{"x1", "x2"}));
    ASSERT_TRUE(reopen(21));
    EXPECT_EQ(state.items.size(), items.size());

    // The key is held already: the new list is freed and the shown one stays.
    float_::Ready_List* again = float_::make_ready_list(pool_items(labels({"y"})), nullptr);
    float_::keep_ready(21, again);
    EXPECT_EQ(float_::_ready_lists_alive(), alive);
    EXPECT_EQ(state.items.size(), items.size());
    float_::close();

    // A new key takes the kept place; the list kept before is gone.
    float_::keep_ready(22, float_::make_ready_list(pool_items(labels({"z1", "z2"})), nullptr));
    EXPECT_FALSE(float_::has_list(21));
    ASSERT_TRUE(reopen(22));
    EXPECT_EQ(shown(), (std::vector<std::string>{"z1", "z2"}));
    float_::close();

    std::atomic<bool> stop{true};
    EXPECT_EQ(float_::make_ready_list(pool_items(items), &stop), nullptr);
    std::pmr::vector<Item> outside;
    outside.emplace_back().label = "not in the pool";
    EXPECT_EQ(float_::make_ready_list(std::move(outside), nullptr), nullptr);
    EXPECT_EQ(float_::_ready_lists_alive(), alive);
}

namespace {

// The score of a filter over a text as the scoring rules state them, one full table of cells per
// filter byte over the window; nothing shared with the scorer. -1: no match.
int64_t rule_score(std::string_view p, std::string_view t) {
    auto upper = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    const bool exact = std::any_of(p.begin(), p.end(), upper);
    auto same = [&](unsigned char a, unsigned char b) {
        if (exact) return a == b;
        return (upper(a) ? a + 32 : a) == (upper(b) ? b + 32 : b);
    };
    size_t first = 0, j = 0;
    for (size_t q = 0; q < t.size() && j < p.size(); ++q) {
        if (!same(t[q], p[j])) continue;
        if (j == 0) first = q;
        ++j;
    }
    if (j < p.size()) return -1;
    size_t end = first + 1;
    for (size_t q = t.size(); q > first; --q) {
        if (same(t[q - 1], p.back())) {
            end = q;
            break;
        }
    }
    auto bonus = [&](size_t q) -> int64_t {
        if (q == 0) return 8;
        const unsigned char before = t[q - 1];
        if (std::string_view(" -./\\_").find(char(before)) != std::string_view::npos) return 8;
        return lower(before) && upper(t[q]) ? 4 : 0;
    };
    const size_t w = end - first;
    std::vector<std::vector<int64_t>> h(p.size(), std::vector<int64_t>(w)), c = h;
    for (size_t row = 0; row < p.size(); ++row) {
        if (row == 0 && same(t[first], p[0])) {
            h[0][0] = bonus(first) + 16 + (first == 0 ? 8 : 0);
            c[0][0] = 1;
        }
        bool gap = false;
        for (size_t i = 1; i < w; ++i) {
            std::optional<int64_t> m, g;
            if (same(t[first + i], p[row])) {
                if (row == 0)
                    m = bonus(first + i) + 16;
                else if (h[row - 1][i - 1] > 0)
                    m = h[row - 1][i - 1] + bonus(first + i) + 16 + (c[row - 1][i - 1] > 0 ? 4 : 0);
            }
            if (h[row][i - 1] > 0 && h[row][i - 1] + (gap ? -1 : -3) > 0)
                g = h[row][i - 1] + (gap ? -1 : -3);
            if (m && *m > 0 && (!g || *m >= *g)) {
                h[row][i] = *m;
                c[row][i] = row == 0 ? 1 : c[row - 1][i - 1] + 1;
                gap = false;
            } else if (g) {
                h[row][i] = *g;
                gap = true;
            } else {
                gap = false;
            }
        }
    }
    return *std::max_element(h.back().begin(), h.back().end());
}

// A project of a few thousand paths: both cases and camel humps, every separator, runs of one
// letter, UTF-8 names, names of one or two bytes, names that end in what a filter asks for, and
// lengths on both sides of 16, 32 and 64 bytes.
std::vector<Item> tricky_paths() {
    const char* dirs[] = {"",
                          "src/",
                          "Src/Core/",
                          "a b/",
                          "x-y.z/",
                          "win\\dir\\",
                          "aaa/aaaa/",
                          "caf\xC3\xA9/",
                          "\xE6\x97\xA5\xE6\x9C\xAC/",
                          "deep/er/est/of/the/tree/here/",
                          "third_party/long_library_name/include/"};
    const char* names[] = {"main.cpp",
                           "Main.CPP",
                           "getString.h",
                           "get_string.h",
                           "bookkeeper",
                           "aaaaaaaaaaaaaaaaab",
                           "a",
                           "ab",
                           "na\xC3\xAFve.txt",
                           "x",
                           "readme",
                           "README.md",
                           "editMotion.cpp",
                           "ed-mot.c",
                           "e.d.m.o.t",
                           "motionEdit.rs",
                           "zzzzzzzzzzzzzzzz.last",
                           "mixedCaseFileNameThatRunsOnAndOnAndOn.hpp"};
    std::vector<Item> items;
    size_t serial = 0;
    for (const char* dir : dirs) {
        for (const char* name : names) {
            for (int copy = 0; copy < 16; ++copy) {
                Item item;
                item.label = std::string(dir) +
                             (copy % 4 == 0 ? "" : "sub" + std::to_string(copy) + "/") + name;
                if (copy % 5 == 1) item.label += std::string(size_t(copy), 'q');
                if (copy % 7 == 3) item.label += "_" + std::to_string(serial);
                item.label += copy > 0 ? "~" + std::to_string(copy) : "";
                ++serial;
                items.push_back(item);
            }
        }
    }
    return items;
}

} // namespace

// Every filter typed byte by byte, then refilled at once and backed out with Backspace, over the
// tricky paths: each list shown is every matching row, highest rule score first and equal scores
// in key byte order, and the scorer gives the rule's score for every path.
TEST_F(FloatTest, FileListRanksAsTheScoringRulesRankIt) {
    const std::vector<Item> items = tricky_paths();
    ASSERT_GT(items.size(), 3000u);
    std::vector<std::string> distinct;
    for (const Item& item : items) distinct.emplace_back(item.label);
    std::sort(distinct.begin(), distinct.end());
    ASSERT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::string filters[] = {"",
                                   "e",
                                   "E",
                                   "ed",
                                   "edm",
                                   "edmot",
                                   "aa",
                                   "aaab",
                                   "kee",
                                   "CPP",
                                   "cpp",
                                   "/",
                                   "_s",
                                   "\\d",
                                   "last",
                                   "gS",
                                   "gs",
                                   "GS",
                                   "caf\xC3\xA9",
                                   "\xC3",
                                   "\xE6\x9C\xAC",
                                   "mixedcasefilenamethatrunsonandonandon.hpp",
                                   "readme.md",
                                   "abcdefghijklmnopqrstuvwxyz",
                                   "a b",
                                   "x-y",
                                   "q~"};
    // Ranked by the rule score; the labels are distinct, so the order is total.
    std::map<std::string, std::vector<int64_t>, std::less<>> known;
    auto expected = [&](std::string_view filter) {
        auto at = known.find(filter);
        if (at != known.end()) return at->second;
        std::vector<int64_t> order, scores(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            scores[i] = filter.empty() ? 0 : rule_score(filter, items[i].label);
            if (scores[i] >= 0) order.push_back(int64_t(i));
        }
        if (!filter.empty()) {
            std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
                const int64_t sa = scores[size_t(a)], sb = scores[size_t(b)];
                if (sa != sb) return sa > sb;
                return items[size_t(a)].label < items[size_t(b)].label;
            });
        }
        known.emplace(filter, order);
        return order;
    };
    auto visible = [] { return std::vector<int64_t>(state.visible.begin(), state.visible.end()); };
    fuzzy::Scratch scratch;
    for (const std::string& filter : filters) {
        for (const Item& item : items) {
            if (filter.empty()) break;
            const int64_t want = rule_score(filter, item.label);
            const fuzzy::Score_Result got = fuzzy::score(filter, item.label, scratch);
            ASSERT_EQ(got.matched, want >= 0) << "'" << filter << "' in '" << item.label << "'";
            ASSERT_EQ(got.score, std::max<int64_t>(want, 0))
                << "'" << filter << "' in '" << item.label << "'";
        }
        ASSERT_TRUE(open_list(Kind::CommandPalette, items, FilterKind::Fuzzy, 15));
        for (size_t k = 1; k <= filter.size(); ++k) {
            float_::filter_append(filter[k - 1]);
            ASSERT_EQ(visible(), expected(filter.substr(0, k)))
                << "typed '" << filter.substr(0, k) << "'";
        }
        float_::set_filter("");
        ASSERT_EQ(visible(), expected("")) << "empty filter";
        float_::set_filter(filter);
        ASSERT_EQ(visible(), expected(filter)) << "set '" << filter << "'";
        for (size_t k = filter.size(); k > 0; --k) {
            ASSERT_TRUE(float_::filter_backspace());
            ASSERT_EQ(visible(), expected(filter.substr(0, k - 1)))
                << "backed out to '" << filter.substr(0, k - 1) << "'";
        }
    }
}
