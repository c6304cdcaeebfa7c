/*
 * Checks where marks end up after edits, and when the breakpoint slots are called. The tests do
 * not call track_edits themselves: they edit through batch and then read the table. Marks and
 * slots are global, so the fixture clears them around each test.
 */
#include "core/marks/marks.h"

#include <gtest/gtest.h>

#include "core/editor/editor_test_support.h"

using editor_test::batch;
using editor_test::Editor_Ptr;

namespace {

constexpr const char* file = "/tmp/marks_file.txt";

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line" + std::to_string(i) + "\n";
    return s;
}

// The counters are static because the slots are plain function pointers, which accept only lambdas
// without captures. The fixture does not reset them, so a test that counts must zero them first.
struct Shift_Log {
    static inline int shifts = 0, flushes = 0;
};

class Marks : public ::testing::Test {
  protected:
    void SetUp() override { marks::clear_all(); }
    void TearDown() override {
        marks::clear_all();
        editor::breakpoints_shift_hook = nullptr;
        editor::breakpoints_flush_hook = nullptr;
        editor::breakpoints_any_hook = nullptr;
    }
    // Takes a..z only; the index is not checked.
    const marks::Mark& mark(char c) { return marks::table()[c - 'a']; }
};

} // namespace

TEST_F(Marks, SetMarkTakesOnlyLowerCaseLettersAndReplaces) {
    marks::set_mark(U'A', file, 1, 1);
    marks::set_mark(U'1', file, 1, 1);
    for (const marks::Mark& m : marks::table()) EXPECT_FALSE(m.is_set);
    marks::set_mark(U'a', "/first", 1, 2);
    marks::set_mark(U'a', "/second/path", 3, 4);
    EXPECT_TRUE(mark('a').is_set);
    EXPECT_EQ(std::string(mark('a').path), "/second/path");
    EXPECT_EQ(mark('a').line, 3);
    EXPECT_EQ(mark('a').col, 4);
    marks::clear_all();
    EXPECT_FALSE(mark('a').is_set);
}

TEST_F(Marks, EditsMoveTheMarksOfTheirFile) {
    // Positions count from 0. In the deletion cases the old end is 6:0 and the new end 3:0: a mark
    // at 4:2 lies inside and drops to 3:0, while one at 8:1 lies below and moves up three lines
    // with its column kept.
    struct Case {
        const char* name;
        int64_t line, col;       // the mark
        int64_t at_line, at_col; // the edit's start
        int64_t del;             // bytes deleted there
        const char* text;        // then inserted there
        int64_t expect_line, expect_col;
    } cases[] = {
        {"insert a line before it on its line", 10, 4, 10, 2, 0, "\nabc", 11, 5},
        {"before the edit", 10, 1, 10, 2, 0, "xyz", 10, 1},
        {"at an insertion point it moves behind", 10, 2, 10, 2, 0, "xyz", 10, 5},
        {"inside whole deleted lines", 4, 2, 3, 0, 18, "", 3, 0},
        {"below deleted lines", 8, 1, 3, 0, 18, "", 5, 1},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(lines(20), file);
        marks::set_mark(U'm', file, c.line, c.col);
        // The edit helpers take byte offsets: 10:2 is ten lines of 6 bytes plus 2, which is 62.
        int64_t at = buffer::rope_line_start(e->rope, c.at_line) + c.at_col;
        // Each case either deletes or inserts, so its mark meets a single kind of edit.
        batch(e, [&] {
            if (c.del) editor_test::erase(e, at, c.del);
            if (*c.text) editor_test::insert(e, at, c.text);
        });
        EXPECT_EQ(mark('m').line, c.expect_line) << c.name;
        EXPECT_EQ(mark('m').col, c.expect_col) << c.name;
    }
}

TEST_F(Marks, OtherFilesAreUntouchedAndTwoEditorsOfOneFileBothMoveIt) {
    Editor_Ptr a(lines(5), file), b(lines(5), file), other(lines(5), "/tmp/other_file.txt");
    marks::set_mark(U'a', file, 2, 0);
    marks::set_mark(U'o', "/tmp/other_file.txt", 2, 0);
    batch(a, [&] { editor_test::insert(a, 0, "\n"); });
    batch(b, [&] { editor_test::insert(b, 0, "\n"); });
    EXPECT_EQ(mark('a').line, 4);
    EXPECT_EQ(mark('o').line, 2);
    batch(other, [&] { editor_test::insert(other, 0, "\n\n\n"); });
    EXPECT_EQ(mark('o').line, 5);
    EXPECT_EQ(mark('a').line, 4);
}

TEST_F(Marks, BreakpointSlotsAreCalledPerRecordAndFlushedOnce) {
    Shift_Log::shifts = Shift_Log::flushes = 0;
    editor::breakpoints_shift_hook = [](std::string_view path, int64_t, int64_t, int64_t, int64_t,
                                        int64_t) {
        // The slot receives the editor's identity rather than its typed name, so this needs the
        // two to be equal for this path.
        EXPECT_EQ(path, file);
        ++Shift_Log::shifts;
        return true;
    };
    editor::breakpoints_flush_hook = [](std::string_view) { ++Shift_Log::flushes; };
    Editor_Ptr e(lines(5), file);
    batch(e, [&] {
        editor_test::insert(e, 0, "a");
        editor_test::insert(e, 0, "b");
    });
    // Two insertions in one batch make two records and so two shifts; both report a move, but the
    // flush waits for the end of the replay.
    EXPECT_EQ(Shift_Log::shifts, 2);
    EXPECT_EQ(Shift_Log::flushes, 1);
}

// The slot that says whether any file has breakpoints: while it says none, edits do not ask the
// shift slot; once it says some, they do, and marks move either way.
TEST_F(Marks, BreakpointsAreShiftedOnlyWhileSomeFileHasThem) {
    // Static, so that the lambda below can read it without a capture.
    static bool any = false;
    Shift_Log::shifts = Shift_Log::flushes = 0;
    editor::breakpoints_shift_hook = [](std::string_view, int64_t, int64_t, int64_t, int64_t,
                                        int64_t) {
        ++Shift_Log::shifts;
        return false;
    };
    editor::breakpoints_any_hook = [] { return any; };
    Editor_Ptr e(lines(5), file);
    marks::set_mark(U'm', file, 3, 0);
    // The shift count is cumulative: it rises only in the middle step, while the mark goes down
    // one line in each, from 3 to 6.
    const struct {
        bool any;
        int64_t shifts; // shift slot calls after the edit
        int64_t mark_line;
    } steps[] = {{false, 0, 4}, {true, 1, 5}, {false, 1, 6}};
    for (const auto& s : steps) {
        any = s.any;
        batch(e, [&] { editor_test::insert(e, 0, "\n"); });
        EXPECT_EQ(Shift_Log::shifts, s.shifts) << s.any;
        EXPECT_EQ(mark('m').line, s.mark_line) << s.any;
    }
    editor::breakpoints_any_hook = nullptr;
}

TEST_F(Marks, EditorsWithoutAPathOwnNoMarks) {
    Editor_Ptr e(lines(5));
    // The mark's empty name equals the editor's empty path, so a comparison of names alone would
    // move it; track_edits returns before comparing.
    marks::set_mark(U'z', "", 3, 0);
    batch(e, [&] { editor_test::insert(e, 0, "\n"); });
    EXPECT_EQ(mark('z').line, 3);
}
