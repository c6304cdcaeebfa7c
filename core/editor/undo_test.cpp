/*
 * Tests edit batches, the undo and redo stacks and the shifting of semantic tokens, folds and
 * marks. Edits run inside batches, because the derived data and counters are brought up to date
 * when the outermost batch closes; assertions therefore follow the close. The last test replays
 * random edits against plain strings and then checks that no rope node is left alive. Two pieces
 * of state outlive an editor, the mark table and _undo_text_resource, and tests that use them put
 * them back.
 */
#include "core/editor/undo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/journal.h"
#include "core/editor/editor_test_support.h"
#include "core/marks/marks.h"

using editor_test::batch;
using editor_test::change;
using editor_test::Editor_Ptr;
using editor_test::insert;
using editor_test::text_of;

// The inner close must leave the edit count alone although text was already inserted; the outer
// one then counts both batches as a single edit.
TEST(EditBatch, OnlyTheOutermostCloseUpdatesTheCounters) {
    Editor_Ptr e("abc\n");
    int64_t count = e->edit_count;
    buffer::Rope_Tag outer = editor::editor_begin_edit(e);
    buffer::Rope_Tag inner = editor::editor_begin_edit(e);
    insert(e, 0, "x");
    editor::editor_end_edit(e, inner);
    EXPECT_EQ(e->edit_count, count);
    EXPECT_EQ(e->edit_depth, 1);
    editor::editor_end_edit(e, outer);
    EXPECT_EQ(e->edit_count, count + 1);
    EXPECT_EQ(e->last_edit_seq, buffer::edit_seq_now());
    EXPECT_TRUE(e->swap_dirty);
}

TEST(EditBatch, CursorMovesAloneChangeNoCounter) {
    Editor_Ptr e("abc\ndef\n");
    int64_t count = e->edit_count;
    // Neither the rope's tag nor the journal number moves here, so the close takes the unchanged
    // path and marks nothing for the swap file.
    batch(e, [&] { buffer::cursor_set(e->cursor, e->rope, 1, 2, true); });
    EXPECT_EQ(e->edit_count, count);
    EXPECT_FALSE(e->swap_dirty);
}

// Each snapshot holds the cursor as it was just before its change: column 2 before "A" and column
// 3 before "B". The undos must hand them back in reverse order.
TEST(Undo, StepsBackAndForthWithCursorAndTop) {
    Editor_Ptr e("one\n");
    buffer::cursor_set(e->cursor, e->rope, 0, 2, true);
    change(e, 0, "A");
    buffer::cursor_set(e->cursor, e->rope, 0, 3, true);
    change(e, 0, "B");
    EXPECT_EQ(text_of(e), "BAone\n");
    // Insert mode, an extra cursor and a lowered modified flag are set up so that the resets done
    // by an undo become visible.
    e->mode = editor::Mode::Insert;
    e->cursors.push_back(*e->cursor);
    e->modified = false;

    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), "Aone\n");
    EXPECT_EQ(e->cursor->col, 3);
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    EXPECT_TRUE(e->modified);
    EXPECT_TRUE(e->cursors.empty());
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), "one\n");
    EXPECT_EQ(e->cursor->col, 2);
    // The third undo finds an empty stack and must leave the text alone, setting the status and
    // nothing else.
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(e->status.view(), "Already at oldest change");
    EXPECT_EQ(text_of(e), "one\n");

    batch(e, [&] { editor::_redo(e); });
    batch(e, [&] { editor::_redo(e); });
    EXPECT_EQ(text_of(e), "BAone\n");
    batch(e, [&] { editor::_redo(e); });
    EXPECT_EQ(e->status.view(), "Already at newest change");
}

TEST(Undo, NewChangeEmptiesRedo) {
    Editor_Ptr e("x\n");
    change(e, 0, "1");
    batch(e, [&] { editor::_undo(e); });
    ASSERT_EQ(e->redo.size(), 1u);
    change(e, 0, "2");
    EXPECT_TRUE(e->redo.empty());
    batch(e, [&] { editor::_redo(e); });
    EXPECT_EQ(e->status.view(), "Already at newest change");
    EXPECT_EQ(text_of(e), "2x\n");
}

// Each change deletes one x, and the 101st pushes out the first snapshot, which held 101 of them.
// The oldest text still within reach therefore has 100.
TEST(Undo, OnlyTheLastHundredChangesCanBeUndone) {
    Editor_Ptr e(std::string(101, 'x'));
    for (int i = 0; i < 101; ++i) change(e, 0, "", 1);
    EXPECT_EQ(text_of(e), "");
    EXPECT_EQ(e->undo.size(), 100u);
    int undone = 0;
    for (;;) {
        // Cleared in every round, so the message that ends the loop comes from this undo and not
        // from an earlier one.
        e->status.clear();
        batch(e, [&] { editor::_undo(e); });
        if (e->status.view() == "Already at oldest change") break;
        ++undone;
    }
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(text_of(e), std::string(100, 'x'));
    EXPECT_EQ(e->redo.size(), 100u);
}

TEST(Undo, RestoredTopAndCursorAreClampedIntoTheText) {
    Editor_Ptr e("a\nb\nc\nd\n");
    e->cursor->height = 2;
    buffer::cursor_set(e->cursor, e->rope, 3, 0, true);
    int64_t top = e->cursor->top;
    change(e, 0, "", 8);
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(e->cursor->line, 3);
    EXPECT_EQ(e->cursor->top, top);
    // The height is not part of a snapshot; it has to survive the cursor reset by being carried
    // over.
    EXPECT_EQ(e->cursor->height, 2);
}

// A rope rebuilt inside a batch (here a redo after an undo: both rebuild a short text in a freshly
// emptied pool) gets the very node the old root had; it must still count as a change that no
// journal reader can follow.
TEST(Undo, RebuildInsideABatchDropsFoldsAndShiftsNothing) {
    Editor_Ptr e("l0\nl1\nl2\nl3\nl4\nl5\n", "/tmp/undo_rebuild.txt");
    change(e, 0, "new\n");
    batch(e, [&] { editor::_undo(e); });
    // The fold, the mark and the token lie below the point where the redo puts a line in, so
    // following that change by mistake would show as a line number one higher.
    buffer::folds_close(&e->folds, 3, 4, buffer::Fold_Kind::Manual);
    marks::set_mark(U'q', "/tmp/undo_rebuild.txt", 5, 1);
    e->sem_tokens.assign({{5, 0, 2, 1}});
    e->sem_tokens_version = e->edit_count;
    const buffer::Rope_Node* before = e->rope;
    int64_t count = e->edit_count;

    batch(e, [&] { editor::_redo(e); });
    // The case is worth testing only if the node is reused: a different address would reveal the
    // change even to code that compares pointers.
    ASSERT_EQ(e->rope, before) << "the rebuilt rope should reuse the old root's node";
    EXPECT_EQ(text_of(e), "new\nl0\nl1\nl2\nl3\nl4\nl5\n");
    EXPECT_EQ(e->edit_count, count + 1);
    // With no records to follow, the folds are dropped, while the mark and the token keep their
    // old positions.
    EXPECT_TRUE(e->folds.folds.empty());
    EXPECT_EQ(marks::table()['q' - 'a'].line, 5);
    EXPECT_EQ(marks::table()['q' - 'a'].col, 1);
    ASSERT_EQ(e->sem_tokens.size(), 1u);
    EXPECT_EQ(e->sem_tokens[0].line, 5);
    // Lagging behind the edit count is how the tokens are known to be out of step, and later
    // batches will not shift them until a reply is taken.
    EXPECT_NE(e->sem_tokens_version, e->edit_count);
    // The mark table is not owned by the editor and would carry this mark into later tests.
    marks::clear_all();
}

TEST(Undo, FoldsAndMarksFollowOrdinaryEdits) {
    Editor_Ptr e("l0\nl1\nl2\nl3\nl4\n", "/tmp/undo_follow.txt");
    buffer::folds_close(&e->folds, 2, 3, buffer::Fold_Kind::Manual);
    marks::set_mark(U'a', "/tmp/undo_follow.txt", 4, 1);
    change(e, 0, "x\ny\n");
    ASSERT_EQ(e->folds.folds.size(), 1u);
    EXPECT_EQ(e->folds.folds[0].start, 4);
    EXPECT_EQ(e->folds.folds[0].end, 5);
    EXPECT_EQ(marks::table()[0].line, 6);
    marks::clear_all();
}

TEST(SemTokens, ShiftCasesOfOneEdit) {
    struct Case {
        const char* name;
        editor::Sem_Token token;
        int64_t offset;          // in "0123456789\nabcdefghij\n"
        const char* insert_text; // inserted at offset after deleting `del`
        int64_t del;
        bool kept;
        editor::Sem_Token expect;
    } cases[] = {
        {"starts at insertion point moves", {0, 4, 3, 1}, 4, "XY", 0, true, {0, 6, 3, 1}},
        {"contains insertion point grows", {0, 2, 4, 1}, 4, "XY", 0, true, {0, 2, 6, 1}},
        {"ends at insertion point stays", {0, 1, 3, 1}, 4, "XY", 0, true, {0, 1, 3, 1}},
        {"touched by a deletion goes", {0, 3, 3, 1}, 4, "", 2, false, {}},
        {"after a deletion on its line moves", {0, 7, 2, 1}, 4, "", 2, true, {0, 5, 2, 1}},
        {"next line after a newline insert", {1, 2, 3, 1}, 4, "\n", 0, true, {2, 2, 3, 1}},
        {"same line after newline insert", {0, 6, 2, 1}, 4, "a\nbc", 0, true, {1, 4, 2, 1}},
        {"insertion inside, spanning lines", {0, 2, 4, 1}, 4, "\n", 0, false, {}},
        {"line removed moves the next up", {1, 0, 3, 1}, 0, "", 11, true, {0, 0, 3, 1}},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("0123456789\nabcdefghij\n");
        e->sem_tokens.assign({c.token});
        e->sem_tokens_version = e->edit_count;
        batch(e, [&] {
            // Deletion and insertion are separate edits; each case here uses just one of them, so
            // a failure points at a single rule.
            if (c.del) editor_test::erase(e, c.offset, c.del);
            if (*c.insert_text) insert(e, c.offset, c.insert_text);
        });
        ASSERT_EQ(e->sem_tokens.size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(e->sem_tokens[0].line, c.expect.line) << c.name;
            EXPECT_EQ(e->sem_tokens[0].col, c.expect.col) << c.name;
            EXPECT_EQ(e->sem_tokens[0].length, c.expect.length) << c.name;
        }
        // Holds for dropped tokens too: losing one to an edit still leaves the list in step with
        // the text.
        EXPECT_EQ(e->sem_tokens_version, e->edit_count) << c.name;
    }
}

TEST(SemTokens, TokensOutOfStepAreLeftAlone) {
    Editor_Ptr e("abc\n");
    e->sem_tokens.assign({{0, 1, 1, 1}});
    // One behind is enough to keep the batch from walking the journal for the tokens. The column
    // stays at 1 although two characters went in before it, and the version is not moved forward.
    e->sem_tokens_version = e->edit_count - 1;
    batch(e, [&] { insert(e, 0, "zz"); });
    EXPECT_EQ(e->sem_tokens[0].col, 1);
    EXPECT_NE(e->sem_tokens_version, e->edit_count);
}

namespace {
// Stands for an exhausted pool by throwing at each request. Nothing is ever handed out, so there
// is nothing to free, and it equals no resource but itself.
struct Failing_Resource final : std::pmr::memory_resource {
    void* do_allocate(size_t, size_t) override { throw std::bad_alloc(); }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }
};
} // namespace

// Follows a run of failures from start to end. The edits "b" and "c" go through without a snapshot
// and only the first sets the status. After memory returns, the stack holds the states before "a"
// and before "d", so the second undo takes back "a", "b" and "c" in one step.
TEST(Undo, FailedSnapshotPushesNothingAndReportsOnce) {
    Editor_Ptr e("some text longer than a short string\n");
    change(e, 0, "a");
    ASSERT_EQ(e->undo.size(), 1u);
    Failing_Resource failing;
    editor::_undo_text_resource = &failing;
    change(e, 0, "b");
    EXPECT_EQ(e->status.view(), "E: not enough editor memory for undo");
    e->status.clear();
    change(e, 0, "c");
    EXPECT_EQ(e->status.view(), "") << "reported once, not at every change";
    EXPECT_EQ(e->undo.size(), 1u);
    // Undo would have to drop the current text for good: it is refused.
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), "cbasome text longer than a short string\n");
    // Put back before the editor is used further; the pointer is process-wide and would otherwise
    // outlive the local resource.
    editor::_undo_text_resource = nullptr;

    change(e, 0, "d");
    EXPECT_EQ(e->undo.size(), 2u);
    batch(e, [&] { editor::_undo(e); });
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), "some text longer than a short string\n")
        << "the snapshot before the failures is intact";
}

// The flag insert_undo_taken joins the batches of one stay: entering takes a snapshot, later calls
// find the flag set and return, and leaving lowers it. Three typed characters in three batches
// therefore make one undo step.
TEST(Undo, OneStayInInsertModeIsOneStep) {
    Editor_Ptr e("start\n");
    // i, three characters typed (one batch each), Esc.
    batch(e, [&] {
        editor::_enter_insert_undo(e);
        e->mode = editor::Mode::Insert;
    });
    for (const char* c : {"a", "b", "c"})
        batch(e, [&] {
            editor::_enter_insert_undo(e); // a change command in the stay takes no second one
            insert(e, buffer::cursor_offset(e->cursor, e->rope), c);
            buffer::cursor_move_col(e->cursor, e->rope, 1);
        });
    batch(e, [&] {
        editor::_leave_insert_undo(e);
        e->mode = editor::Mode::Normal;
    });
    EXPECT_EQ(text_of(e), "abcstart\n");
    ASSERT_EQ(e->undo.size(), 1u);
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), "start\n");
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(e->status.view(), "Already at oldest change");
    // The next stay takes its own snapshot.
    batch(e, [&] { editor::_enter_insert_undo(e); });
    // The undos above emptied the stack, so one entry here proves that leaving Insert mode lowered
    // the flag.
    EXPECT_EQ(e->undo.size(), 1u);
}

TEST(SemTokens, RepliesOlderThanTheHeldTokensAreDropped) {
    Editor_Ptr e("abc\n");
    auto tokens = [](int32_t col) {
        // Built on the application's pool resource, and handed over by move as the function
        // expects.
        editor::Pool_Vector<editor::Sem_Token> v(app_memory::pool_resource());
        v.push_back({0, col, 1, 1});
        return v;
    };
    EXPECT_TRUE(editor::editor_offer_sem_tokens(e, tokens(1), 5));
    EXPECT_EQ(e->sem_tokens_version, 5);
    // A reply for count 4 describes an older text than the held one for count 5, so it must be
    // refused with the held tokens intact.
    EXPECT_FALSE(editor::editor_offer_sem_tokens(e, tokens(2), 4));
    EXPECT_EQ(e->sem_tokens[0].col, 1);
    // The same count again is not older and replaces the held list.
    EXPECT_TRUE(editor::editor_offer_sem_tokens(e, tokens(3), 5));
    EXPECT_EQ(e->sem_tokens[0].col, 3);
    e->sem_tokens.clear();
    EXPECT_TRUE(editor::editor_offer_sem_tokens(e, tokens(4), 1))
        << "an empty list takes any reply";
}

// Two stacks of plain strings act as the oracle: whatever a snapshot should bring back is stored
// there in full. The seed is fixed, so a failing step can be reached again. Of ten draws, six make
// a change, two undo and two redo, which keeps both stacks in use and fills the undo stack to its
// limit.
TEST(Undo, RandomChangesUndosAndRedosMatchAnOracleAndCountEveryReference) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the text\n";
    Editor_Ptr e(text);
    std::vector<std::string> undo, redo; // the texts each stack should hand back
    std::mt19937 rng(11);
    // Mirrors the order in the editor: the oldest entry goes before the new one is added, so both
    // sides lose the same text.
    auto push_capped = [](std::vector<std::string>& v, std::string s) {
        if (v.size() >= editor::undo_limit) v.erase(v.begin());
        v.push_back(std::move(s));
    };
    for (int step = 0; step < 3000; ++step) {
        unsigned what = rng() % 10;
        if (what < 6) {
            int64_t len = int64_t(text.size());
            // The upper end is included, so text can also be added at the very end; the deletion
            // below is cut to what remains after this position.
            int64_t at = int64_t(rng() % uint64_t(len + 1));
            int64_t del = rng() % 3 == 0 ? std::min<int64_t>(len - at, rng() % 40) : 0;
            std::string ins = rng() % 2 ? std::string(rng() % 30, char('a' + rng() % 26)) : "\n";
            // Recorded even when the draw yields nothing to insert or delete, so change is
            // expected to push a snapshot for an empty edit as well.
            push_capped(undo, text);
            redo.clear();
            change(e, at, ins, del);
            text.erase(size_t(at), size_t(del));
            text.insert(size_t(at), ins);
        } else if (what < 8) {
            batch(e, [&] { editor::_undo(e); });
            // On an empty stack the oracle does nothing, matching an undo that only sets the
            // status.
            if (!undo.empty()) {
                push_capped(redo, text);
                text = undo.back();
                undo.pop_back();
            }
        } else {
            batch(e, [&] { editor::_redo(e); });
            if (!redo.empty()) {
                push_capped(undo, text);
                text = redo.back();
                redo.pop_back();
            }
        }
        // Compared after every step, so a mismatch is caught at the operation that caused it and
        // not thousands of steps later.
        ASSERT_EQ(text_of(e), text) << "step " << step;
        ASSERT_EQ(e->undo.size(), undo.size());
        ASSERT_EQ(e->redo.size(), redo.size());
    }
    // Every snapshot still reads back its own text.
    for (size_t i = 0; i < undo.size(); ++i)
        ASSERT_EQ(std::string(editor::_rope_text(e->undo[i].root.get())), undo[i]);
    // Must come after the snapshots were read, since it gives up the text they refer to. A retain
    // without its release, or a root lost during a swap, would leave the counts below above zero.
    editor::_editor_release_text(e);
    EXPECT_EQ(e->rope_pool.live_nodes, 0) << "a node outlived every root that held it";
    EXPECT_EQ(e->rope_pool.live_leaves, 0);
}
