/*
 * Ropes are edited and queried next to a plain std::string that holds the same text, and the two
 * have to agree. The o_ helpers compute expected lines, positions and journal records from the
 * string, and the ref_find helpers do the same for searches. Expected records are worked out
 * before the edit, since they describe the old text and the edit consumes the old root. Other
 * tests pin tree shapes, allocation failure, sharing between snapshots and the building of large
 * texts. Journal, sequence counter and search sizes are globals, so tests compare numbers relative
 * to a reading taken just before and restore the sizes they change.
 */
#include "core/buffer/rope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/journal.h"
#include "core/buffer/test_support.h"

using namespace buffer;
using buffer_test::rope_from;
using buffer_test::Test_Pool;
using buffer_test::text_of;

namespace {

// ---- The oracle: the same questions answered on a std::string.

int64_t o_line_start(const std::string& s, int64_t n) {
    if (n <= 0) return 0;
    size_t p = 0;
    for (int64_t i = 0; i < n; ++i) {
        size_t q = s.find('\n', p);
        if (q == std::string::npos) return int64_t(s.size());
        p = q + 1;
    }
    return int64_t(p);
}

std::pair<int64_t, int64_t> o_line_range(const std::string& s, int64_t n) {
    if (n < 0) n = 0;
    int64_t start = o_line_start(s, n);
    if (start >= int64_t(s.size())) return {start, int64_t(s.size())};
    size_t q = s.find('\n', size_t(start));
    return {start, q == std::string::npos ? int64_t(s.size()) : int64_t(q)};
}

// Counts in [0, min(upto, size)), so a negative bound gives 0 and one past the end gives the
// total.
int64_t o_newlines(const std::string& s, int64_t upto) {
    int64_t c = 0;
    for (int64_t i = 0; i < upto && i < int64_t(s.size()); ++i) c += s[size_t(i)] == '\n';
    return c;
}

Line_Col o_pos(const std::string& s, int64_t p) {
    int64_t line = o_newlines(s, p);
    return {line, p - o_line_start(s, line)};
}

// The journal record expected for an insert or a delete on the oracle text.
Edit_Record o_insert_record(const std::string& s, int64_t offset, const std::string& t) {
    // Must run on the text before the insertion. An insert replaces nothing, so the old range is
    // empty and its start and end are set to the same position.
    int64_t len = int64_t(s.size());
    int64_t p = offset < 0 ? 0 : offset > len ? len : offset;
    Edit_Record r;
    Line_Col a = o_pos(s, p);
    r.start_line = r.old_end_line = int32_t(a.line);
    r.start_col = r.old_end_col = int32_t(a.col);
    r.new_lines = int32_t(o_newlines(t, int64_t(t.size())));
    r.new_bytes = int32_t(t.size());
    // The tail is what follows the last inserted newline: for "ab\ncd" it is 5 - 2 - 1 = 2 bytes.
    // Without a newline the whole text is the tail.
    size_t last = t.rfind('\n');
    r.new_tail = int32_t(last == std::string::npos ? t.size() : t.size() - last - 1);
    if (!t.empty() && t[0] == '\n' && (p == len || s[size_t(p)] == '\n')) {
        r.start_line = r.old_end_line = int32_t(a.line + 1);
        r.start_col = r.old_end_col = 0;
        r.new_tail = 0;
    }
    return r;
}

// Also runs on the text before the edit. Start and end are clamped separately, because the caller
// passes offsets past the end and counts below 1.
Edit_Record o_delete_record(const std::string& s, int64_t o, int64_t c) {
    int64_t len = int64_t(s.size());
    int64_t st = o < 0 ? 0 : o > len ? len : o;
    int64_t e = o + c;
    if (e > len) e = len;
    // A negative count would put the end before the start; the range becomes empty instead.
    if (e < st) e = st;
    Edit_Record r;
    Line_Col a = o_pos(s, st), b = o_pos(s, e);
    r.start_line = int32_t(a.line);
    r.start_col = int32_t(a.col);
    r.old_end_line = int32_t(b.line);
    r.old_end_col = int32_t(b.col);
    // A removal that starts on a newline and stops at another one, or at the end of the text, is
    // recorded as whole lines. In "ab\ncd\nef", removing 3 bytes at 2 spans (0,2) to (1,2), but
    // the record reads (1,0) to (2,0), as if "cd\n" had gone: both leave "ab\nef". At the end of
    // the text the old end may therefore name a line one past the last.
    if (a.line < b.line && s[size_t(st)] == '\n' && (o + c >= len || s[size_t(e)] == '\n')) {
        r.start_line = int32_t(a.line + 1);
        r.start_col = 0;
        r.old_end_line = int32_t(b.line + 1);
        r.old_end_col = 0;
    }
    return r;
}

// Compares only what the oracle can derive from text. Sequence numbers and root tags depend on the
// running process, so the callers check those themselves. EXPECT is used so that one failure still
// shows the other differing fields.
void expect_same_positions(const Edit_Record& got, const Edit_Record& want) {
    EXPECT_EQ(got.start_line, want.start_line);
    EXPECT_EQ(got.start_col, want.start_col);
    EXPECT_EQ(got.old_end_line, want.old_end_line);
    EXPECT_EQ(got.old_end_col, want.old_end_col);
    EXPECT_EQ(got.new_lines, want.new_lines);
    EXPECT_EQ(got.new_bytes, want.new_bytes);
    EXPECT_EQ(got.new_tail, want.new_tail);
}

// Every rope query against the oracle, and the tree invariants.
void check_against(const Rope_Node* root, const std::string& s, std::mt19937& rng) {
    // The invariants come first, because the queries below walk the same tree. A failing ASSERT
    // leaves only this helper, not the test, so a caller that loops has to look at HasFatalFailure
    // afterwards.
    ASSERT_EQ(_rope_check(root), "");
    int64_t len = int64_t(s.size());
    std::vector<int64_t> nl; // offsets of the newlines
    for (int64_t i = 0; i < len; ++i)
        if (s[size_t(i)] == '\n') nl.push_back(i);
    int64_t newlines = int64_t(nl.size());
    ASSERT_EQ(rope_len(root), len);
    ASSERT_EQ(rope_newlines(root), newlines);
    ASSERT_EQ(text_of(root), s);
    // Valid lines are 0 to newlines; the loop adds one negative line and two past the last to
    // cover the clamping at both ends.
    for (int64_t n = -1; n <= newlines + 2; ++n) {
        int64_t start = n <= 0 ? 0 : n <= newlines ? nl[size_t(n - 1)] + 1 : len;
        int64_t m = n < 0 ? 0 : n;
        int64_t end = m < newlines ? nl[size_t(m)] : len;
        if (n < 0) start = 0;
        ASSERT_EQ(rope_line_start(root, n), start) << "line " << n;
        ASSERT_EQ(rope_line_range(root, n), (std::pair<int64_t, int64_t>{start, end}))
            << "line " << n;
    }
    std::vector<int64_t> offsets = {-1, 0, len - 1, len, len + 1};
    // The distribution needs its lower bound not above its upper one, so an empty text draws from
    // [0, 0]; offset 0 then lies outside the text and expects 0.
    std::uniform_int_distribution<int64_t> any(0, len > 0 ? len - 1 : 0);
    for (int i = 0; i < 64; ++i) offsets.push_back(any(rng));
    for (int64_t k : offsets) {
        // The cast to uint8_t keeps bytes from 0x80 up positive: 0xC3 has to come back as 0x1C3,
        // not as a value below 0x100.
        int32_t want = k >= 0 && k < len ? int32_t(uint8_t(s[size_t(k)])) + 0x100 : 0;
        ASSERT_EQ(rope_byte_at(root, k), want) << "offset " << k;
        if (k >= 0) {
            // lower_bound gives the number of newlines strictly before k, so a newline at k itself
            // is not counted and k still belongs to the line it ends.
            int64_t before = int64_t(std::lower_bound(nl.begin(), nl.end(), k) - nl.begin());
            ASSERT_EQ(rope_line_of_offset(root, k), before);
        }
    }
}

// The result can be empty, and it can be one byte longer than max_len, since a two-byte character
// may be appended when only one byte is left to fill.
std::string random_text(std::mt19937& rng, int64_t max_len) {
    std::uniform_int_distribution<int64_t> len_d(0, max_len);
    std::uniform_int_distribution<int> kind(0, 99);
    int64_t n = len_d(rng);
    std::string t;
    while (int64_t(t.size()) < n) {
        // Of 100 draws, 12 give a newline, 3 a two-byte character, 1 a NUL and 84 a letter. The
        // newlines keep lines short, and the NUL catches code that treats text as ending at a zero
        // byte.
        int k = kind(rng);
        if (k < 12)
            t += '\n';
        else if (k < 15)
            t += "\xC3\xA9"; // é
        else if (k < 16)
            t += '\0';
        else
            t += char('a' + k % 26);
    }
    return t;
}

} // namespace

TEST(RopeOracle, RandomInsertsAndDeletesMatchAStringAfterEveryStep) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    // The fixed seed repeats the same sequence of edits on each run with the same standard
    // library, so the step number printed on a failure can be reached again.
    std::mt19937 rng(20261216);
    Rope_Node* root = rope_create(a);
    std::string s;
    for (int step = 0; step < 2500; ++step) {
        int64_t len = int64_t(s.size());
        // Below 2000 bytes the step is an insert. From there to 12000 an insert comes with 55%
        // plus 40% of the remaining 45%, about 73%; above that with 40%.
        bool insert = len < 2000 || (len < 12000 && rng() % 100 < 55) || rng() % 100 < 40;
        if (insert) {
            // Offsets run three bytes past both ends, so the clamping to [0, len] is exercised
            // along with ordinary positions.
            std::uniform_int_distribution<int64_t> at(-3, len + 3);
            int64_t off = at(rng);
            // Mostly small texts, sometimes ones that build several leaves.
            std::string t = random_text(rng, rng() % 10 == 0 ? 1500 : 40);
            Edit_Record want = o_insert_record(s, off, t);
            int64_t before = edit_seq_now();
            root = rope_insert(root, off, t, a);
            ASSERT_EQ(edit_seq_now(), before + 1);
            // The low nine bits of the sequence number choose the slot, so numbers 512 apart share
            // one. Checking seq first shows that the slot holds this edit's record and not an
            // older one.
            const Edit_Record& got = journal[(before + 1) & 511];
            ASSERT_EQ(got.seq, before + 1);
            ASSERT_EQ(got.new_root, rope_tag(root));
            expect_same_positions(got, want);
            int64_t p = off < 0 ? 0 : off > len ? len : off;
            s.insert(size_t(p), t);
        } else {
            std::uniform_int_distribution<int64_t> at(0, len + 2);
            int64_t off = at(rng);
            // One delete in eight takes -1 to 1598 bytes, enough to remove whole leaves; the
            // others take -1 to 28. The counts -1 and 0 reach the path that must return the same
            // root and write no record.
            int64_t count = int64_t(rng() % 8 == 0 ? rng() % 1600 : rng() % 30) - 1;
            int64_t before = edit_seq_now();
            Edit_Record want = o_delete_record(s, off, count);
            Rope_Node* old = root;
            root = rope_delete(root, off, count, a);
            if (count < 1) {
                ASSERT_EQ(root, old);
                ASSERT_EQ(edit_seq_now(), before);
            } else {
                const Edit_Record& got = journal[(before + 1) & 511];
                ASSERT_EQ(got.seq, before + 1);
                expect_same_positions(got, want);
                // Only the upper end needs clamping here, since off is drawn from 0 upwards in
                // this branch.
                int64_t st = off > len ? len : off;
                int64_t e = off + count > len ? len : off + count;
                s.erase(size_t(st), size_t(e - st));
                // Removing the last byte uses two numbers: one for the delete's record and one for
                // the fresh empty rope that takes the place of the old one. The record names that
                // fresh rope as its new root.
                ASSERT_EQ(edit_seq_now(), before + (s.empty() ? 2 : 1));
                ASSERT_EQ(got.new_root, rope_tag(root));
            }
        }
        check_against(root, s, rng);
        // The assertions in check_against return only from that function; without this test the
        // loop would go on with a tree already known to be wrong.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at step " << step;
            return;
        }
    }
}

TEST(RopeOracle, SubstringAndLineFetchesMatch) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::mt19937 rng(7);
    // The fixed ending keeps the text from being empty, which the modulo by s.size() below needs.
    std::string s = random_text(rng, 20000) + "tail";
    Rope_Node* root = rope_from(a, s);
    auto* r = std::pmr::new_delete_resource();
    for (int i = 0; i < 200; ++i) {
        int64_t st = int64_t(rng() % s.size());
        // The count may reach exactly to the end of the text but not beyond it, because
        // rope_substring leaves keeping the range inside to its caller.
        int64_t n = int64_t(rng() % (s.size() - size_t(st) + 1));
        std::pmr::string got = rope_substring(root, st, n, r);
        ASSERT_EQ(std::string(got.data(), got.size()), s.substr(size_t(st), size_t(n)));
    }
    int64_t lines = rope_newlines(root) + 1;
    // The last two rounds ask for lines past the end, where both sides have to give an empty
    // string.
    for (int64_t n = 0; n < lines + 2; ++n) {
        auto [st, e] = o_line_range(s, n);
        std::pmr::string got = rope_get_line(root, n, r);
        ASSERT_EQ(std::string(got.data(), got.size()), s.substr(size_t(st), size_t(e - st)));
    }
}

TEST(RopeShape, InsertingThreeBytesIntoAnEmptyRopeGivesOneLeaf) {
    Test_Pool tp;
    Rope_Node* root = rope_create(tp.alloc());
    // Height 0 marks the empty leaf made by rope_create. Once it holds text the leaf has height 1,
    // which the AVL balance counts on.
    EXPECT_EQ(root->height, 0);
    EXPECT_EQ(root->len, 0);
    root = rope_insert(root, 0, "abc", tp.alloc());
    EXPECT_FALSE(root->is_internal);
    EXPECT_EQ(root->len, 3);
    EXPECT_EQ(root->height, 1);
}

TEST(RopeShape, InsertOffsetsAreClamped) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "hello");
    // -5 is taken as 0. The text is then 6 bytes long, so 1000 in the next insert is taken as 6,
    // the end.
    root = rope_insert(root, -5, "<", a);
    root = rope_insert(root, 1000, ">", a);
    EXPECT_EQ(text_of(root), "<hello>");
}

TEST(RopeShape, EmptyInsertConsumesTheRootAndIsJournalled) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "abc");
    // The tag is read before the insert, because the insert consumes the root and the old pointer
    // may not be read afterwards.
    Rope_Tag old = rope_tag(root);
    int64_t before = edit_seq_now();
    root = rope_insert(root, 1, "", a);
    // An insert of nothing still takes a number, a new tag and a record. The record links the old
    // tag to the new one, so a reader following the tags from root to root can step across it.
    EXPECT_EQ(edit_seq_now(), before + 1);
    EXPECT_NE(rope_tag(root), old);
    const Edit_Record& r = journal[(before + 1) & 511];
    EXPECT_EQ(r.seq, before + 1);
    EXPECT_EQ(r.old_root, old);
    EXPECT_EQ(r.new_root, rope_tag(root));
    EXPECT_EQ(r.new_bytes, 0);
    EXPECT_EQ(text_of(root), "abc");
    EXPECT_EQ(_rope_check(root), "");
}

TEST(RopeShape, DeleteWithCountZeroAndFromNil) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "abc");
    int64_t before = edit_seq_now();
    // None of these calls consumes the root, which is why the same pointer can be passed again and
    // compared.
    EXPECT_EQ(rope_delete(root, 1, 0, a), root);
    EXPECT_EQ(rope_delete(root, 1, -4, a), root);
    EXPECT_EQ(rope_delete(nullptr, 0, 5, a), nullptr);
    EXPECT_EQ(edit_seq_now(), before);
}

TEST(RopeShape, DeletingEverythingGivesAFreshEmptyRope) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, std::string(3000, 'x'));
    int64_t before = edit_seq_now();
    root = rope_delete(root, 0, 3000, a);
    // The delete takes before + 1 and the fresh empty rope before + 2. The record stored under the
    // first number already names the second as its new root.
    EXPECT_EQ(edit_seq_now(), before + 2);
    EXPECT_EQ(root->len, 0);
    EXPECT_EQ(root->height, 0); // made by rope_create
    EXPECT_EQ(rope_tag(root), before + 2);
    EXPECT_EQ(journal[(before + 1) & 511].seq, before + 1);
    EXPECT_EQ(journal[(before + 1) & 511].new_root, before + 2);
    EXPECT_NE(journal[(before + 2) & 511].seq, before + 2); // the second number has no record
}

TEST(RopeShape, BuildingSplitsInHalves) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, std::string(1000, 'x'));
    ASSERT_TRUE(root->is_internal);
    EXPECT_EQ(root->left->len, 500);
    EXPECT_EQ(root->right->len, 500);
    EXPECT_FALSE(root->left->is_internal);
    EXPECT_FALSE(root->right->is_internal);

    // Each half is rounded down: 1025 gives 512 and 513, and 513, too long for one leaf, gives 256
    // and 257. The right side is thus one level deeper, and the height is 3.
    Rope_Node* b = _build(a, std::string(1025, 'y').data(), 1025);
    ASSERT_TRUE(b->is_internal);
    EXPECT_EQ(b->left->len, 512);
    EXPECT_FALSE(b->left->is_internal);
    ASSERT_TRUE(b->right->is_internal);
    EXPECT_EQ(b->right->left->len, 256);
    EXPECT_EQ(b->right->right->len, 257);
    EXPECT_EQ(b->height, 3);
    _destroy(a, b);
}

TEST(RopeShape, LeavesMergeUpTo512BytesAndNoFurther) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::string x(300, 'a'), y(212, 'b'), z(213, 'c');
    // 300 + 212 is exactly 512 and becomes one leaf; 300 + 213 is one byte too many and stays two
    // leaves under a new node. _concat consumes both arguments, so only the results are destroyed.
    Rope_Node* m = _concat(a, _new_leaf(a, x.data(), 300), _new_leaf(a, y.data(), 212));
    EXPECT_FALSE(m->is_internal);
    EXPECT_EQ(m->len, 512);
    EXPECT_EQ(text_of(m), x + y);
    Rope_Node* n = _concat(a, _new_leaf(a, x.data(), 300), _new_leaf(a, z.data(), 213));
    EXPECT_TRUE(n->is_internal);
    EXPECT_EQ(n->left->len, 300);
    EXPECT_EQ(n->right->len, 213);
    _destroy(a, m);
    _destroy(a, n);

    // The same boundary through the public edits.
    Rope_Node* r1 = rope_insert(rope_from(a, x), 300, y, a);
    EXPECT_FALSE(r1->is_internal);
    EXPECT_EQ(r1->len, 512);
    Rope_Node* r2 = rope_insert(rope_from(a, x), 300, z, a);
    EXPECT_TRUE(r2->is_internal);
    EXPECT_EQ(_rope_check(r2), "");
}

TEST(RopeQueries, LinesOfAThreeByteText) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), "a\nb");
    EXPECT_EQ(rope_line_range(root, 0), (std::pair<int64_t, int64_t>{0, 1}));
    EXPECT_EQ(rope_line_range(root, 1), (std::pair<int64_t, int64_t>{2, 3}));
    EXPECT_EQ(rope_line_range(root, 5), (std::pair<int64_t, int64_t>{3, 3}));
    EXPECT_EQ(rope_line_start(root, 1), 2);
}

TEST(RopeQueries, ByteAtTellsNulFromOutside) {
    Test_Pool tp;
    // The explicit length is needed because the constructor taking only a pointer would stop at
    // the NUL. A stored zero byte then reads as 0x100, while 0 is left to mean that there is no
    // byte.
    Rope_Node* root = rope_from(tp.alloc(), std::string("a\0b", 3));
    EXPECT_EQ(rope_byte_at(root, 3), 0);
    EXPECT_EQ(rope_byte_at(root, 1), 0x100);
    EXPECT_EQ(rope_byte_at(root, 0), 0x100 + 'a');
    EXPECT_EQ(rope_byte_at(root, -1), 0);
}

TEST(RopeQueries, LeafAtFindsTheLeafHoldingAnOffset) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::string text;
    for (int i = 0; i < 1025; ++i) text += char('a' + i % 26);
    // Built in halves: leaves of 512, 256 and 257 bytes starting at 0, 512 and 768.
    Rope_Node* root = _build(a, text.data(), int64_t(text.size()));
    struct Case {
        int64_t offset, start, len;
    };
    // The offsets sit on both sides of each leaf boundary: 511 and 512, 767 and 768, and 1024 and
    // 1025. The last one equals the length, so like -1 it belongs to no leaf.
    const Case cases[] = {{-1, 0, 0},      {0, 0, 512},     {511, 0, 512},    {512, 512, 256},
                          {767, 512, 256}, {768, 768, 257}, {1024, 768, 257}, {1025, 0, 0}};
    for (const Case& c : cases) {
        Rope_Leaf leaf = rope_leaf_at(root, c.offset);
        EXPECT_EQ(leaf.start, c.start) << c.offset;
        EXPECT_EQ(leaf.len, c.len) << c.offset;
        // An offset outside the text has null bytes, so the case stops here before a string is
        // built from them.
        if (c.len == 0) {
            EXPECT_EQ(leaf.text, nullptr) << c.offset;
            continue;
        }
        ASSERT_NE(leaf.text, nullptr) << c.offset;
        EXPECT_EQ(std::string(leaf.text, size_t(leaf.len)),
                  text.substr(size_t(c.start), size_t(c.len)))
            << c.offset;
    }
    EXPECT_EQ(rope_leaf_at(nullptr, 0).text, nullptr);
    _destroy(a, root);
}

TEST(RopeQueries, NilRootAnswersZero) {
    auto* r = std::pmr::new_delete_resource();
    EXPECT_EQ(rope_line_start(nullptr, 3), 0);
    EXPECT_EQ(rope_line_range(nullptr, 3), (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(rope_byte_at(nullptr, 0), 0);
    EXPECT_TRUE(rope_get_line(nullptr, 0, r).empty());
    EXPECT_TRUE(rope_substring(nullptr, 0, 4, r).empty());
    EXPECT_FALSE(rope_find_next(nullptr, 0, 0, "x").found);
}

TEST(RopeQueries, EditorPositionHelpers) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), "ab\n\t  x\xC3\xA9z\n");
    EXPECT_EQ(line_col_of_offset(root, 0).line, 0);
    EXPECT_EQ(line_col_of_offset(root, 5).line, 1);
    EXPECT_EQ(line_col_of_offset(root, 5).col, 2);
    EXPECT_EQ(line_col_of_offset(root, 3).line, 1); // just after the newline
    EXPECT_EQ(line_col_of_offset(root, 3).col, 0);
    EXPECT_EQ(line_indent_len(root, 1), 3);
    EXPECT_EQ(line_indent_len(root, 2), 0);         // the empty last line starts at len
    EXPECT_EQ(next_char_offset(root, 1, 3), 3 + 4); // x → é
    EXPECT_EQ(next_char_offset(root, 1, 4), 3 + 6); // é (2 bytes) → z
    EXPECT_EQ(next_char_offset(root, 2, 0), rope_len(root));
    EXPECT_EQ(rope_line_len(root, 1), 7);
}

TEST(RopeCapped, CutsOnACharacterBoundary) {
    Test_Pool tp;
    auto* r = std::pmr::new_delete_resource();
    Rope_Node* root = rope_from(tp.alloc(), "abc\xC3\xA9\nnext");
    // The é takes bytes 3 and 4, so a cap of 4 would cut it in half and the text falls back to 3
    // bytes. A cap of 5 equals the line's length and cuts nothing, so that result must not be
    // marked as truncated.
    Capped_Line c = rope_get_line_capped(root, 0, 4, r);
    EXPECT_TRUE(c.truncated);
    EXPECT_EQ(std::string(c.text.data(), c.text.size()), "abc");
    Capped_Line whole = rope_get_line_capped(root, 0, 0, r);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(std::string(whole.text.data(), whole.text.size()), "abc\xC3\xA9");
    Capped_Line exact = rope_get_line_capped(root, 0, 5, r);
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.text.size(), 5u);
    Capped_Line empty = rope_get_line_capped(root, 9, 4, r);
    EXPECT_FALSE(empty.truncated);
    EXPECT_TRUE(empty.text.empty());
}

TEST(RopeCapped, EveryCapLandsOnABoundary) {
    Test_Pool tp;
    auto* r = std::pmr::new_delete_resource();
    // 1-, 2-, 3- and 4-byte characters mixed.
    std::string line;
    for (int i = 0; i < 40; ++i)
        line += (i % 4 == 0   ? "a"
                 : i % 4 == 1 ? "\xC3\xA9"
                 : i % 4 == 2 ? "\xE4\xB8\xAD"
                              : "\xF0\x9F\x98\x80");
    Rope_Node* root = rope_from(tp.alloc(), line);
    // The line has 10 characters of each width, 10 * (1 + 2 + 3 + 4) = 100 bytes. Stopping below
    // its length makes each cap a real cut.
    for (int64_t max = 1; max < int64_t(line.size()); ++max) {
        Capped_Line c = rope_get_line_capped(root, 0, max, r);
        ASSERT_TRUE(c.truncated);
        ASSERT_LE(int64_t(c.text.size()), max);
        // A UTF-8 character has at most 4 bytes, so moving back to its start gives up at most 3. A
        // larger loss would mean that whole characters were dropped.
        ASSERT_GE(int64_t(c.text.size()), max - 3);
        size_t n = c.text.size();
        // The cut is a character start of the original (or the whole capped prefix at 0).
        ASSERT_TRUE(n == 0 || n == line.size() || (uint8_t(line[n]) & 0xC0) != 0x80) << max;
        ASSERT_EQ(line.compare(0, n, c.text.data(), n), 0);
    }
}

namespace {

// A resource that refuses allocations above a size.
class Limited_Resource final : public std::pmr::memory_resource {
  public:
    explicit Limited_Resource(size_t limit) : limit_(limit) {}

  private:
    void* do_allocate(size_t n, size_t a) override {
        // The limit holds for a single request, not for the sum of them. Throwing bad_alloc is how
        // a memory resource reports failure, and it is what the fetches under test have to catch.
        if (n > limit_) throw std::bad_alloc();
        return std::pmr::new_delete_resource()->allocate(n, a);
    }
    void do_deallocate(void* p, size_t n, size_t a) override {
        std::pmr::new_delete_resource()->deallocate(p, n, a);
    }
    // Only the same object is equal, so a pmr container does not hand its buffer over to one that
    // uses another resource.
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }
    size_t limit_;
};

} // namespace

TEST(RopeCapped, HalvesItsRequestWhenTheAllocatorIsShort) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), std::string(10000, 'q'));
    // Requests for 10000 and 5000 bytes exceed the limit, and the one for 2500 fits. No cap was
    // asked for, yet the line counts as truncated because the allocator cut it short.
    Limited_Resource small(3000);
    Capped_Line c = rope_get_line_capped(root, 0, 0, &small);
    EXPECT_TRUE(c.truncated);
    EXPECT_EQ(c.text.size(), 2500u); // 10000 → 5000 → 2500
    // Halving on from 2500 would reach 78 bytes, which fits under 100, but an empty text is
    // expected: the halving has to give up before it gets that small.
    Limited_Resource tiny(100);
    Capped_Line d = rope_get_line_capped(root, 0, 0, &tiny);
    EXPECT_TRUE(d.truncated);
    EXPECT_TRUE(d.text.empty());
}

TEST(RopeFetch, AShortAllocatorGivesAnEmptyLineAndOneLogLine) {
    buffer_test::Log_Capture log;
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), std::string(5000, 'q'));
    Limited_Resource small(100);
    EXPECT_TRUE(rope_get_line(root, 0, &small).empty());
    EXPECT_TRUE(rope_get_line(root, 0, &small).empty());
    // One-shot for the process: this is the only test that runs out.
    EXPECT_EQ(log.count("line fetch came up short: the caller's allocator is exhausted, so "
                        "content is being dropped"),
              1);
}

TEST(RopeFind, WrapsAroundAndFindsTheOnlyMatchAtTheCursorLast) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), "one two\nthree\nfour two\n");
    Find_Result f = rope_find_next(root, 0, 4, "two"); // on the match itself
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.line, 2);
    EXPECT_EQ(f.col, 5);
    f = rope_find_next(root, 2, 5, "two"); // wraps to line 0
    EXPECT_EQ(f.line, 0);
    EXPECT_EQ(f.col, 4);
    f = rope_find_next(root, 1, 0, "three"); // the only match, at the cursor
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.line, 1);
    EXPECT_EQ(f.col, 0);
    f = rope_find_next(root, 1, -1, "three"); // a negative column searches from column 0
    EXPECT_EQ(f.line, 1);
    EXPECT_EQ(f.col, 0);
    EXPECT_FALSE(rope_find_next(root, 0, 0, "absent").found);
    EXPECT_FALSE(rope_find_next(root, 0, 0, "").found);
    EXPECT_FALSE(rope_find_next(root, 0, 0, "two\nthree").found); // never across lines
    EXPECT_EQ(rope_find_next(root, 0, 0, "absent").line, -1);

    Find_Result p = rope_find_prev(root, 2, 5, "two");
    EXPECT_EQ(p.line, 0);
    EXPECT_EQ(p.col, 4);
    p = rope_find_prev(root, 0, 4, "two"); // wraps to the end
    EXPECT_EQ(p.line, 2);
    EXPECT_EQ(p.col, 5);
    p = rope_find_prev(root, 1, 0, "three"); // only match at the cursor: found last
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.line, 1);
    EXPECT_EQ(p.col, 0);
}

namespace {

// The reference search, literally: line by line with wrap, as the reference for the leaf walk.
Find_Result ref_find_next(const std::string& s, int64_t line, int64_t col, const std::string& nd) {
    if (nd.empty()) return {};
    int64_t lines = o_newlines(s, int64_t(s.size())) + 1;
    for (int64_t v = 0; v <= lines; ++v) {
        int64_t l = (line + v) % lines;
        auto [st, e] = o_line_range(s, l);
        std::string t = s.substr(size_t(st), size_t(e - st));
        int64_t from = v == 0 ? (col < 0 ? 0 : col + 1) : 0;
        // The lengths are signed, so a needle longer than the line simply gives no round; an
        // unsigned size - needle would wrap to a huge bound.
        for (int64_t j = from; j + int64_t(nd.size()) <= int64_t(t.size()); ++j)
            if (t.compare(size_t(j), nd.size(), nd) == 0) return {true, l, j};
    }
    return {};
}

Find_Result ref_find_prev(const std::string& s, int64_t line, int64_t col, const std::string& nd) {
    if (nd.empty()) return {};
    int64_t lines = o_newlines(s, int64_t(s.size())) + 1;
    for (int64_t v = 0; v <= lines; ++v) {
        int64_t l = ((line - v) % lines + lines) % lines;
        auto [st, e] = o_line_range(s, l);
        std::string t = s.substr(size_t(st), size_t(e - st));
        int64_t hi = int64_t(t.size()) - int64_t(nd.size());
        // On the first visit a match has to start before the cursor. At column 0 the bound is -1,
        // the inner loop does not run, and the search moves to the line above.
        if (v == 0 && col - 1 < hi) hi = col - 1;
        for (int64_t j = hi; j >= 0; --j)
            if (t.compare(size_t(j), nd.size(), nd) == 0) return {true, l, j};
    }
    return {};
}

} // namespace

TEST(RopeFind, LeafWalkGivesTheResultsOfTheLineByLineAlgorithm) {
    // Small search buffers, so that matches also straddle the joins between buffer fills.
    struct Chunk {
        // The value is saved when restore is constructed, before the loop changes it. The
        // destructor also runs when an ASSERT returns early, so later tests get the normal size
        // back.
        int64_t saved = _search_chunk;
        ~Chunk() { _search_chunk = saved; }
    } restore;
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        _search_chunk = round % 3 == 0 ? restore.saved : round % 3 == 1 ? 37 : 700;
        // A small alphabet makes matches across leaf joins common.
        std::string s;
        int64_t n = 2000 + int64_t(rng() % 6000);
        for (int64_t i = 0; i < n; ++i) {
            unsigned k = rng() % 20;
            s += k == 0 ? '\n' : char('a' + k % 3);
        }
        Rope_Node* root = rope_from(a, s);
        // Edits leave leaves of uneven sizes.
        for (int e = 0; e < 30; ++e) {
            int64_t at = int64_t(rng() % s.size());
            root = rope_insert(root, at, "ab", a);
            s.insert(size_t(at), "ab");
        }
        int64_t lines = rope_newlines(root) + 1;
        for (int q = 0; q < 60; ++q) {
            std::string nd;
            // Most needles have 1 to 6 bytes and so match often; every fifth query draws up to 90
            // bytes, longer than the 37-byte search piece.
            size_t nl = 1 + rng() % (q % 5 == 0 ? 90 : 6); // some needles take the copying path
            for (size_t i = 0; i < nl; ++i) nd += char('a' + rng() % 3);
            // Needles cut from the text give long ones a match to find. Leaving 100 bytes at the
            // end means that a length of up to 90 is not shortened. A piece that contains a
            // newline is skipped, since such a needle cannot match.
            if (q % 7 == 0) nd = s.substr(rng() % (s.size() - 100), nl);
            if (nd.find('\n') != std::string::npos) continue;
            int64_t line = int64_t(rng() % size_t(lines));
            // Columns run from -1 to 78 whatever the length of the line, so the cursor can also
            // stand past the line's end.
            int64_t col = int64_t(rng() % 80) - 1;
            Find_Result got = rope_find_next(root, line, col, nd);
            Find_Result want = ref_find_next(s, line, col, nd);
            ASSERT_EQ(got.found, want.found) << nd;
            ASSERT_EQ(got.line, want.line) << nd;
            ASSERT_EQ(got.col, want.col) << nd;
            got = rope_find_prev(root, line, col, nd);
            want = ref_find_prev(s, line, col, nd);
            ASSERT_EQ(got.found, want.found) << nd;
            ASSERT_EQ(got.line, want.line) << nd << " from " << line << ":" << col;
            ASSERT_EQ(got.col, want.col) << nd;
        }
    }
}

TEST(RopeFailure, ANodeThatCannotBeAllocatedStopsTheProgram) {
    // The threadsafe style runs the test binary again for the dying statement instead of going on
    // in a forked copy, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto refuse = [](void*, app_memory::Allocator_Mode, size_t, size_t, void*,
                     size_t) -> app_memory::Alloc_Result {
        return {nullptr, app_memory::Allocator_Error::Out_Of_Memory};
    };
    Allocator none{refuse, nullptr};
    // The statement runs in a child process, which has to end with this message on stderr; the
    // test itself goes on.
    EXPECT_DEATH(rope_create(none), "buffer: out of memory allocating a rope node");
}

TEST(RopeDestroy, DestroyReturnsEveryNodeToTheFreeLists) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, std::string(100000, 'z'));
    // The second text has the same length, so it needs the same nodes and leaves. A node lost by
    // _destroy would have to be replaced with new memory and raise this figure.
    int64_t used = tp.pool.bytes_allocated;
    _destroy(a, root);
    root = rope_from(a, std::string(100000, 'y'));
    EXPECT_EQ(tp.pool.bytes_allocated, used); // everything came from the free lists
    EXPECT_EQ(_rope_check(root), "");
}

namespace {

// A rope of leaves of 1 to `max_leaf` bytes, so that needles straddle several leaves.
Rope_Node* rope_of_small_leaves(Allocator a, const std::string& s, std::mt19937& rng,
                                int64_t max_leaf) {
    // The root starts as nil and the first leaf takes its place, so an empty string gives a nil
    // root. Each piece is cut to the bytes that remain, which ends the loop exactly at the
    // string's end.
    Rope_Node* root = nullptr;
    for (size_t at = 0; at < s.size();) {
        size_t n = std::min(s.size() - at, size_t(1 + rng() % size_t(max_leaf)));
        Rope_Node* leaf = _new_leaf(a, s.data() + at, int64_t(n));
        root = root ? _concat(a, root, leaf) : leaf;
        at += n;
    }
    return root;
}

} // namespace

TEST(RopeFind, BackwardSearchInPlaceMatchesAFlatStringAcrossLeafJoins) {
    struct Chunk {
        int64_t saved = _search_chunk, saved_window = _search_window;
        ~Chunk() {
            _search_chunk = saved;
            _search_window = saved_window;
        }
    } restore;
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::mt19937 rng(2024);
    struct Shape {
        int64_t max_leaf, chunk, window;
    };
    // Tiny leaves; leaves cut into tiny search pieces; small windows; the normal shape.
    const Shape shapes[] = {{3, 0, 0},   {9, 0, 7},   {40, 0, 0},
                            {500, 5, 0}, {500, 0, 3}, {500, 0, 0}};
    for (const Shape& shape : shapes) {
        // A zero in a shape means the normal value, taken from restore and not from the global,
        // which an earlier shape may have changed.
        _search_chunk = shape.chunk > 0 ? shape.chunk : restore.saved;
        _search_window = shape.window > 0 ? shape.window : restore.saved_window;
        for (int round = 0; round < 6; ++round) {
            std::string s;
            int64_t n = 300 + int64_t(rng() % 3000);
            for (int64_t i = 0; i < n; ++i) {
                // With only two letters, most positions match the start of a needle, so the search
                // has to reject many near matches.
                unsigned k = rng() % 25;
                s += k == 0 ? '\n' : char('a' + k % 2);
            }
            Rope_Node* root = rope_of_small_leaves(a, s, rng, shape.max_leaf);
            ASSERT_EQ(_rope_check(root), "");
            ASSERT_EQ(std::string(rope_text(root)), s);
            int64_t lines = rope_newlines(root) + 1;
            for (int q = 0; q < 80; ++q) {
                std::string nd;
                size_t nl = 1 + rng() % (q % 4 == 0 ? 70 : 5);
                for (size_t i = 0; i < nl; ++i) nd += char('a' + rng() % 2);
                if (q % 5 == 0) { // a needle taken from the text, newline-free part
                    size_t from = rng() % s.size();
                    size_t end = s.find('\n', from);
                    // The needle is cut off before the next newline. When the chosen position is
                    // itself a newline nothing is left, and "a" is used so that the query still
                    // tests a search.
                    nd = s.substr(from,
                                  std::min(nl, (end == std::string::npos ? s.size() : end) - from));
                    if (nd.empty()) nd = "a";
                }
                int64_t line = int64_t(rng() % size_t(lines));
                int64_t col = int64_t(rng() % 120) - 1;
                Find_Result got = rope_find_prev(root, line, col, nd);
                Find_Result want = ref_find_prev(s, line, col, nd);
                ASSERT_EQ(got.found, want.found) << nd << " from " << line << ":" << col;
                ASSERT_EQ(got.line, want.line) << nd << " from " << line << ":" << col;
                ASSERT_EQ(got.col, want.col) << nd << " from " << line << ":" << col;
            }
            _destroy(a, root);
        }
    }
}

TEST(RopeFind, BackwardSearchEdges) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::mt19937 rng(5);
    // Matches at the very start and end of the text, a needle as long as the line, one longer.
    const std::string s = "abcab\nxxabc\nabc";
    Rope_Node* root = rope_of_small_leaves(a, s, rng, 2);
    struct Case {
        int64_t line, col;
        const char* needle;
        bool found;
        int64_t want_line, want_col;
    };
    const Case cases[] = {
        {2, 0, "abc", true, 1, 2},   // before the cursor on the line above
        {2, 3, "abc", true, 2, 0},   // past the end of the last line: the match at its start
        {0, 0, "abc", true, 2, 0},   // wraps to the end of the text
        {0, 4, "ab", true, 0, 3},    // just before the cursor
        {0, 3, "ab", true, 0, 0},    // the match at the cursor is not taken first
        {1, 0, "xxabc", true, 1, 0}, // the whole line, found last at the cursor
        {1, 5, "xxabcx", false, -1, -1}, {0, 2, "b\nx", false, -1, -1}, // never across lines
        {0, 2, "z", false, -1, -1},
    };
    for (const Case& c : cases) {
        Find_Result got = rope_find_prev(root, c.line, c.col, c.needle);
        EXPECT_EQ(got.found, c.found) << c.needle << " from " << c.line << ":" << c.col;
        EXPECT_EQ(got.line, c.want_line) << c.needle << " from " << c.line << ":" << c.col;
        EXPECT_EQ(got.col, c.want_col) << c.needle << " from " << c.line << ":" << c.col;
        // The reference search has to agree with the hand-written answers too, which guards the
        // random tests that rely on it.
        Find_Result ref = ref_find_prev(s, c.line, c.col, c.needle);
        EXPECT_EQ(got.line, ref.line) << c.needle;
        EXPECT_EQ(got.col, ref.col) << c.needle;
    }
    _destroy(a, root);
}

TEST(RopeFind, ManyFalseCandidatesFallBackToALinearSearch) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::string needle = std::string(30, 'a') + "b";
    // At nearly every position in the run of a's, 30 bytes agree before the last one fails. The
    // first place with 30 a's and then a b is offset 400000; as there is no newline, that is also
    // the column.
    std::string s = std::string(400000, 'a') + needle + std::string(1000, 'a');
    Rope_Node* root = rope_from(a, s);
    Find_Result f = rope_find_next(root, 0, -1, needle);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.line, 0);
    EXPECT_EQ(f.col, 400000);
    EXPECT_FALSE(rope_find_next(root, 0, -1, std::string(30, 'a') + "c").found);
    Find_Result p = rope_find_prev(root, 0, int64_t(s.size()) - 1, needle);
    EXPECT_EQ(p.col, 400000);
    // Backward over false candidates, found where none was rejected yet and where all were.
    std::string tail = needle + std::string(400000, 'a');
    Rope_Node* back = rope_from(a, tail);
    p = rope_find_prev(back, 0, int64_t(tail.size()) - 1, needle);
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.col, 0);
    EXPECT_FALSE(
        rope_find_prev(back, 0, int64_t(tail.size()) - 1, std::string(30, 'a') + "c").found);
}

namespace {

// What a node holds, to tell whether it was changed in place.
struct Node_Print {
    // The reference count and the tag are left out on purpose: edits and swaps may change those on
    // a shared node. Keeping the text pointer as well as the bytes also reveals a buffer that was
    // exchanged for an equal one.
    uint8_t is_internal, height;
    int64_t len, newlines;
    const Rope_Node* left;
    const Rope_Node* right;
    const char* text;
    int32_t text_cap;
    std::string bytes;
    bool operator==(const Node_Print&) const = default;
};

void fingerprint(const Rope_Node* n, std::map<const Rope_Node*, Node_Print>& out) {
    // Subtrees are shared between roots, so a node already in the map has had its children visited
    // too. Stopping there keeps the cost down to the number of distinct nodes.
    if (!n || out.count(n)) return;
    Node_Print p{n->is_internal, n->height, n->len, n->newlines, nullptr, nullptr, nullptr, 0, {}};
    // Children and leaf fields share storage, so is_internal decides which pair may be read; the
    // other pair keeps the null and zero set above.
    if (n->is_internal) {
        p.left = n->left;
        p.right = n->right;
    } else {
        p.text = n->text;
        p.text_cap = n->text_cap;
        p.bytes.assign(n->text, size_t(n->len));
    }
    out.emplace(n, p);
    if (n->is_internal) {
        fingerprint(n->left, out);
        fingerprint(n->right, out);
    }
}

} // namespace

TEST(RopeShared, EditsUndosAndRedosWithHeldSnapshotsMatchTheOracle) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::mt19937 rng(424242);
    struct Held {
        // Each entry owns one reference to its root, and text is what that root must go on reading
        // back as.
        Rope_Node* root;
        std::string text;
    };
    std::string s = random_text(rng, 3000);
    Rope_Node* root = rope_from(a, s);
    // The extra reference has to be taken before the first edit, which consumes the one that root
    // holds.
    Held first{rope_retain(root), s}; // held from the start to the end
    std::vector<Held> held;
    for (int step = 0; step < 1000; ++step) {
        unsigned what = rng() % 100;
        if (what < 60) {
            // An edit: no node reachable from a held root may change.
            std::map<const Rope_Node*, Node_Print> before;
            fingerprint(first.root, before);
            for (const Held& h : held) fingerprint(h.root, before);
            int64_t len = int64_t(s.size());
            // Below 1500 bytes the edit is an insert, which keeps the text long enough for the
            // modulo by len in the delete branch.
            if (len < 1500 || rng() % 2) {
                int64_t off = int64_t(rng() % uint64_t(len + 1));
                std::string t = random_text(rng, rng() % 8 == 0 ? 1200 : 20);
                root = rope_insert(root, off, t, a);
                s.insert(size_t(off), t);
            } else {
                int64_t off = int64_t(rng() % uint64_t(len));
                int64_t count = 1 + int64_t(rng() % (rng() % 8 == 0 ? 1500 : 20));
                root = rope_delete(root, off, count, a);
                s.erase(size_t(off), size_t(std::min<int64_t>(count, len - off)));
            }
            std::map<const Rope_Node*, Node_Print> after;
            fingerprint(first.root, after);
            for (const Held& h : held) fingerprint(h.root, after);
            ASSERT_TRUE(before == after) << "a held node changed at step " << step;
        } else if (what < 75) {
            held.push_back({rope_retain(root), s}); // a snapshot
            // At most 16 snapshots stay held. The one dropped is chosen at random, so references
            // are released in an order unlike that of their creation.
            if (held.size() > 16) {
                size_t i = rng() % held.size();
                rope_release(held[i].root, a);
                held.erase(held.begin() + std::ptrdiff_t(i));
            }
        } else if (what < 95 && !held.empty()) {
            // An undo or redo: a held text becomes current, the current one is held in its place.
            size_t i = rng() % held.size();
            // The tag is read before the swap, which may reuse the current root's node and give it
            // another tag.
            Rope_Tag old_tag = rope_tag(root);
            int64_t seq = edit_seq_now();
            Root_Swap sw = rope_swap_root(root, held[i].root, a);
            ASSERT_EQ(edit_seq_now(), seq + 1);
            ASSERT_EQ(rope_tag(sw.current), seq + 1) << "a restored root gets a fresh tag";
            ASSERT_NE(rope_tag(sw.current), old_tag);
            root = sw.current;
            // The swap consumes both references and hands back two, so root and the held entry
            // still own one each. Their texts change places along with them.
            held[i].root = sw.previous;
            std::swap(held[i].text, s);
        } else if (!held.empty()) {
            size_t i = rng() % held.size();
            rope_release(held[i].root, a);
            held.erase(held.begin() + std::ptrdiff_t(i));
        }
        ASSERT_EQ(_rope_check(root), "") << step;
        ASSERT_EQ(text_of(root), s) << step;
        for (const Held& h : held) {
            ASSERT_EQ(_rope_check(h.root), "") << step;
            ASSERT_EQ(text_of(h.root), h.text) << step;
        }
    }
    EXPECT_EQ(text_of(first.root), first.text) << "the first snapshot outlives every edit";
    // After these releases no root is left, so a count other than 0 means that a reference was
    // added or dropped once too often during the edits.
    for (Held& h : held) rope_release(h.root, a);
    rope_release(first.root, a);
    rope_release(root, a);
    EXPECT_EQ(tp.pool.live_nodes, 0) << "every reference was counted exactly";
    EXPECT_EQ(tp.pool.live_leaves, 0);
}

TEST(RopeShared, AnEditOfASharedRootCopiesOnlyItsPath) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::string s(200000, 'q');
    Rope_Node* root = rope_from(a, s);
    Rope_Node* snap = rope_retain(root);
    // Retaining makes no node, so this is the size of one tree. At 512 bytes a leaf, 200000 bytes
    // need 391 leaves and 390 internal nodes, while a tree of height 10 is allowed only 24 new
    // ones. A copy of the whole tree would go far over that.
    int64_t nodes = tp.pool.live_nodes;
    root = rope_insert(root, 100000, "x", a);
    // One path of internal nodes and the leaves at the cut are new; the rest is shared.
    EXPECT_LE(tp.pool.live_nodes - nodes, 2 * int64_t(snap->height) + 4);
    EXPECT_EQ(text_of(snap), s);
    rope_release(snap, a);
    rope_release(root, a);
    EXPECT_EQ(tp.pool.live_nodes, 0);
}

// Forwards to a pool's allocator and counts what is asked of it.
struct Counting_Allocator {
    Allocator inner;
    int64_t allocations = 0;
    static app_memory::Alloc_Result proc(void* data, app_memory::Allocator_Mode mode, size_t size,
                                         size_t alignment, void* old_memory, size_t old_size) {
        auto* c = static_cast<Counting_Allocator*>(data);
        // Only requests for new memory count; frees and the other modes are passed on uncounted.
        if (mode == app_memory::Allocator_Mode::Alloc ||
            mode == app_memory::Allocator_Mode::Alloc_Non_Zeroed)
            ++c->allocations;
        // The inner procedure gets its own data pointer; the one received here points to the
        // counter.
        return c->inner.proc(c->inner.data, mode, size, alignment, old_memory, old_size);
    }
    // The allocator carries a pointer to this object, which therefore has to stay in place and
    // outlive every rope that uses it.
    Allocator alloc() { return {proc, this}; }
};

// Characters typed one at a time where nothing else holds the rope, then rubbed out again: once
// the leaf at the cursor has room, nothing is allocated per key, and every query, record and tag
// stays right.
TEST(RopeShared, TypingAndRubbingOutWhereNothingElseHoldsTheRopeAllocatesNothing) {
    struct Case {
        const char* name;
        std::string text;
        int64_t at; // where the typing starts
        std::string typed;
    };
    std::string lines;
    // The lines are 19 to 21 bytes long and 8290 bytes in all, so the offsets 5000 and 777 below
    // fall inside the text.
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + " of the file\n";
    const Case cases[] = {
        {"into an empty rope", "", 0, "int main() {"},
        {"mid-file", lines, 5000, "static int v = 42;"},
        {"at the very start", lines, 0, "// head"},
        {"at the end", lines, int64_t(lines.size()), "tail"},
        {"newlines among the characters", lines, 777, "a\nb\n\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Pool tp;
        Counting_Allocator counting{tp.alloc()};
        Allocator a = counting.alloc();
        std::mt19937 rng(5);
        Rope_Node* root = rope_from(a, c.text);
        std::string s = c.text;
        int64_t at = c.at;
        // One typed character (at the cursor) or one backspace (before it), checked whole.
        auto key = [&](char typed) {
            int64_t before = edit_seq_now();
            Edit_Record want;
            // A zero character stands for backspace, which removes the byte before the cursor and
            // so needs at to be at least 1.
            if (typed) {
                std::string ch(1, typed);
                want = o_insert_record(s, at, ch);
                root = rope_insert(root, at, ch, a);
                // The byte goes in at the old cursor, which then moves behind it. Backspace moves
                // the cursor first, so both leave it where the next key belongs.
                s.insert(size_t(at++), ch);
            } else {
                want = o_delete_record(s, at - 1, 1);
                root = rope_delete(root, at - 1, 1, a);
                s.erase(size_t(--at), 1);
            }
            const Edit_Record& got = journal[(before + 1) & 511];
            ASSERT_EQ(got.new_root, rope_tag(root));
            // Not before + 1 exactly: the backspace that empties the text also takes a second
            // number for the fresh rope.
            ASSERT_GT(rope_tag(root), before) << "each edit gives the root a new tag";
            expect_same_positions(got, want);
            check_against(root, s, rng);
        };
        int64_t allocations = -1;
        for (size_t i = 0; i < c.typed.size(); ++i) {
            key(c.typed[i]);
            if (HasFatalFailure()) return;
            // The first character may split a full leaf; from the second on nothing is made.
            if (i == 1) allocations = counting.allocations;
            if (i > 1) {
                ASSERT_EQ(counting.allocations, allocations) << "character " << i;
            }
        }
        for (size_t i = 0; i < c.typed.size(); ++i) {
            key(0);
            if (HasFatalFailure()) return;
            // Only the key that empties the whole rope makes a new one.
            if (!s.empty()) {
                ASSERT_EQ(counting.allocations, allocations) << "backspace " << i;
            }
        }
        EXPECT_EQ(s, c.text);
        // Held by a snapshot, the rope is copied along the path instead: the snapshot keeps its
        // text, and the next keys after the snapshot is gone go in place again.
        for (char typed : {'x', '\0'}) {
            key('y');
            // The second reference to the root forces the next key to copy its path instead of
            // writing in place, so the root must differ from the snapshot afterwards.
            Rope_Node* snap = rope_retain(root);
            std::string held = s;
            key(typed);
            EXPECT_NE(root, snap);
            EXPECT_EQ(text_of(snap), held);
            rope_release(snap, a);
            key('y');
            // The count is read after one more key, because the first key without the snapshot may
            // still have to make room. The next two keys must not allocate. Over both rounds the
            // cursor moves by +5 and then -1, so no backspace reaches below the starting offset.
            int64_t after = counting.allocations;
            key(typed);
            key(typed);
            EXPECT_EQ(counting.allocations, after);
            if (HasFatalFailure()) return;
        }
        rope_release(root, a);
        EXPECT_EQ(tp.pool.live_nodes, 0);
        EXPECT_EQ(tp.pool.live_leaves, 0);
    }
}

TEST(RopeShape, AFileSizedTextIsBuiltFromFullLeaves) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    std::mt19937 rng(3);
    std::string s = random_text(rng, 300000) + std::string(200000, 'z');
    Rope_Node* root = rope_from(a, s);
    ASSERT_EQ(_rope_check(root), "");
    EXPECT_EQ(text_of(root), s);
    // Division rounded up: 1025 bytes would give 1536 / 512 = 3 leaves. More live leaves than this
    // would mean that some were closed before they were full.
    int64_t leaves = (int64_t(s.size()) + 511) / 512;
    EXPECT_EQ(tp.pool.live_leaves, leaves) << "every leaf but the last holds 512 bytes";
}

// Leaves join into subtrees as they fill: every count of leaves gives a balanced tree of full
// leaves (the last one shorter) that reads back the text appended.
TEST(RopeShape, TheBuilderBalancesEveryCountOfLeaves) {
    std::mt19937 rng(11);
    for (int64_t leaves :
         {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 127, 1000}) {
        for (int64_t tail : {0, 1, 511}) {
            if (leaves == 0 && tail == 0) continue;
            // This comes to leaves * 512 + tail. For 3 and 1 it is 1537 bytes, three full leaves
            // and a fourth with a single byte; a tail of 0 ends exactly on a leaf boundary.
            int64_t n = (leaves > 0 ? (leaves - 1) * 512 + 512 : 0) + tail;
            std::string s = random_text(rng, size_t(n));
            // random_text gives a length up to about n, so the string is brought to exactly n. The
            // leaf count expected below depends on that.
            s.resize(size_t(n), 'q');
            Test_Pool tp;
            Allocator a = tp.alloc();
            Rope_Builder b(a);
            // Pieces of 700 bytes are longer than a leaf and no multiple of 512, so one append can
            // fill a leaf, close it and leave the rest in the next.
            for (size_t at = 0; at < s.size(); at += 700)
                b.append(std::string_view(s).substr(at, 700));
            Rope_Node* root = b.finish();
            SCOPED_TRACE(std::to_string(leaves) + " leaves and " + std::to_string(tail));
            EXPECT_EQ(_rope_check(root), "");
            EXPECT_EQ(text_of(root), s);
            EXPECT_EQ(tp.pool.live_leaves, (n + 511) / 512);
            EXPECT_EQ(rope_newlines(root), int64_t(std::count(s.begin(), s.end(), '\n')));
            rope_release(root, a);
            EXPECT_EQ(tp.pool.live_nodes, 0);
        }
    }
}

TEST(FileTextBuilder, CrLfPairsBecomeLfHoweverTheBytesAreCut) {
    // The expected text is written out by hand: each CR LF pair gone to LF, every other CR kept.
    struct Case {
        // In "\r\r\n\r" the first CR is followed by another CR and stays, the second goes with its
        // LF, and the last stays because nothing follows it: "\r\n\r" and one pair. In the last
        // case the CR is byte 1023, the final byte of the second leaf, and the LF has to take its
        // place.
        std::string file, text;
        int64_t pairs;
    } cases[] = {
        {"", "", 0},
        {"a\r\nb\r\n", "a\nb\n", 2},
        {"lone\rcr\r", "lone\rcr\r", 0},
        {"\r\r\n\r", "\r\n\r", 1},
        {"\r\n\r\n\r\n", "\n\n\n", 3},
        {"x\n\r\ny\rz\r\n", "x\n\ny\rz\n", 2},
        {"caf\xC3\xA9\r\n\xE2\x82\xAC\r", "caf\xC3\xA9\n\xE2\x82\xAC\r", 1},
        {std::string(1023, 'a') + "\r\n" + std::string(600, 'b'),
         std::string(1023, 'a') + "\n" + std::string(600, 'b'), 1},
    };
    for (const Case& c : cases) {
        // Piece sizes run from single bytes, which part each CR from its LF, up to the whole file.
        // The max gives the empty file one round as well.
        for (size_t piece = 1; piece <= std::max<size_t>(c.file.size(), 1); ++piece) {
            Test_Pool tp;
            Allocator a = tp.alloc();
            File_Text_Builder b(a);
            for (size_t at = 0; at < c.file.size(); at += piece)
                b.append(std::string_view(c.file).substr(at, piece));
            // A CR at the very end is held back until its next byte is known, so only finish can
            // add it to the text.
            Rope_Node* root = b.finish();
            EXPECT_EQ(text_of(root), c.text) << c.file.size() << " by " << piece;
            EXPECT_EQ(b.crlf_pairs(), c.pairs) << piece;
            // The count covers the bytes as they came in, including each CR that was dropped, so
            // it exceeds the rope's length by the number of pairs.
            EXPECT_EQ(b.file_bytes(), int64_t(c.file.size())) << piece;
            EXPECT_EQ(rope_newlines(root), int64_t(std::count(c.text.begin(), c.text.end(), '\n')));
            EXPECT_EQ(_rope_check(root), "") << piece;
            rope_release(root, a);
        }
    }
}
