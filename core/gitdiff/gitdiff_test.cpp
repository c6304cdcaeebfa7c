/*
 * Checks how a base is split, when a diff runs, which hunks come out, and what is left after
 * clearing or running out of memory. The usual path is a State on the plain heap, a base given
 * through set_head, a Flat_Text around the buffer, and myers_diff with a text version picked by
 * the test. Hunks are compared as whole lists, so their order counts. The randomised test has no
 * expected lists: it rebuilds the buffer from the hunks and measures them against the longest
 * common subsequence.
 */
#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/gitdiff/flat_text.h"
#include "core/gitdiff/gitdiff.h"

namespace gitdiff {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of Hunk;
// failures then show line ranges instead of raw bytes.
void PrintTo(const Hunk& h, std::ostream* os) {
    *os << "{kind " << int(h.kind) << ", new " << h.new_start << ".." << h.new_end << ", old "
        << h.old_start << ".." << h.old_end << "}";
}
} // namespace gitdiff

namespace {

using gitdiff::Hunk;
using gitdiff::HunkKind;

constexpr HunkKind Added = HunkKind::Added;
constexpr HunkKind Modified = HunkKind::Modified;
constexpr HunkKind Deleted = HunkKind::Deleted;

std::pmr::memory_resource* heap() {
    return std::pmr::new_delete_resource();
}

// The strings own their text, so the result outlives a change of the base that the views point
// into.
std::vector<std::string> lines_of(const gitdiff::State& s) {
    return {s.lines.begin(), s.lines.end()};
}

// Copies into a vector with the standard allocator, because vectors with different allocator types
// do not compare with ==.
std::vector<Hunk> hunks_of(const gitdiff::State& s) {
    return {s.hunks.begin(), s.hunks.end()};
}

// The result splits back into the same lines: a and b without the final line feed give "a\nb",
// while a and an empty line give "a\n\n" either way. No lines give an empty text.
std::string joined(const std::vector<std::string>& lines, bool final_line_feed = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        // Without its line feed a last empty line would not be a line at all.
        if (i + 1 < lines.size() || final_line_feed || lines[i].empty()) text += '\n';
    }
    return text;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(prefix + std::to_string(i));
    return lines;
}

// Version 1 differs from the initial -1, so the diff runs. The hunks are copied out because the
// state ends with the call.
std::vector<Hunk> diff(std::string_view base, std::string_view buffer) {
    gitdiff::State s(heap());
    gitdiff::set_head(s, base);
    gitdiff::Flat_Text text(buffer);
    gitdiff::myers_diff(s, text.buffer(), 1, heap());
    return hunks_of(s);
}

TEST(GitdiffSetHead, SplitsTheBaseIntoLines) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A carriage return is dropped only at the end of a line, and only one of them; inside a line
    // it stays. The last case passes its lengths explicitly, because a NUL would otherwise end the
    // literal early.
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb\r", {"a", "b"}},
        {"\r\n", {""}},
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\n", {"a\r"}},
        {"a\n\r", {"a", ""}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        gitdiff::State s(heap());
        gitdiff::set_head(s, c.text);
        EXPECT_TRUE(s.has_head);
        // The stored text keeps its carriage returns; only the line views are trimmed.
        EXPECT_EQ(std::string_view(s.head), c.text);
        EXPECT_EQ(lines_of(s), c.lines);
    }
}

TEST(GitdiffSetHead, KeepsItsOwnCopyAndWaitsForTheNextDiff) {
    gitdiff::State s(heap());
    std::string text = "one\ntwo\n";
    gitdiff::set_head(s, text);
    gitdiff::Flat_Text buffer("one\n");
    gitdiff::myers_diff(s, buffer.buffer(), 7, heap());
    // The base has "two" and the buffer does not, which makes one Deleted hunk.
    ASSERT_EQ(s.hunks.size(), 1u);
    const uint32_t generation = s.generation;

    text = "XXX\nYYY\n";
    gitdiff::set_head(s, "one\n");
    EXPECT_EQ(lines_of(s), (std::vector<std::string>{"one"}));
    EXPECT_EQ(s.computed_for, -1);
    // A new base alone changes neither the generation nor the hunks, so the Deleted hunk from the
    // first diff is still there.
    EXPECT_EQ(s.generation, generation);
    EXPECT_EQ(s.hunks.size(), 1u);

    // The same text version is diffed again because the base changed.
    gitdiff::myers_diff(s, buffer.buffer(), 7, heap());
    EXPECT_TRUE(s.hunks.empty());
    EXPECT_EQ(s.generation, generation + 1);
}

TEST(GitdiffSetHead, AcceptsAViewOfTheCurrentHead) {
    gitdiff::State s(heap());
    // Twenty long lines put the text in allocated storage. Letting go of it before copying would
    // leave the next call reading freed memory.
    const std::string long_text = joined(numbered("a long line that is not stored inline ", 20));
    gitdiff::set_head(s, long_text);
    gitdiff::set_head(s, s.head);
    EXPECT_EQ(std::string_view(s.head), long_text);
    EXPECT_EQ(lines_of(s).size(), 20u);
    // The view covers part of the first line, so the new base is the single line "a lon".
    gitdiff::set_head(s, std::string_view(s.head).substr(0, 5));
    EXPECT_EQ(lines_of(s), (std::vector<std::string>{"a lon"}));
}

TEST(GitdiffClear, ClearSwitchesTheGutterOffUntilEnabledAgain) {
    gitdiff::State s(heap());
    gitdiff::set_head(s, "a\nb\n");
    gitdiff::Flat_Text buffer("a\n");
    gitdiff::myers_diff(s, buffer.buffer(), 1, heap());
    ASSERT_FALSE(s.hunks.empty());
    const uint32_t generation = s.generation;

    gitdiff::clear(s);
    EXPECT_TRUE(s.disabled);
    EXPECT_FALSE(s.has_head);
    EXPECT_TRUE(s.head.empty());
    EXPECT_TRUE(s.lines.empty());
    EXPECT_TRUE(s.hunks.empty());
    EXPECT_EQ(s.computed_for, -1);
    // Clearing counts as a change of the hunks and raises the generation once.
    EXPECT_EQ(s.generation, generation + 1);

    // A disabled state ignores the new base, and the diff after it returns before it touches hunks
    // or generation.
    gitdiff::set_head(s, "a\nb\n");
    EXPECT_FALSE(s.has_head);
    gitdiff::myers_diff(s, buffer.buffer(), 2, heap());
    EXPECT_TRUE(s.hunks.empty());
    EXPECT_EQ(s.generation, generation + 1);

    // Lowering the flag does not bring the base back, so it has to be given again before a diff
    // can run.
    s.disabled = false;
    gitdiff::set_head(s, "a\nb\n");
    gitdiff::myers_diff(s, buffer.buffer(), 2, heap());
    EXPECT_EQ(hunks_of(s), (std::vector<Hunk>{{Deleted, 1, 1, 1, 2}}));
}

TEST(GitdiffClear, EditorClearLeavesTheDisabledFlag) {
    gitdiff::State s(heap());
    gitdiff::set_head(s, "a\n");
    gitdiff::Flat_Text buffer("b\n");
    gitdiff::myers_diff(s, buffer.buffer(), 1, heap());
    const uint32_t generation = s.generation;

    // Unlike clear(), this forgets the base without switching diffs off, and it leaves a flag that
    // is already set alone.
    gitdiff::editor_clear(&s);
    EXPECT_FALSE(s.disabled);
    EXPECT_FALSE(s.has_head);
    EXPECT_TRUE(s.lines.empty());
    EXPECT_TRUE(s.hunks.empty());
    EXPECT_EQ(s.computed_for, -1);
    EXPECT_EQ(s.generation, generation + 1);

    s.disabled = true;
    gitdiff::editor_clear(&s);
    EXPECT_TRUE(s.disabled);
    // Null states are accepted by both editor functions; the test only needs these calls to
    // return.
    gitdiff::editor_clear(nullptr);
    gitdiff::editor_set_head(nullptr, "a", 1);
}

TEST(GitdiffEditorSetHead, AbsentOrEmptyBytesGiveAnEmptyBase) {
    struct Case {
        const char* bytes;
        int32_t length;
        std::vector<std::string> lines;
    };
    // The length decides how much is read: 3 bytes of "a\nbc" give a and b, while 4 give a and bc.
    const std::vector<Case> cases = {
        {nullptr, 5, {}},          {"abc", 0, {}}, {"abc", -3, {}}, {"a\nbc", 3, {"a", "b"}},
        {"a\nbc", 4, {"a", "bc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        gitdiff::State s(heap());
        // An earlier base is in place first, so an empty result shows that it was replaced and not
        // merely never set.
        gitdiff::set_head(s, "old\n");
        gitdiff::editor_set_head(&s, c.bytes, c.length);
        EXPECT_TRUE(s.has_head);
        EXPECT_EQ(lines_of(s), c.lines);
    }
}

TEST(GitdiffMyersDiff, HunkTable) {
    struct Case {
        const char* name;
        std::string base;
        std::string buffer;
        std::vector<Hunk> hunks;
    };
    const std::string ten = joined(numbered("l", 10));
    const std::vector<Case> cases = {
        {"buffer identical to the base", ten, ten, {}},
        {"both empty", "", "", {}},
        {"no final line feed in the buffer", "a\nb\n", "a\nb", {}},
        {"one line changed in the middle", "a\nb\nc\n", "a\nx\nc\n", {{Modified, 1, 2, 1, 2}}},
        {"lines appended", "a\nb\n", "a\nb\nc\nd\n", {{Added, 2, 4, 2, 2}}},
        {"lines inserted in the middle", "a\nd\n", "a\nb\nc\nd\n", {{Added, 1, 3, 1, 1}}},
        {"lines removed in the middle", "a\nb\nc\nd\n", "a\nd\n", {{Deleted, 1, 1, 1, 3}}},
        {"lines removed at the end", "a\nb\nc\n", "a\n", {{Deleted, 1, 1, 1, 3}}},
        {"lines removed at the start", "a\nb\nc\n", "c\n", {{Deleted, 0, 0, 0, 2}}},
        {"empty buffer", "a\nb\nc\n", "", {{Deleted, 0, 0, 0, 3}}},
        {"empty base", "", "a\nb\n", {{Added, 0, 2, 0, 0}}},
        {"CRLF base", "a\r\nb\r\nc\r\n", "a\nb\nc\n", {}},
        {"CRLF base with a change", "a\r\nb\r\nc\r\n", "a\nB\nc\n", {{Modified, 1, 2, 1, 2}}},
        {"two separate edits",
         "a\nb\nc\nd\ne\n",
         "a\nB\nc\nd\nE\n",
         {{Modified, 1, 2, 1, 2}, {Modified, 4, 5, 4, 5}}},
        {"swapped pair", "a\nb\n", "b\na\n", {{Deleted, 0, 0, 0, 1}, {Added, 1, 2, 2, 2}}},
        {"repeated lines: the suffix does not overlap the prefix",
         "a\na\n",
         "a\na\na\n",
         {{Added, 2, 3, 2, 2}}},
        {"repeated lines removed", "a\na\na\n", "a\n", {{Deleted, 1, 1, 1, 3}}},
        {"a trailing blank changes the line", "a\nb\n", "a \nb\n", {{Modified, 0, 1, 0, 1}}},
        {"mixed hunk kinds",
         "k\nx\nk\nk\ny\nk\n",
         "k\nk\nz\nk\ny\nk\nw\n",
         {{Deleted, 1, 1, 1, 2}, {Added, 2, 3, 3, 3}, {Added, 6, 7, 6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diff(c.base, c.buffer), c.hunks);
    }
}

TEST(GitdiffMyersDiff, TooManyEditsMakeOneModifiedHunkOverTheMiddle) {
    // 3 common lines around a middle of 600 base and 600 buffer lines with nothing in common.
    std::vector<std::string> base = {"p0", "p1", "p2"}, buffer = base;
    for (std::string& line : numbered("old ", 600)) base.push_back(line);
    for (std::string& line : numbered("new ", 600)) buffer.push_back(line);
    base.push_back("s0");
    buffer.push_back("s0");
    // The prefix is 3 lines and the suffix 1, so the middle is 3..603 on both sides. It would take
    // 600 deletions and 600 insertions, and the search gives up before that.
    EXPECT_EQ(diff(joined(base), joined(buffer)), (std::vector<Hunk>{{Modified, 3, 603, 3, 603}}));

    // At 1024 the search still finishes and finds the common line in the middle.
    std::vector<std::string> base2 = numbered("old ", 512), buffer2 = numbered("new ", 512);
    base2.insert(base2.begin() + 256, "shared");
    buffer2.insert(buffer2.begin() + 100, "shared");
    base2.insert(base2.begin(), "first");
    buffer2.insert(buffer2.begin(), "first");
    EXPECT_EQ(diff(joined(base2), joined(buffer2)),
              (std::vector<Hunk>{{Modified, 1, 101, 1, 257}, {Modified, 102, 514, 258, 514}}));
}

TEST(GitdiffMyersDiff, RunsOncePerTextVersionWhileABaseIsPresent) {
    gitdiff::State s(heap());
    gitdiff::Flat_Text buffer("a\nb\n");
    // Without a base the call returns early and does not record the version, which is why version
    // 1 can still be diffed once a base is set.
    gitdiff::myers_diff(s, buffer.buffer(), 1, heap());
    EXPECT_EQ(s.generation, 0u);
    EXPECT_EQ(s.computed_for, -1);

    gitdiff::set_head(s, "a\n");
    gitdiff::myers_diff(s, buffer.buffer(), 1, heap());
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.computed_for, 1);
    EXPECT_EQ(hunks_of(s), (std::vector<Hunk>{{Added, 1, 2, 1, 1}}));

    // The same version is not looked at again, even with other text behind it.
    gitdiff::Flat_Text other("a\n");
    gitdiff::myers_diff(s, other.buffer(), 1, heap());
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.hunks.size(), 1u);

    // A new version number makes the diff read the other text, which equals the base, so the hunk
    // goes away.
    gitdiff::myers_diff(s, other.buffer(), 2, heap());
    EXPECT_EQ(s.generation, 2u);
    EXPECT_TRUE(s.hunks.empty());
}

TEST(GitdiffMyersDiff, RandomHunksRebuildTheBufferWithFewestChangedLines) {
    std::mt19937 rng(1216);
    // So few different lines make repeats common, which gives the search many alignments to choose
    // from. The empty string brings in blank lines.
    const char* alphabet[] = {"a", "b", "c", ""};
    for (int round = 0; round < 2000; ++round) {
        std::uniform_int_distribution<int> len(0, 10), letter(0, 3);
        std::vector<std::string> base, buffer;
        for (int i = len(rng); i > 0; --i) base.push_back(alphabet[letter(rng)]);
        for (int i = len(rng); i > 0; --i) buffer.push_back(alphabet[letter(rng)]);
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // The two remainders vary the final line feed independently, so over six rounds each side
        // occurs with and without it in every combination.
        std::vector<Hunk> hunks = diff(joined(base, round % 2), joined(buffer, round % 3));

        // Walks the hunks in order, copying unchanged lines from the base and changed ones from
        // the buffer; old_line is the next base line not yet dealt with.
        std::vector<std::string> rebuilt;
        int32_t old_line = 0;
        size_t changed = 0;
        for (size_t h = 0; h < hunks.size(); ++h) {
            const Hunk& k = hunks[h];
            // Unchanged lines advance both sides equally, so the distance between new and old
            // start has to be the one left by the earlier hunks. After Deleted 1..1, old 1..2, it
            // is 1 - 2 = -1, which fits an Added hunk at new 2, old 3.
            ASSERT_EQ(k.new_start - k.old_start, static_cast<int32_t>(rebuilt.size()) - old_line);
            // At least one unchanged line separates two hunks; touching changes have to be merged
            // into one.
            ASSERT_GE(k.old_start, old_line + (h > 0 ? 1 : 0));
            ASSERT_LE(k.old_end, static_cast<int32_t>(base.size()));
            // The kind follows from which side is empty. Both sides empty would be no change at
            // all, which is ruled out below.
            HunkKind kind = k.old_start == k.old_end   ? HunkKind::Added
                            : k.new_start == k.new_end ? HunkKind::Deleted
                                                       : HunkKind::Modified;
            ASSERT_EQ(k.kind, kind);
            ASSERT_FALSE(k.old_start == k.old_end && k.new_start == k.new_end);
            for (; old_line < k.old_start; ++old_line) rebuilt.push_back(base[old_line]);
            for (int32_t n = k.new_start; n < k.new_end; ++n) rebuilt.push_back(buffer[n]);
            old_line = k.old_end;
            changed += static_cast<size_t>(k.old_end - k.old_start + k.new_end - k.new_start);
        }
        // Whatever follows the last hunk is unchanged and comes from the base.
        for (; old_line < static_cast<int32_t>(base.size()); ++old_line)
            rebuilt.push_back(base[old_line]);
        ASSERT_EQ(rebuilt, buffer);

        // lcs[i][j] is the length of the longest common subsequence of the first i base lines and
        // the first j buffer lines; row and column 0 stay 0.
        std::vector<std::vector<size_t>> lcs(base.size() + 1,
                                             std::vector<size_t>(buffer.size() + 1));
        for (size_t i = 1; i <= base.size(); ++i)
            for (size_t j = 1; j <= buffer.size(); ++j)
                lcs[i][j] = base[i - 1] == buffer[j - 1] ? lcs[i - 1][j - 1] + 1
                                                         : std::max(lcs[i - 1][j], lcs[i][j - 1]);
        // Lines outside a longest common subsequence have to be removed or added, so this is the
        // minimum. For a, b against b, a it is 2 + 2 - 2 * 1 = 2.
        ASSERT_EQ(changed, base.size() + buffer.size() - 2 * lcs[base.size()][buffer.size()]);
    }
}

// Hands out memory until told to fail.
class Failing_Resource : public std::pmr::memory_resource {
  public:
    bool fail = false;
    // Bytes handed out and not yet returned; 0 means that nothing leaked.
    size_t live = 0;

  private:
    void* do_allocate(size_t bytes, size_t align) override {
        if (fail) throw std::bad_alloc();
        live += bytes;
        return heap()->allocate(bytes, align);
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        live -= bytes;
        heap()->deallocate(p, bytes, align);
    }
    bool do_is_equal(const memory_resource& other) const noexcept override {
        // Only the same object counts as equal, since each one keeps its own byte count.
        return this == &other;
    }
};

TEST(GitdiffSetHead, OutOfMemoryGivesAnEmptyBase) {
    Failing_Resource pool;
    {
        // The state is built while memory is still available, because its constructor already
        // reserves room for hunks. The pool is declared outside the block, so it outlives the
        // state.
        gitdiff::State s(&pool);
        gitdiff::set_head(s, "first base line\nsecond base line\n");
        pool.fail = true;
        // The text is too long for a string's inline storage, so copying it has to allocate and
        // fails.
        gitdiff::set_head(s, "a base long enough to need memory of its own\nline two\n");
        pool.fail = false;
        EXPECT_TRUE(s.has_head);
        EXPECT_TRUE(s.head.empty());
        EXPECT_TRUE(s.lines.empty());
        gitdiff::Flat_Text buffer("x\ny\n");
        gitdiff::myers_diff(s, buffer.buffer(), 1, heap());
        // An empty base is still a base: both buffer lines are reported as added instead of the
        // diff being skipped.
        EXPECT_EQ(hunks_of(s), (std::vector<Hunk>{{Added, 0, 2, 0, 0}}));
        gitdiff::state_destroy(s);
        // Measured while the state still exists, so it is state_destroy and not the destructor
        // that returned the memory.
        EXPECT_EQ(pool.live, 0u);
    }
}

TEST(GitdiffMyersDiff, OutOfMemoryLeavesNoHunksAndTriesAgain) {
    gitdiff::State s(heap());
    gitdiff::set_head(s, "a\nb\n");
    gitdiff::Flat_Text buffer("a\nc\n");
    // Only the memory for the line copies fails; the state itself stays on the heap.
    Failing_Resource scratch;
    scratch.fail = true;
    gitdiff::myers_diff(s, buffer.buffer(), 4, &scratch);
    EXPECT_TRUE(s.hunks.empty());
    // The failed version is not kept as computed, so the second call with version 4 does the work.
    // The generation rises both times, as the failed attempt emptied the hunks.
    EXPECT_EQ(s.computed_for, -1);
    EXPECT_EQ(s.generation, 1u);
    scratch.fail = false;
    gitdiff::myers_diff(s, buffer.buffer(), 4, &scratch);
    EXPECT_EQ(hunks_of(s), (std::vector<Hunk>{{Modified, 1, 2, 1, 2}}));
    EXPECT_EQ(s.generation, 2u);
    // The copied lines are gone by the end of the call, so none of them may be kept in the state.
    EXPECT_EQ(scratch.live, 0u);
}

TEST(GitdiffState, InitAndDestroy) {
    gitdiff::State s(heap());
    EXPECT_GE(s.hunks.capacity(), 16u);
    gitdiff::set_head(s, "a\n");
    gitdiff::Flat_Text buffer("b\n");
    gitdiff::myers_diff(s, buffer.buffer(), 3, heap());
    // Set beforehand so that the check below shows state_init lowering the flag.
    s.disabled = true;
    gitdiff::state_init(s);
    EXPECT_TRUE(s.head.empty());
    EXPECT_TRUE(s.lines.empty());
    EXPECT_TRUE(s.hunks.empty());
    EXPECT_GE(s.hunks.capacity(), 16u);
    EXPECT_EQ(s.generation, 0u);
    EXPECT_EQ(s.computed_for, -1);
    EXPECT_FALSE(s.has_head);
    EXPECT_FALSE(s.disabled);
    gitdiff::state_destroy(s);
    // Destroying gives the capacity back too, whereas clearing the hunks would keep it.
    EXPECT_EQ(s.hunks.capacity(), 0u);
}

} // namespace

TEST(GitdiffState, NoDiffWhileDisabled) {
    gitdiff::State s;
    gitdiff::state_init(s);
    gitdiff::set_head(s, "a\nb\n");
    s.disabled = true; // switched off after the base was taken
    gitdiff::Flat_Text buffer("a\nB\n");
    gitdiff::myers_diff(s, buffer.buffer(), 1, std::pmr::get_default_resource());
    EXPECT_TRUE(s.hunks.empty());
    // A skipped diff does not record its version, so the later call with the same version 1 still
    // runs.
    EXPECT_EQ(s.computed_for, -1);
    // Setting the flag directly leaves the base in place, unlike clear(), so a diff can follow
    // without another set_head.
    s.disabled = false;
    gitdiff::myers_diff(s, buffer.buffer(), 1, std::pmr::get_default_resource());
    EXPECT_EQ(s.hunks.size(), 1u);
    gitdiff::state_destroy(s);
}
