/*
 * Tests the fold list in two ways. The Folds tests call the list functions directly on hand-made
 * ranges and compare the resulting ranges, return values and change counts. The FoldTracking tests
 * edit a real rope through Folded_Text, so the records come from the rope operations, and
 * end_batch then brings the folds up to date. The journal is shared by the whole process, so each
 * fixture starts reading at its own root and sequence number.
 */
#include "core/buffer/fold.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/buffer/test_support.h"

using namespace buffer;
using buffer_test::rope_from;
using buffer_test::Test_Pool;

namespace {

// Reduces the folds to start and end in list order, so a comparison also checks the sorting. The
// kind is left out and needs its own check.
std::vector<std::pair<int64_t, int64_t>> ranges(const Fold_List& l) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const Fold& f : l.folds) out.push_back({f.start, f.end});
    return out;
}

using R = std::vector<std::pair<int64_t, int64_t>>;

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// An editor's text and folds, with the reader state of an edit batch.
struct Folded_Text {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root;
    Fold_List folds;
    Journal_Reader seen;
    explicit Folded_Text(int lines) : root(rope_from(a, numbered_lines(lines))) {
        // Taken after the text is built, so the edits that built it are not replayed on the folds.
        seen = journal_reader_at(root);
    }
    // The end of an edit batch: the folds catch up.
    bool end_batch() {
        bool ok =
            folds_track_edits(&folds, seen.root, seen.last_seq, edit_seq_now(), rope_tag(root));
        // Moves the reader to the current root even when the folds were dropped, so the next batch
        // starts from a chain that holds.
        seen = journal_reader_at(root);
        return ok;
    }
};

} // namespace

TEST(Folds, ClosingRefusesEmptyNegativeAndDuplicateRanges) {
    Fold_List l;
    EXPECT_FALSE(folds_close(&l, 3, 3, Fold_Kind::Bracket));
    EXPECT_FALSE(folds_close(&l, -1, 3, Fold_Kind::Bracket));
    EXPECT_TRUE(folds_close(&l, 5, 9, Fold_Kind::Bracket));
    EXPECT_FALSE(folds_close(&l, 5, 9, Fold_Kind::Bracket));
    // A different kind does not make the same range a new fold.
    EXPECT_FALSE(folds_close(&l, 5, 9, Fold_Kind::Manual));
    EXPECT_EQ(l.folds.size(), 1u);
    EXPECT_EQ(l.changes, 1u);
}

TEST(Folds, SortedByStartWithEqualStartsInTheOrderAdded) {
    Fold_List l;
    folds_close(&l, 5, 9, Fold_Kind::Bracket);
    folds_close(&l, 2, 20, Fold_Kind::Bracket);
    folds_close(&l, 5, 7, Fold_Kind::Comment);
    folds_close(&l, 1, 3, Fold_Kind::Manual);
    // {5, 9} was added before {5, 7}, so it stays in front although its end is greater.
    EXPECT_EQ(ranges(l), (R{{1, 3}, {2, 20}, {5, 9}, {5, 7}}));
    EXPECT_EQ(l.folds[3].kind, Fold_Kind::Comment);
}

TEST(Folds, NestedFoldsHideAndOpenOutermostFirstAtTheHead) {
    Fold_List l;
    folds_close(&l, 2, 20, Fold_Kind::Bracket);
    folds_close(&l, 5, 9, Fold_Kind::Bracket);
    for (int64_t line = 3; line <= 20; ++line) EXPECT_TRUE(folds_is_hidden(&l, line)) << line;
    EXPECT_FALSE(folds_is_hidden(&l, 2));
    EXPECT_FALSE(folds_is_hidden(&l, 21));
    EXPECT_EQ(folds_closed_start(&l, 7), 2);
    EXPECT_EQ(folds_closed_start(&l, 2), 2);
    EXPECT_EQ(folds_closed_start(&l, -4), 0);
    EXPECT_TRUE(folds_is_closed_head(&l, 2));
    EXPECT_TRUE(folds_open_at(&l, 2)); // zo on line 2
    EXPECT_EQ(ranges(l), (R{{5, 9}}));
    EXPECT_TRUE(folds_is_closed_head(&l, 5));
    EXPECT_FALSE(folds_is_hidden(&l, 5));
}

TEST(Folds, OpeningAtAHeadTakesTheInnermost) {
    Fold_List l;
    folds_close(&l, 2, 20, Fold_Kind::Bracket);
    folds_close(&l, 2, 10, Fold_Kind::Bracket);
    EXPECT_TRUE(folds_open_at(&l, 2));
    EXPECT_EQ(ranges(l), (R{{2, 20}}));
}

TEST(Folds, OpeningInsideTakesTheGreatestStartThenTheSmallestEnd) {
    Fold_List l;
    folds_close(&l, 2, 20, Fold_Kind::Bracket);
    folds_close(&l, 5, 12, Fold_Kind::Bracket);
    folds_close(&l, 5, 9, Fold_Kind::Bracket);
    EXPECT_TRUE(folds_open_at(&l, 7));
    EXPECT_EQ(ranges(l), (R{{2, 20}, {5, 12}}));
    EXPECT_FALSE(folds_open_at(&l, 30));
    EXPECT_EQ(l.changes, 4u);
}

TEST(Folds, SteppingOverClosedFolds) {
    Fold_List l;
    folds_close(&l, 2, 20, Fold_Kind::Bracket);
    EXPECT_EQ(folds_step_line(&l, 1, 1, 30), 2);
    EXPECT_EQ(folds_step_line(&l, 2, 1, 30), 21);
    EXPECT_EQ(folds_step_line(&l, 1, 2, 30), 21);
    EXPECT_EQ(folds_step_line(&l, 21, -1, 30), 2);
    // Goes 21, 2, 1, 0 and stops there with steps left over.
    EXPECT_EQ(folds_step_line(&l, 21, -5, 30), 0);
    EXPECT_EQ(folds_step_line(&l, 2, 1, 21), 2); // never to the limit
    // Only one of the five steps fits below the limit, and the line reached is kept.
    EXPECT_EQ(folds_step_line(&l, 28, 5, 30), 29);
    EXPECT_EQ(folds_next_visible(&l, 2), 21);
}

TEST(Folds, ShiftRules) {
    Fold_List l;
    folds_close(&l, 2, 5, Fold_Kind::Bracket);   // above the change
    folds_close(&l, 8, 20, Fold_Kind::Bracket);  // the change inside it
    folds_close(&l, 10, 11, Fold_Kind::Bracket); // touches the change
    folds_close(&l, 30, 40, Fold_Kind::Bracket); // below
    folds_shift(&l, 10, 12, -2);
    EXPECT_EQ(ranges(l), (R{{2, 5}, {8, 18}, {28, 38}}));
    Fold_List m;
    folds_close(&m, 4, 6, Fold_Kind::Bracket);
    // The end moves from 6 to 4, the head's own line, so nothing would be left to hide.
    folds_shift(&m, 5, 6, -2); // the fold shrinks to nothing
    EXPECT_TRUE(m.folds.empty());
}

TEST(FoldTracking, DeletingAWholeLineInsideShrinksTheFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    auto [s, e] = rope_line_range(t.root, 7);
    t.root = rope_delete(t.root, s, e + 1 - s, t.a); // dd on line 7
    EXPECT_TRUE(t.end_batch());
    EXPECT_EQ(ranges(t.folds), (R{{2, 19}}));
}

TEST(FoldTracking, TypingOnTheHeadOpensTheFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    t.root = rope_insert(t.root, rope_line_start(t.root, 2) + 3, "x", t.a);
    // True although the fold is gone: the result tells whether the chain held, not whether folds
    // survived.
    EXPECT_TRUE(t.end_batch());
    EXPECT_TRUE(t.folds.folds.empty());
}

TEST(FoldTracking, DeletingTheHeadLineOpensTheFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    auto [s, e] = rope_line_range(t.root, 2);
    // The changed range is 2..2, which contains the head, so the fold is removed rather than
    // shortened.
    t.root = rope_delete(t.root, s, e + 1 - s, t.a);
    t.end_batch();
    EXPECT_TRUE(t.folds.folds.empty());
}

TEST(FoldTracking, AWholeLineInsertedAtTheHeadsColumnZeroMovesTheFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    t.root = rope_insert(t.root, rope_line_start(t.root, 2), "new line\n", t.a);
    t.end_batch();
    // The old head line is pushed down unchanged, so start and end both grow by one.
    EXPECT_EQ(ranges(t.folds), (R{{3, 21}}));
}

TEST(FoldTracking, TwoWholeLinesAboveMoveTheFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    t.root = rope_insert(t.root, rope_line_start(t.root, 1), "a\nb\n", t.a);
    t.end_batch();
    EXPECT_EQ(ranges(t.folds), (R{{4, 22}}));
}

TEST(FoldTracking, OpeningALineBelowTheHeadGrowsTheFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    // `o` on line 5: a newline inserted at its end reads as a line inserted before line 6.
    t.root = rope_insert(t.root, rope_line_range(t.root, 5).second, "\n", t.a);
    t.end_batch();
    EXPECT_EQ(ranges(t.folds), (R{{2, 21}}));
}

TEST(FoldTracking, SeveralRecordsInOneBatchApplyInOrder) {
    Folded_Text t(40);
    folds_close(&t.folds, 10, 20, Fold_Kind::Bracket);
    folds_close(&t.folds, 30, 35, Fold_Kind::Manual);
    uint32_t before = t.folds.changes;
    t.root = rope_insert(t.root, 0, "x\ny\n", t.a);                        // +2 above both
    auto [s, e] = rope_line_range(t.root, 15);                             // inside the first
    t.root = rope_delete(t.root, s, e + 1 - s, t.a);                       // −1
    t.root = rope_insert(t.root, rope_line_start(t.root, 25), "z\n", t.a); // between them
    EXPECT_TRUE(t.end_batch());
    EXPECT_EQ(ranges(t.folds), (R{{12, 21}, {32, 37}}));
    EXPECT_EQ(t.folds.changes, before + 3); // one per applied record
}

TEST(FoldTracking, ABrokenChainDropsEveryFold) {
    Folded_Text t(30);
    folds_close(&t.folds, 2, 20, Fold_Kind::Bracket);
    // 600 edits exceed the 512 records of the ring, so the record that starts from the reader's
    // root has been overwritten.
    for (int i = 0; i < 600; ++i) t.root = rope_insert(t.root, rope_len(t.root), "x", t.a);
    uint32_t before = t.folds.changes;
    EXPECT_FALSE(t.end_batch());
    EXPECT_TRUE(t.folds.folds.empty());
    // No record could be applied, so the single change comes from clearing the list.
    EXPECT_EQ(t.folds.changes, before + 1);
}

TEST(FoldTracking, NothingHappensWhileTheListIsEmpty) {
    Folded_Text t(10);
    // As many edits as in the broken chain test, but an empty list returns before the journal is
    // read, so the result is still true.
    for (int i = 0; i < 600; ++i) t.root = rope_insert(t.root, 0, "x", t.a);
    uint32_t before = t.folds.changes;
    EXPECT_TRUE(t.end_batch());
    EXPECT_EQ(t.folds.changes, before);
}

TEST(Folds, OpeningTheFoldsThatHideALine) {
    Fold_List l;
    folds_close(&l, 3, 12, Fold_Kind::Bracket);
    folds_close(&l, 5, 9, Fold_Kind::Bracket);
    folds_close(&l, 20, 25, Fold_Kind::Bracket);
    uint32_t before = l.changes;
    EXPECT_EQ(folds_open_hiding(&l, 7), 2);
    EXPECT_EQ(ranges(l), (R{{20, 25}}));
    EXPECT_EQ(l.changes, before + 2);
    EXPECT_EQ(folds_open_hiding(&l, 20), 0);
    folds_clear(&l);
    EXPECT_TRUE(l.folds.empty());
    EXPECT_EQ(l.changes, before + 3);
    folds_clear(&l);
    // Clearing an already empty list adds no change.
    EXPECT_EQ(l.changes, before + 3);
}

TEST(Folds, ClosingManyAtOnceGivesWhatClosingEachInTurnGives) {
    // The fixed seed makes each run use the same folds.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Fold_List one_by_one, at_once;
        auto random_fold = [&] {
            // Starts run from −2 to 27 and lengths from 0 to 5, so negative and empty ranges can
            // turn up and duplicates are likely. The cast comes before the subtraction because the
            // generator's result is unsigned.
            int64_t s = static_cast<int64_t>(rng() % 30) - 2;
            return Fold{s, s + static_cast<int64_t>(rng() % 6), static_cast<Fold_Kind>(rng() % 3)};
        };
        // Both lists get the same folds first, so the batch is merged into existing ones.
        for (int i = 0; i < 10; ++i) {
            Fold f = random_fold();
            folds_close(&one_by_one, f.start, f.end, f.kind);
            folds_close(&at_once, f.start, f.end, f.kind);
        }
        std::vector<Fold> batch;
        for (int i = 0; i < 40; ++i) batch.push_back(random_fold());
        int64_t added = 0;
        for (const Fold& f : batch) added += folds_close(&one_by_one, f.start, f.end, f.kind);
        uint32_t changes_before = at_once.changes;
        EXPECT_EQ(folds_close_many(&at_once, batch), added);
        // Stops the test on a mismatch, because the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(at_once.folds.size(), one_by_one.folds.size());
        for (size_t i = 0; i < at_once.folds.size(); ++i) {
            EXPECT_EQ(at_once.folds[i].start, one_by_one.folds[i].start);
            EXPECT_EQ(at_once.folds[i].end, one_by_one.folds[i].end);
            // Shows which of several equal ranges was kept, since the kind may be all that tells
            // them apart.
            EXPECT_EQ(at_once.folds[i].kind, one_by_one.folds[i].kind);
        }
        EXPECT_EQ(at_once.changes - changes_before, static_cast<uint32_t>(added));
    }
}
