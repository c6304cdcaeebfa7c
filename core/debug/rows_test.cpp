/*
 * Checks the row lists and the paused and running rules against a client whose sent requests are
 * captured and whose replies are made up. The tests build rows from a short list of names and
 * depths, run an operation, then compare the tree printed as text. Several tests keep the sequence
 * number of a request and answer it after the state has changed, to show that late replies are
 * dropped. The lists are global, so a test sees whatever state they hold when it starts.
 */
#include "core/debug/rows.h"

#include <gtest/gtest.h>

#include "core/debug/test_support.h"

using namespace debug_test;

namespace {

struct Rows : Dap {};

debug::Var_Row row(std::string_view name, int64_t depth, int64_t var_ref = 0) {
    debug::Var_Row r;
    r.name.assign(name);
    r.depth = depth;
    r.var_ref = var_ref;
    r.id = debug::_new_row_id();
    return r;
}

// Names and depths in pre-order; the depths are taken as given, so a broken tree can be built on
// purpose.
debug::Row_List rows(std::initializer_list<std::pair<const char*, int64_t>> shape) {
    debug::Row_List out(app_memory::pool_resource());
    for (auto& [name, depth] : shape) out.push_back(row(name, depth));
    return out;
}

// Prints one dot per depth level before the name: a at 0 with child b at 1 gives "a .b " with a
// space after each row.
std::string shape(const debug::Row_List& list) {
    std::string s;
    for (const debug::Var_Row& r : list)
        s += std::string(size_t(r.depth), '.') + std::string(r.name) + " ";
    return s;
}

// Two frames, so valid indexes are 0 and 1; ids 11 and 12 show which frame a request was made for.
constexpr const char* frames =
    R"([{"id":11,"name":"main","line":7,"source":{"path":"/a.c"}},{"id":12,"name":"start","line":2,"source":{"path":"/b.c"}}])";

} // namespace

TEST_F(Rows, WatchesAreEvaluatedOnlyWhilePaused) {
    start();
    EXPECT_EQ(debug::add_watch(c, "n"), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(debug::add_watch(c, "n"), 1);
    // The same expression twice gives two watches, told apart by id.
    EXPECT_NE(debug::watches()[0].id, debug::watches()[1].id);
    auto s = stop_with(frames);
    EXPECT_EQ(commands(), std::vector<std::string>{});
    // The stop causes three requests: one other and then an evaluate for each of the two watches.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(command_of(s[1]), "evaluate");
    EXPECT_EQ(command_of(s[2]), "evaluate");
    EXPECT_EQ(debug::add_watch(c, "m + 1"), 2);
    auto one = sent();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(arguments_of(one[0]), R"({"expression":"m + 1","frameId":11,"context":"watch"})");
    // A removed watch's late reply finds nothing.
    debug::remove_watch(0);
    // Removing the first watch moved the second to index 0. The reply belongs to the removed id,
    // so it must not land on the watch now at that index.
    reply(seq_of(s[1]), "evaluate", R"({"result":"1"})");
    EXPECT_EQ(debug::watches()[0].value, "");
    reply(seq_of(s[2]), "evaluate", R"({"result":"2"})");
    EXPECT_EQ(debug::watches()[0].value, "2");
}

TEST_F(Rows, SelectingAFrameRefetchesLocalsAndWatches) {
    start();
    debug::add_watch(c, "x");
    stop_with(frames);
    debug::locals().push_back(row("old", 0));
    int64_t generation = c->stop_generation;
    // Index 2 is one past the last frame, so the call is refused and the generation is not raised;
    // the later check of generation + 1 relies on that.
    EXPECT_FALSE(debug::select_frame(c, 2));
    EXPECT_TRUE(debug::select_frame(c, 1));
    EXPECT_EQ(c->selected_frame_id, 12);
    EXPECT_EQ(c->selected_frame_name, "start");
    EXPECT_EQ(c->stop_file, "/a.c"); // the stop location stays
    EXPECT_TRUE(debug::locals().empty());
    EXPECT_EQ(c->stop_generation, generation + 1);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(arguments_of(s[0]), R"({"frameId":12})");
    EXPECT_EQ(arguments_of(s[1]), R"({"expression":"x","frameId":12,"context":"watch"})");
}

TEST_F(Rows, ResumeOnlyWhenPaused) {
    start();
    // Not stopped yet, so nothing may be sent.
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    EXPECT_TRUE(sent().empty());
    // The stop reports thread 0 to exercise the lower bound.
    stop_with(frames, "step", 0);
    debug::locals().push_back(row("i", 0));
    debug::resume(c, "next", debug::Request_Kind::Next);
    EXPECT_EQ(c->state, debug::State::Running);
    EXPECT_TRUE(debug::locals().empty());
    EXPECT_TRUE(c->frames.empty());
    EXPECT_TRUE(c->stop_file.empty());
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(command_of(s[0]), "next");
    EXPECT_EQ(arguments_of(s[0]), R"({"threadId":1})"); // a thread id below 1 is raised
}

TEST_F(Rows, SetVariableNeedsAContainerAndTheCapability) {
    start();
    stop_with(frames);
    // The capability is still off, and the container is valid, so the flag alone causes the
    // refusal.
    EXPECT_FALSE(debug::set_variable(c, 5, "i", "1", debug::Row_Ref_Kind::Local, 1));
    c->supports_set_variable = true;
    // With the capability on, a container reference of 0 is now the sole reason to refuse.
    EXPECT_FALSE(debug::set_variable(c, 0, "i", "1", debug::Row_Ref_Kind::Local, 1));
    // Setting an expression has its own flag, which is still off.
    EXPECT_FALSE(debug::set_expression(c, "i", "1", 1));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(debug::set_variable(c, 5, "s", "\"a b\"", debug::Row_Ref_Kind::Watch_Child, 1));
    EXPECT_EQ(arguments_of(sent()[0]), R"({"variablesReference":5,"name":"s","value":"\"a b\""})");
}

TEST_F(Rows, SplicingChildrenUnderARow) {
    debug::Row_List& l = debug::locals();
    // The list is a, b under a, and c; b waits with token 77, so its children must land between b
    // and c at depth 2.
    l = rows({{"a", 0}, {"b", 1}, {"c", 0}});
    l[1].pending_expand = true;
    l[1].token = 77;
    // The incoming depths are 0 and get replaced by the parent's depth plus one.
    debug::Row_List kids = rows({{"x", 0}, {"y", 0}, {"z", 0}});
    debug::apply_children(77, kids);
    EXPECT_EQ(shape(l), "a .b ..x ..y ..z c ");
    EXPECT_TRUE(l[1].expanded);
    EXPECT_FALSE(l[1].pending_expand);
    EXPECT_EQ(l[1].token, 0u);
    EXPECT_NE(l[2].id, l[3].id);
    // Expanding a row again first removes its old children and their descendants.
    l.insert(l.begin() + 3, row("deep", 3));
    debug::Row_List again = rows({{"w", 0}});
    debug::_splice_at(l, 1, again);
    EXPECT_EQ(shape(l), "a .b ..w c ");
    // A token that matches nothing (collapsed, rebuilt, stale) drops the rows.
    debug::Row_List late = rows({{"q", 0}});
    debug::apply_children(78, late);
    debug::apply_children(0, late);
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(shape(l), "a .b ..w c ");
}

TEST_F(Rows, ChildrenOfWatchesAndTipRows) {
    int refreshed = 0;
    // A lambda without captures is needed to convert to a plain function pointer, so the counter
    // is reached through a static.
    static int* counter = nullptr;
    counter = &refreshed;
    debug::tip_refresh_hook = [] { ++*counter; };
    // A null client is accepted; the watch is stored and nothing is requested.
    debug::add_watch(nullptr, "s");
    debug::Watch& w = debug::watches()[0];
    w.pending_expand = true;
    w.token = 5;
    // Depth 3 is wrong on purpose: both children of a watch must come out at depth 1.
    debug::Row_List kids = rows({{"a", 3}, {"b", 0}});
    debug::apply_children(5, kids);
    EXPECT_EQ(shape(w.children), ".a .b ");
    EXPECT_TRUE(w.expanded);
    w.children[1].pending_expand = true;
    w.children[1].token = 6;
    debug::Row_List grand = rows({{"g", 0}});
    debug::apply_children(6, grand);
    EXPECT_EQ(shape(w.children), ".a .b ..g ");

    debug::tip_rows() = rows({{"value", 0}});
    debug::tip_rows()[0].pending_expand = true;
    debug::tip_rows()[0].token = 9;
    debug::Row_List tip = rows({{"m", 0}});
    debug::apply_children(9, tip);
    EXPECT_EQ(shape(debug::tip_rows()), "value .m ");
    // Only the tip list calls the refresh hook, so the two watch expansions before it did not
    // count.
    EXPECT_EQ(refreshed, 1);
    debug::_tip_row_reset(0);
    EXPECT_EQ(shape(debug::tip_rows()), "value ");
    EXPECT_FALSE(debug::tip_rows()[0].expanded);

    // Cancelling finds the pending row wherever it lives.
    w.children[0].pending_expand = true;
    w.children[0].token = 12;
    debug::cancel_pending_expand(12);
    EXPECT_FALSE(w.children[0].pending_expand);
    EXPECT_EQ(w.children[0].token, 0u);
}

TEST_F(Rows, ExpandingThenResumingDropsTheLateReply) {
    start();
    auto s = stop_with(frames);
    debug::locals().push_back(row("s", 0, 21));
    debug::Var_Row& r = debug::locals()[0];
    r.pending_expand = true;
    // The token must be in the row before the request is sent, as in real use.
    r.token = debug::_new_row_id();
    debug::_request_variables(c, 21, r.token, debug::Request_Kind::ExpandLocal);
    int64_t seq = seq_of(sent().back());
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    // Resuming emptied the locals, so no row holds the token and the reply adds nothing.
    reply(seq, "variables", R"({"variables":[{"name":"a","value":"1"}]})");
    EXPECT_TRUE(debug::locals().empty());
}

TEST_F(Rows, PathsOfRowsSurviveRebuilds) {
    debug::Row_List l = rows({{"a", 0}, {"b", 1}, {"x", 2}, {"c", 1}, {"x", 2}, {"d", 0}});
    // Row 4 is the second x, under c. The walk back must pass over b and its x, which are siblings
    // of c and not ancestors.
    auto names = debug::_node_path(l, 4, 0, std::pmr::get_default_resource());
    EXPECT_EQ(names, (std::pmr::vector<std::string_view>{"a", "c", "x"}));
    EXPECT_EQ(debug::_find_by_path(l, names, 0), 4);
    // Rows before it change: the same names still find it.
    l.insert(l.begin(), row("new", 0));
    l.insert(l.begin() + 2, row("b2", 1));
    // The two inserted rows shift the target from 4 to 6, while its path stays the same.
    EXPECT_EQ(debug::_find_by_path(l, std::vector<std::string_view>{"a", "c", "x"}, 0), 6);
    // x exists below a, but at depth 2 and not as a direct child.
    EXPECT_EQ(debug::_find_by_path(l, std::vector<std::string_view>{"a", "x"}, 0), -1);
    EXPECT_EQ(debug::_find_by_path(l, std::vector<std::string_view>{"d", "x"}, 0), -1);
    EXPECT_EQ(debug::_find_by_path(l, std::vector<std::string_view>{}, 0), -1);
    // With base depth 1 the path starts below the root, so b2 alone is returned.
    EXPECT_EQ(debug::_node_path(l, 2, 1, std::pmr::get_default_resource()),
              (std::pmr::vector<std::string_view>{"b2"}));
    // Row 1 is a at depth 0, above the base depth of 1.
    EXPECT_TRUE(debug::_node_path(l, 1, 1, std::pmr::get_default_resource()).empty());
    EXPECT_TRUE(debug::_node_path(l, 99, 0, std::pmr::get_default_resource()).empty());
    // z at depth 2 has no row at depth 1 before it, so the path can't be completed and comes back
    // empty.
    debug::Row_List orphan = rows({{"a", 0}, {"z", 2}});
    EXPECT_TRUE(debug::_node_path(orphan, 1, 0, std::pmr::get_default_resource()).empty());
}

TEST_F(Rows, RowIdsSkipZeroWhenTheyWrap) {
    // One step below the largest value, so the second call wraps.
    debug::next_row_id = 0xFFFFFFFEu;
    EXPECT_EQ(debug::_new_row_id(), 0xFFFFFFFFu);
    EXPECT_EQ(debug::_new_row_id(), 1u);
}

TEST_F(Rows, DestroyingTheClientClearsPendingMarks) {
    debug::add_watch(nullptr, "w");
    debug::watches()[0].pending_expand = true;
    debug::watches()[0].token = 3;
    debug::watches()[0].value = "kept";
    debug::locals().push_back(row("l", 0));
    // Destroying the client ends its pending expansions, while the watch and its last value stay.
    debug::destroy(c);
    c = debug::create();
    EXPECT_FALSE(debug::watches()[0].pending_expand);
    EXPECT_EQ(debug::watches()[0].token, 0u);
    EXPECT_EQ(debug::watches()[0].value, "kept");
    EXPECT_TRUE(debug::locals().empty());
}
