#include "core/buffer/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/fold.h"
#include "core/buffer/test_support.h"

using namespace buffer;
using buffer_test::rope_from;
using buffer_test::Test_Pool;
using buffer_test::text_of;

namespace {

// The record the last edit wrote.
const Edit_Record& last_record() {
    return journal[edit_seq_now() & (journal_size - 1)];
}

// Five lines "line0".."line4", each ending in a newline; line n starts at 6n.
std::string five_lines() {
    std::string s;
    for (int i = 0; i < 5; ++i) s += "line" + std::to_string(i) + "\n";
    return s;
}

} // namespace

TEST(Journal, TypingOneCharacter) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, five_lines());
    Rope_Tag old = rope_tag(root);
    root = rope_insert(root, rope_line_start(root, 2) + 5, "x", a);
    const Edit_Record& r = last_record();
    EXPECT_EQ(r.seq, edit_seq_now());
    EXPECT_EQ(r.old_root, old);
    EXPECT_EQ(r.new_root, rope_tag(root));
    EXPECT_EQ(r.start_line, 2);
    EXPECT_EQ(r.start_col, 5);
    EXPECT_EQ(r.old_end_line, 2);
    EXPECT_EQ(r.old_end_col, 5);
    EXPECT_EQ(r.new_lines, 0);
    EXPECT_EQ(r.new_bytes, 1);
    EXPECT_EQ(r.new_tail, 1);
    EXPECT_EQ(record_line_delta(r), 0);
    EXPECT_EQ(record_new_end_line(r), 2);
    EXPECT_EQ(record_new_end_col(r), 6);
}

TEST(Journal, ANewlineFirstInsertAtALineEndReadsAsTheNextLine) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, five_lines());
    // At the end of line 3, before its newline.
    root = rope_insert(root, rope_line_range(root, 3).second, "\nabc", a);
    const Edit_Record& r = last_record();
    EXPECT_EQ(r.start_line, 4);
    EXPECT_EQ(r.start_col, 0);
    EXPECT_EQ(r.old_end_line, 4);
    EXPECT_EQ(r.old_end_col, 0);
    EXPECT_EQ(r.new_lines, 1);
    EXPECT_EQ(r.new_bytes, 4);
    EXPECT_EQ(r.new_tail, 0);
    EXPECT_EQ(record_new_end_line(r), 5);
    EXPECT_EQ(record_new_end_col(r), 0);

    // In the middle of line 3: not normalised.
    root = rope_insert(root, rope_line_start(root, 3) + 2, "\nabc", a);
    const Edit_Record& m = last_record();
    EXPECT_EQ(m.start_line, 3);
    EXPECT_EQ(m.start_col, 2);
    EXPECT_EQ(m.new_tail, 3);
    EXPECT_EQ(m.new_lines, 1);
}

TEST(Journal, ANewlineFirstInsertAtTheEndOfATextWithoutFinalNewline) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "a\nb\nlast");
    root = rope_insert(root, rope_len(root), "\nmore", a);
    const Edit_Record& r = last_record();
    EXPECT_EQ(r.start_line, 3);
    EXPECT_EQ(r.start_col, 0);
    EXPECT_EQ(r.new_tail, 0);
    // And into an empty text.
    Rope_Node* empty = rope_create(a);
    empty = rope_insert(empty, 0, "\n", a);
    EXPECT_EQ(last_record().start_line, 1);
    EXPECT_EQ(last_record().start_col, 0);
}

TEST(Journal, DeletingANewlineWithTheWholeLinesAfterItReadsAsWholeLines) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, five_lines());
    int64_t from = rope_line_range(root, 1).second; // the newline ending line 1
    int64_t to = rope_line_range(root, 3).second;   // the newline ending line 3
    root = rope_delete(root, from, to - from, a);
    const Edit_Record& r = last_record();
    EXPECT_EQ(r.start_line, 2);
    EXPECT_EQ(r.start_col, 0);
    EXPECT_EQ(r.old_end_line, 4);
    EXPECT_EQ(r.old_end_col, 0);
    EXPECT_EQ(r.new_lines, 0);
    EXPECT_EQ(r.new_bytes, 0);
    EXPECT_EQ(r.new_tail, 0);
    EXPECT_EQ(text_of(root), "line0\nline1\nline4\n");
}

TEST(Journal, TheSameDeleteWithoutANewlineAfterItKeepsItsColumns) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "line0\nline1\nline2\nline3tail\n");
    int64_t from = rope_line_range(root, 1).second; // the newline ending line 1
    int64_t to = rope_line_start(root, 3) + 5;      // inside line 3, not before a newline
    root = rope_delete(root, from, to - from, a);
    const Edit_Record& r = last_record();
    EXPECT_EQ(r.start_line, 1);
    EXPECT_EQ(r.start_col, 5);
    EXPECT_EQ(r.old_end_line, 3);
    EXPECT_EQ(r.old_end_col, 5);
}

TEST(Journal, ADeleteThatReachesTheEndIsNormalisedToo) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "ab\ncd\nef");
    root = rope_delete(root, 2, 100, a); // from the newline ending line 0 to the end
    const Edit_Record& r = last_record();
    EXPECT_EQ(r.start_line, 1);
    EXPECT_EQ(r.start_col, 0);
    EXPECT_EQ(r.old_end_line, 3);
    EXPECT_EQ(r.old_end_col, 0);
}

TEST(Journal, RecordLinesOfRealEdits) {
    struct Case {
        const char* name;
        int64_t at, removed;
        const char* inserted;
        int64_t first, old_last, new_last;
    };
    const Case cases[] = {
        {"typed character", 6 * 2 + 5, 0, "x", 2, 2, 2},
        {"line break typed", 6 * 2 + 2, 0, "\n", 2, 2, 3},
        {"two lines pasted", 6 * 1, 0, "a\nb\n", 1, 1, 3},
        {"lines 2 and 3 deleted", 6 * 2 - 1, 12, "", 2, 4, 2},
        {"a line replaced by three", 6 * 3, 5, "p\nq\nr", 3, 3, 5},
    };
    for (const Case& c : cases) {
        Test_Pool tp;
        Allocator a = tp.alloc();
        Rope_Node* root = rope_from(a, five_lines());
        if (c.removed > 0) root = rope_delete(root, c.at, c.removed, a);
        if (*c.inserted) root = rope_insert(root, c.at, c.inserted, a);
        Record_Lines l = record_lines(last_record());
        if (c.removed > 0 && *c.inserted) {
            // Two records: the replacement's lines are those of the insert into the cut text.
            EXPECT_EQ(l.first, c.first) << c.name;
            EXPECT_EQ(l.new_last, c.new_last) << c.name;
            continue;
        }
        EXPECT_EQ(l.first, c.first) << c.name;
        EXPECT_EQ(l.old_last, c.old_last) << c.name;
        EXPECT_EQ(l.new_last, c.new_last) << c.name;
    }
    // A record never names a line before the first.
    Edit_Record odd;
    odd.start_line = -3;
    odd.old_end_line = -5;
    odd.new_lines = -1;
    Record_Lines l = record_lines(odd);
    EXPECT_EQ(l.first, 0);
    EXPECT_EQ(l.old_last, 0);
    EXPECT_EQ(l.new_last, 0);
}

TEST(Journal, SequenceNumbers) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    int64_t s0 = edit_seq_now();
    Rope_Node* root = rope_create(a);
    EXPECT_EQ(edit_seq_now(), s0 + 1);
    EXPECT_EQ(rope_tag(root), s0 + 1);
    EXPECT_NE(journal[(s0 + 1) & 511].seq, s0 + 1); // rope_create writes no record
    root = rope_insert(root, 0, "abc", a);
    EXPECT_EQ(edit_seq_now(), s0 + 2);
    root = rope_delete(root, 0, 0, a);
    EXPECT_EQ(edit_seq_now(), s0 + 2);
    root = rope_delete(root, 0, 3, a);
    EXPECT_EQ(edit_seq_now(), s0 + 4); // the delete and the new empty rope
    EXPECT_EQ(journal[(s0 + 3) & 511].seq, s0 + 3);
    EXPECT_EQ(journal[(s0 + 3) & 511].new_root, s0 + 4);
    EXPECT_NE(journal[(s0 + 4) & 511].seq, s0 + 4);
    EXPECT_EQ(rope_tag(root), s0 + 4);
}

TEST(JournalReader, FollowsTheChainOfItsOwnRope) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, five_lines());
    Journal_Reader reader = journal_reader_at(root);
    std::vector<int32_t> lines;
    root = rope_insert(root, 0, "x", a);
    root = rope_insert(root, rope_line_start(root, 3), "y\n", a);
    root = rope_delete(root, 1, 1, a);
    Catch_Up c = journal_catch_up(reader.last_seq, reader.root, edit_seq_now(), rope_tag(root),
                                  [&](const Edit_Record& r) { lines.push_back(r.start_line); });
    EXPECT_TRUE(c.in_step);
    EXPECT_EQ(c.applied, 3);
    EXPECT_EQ(c.root, rope_tag(root));
    EXPECT_EQ(lines, (std::vector<int32_t>{0, 3, 0}));
    // Nothing to do when the reader is current.
    Catch_Up again = journal_catch_up(edit_seq_now(), c.root, edit_seq_now(), rope_tag(root),
                                      [&](const Edit_Record&) { ADD_FAILURE(); });
    EXPECT_TRUE(again.in_step);
}

TEST(JournalReader, MoreThan512EditsBehindIsToldToRebuild) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, five_lines());
    Journal_Reader reader = journal_reader_at(root);
    for (int i = 0; i < 600; ++i) root = rope_insert(root, 0, "x", a);
    int applied = 0;
    Catch_Up c = journal_catch_up(reader.last_seq, reader.root, edit_seq_now(), rope_tag(root),
                                  [&](const Edit_Record&) { ++applied; });
    EXPECT_EQ(applied, 0); // its root is in none of the last 512 records
    EXPECT_FALSE(c.in_step);
    EXPECT_EQ(c.root, reader.root);

    // Exactly 512 behind is still in reach.
    Journal_Reader near = journal_reader_at(root);
    for (int i = 0; i < 512; ++i) root = rope_insert(root, 0, "x", a);
    Catch_Up d = journal_catch_up(near.last_seq, near.root, edit_seq_now(), rope_tag(root),
                                  [](const Edit_Record&) {});
    EXPECT_TRUE(d.in_step);
    EXPECT_EQ(d.applied, 512);
}

TEST(JournalReader, TwoEditorsEditedAlternatelyEachCatchUpOnTheirOwnRecords) {
    Test_Pool pa, pb;
    Allocator a = pa.alloc(), b = pb.alloc();
    Rope_Node* ra = rope_from(a, "alpha\n");
    Rope_Node* rb = rope_from(b, "beta\n");
    Journal_Reader reader_a = journal_reader_at(ra);
    Journal_Reader reader_b = journal_reader_at(rb);
    for (int i = 0; i < 20; ++i) {
        ra = rope_insert(ra, 0, "a\n", a);
        rb = rope_insert(rb, rope_len(rb), "bb", b);
        if (i % 3 == 0) rb = rope_delete(rb, 0, 1, b);
    }
    int from_a = 0, from_b = 0;
    Catch_Up ca = journal_catch_up(reader_a.last_seq, reader_a.root, edit_seq_now(), rope_tag(ra),
                                   [&](const Edit_Record& r) {
                                       ++from_a;
                                       EXPECT_EQ(r.new_lines, 1); // only A's inserts
                                   });
    Catch_Up cb = journal_catch_up(reader_b.last_seq, reader_b.root, edit_seq_now(), rope_tag(rb),
                                   [&](const Edit_Record& r) {
                                       ++from_b;
                                       EXPECT_EQ(r.new_lines, 0);
                                   });
    EXPECT_TRUE(ca.in_step);
    EXPECT_TRUE(cb.in_step);
    EXPECT_EQ(from_a, 20);
    EXPECT_EQ(from_b, 27);
}

// A rebuilt rope can get its first node back at the very address of an old root. A reader that
// compared addresses would take the rebuild for a continuation and shift its state by the whole
// new text; with tags it sees the break and rebuilds.
TEST(JournalReader, ARebuiltRopeAtTheSameAddressIsNotTakenForAContinuation) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "one\ntwo\nthree\nfour\n");
    ASSERT_FALSE(root->is_internal); // one leaf: its node heads the free list once destroyed
    Rope_Node* old_address = root;
    Journal_Reader reader = journal_reader_at(root);
    Fold_List folds;
    ASSERT_TRUE(folds_close(&folds, 1, 2, Fold_Kind::Manual));

    // Content replacement: the old rope goes, a new one is built.
    _destroy(a, root);
    root = rope_create(a);
    ASSERT_EQ(root, old_address); // the pool handed the same node back
    Rope_Node* fresh = root;
    root = rope_insert(root, 0, "new\ncontent\n", a);
    // The first record of the new rope names, as its old root, the node at the old address.
    const Edit_Record& r = last_record();
    ASSERT_EQ(static_cast<void*>(fresh), static_cast<void*>(old_address));
    EXPECT_NE(r.old_root, reader.root);

    Catch_Up c = journal_catch_up(reader.last_seq, reader.root, edit_seq_now(), rope_tag(root),
                                  [](const Edit_Record&) { ADD_FAILURE() << "applied a record"; });
    EXPECT_FALSE(c.in_step);
    EXPECT_FALSE(
        folds_track_edits(&folds, reader.root, reader.last_seq, edit_seq_now(), rope_tag(root)));
    EXPECT_TRUE(folds.folds.empty()); // dropped, not shifted by two lines
}

TEST(JournalReader, FreeAllAndRecreateGivesANewTagToo) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "text");
    Rope_Tag before = rope_tag(root);
    rope_pool_free_all(&tp.pool);
    root = rope_create(a);
    EXPECT_NE(rope_tag(root), before);
}
