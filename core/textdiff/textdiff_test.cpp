/*
 * Checks the line diff from several sides: fixed tables pin exact scripts and hunks, including how
 * ties fall, while random inputs are checked against properties that hold for a shortest script.
 * Inputs are string vectors that diff turns into views for myers_greedy; apply replays a script
 * and lcs_length gives an independent measure of how short it can be. Separate tests cover the
 * edit limit, the layout of a snapshot, and a memory resource that runs dry partway through the
 * search.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/textdiff/myers.h"
#include "core/textdiff/myers_internal.h"
#include "core/textdiff/textdiff.h"

namespace textdiff {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must live in the
// namespace of the types they print.
void PrintTo(const Hunk& h, std::ostream* os) {
    *os << "{kind " << int(h.kind) << ", old " << h.old_start << ".." << h.old_end << ", new "
        << h.new_start << ".." << h.new_end << "}";
}
// Indexes the letters by enum value, so the order of the string must follow Common = 0, Delete =
// 1, Insert = 2.
void PrintTo(Edit_Kind e, std::ostream* os) {
    *os << "CDI"[int(e)];
}
} // namespace textdiff

namespace {

using textdiff::Edit_Kind;
using textdiff::Hunk;
using textdiff::Hunk_Kind;

constexpr Edit_Kind C = Edit_Kind::Common;
constexpr Edit_Kind D = Edit_Kind::Delete;
constexpr Edit_Kind I = Edit_Kind::Insert;

// The views point into the strings of `lines`, which must outlive them and stay unmodified.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
    return {lines.begin(), lines.end()};
}

// The local view vectors may die on return because the result holds only step kinds, no references
// to lines.
textdiff::Myers_Result diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    auto va = views(a);
    auto vb = views(b);
    return textdiff::myers_greedy(va, vb);
}

// Copies into a vector with the default allocator, so that scripts compare directly with the
// expected vectors in the tables.
std::vector<Edit_Kind> script_of(const textdiff::Myers_Result& r) {
    return {r.script.begin(), r.script.end()};
}

// Replays the script on `a`; false when it reads past either sequence or keeps a line that
// differs.
bool apply(const std::vector<std::string>& a, const std::vector<std::string>& b,
           const std::vector<Edit_Kind>& script, std::vector<std::string>& out) {
    size_t x = 0, y = 0;
    out.clear();
    for (Edit_Kind e : script) {
        switch (e) {
        case Edit_Kind::Common:
            if (x >= a.size() || y >= b.size() || a[x] != b[y]) return false;
            out.push_back(a[x]);
            ++x;
            ++y;
            break;
        case Edit_Kind::Delete:
            if (x >= a.size()) return false;
            ++x;
            break;
        case Edit_Kind::Insert:
            if (y >= b.size()) return false;
            out.push_back(b[y]);
            ++y;
            break;
        }
    }
    // Running out of steps early is a failure too: a script must consume both sequences
    // completely.
    return x == a.size() && y == b.size();
}

// Plain quadratic table: t[i][j] is the longest common subsequence of the first i lines of `a` and
// the first j lines of `b`. Row 0 and column 0 stay zero for the empty prefixes. It shares no code
// with the search under test.
size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
            t[i][j] =
                a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(prefix + std::to_string(i));
    return lines;
}

struct Script_Case {
    const char* name;
    std::vector<std::string> old_lines;
    std::vector<std::string> new_lines;
    std::vector<Edit_Kind> script;
};

// Compares whole scripts, since several shortest ones can exist and callers see which one is
// picked. In the equal reach case, pass 1 leaves x = 1 on both diagonals -1 and 1. On diagonal 0
// of pass 2 the tie is not "less than", so the search comes from diagonal -1 with a Delete, which
// gives Insert, Common, Delete.
TEST(MyersGreedy, ScriptTable) {
    const std::vector<Script_Case> cases = {
        {"both empty", {}, {}, {}},
        {"identical", {"a", "b", "c"}, {"a", "b", "c"}, {C, C, C}},
        {"into empty", {"a", "b"}, {}, {D, D}},
        {"from empty", {}, {"a", "b"}, {I, I}},
        {"one replaced line: the old line goes first", {"b"}, {"x"}, {D, I}},
        {"replacement inside common lines", {"a", "b", "c"}, {"a", "x", "c"}, {C, D, I, C}},
        {"swapped pair", {"a", "b"}, {"b", "a"}, {D, C, I}},
        {"equal reach: the step that consumes an old line wins", {"a", "X"}, {"Y", "a"}, {I, C, D}},
        {"nothing in common: deletions first", {"a", "b"}, {"c", "d"}, {D, D, I, I}},
        {"delete one, append one",
         {"a", "b", "c", "d", "e"},
         {"a", "c", "d", "e", "f"},
         {C, D, C, C, C, I}},
        {"lines differ by bytes, not by prefix", {"ab", "a"}, {"a", "ab"}, {D, C, I}},
        {"empty lines are lines", {"", ""}, {""}, {C, D}},
        {"a carriage return is a byte like any other", {"a\r", "b"}, {"a", "b"}, {D, I, C}},
    };
    for (const Script_Case& c : cases) {
        SCOPED_TRACE(c.name);
        textdiff::Myers_Result r = diff(c.old_lines, c.new_lines);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(script_of(r), c.script);
    }
}

TEST(MyersGreedy, GivesUpAboveTheEditLimit) {
    struct Limit_Case {
        const char* name;
        std::vector<std::string> old_lines;
        std::vector<std::string> new_lines;
        bool ok;
    };
    // Every third line stays, so the deletions are scattered among common lines and the
    // shortest script is exactly `dropped` deletions.
    std::vector<std::string> long_old = numbered("line ", 2000);
    // Of the 2000 indexes 667 are divisible by 3, which leaves 1333 that may be dropped, enough
    // for both 1024 and 1025. All lines are distinct, so no shorter script can arise from a
    // repeated line.
    auto scattered_deletes = [&](int dropped) {
        std::vector<std::string> kept;
        int gone = 0;
        for (int i = 0; i < 2000; ++i) {
            if (gone < dropped && i % 3 != 0) {
                ++gone;
                continue;
            }
            kept.push_back(long_old[i]);
        }
        return kept;
    };
    // The limit counts steps, not line pairs: replacing 512 lines by 512 others takes 512 Deletes
    // and 512 Inserts, exactly 1024, and one more old line makes 1025.
    const std::vector<Limit_Case> cases = {
        {"1024 replaced lines", numbered("a", 512), numbered("b", 512), true},
        {"1025 replaced lines", numbered("a", 513), numbered("b", 512), false},
        {"1024 deletions among common lines", long_old, scattered_deletes(1024), true},
        {"1025 deletions among common lines", long_old, scattered_deletes(1025), false},
        {"1025 insertions", {}, numbered("n", 1025), false},
        {"1024 insertions", {}, numbered("n", 1024), true},
    };
    for (const Limit_Case& c : cases) {
        SCOPED_TRACE(c.name);
        textdiff::Myers_Result r = diff(c.old_lines, c.new_lines);
        EXPECT_EQ(r.ok, c.ok);
        if (!r.ok) {
            EXPECT_TRUE(r.script.empty());
            continue;
        }
        std::vector<std::string> rebuilt;
        ASSERT_TRUE(apply(c.old_lines, c.new_lines, script_of(r), rebuilt));
        EXPECT_EQ(rebuilt, c.new_lines);
        size_t steps = 0;
        for (Edit_Kind e : r.script) steps += e != Edit_Kind::Common;
        // Every case expected to succeed sits exactly on the limit, so one number fits them all.
        EXPECT_EQ(steps, 1024u);
    }
}

TEST(MyersGreedy, RandomScriptsRebuildTheNewSequenceAndAreShortest) {
    // The fixed seed makes the rounds repeat from run to run with the same standard library, so
    // the round number in a failure message is enough to find it again.
    std::mt19937 rng(20261216);
    const char* alphabet[] = {"a", "b", "c", ""};
    for (int round = 0; round < 3000; ++round) {
        std::uniform_int_distribution<int> len(0, 12);
        // Even rounds draw from two letters, odd ones from all four entries, the empty line
        // included. So small an alphabet repeats lines often and produces many tied paths.
        std::uniform_int_distribution<int> letter(0, round % 2 ? 3 : 1);
        std::vector<std::string> a, b;
        for (int i = len(rng); i > 0; --i) a.push_back(alphabet[letter(rng)]);
        if (round % 3 == 0) {
            b = a; // a few edits of the old sequence rather than an unrelated one
            for (int e = std::uniform_int_distribution<int>(0, 3)(rng); e > 0; --e) {
                // The position may equal the size, which is valid for inserting but not for
                // erasing; the bounds test below sends that case to the insert. It also covers an
                // empty `b`.
                size_t at = std::uniform_int_distribution<size_t>(0, b.size())(rng);
                if (at < b.size() && rng() % 2)
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                else
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), alphabet[letter(rng)]);
            }
        } else {
            for (int i = len(rng); i > 0; --i) b.push_back(alphabet[letter(rng)]);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round);
        textdiff::Myers_Result r = diff(a, b);
        // At most 12 old and 15 new lines come out of the generator, so the edit limit is out of
        // reach and a failure here is a real one.
        ASSERT_TRUE(r.ok);
        std::vector<Edit_Kind> script = script_of(r);
        std::vector<std::string> rebuilt;
        ASSERT_TRUE(apply(a, b, script, rebuilt));
        ASSERT_EQ(rebuilt, b);
        // A Common step stands for one line of each sequence, so a shortest script has a + b - LCS
        // steps. For a, b against b, a that is 2 + 2 - 1 = 3.
        ASSERT_EQ(script.size(), a.size() + b.size() - lcs_length(a, b));

        // The hunks of the script cover exactly its non-Common steps, in order, each one maximal.
        const int64_t old_base = round % 5, new_base = round % 7;
        // The two bases cycle with different periods, so in most rounds they differ and a mix-up
        // of old and new numbering shows.
        auto hunks = textdiff::hunks_from_edits(script, old_base, new_base);
        size_t x = 0, y = 0, next = 0;
        for (size_t i = 0; i < script.size();) {
            if (script[i] == Edit_Kind::Common) {
                ++x, ++y, ++i;
                continue;
            }
            // Has to stop the test, not just record a failure, because the next line indexes with
            // `next`.
            ASSERT_LT(next, hunks.size());
            const Hunk& h = hunks[next++];
            EXPECT_EQ(h.old_start, old_base + static_cast<int64_t>(x));
            EXPECT_EQ(h.new_start, new_base + static_cast<int64_t>(y));
            for (; i < script.size() && script[i] != Edit_Kind::Common; ++i)
                script[i] == Edit_Kind::Delete ? ++x : ++y;
            EXPECT_EQ(h.old_end, old_base + static_cast<int64_t>(x));
            EXPECT_EQ(h.new_end, new_base + static_cast<int64_t>(y));
            Hunk_Kind kind = h.old_end == h.old_start   ? Hunk_Kind::New_Only
                             : h.new_end == h.new_start ? Hunk_Kind::Old_Only
                                                        : Hunk_Kind::Both;
            EXPECT_EQ(h.kind, kind);
        }
        // Catches surplus hunks; the loop above only notices missing or wrong ones.
        EXPECT_EQ(next, hunks.size());
    }
}

TEST(HunksFromEdits, Table) {
    struct Hunk_Case {
        const char* name;
        std::vector<Edit_Kind> script;
        int64_t old_start, new_start;
        std::vector<Hunk> hunks;
    };
    // In the trimmed prefix case the first Common moves the counters from 10 and 20 to 11 and 21.
    // Two Inserts give new 21..23 with old empty at 11, the next Common moves on to 12 and 24, and
    // the Delete gives old 12..13.
    const std::vector<Hunk_Case> cases = {
        {"empty script", {}, 0, 0, {}},
        {"only common lines", {C, C, C}, 4, 9, {}},
        {"delete and insert of one line", {D, I}, 1, 1, {{Hunk_Kind::Both, 1, 2, 1, 2}}},
        {"swapped pair",
         {D, C, I},
         0,
         0,
         {{Hunk_Kind::Old_Only, 0, 1, 0, 0}, {Hunk_Kind::New_Only, 2, 2, 1, 2}}},
        {"numbered from the trimmed prefix",
         {C, I, I, C, D},
         10,
         20,
         {{Hunk_Kind::New_Only, 11, 11, 21, 23}, {Hunk_Kind::Old_Only, 12, 13, 24, 24}}},
        {"interleaved steps make one hunk", {I, D, I, D, D}, 0, 0, {{Hunk_Kind::Both, 0, 3, 0, 2}}},
        {"hunk at the very end", {C, C, D}, 0, 0, {{Hunk_Kind::Old_Only, 2, 3, 2, 2}}},
    };
    for (const Hunk_Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hunks = textdiff::hunks_from_edits(c.script, c.old_start, c.new_start);
        EXPECT_EQ(std::vector<Hunk>(hunks.begin(), hunks.end()), c.hunks);
    }
}

// The values are 90 plus their index, so each expected number shows the slot it was read from.
// With offset 4, pass 3 reads slots 1, 3, 5 and 7. Pass 2 is left out: a slice depends only on `v`
// and its own d.
TEST(MyersGreedy, SnapshotTakesEveryOtherDiagonal) {
    // V for n + m = 3: diagonals -4..4 at offsets 0..8.
    std::vector<int64_t> v = {90, 91, 92, 93, 94, 95, 96, 97, 98};
    textdiff::Trace trace(std::pmr::new_delete_resource());
    textdiff::_snapshot(trace, v, 4, 0);
    textdiff::_snapshot(trace, v, 4, 1);
    textdiff::_snapshot(trace, v, 4, 3);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(std::vector<int64_t>(trace[0].begin(), trace[0].end()), (std::vector<int64_t>{94}));
    EXPECT_EQ(std::vector<int64_t>(trace[1].begin(), trace[1].end()),
              (std::vector<int64_t>{93, 95}));
    EXPECT_EQ(std::vector<int64_t>(trace[2].begin(), trace[2].end()),
              (std::vector<int64_t>{91, 93, 95, 97}));
}

// Hands out memory until its budget is spent, then fails.
class Budget_Resource : public std::pmr::memory_resource {
  public:
    explicit Budget_Resource(size_t budget) : budget_(budget) {}
    size_t live = 0;

  private:
    void* do_allocate(size_t bytes, size_t align) override {
        // Throws before touching either counter, so a refused request leaves `live` exact.
        if (bytes > budget_) throw std::bad_alloc();
        // The budget is not refunded on deallocation: it bounds the total ever handed out, while
        // `live` follows what is still held.
        budget_ -= bytes;
        live += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        live -= bytes;
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    // Only the same object counts as equal, so containers on different budgets do not take over
    // each other's buffers and the counts stay separate.
    bool do_is_equal(const memory_resource& other) const noexcept override {
        return this == &other;
    }
    size_t budget_;
};

// The sequences share no line, so the search needs 300 passes. Its diagonal array takes 603 values
// of 8 bytes, 4824 in all, so budgets 0 and 100 fail right there. The larger two fail while
// snapshots pile up, since those of passes 0 to 300 need 363,608 bytes.
TEST(MyersGreedy, RunningOutOfMemoryIsNotOk) {
    std::vector<std::string> a = numbered("a", 200), b = numbered("b", 100);
    auto va = views(a), vb = views(b);
    for (size_t budget : {size_t{0}, size_t{100}, size_t{8000}, size_t{40000}}) {
        SCOPED_TRACE(budget);
        Budget_Resource pool(budget);
        {
            textdiff::Myers_Result r = textdiff::myers_greedy(va, vb, &pool);
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.script.empty());
        }
        // Read after the inner block has destroyed the result, so anything still live here would
        // be a leak.
        EXPECT_EQ(pool.live, 0u);
    }
    Budget_Resource roomy(size_t{1} << 24);
    // The temporary result dies at the end of this statement, before `live` is read.
    EXPECT_TRUE(textdiff::myers_greedy(va, vb, &roomy).ok);
    EXPECT_EQ(roomy.live, 0u);
}

} // namespace
