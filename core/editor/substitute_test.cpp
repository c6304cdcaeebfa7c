/*
 * Runs the substitute command on small in-memory editors and checks the text, status message,
 * cursor, undo stack and folds it leaves. Commands go through one helper that opens an edit batch
 * around the call, then the assertions read the editor directly. Tables cover parsing and
 * refusals, while random and very large texts cover the two ways a whole-buffer replacement can be
 * carried out. Which way is taken depends on a process-wide threshold, so a test that changes it
 * has to put it back before the next one runs.
 */
#include "core/editor/substitute.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory_resource>
#include <random>
#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/undo.h"

using editor_test::batch;
using editor_test::Editor_Ptr;
using editor_test::text_of;

namespace {

// `:s` as the executor runs it: inside the key's edit batch.
void substitute(editor::Editor* e, std::string_view arg, bool whole) {
    // The default resource supplies the command's scratch memory, such as the list of match
    // offsets; the rope's own nodes come from the editor's allocator instead.
    batch(e, [&] { editor::_do_replace_cmd(e, arg, whole, std::pmr::get_default_resource()); });
}

// One row of the table: the starting text, the command and what it must leave behind. cursor_line
// picks the line to edit when whole is false; with whole set, the scan covers the buffer wherever
// the cursor stands.
struct Sub_Case {
    const char* name;
    const char* text;
    int64_t cursor_line;
    const char* arg;
    bool whole;
    const char* want_text;
    const char* want_status;
};

} // namespace

TEST(Substitute, ReplacesAndReports) {
    // Everything after the second slash counts as flags, and a g anywhere in it means global:
    // "a/b/c/g" splits into pattern "a", replacement "b" and flags "c/g", so "aa" becomes "bb".
    // For "a/aa/g" on "aa" the matches 0 and 1 are found first and edited from the last back,
    // giving "aaa" and then "aaaa".
    const Sub_Case cases[] = {
        {"first on the line", "aaa", 0, "a/b/", false, "baa", "1 substitution"},
        {"every on the line", "aaa", 0, "a/b/g", false, "bbb", "3 substitutions"},
        {"inserted text is not searched again", "aa", 0, "a/aa/g", false, "aaaa",
         "2 substitutions"},
        {"a longer pattern, globally", "abab ab", 0, "ab/x/g", false, "xx x", "3 substitutions"},
        {"only the cursor line", "a\na\na", 1, "a/b/", false, "a\nb\na", "1 substitution"},
        {"first of every line", "a a\nb\n\na a", 0, "a/b/", true, "b a\nb\n\nb a",
         "2 substitutions"},
        {"every in the buffer", "a a\nb\n\na a", 2, "a/b/g", true, "b b\nb\n\nb b",
         "4 substitutions"},
        {"no case folding", "a", 0, "A/b/", false, "a", "Pattern not found: A"},
        {"a full stop is a full stop", "abc a.c", 0, "./x/g", false, "abc axc", "1 substitution"},
        {"flags only need a g", "aa", 0, "a/b/xgx", false, "bb", "2 substitutions"},
        {"further slashes are flags", "aa", 0, "a/b/c/g", false, "bb", "2 substitutions"},
        {"other flags are not global", "aa", 0, "a/b/c", false, "ba", "1 substitution"},
        {"empty replacement deletes", "bab", 0, "a//", false, "bb", "1 substitution"},
        {"multi-byte text", "é-é", 0, "é/e/g", false, "e-e", "2 substitutions"},
        {"not found names the pattern", "abc", 0, "x/y/", false, "abc", "Pattern not found: x"},
        {"no trailing slash", "a", 0, "a/b", false, "a", "E: usage: :s/pattern/replacement/"},
        {"empty argument", "a", 0, "", false, "a", "E: usage: :s/pattern/replacement/"},
        {"empty pattern", "a", 0, "/b/", false, "a", "E: empty pattern"},
        {"a line feed in the replacement is not searched again", "a\na", 0, "a/x\na/g", true,
         "x\na\nx\na", "2 substitutions"},
        {"a line feed in a one-line replacement", "aa\nz", 0, "a/\na/g", false, "\na\na\nz",
         "2 substitutions"},
    };
    for (const Sub_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_Ptr e(c.text);
        buffer::cursor_set(e->cursor, e->rope, c.cursor_line, 0, true);
        substitute(e, c.arg, c.whole);
        EXPECT_EQ(text_of(e), c.want_text);
        EXPECT_EQ(e->status.view(), c.want_status);
        // Holds because no row replaces a match with identical text. The command sets modified
        // whenever it counts a match, so a row such as "a/a/" would leave the text equal and still
        // be marked modified.
        EXPECT_EQ(e->modified, std::string(c.text) != c.want_text);
    }
}

TEST(Substitute, OneUndoStepEvenWhenNothingMatched) {
    Editor_Ptr e("a a\na");
    substitute(e, "a/b/g", true);
    ASSERT_EQ(text_of(e), "b b\nb");
    EXPECT_EQ(e->undo.size(), 1u);
    editor::_undo(e);
    EXPECT_EQ(text_of(e), "a a\na");

    size_t before = e->undo.size();
    substitute(e, "zz/y/", false);
    // The one-line path pushes its undo step before it searches, so a pattern that is not found
    // still adds one, and undoing it gives back the same text.
    EXPECT_EQ(e->undo.size(), before + 1);
    editor::_undo(e);
    EXPECT_EQ(text_of(e), "a a\na");

    // Refused commands leave no step.
    before = e->undo.size();
    // An empty pattern and an argument without slashes both return before the undo push.
    substitute(e, "/b/", false);
    substitute(e, "a", false);
    EXPECT_EQ(e->undo.size(), before);
}

TEST(Substitute, ClampsTheCursorColumnOnly) {
    Editor_Ptr e("top\nabcdef\n");
    buffer::cursor_set(e->cursor, e->rope, 1, 5, true);
    substitute(e, "abcdef/x/", false);
    EXPECT_EQ(text_of(e), "top\nx\n");
    EXPECT_EQ(e->cursor->line, 1);
    // Column 5 lies past the end of the new one-character line, so the clamp brings it to 0, the
    // column of the x rather than the one after it.
    EXPECT_EQ(e->cursor->col, 0);
}

TEST(Substitute, ReadOnlyIsRefusedBeforeParsing) {
    struct Guard_Case {
        bool backup_pending, modified;
        int64_t backup_mtime, file_mtime;
        const char* want;
    };
    // The rows follow the order in which the message is chosen. Without a pending backup the plain
    // text wins; then modified outranks differing times, as 5 and 6 in the second row show. The
    // times are compared only when both are nonzero, so 0 against 6 gives the short message, just
    // as 6 against 6 does.
    const Guard_Case cases[] = {
        {false, false, 0, 0, "read-only buffer"},
        {true, true, 5, 6,
         "backup found — checked late, after edits: :swap-recover replaces them with it / "
         ":swap-discard keeps them / :swap-abort"},
        {true, false, 5, 6,
         "backup found (file changed on disk since crash) — :swap-recover / :swap-discard / "
         ":swap-abort"},
        {true, false, 0, 6, "backup found — :swap-recover / :swap-discard / :swap-abort"},
        {true, false, 6, 6, "backup found — :swap-recover / :swap-discard / :swap-abort"},
    };
    for (const Guard_Case& c : cases) {
        Editor_Ptr e("aaa");
        e->read_only = true;
        e->backup_pending = c.backup_pending;
        e->modified = c.modified;
        e->backup_mtime = c.backup_mtime;
        e->file_mtime = c.file_mtime;
        substitute(e, "", false); // would be a usage error
        EXPECT_EQ(e->status.view(), c.want);
        substitute(e, "a/b/g", true);
        EXPECT_EQ(text_of(e), "aaa");
        EXPECT_TRUE(e->undo.empty());
    }
}

TEST(Substitute, OnePassAndEditByEditGiveTheSameResult) {
    // Restores the threshold in its destructor, so it is put back even when a failing ASSERT
    // leaves the test early.
    struct Threshold {
        int64_t saved = editor::_substitute_one_pass_above;
        ~Threshold() { editor::_substitute_one_pass_above = saved; }
    } restore;
    struct Outcome {
        std::string text, status, undone;
        int64_t line, col;
        size_t undo_steps;
        bool operator==(const Outcome&) const = default;
    };
    // A fixed seed makes the rounds repeat exactly, so a reported round number can be reproduced.
    std::mt19937 rng(2026);
    // Repeated letters act as weights: "aab\nb" yields a and b two times in five each and a line
    // feed one time in five.
    auto pick = [&](const char* alphabet, size_t n) {
        std::string s;
        size_t k = std::strlen(alphabet);
        for (size_t i = 0; i < n; ++i) s += alphabet[rng() % k];
        return s;
    };
    for (int round = 0; round < 80; ++round) {
        // Large texts go past the leaves of one node, so that matches straddle leaves.
        std::string text = pick("aab\nb", round % 8 == 0 ? 20000 : 50 + rng() % 3000);
        // Every fifth round may put line feeds in the pattern, so that a match can span lines.
        std::string pattern = pick(round % 5 == 0 ? "ab\n" : "ab", 1 + rng() % 3);
        std::string rep = pick("abx\n", rng() % 4);
        std::string arg = pattern + "/" + rep + "/" + (rng() % 2 ? "g" : "");
        int64_t line = int64_t(rng() % 20), col = int64_t(rng() % 6);
        Outcome got[2];
        for (int one_pass = 0; one_pass < 2; ++one_pass) {
            // With -1 even a count of zero is above the threshold, so the rebuild runs without a
            // match too; with INT64_MAX no count is, and the edits are made one by one.
            editor::_substitute_one_pass_above = one_pass ? -1 : INT64_MAX;
            Editor_Ptr e(text);
            buffer::cursor_set(e->cursor, e->rope, line, col, true);
            substitute(e, arg, true);
            Outcome& o = got[one_pass];
            o.text = text_of(e);
            o.status = std::string(e->status.view());
            o.line = e->cursor->line;
            o.col = e->cursor->col;
            o.undo_steps = e->undo.size();
            batch(e, [&] { editor::_undo(e); });
            o.undone = text_of(e);
        }
        ASSERT_TRUE(got[0] == got[1]) << "round " << round << " :%s/" << arg << "\n"
                                      << got[0].status << " vs " << got[1].status;
        // One side is enough, since the comparison above already covers undone.
        ASSERT_EQ(got[0].undone, text);
    }
}

// A text of many megabytes is rebuilt into blocks taken for it at once, which helper threads make
// resident while the pass fills them: the new text is whole, whether it grows or shrinks.
TEST(Substitute, ARebuildOfAManyMegabyteTextIsWhole) {
    // Lines are 51 bytes plus the digits of the number, about 11.3 million bytes in all, with two
    // matches per line and so 400000 replacements.
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += std::to_string(i) + " alpha beta needle gamma needle delta epsilon zeta\n";
    ASSERT_GT(text.size(), size_t(8) << 20);
    // The replacements change the length by +9, -5 and -6 bytes per match, so the longer one grows
    // the text by 3,600,000 bytes and the empty one shrinks it by 2,400,000.
    struct Grow_Case {
        const char* name;
        const char* rep;
    } cases[] = {{"longer", "NEEDLE_REPLACED"}, {"shorter", "n"}, {"empty", ""}};
    for (const Grow_Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string want;
        // Builds the expected text with plain string searches, independently of the rope. The tail
        // after the last match is appended before the loop ends, and 6 is the length of "needle".
        for (size_t at = 0;;) {
            size_t hit = text.find("needle", at);
            want.append(text, at, hit == std::string::npos ? std::string::npos : hit - at);
            if (hit == std::string::npos) break;
            want += c.rep;
            at = hit + 6;
        }
        Editor_Ptr e(text);
        substitute(e, std::string("needle/") + c.rep + "/g", true);
        EXPECT_EQ(e->status.view(), "400000 substitutions");
        // Compared as a bool so that a failure does not print megabytes of text.
        EXPECT_TRUE(text_of(e) == want);
        EXPECT_EQ(buffer::_rope_check(e->rope), "");
        batch(e, [&] { editor::_undo(e); });
        EXPECT_TRUE(text_of(e) == text);
    }
}

// The threshold keeps its default here, so the test relies on 4000 matches being above it: two x
// per line, one alone and one in "fox", over 2000 lines.
TEST(Substitute, ManyMatchesAreOneStepAndDropTheFolds) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "x = fox(" + std::to_string(i) + ");\n";
    Editor_Ptr e(text);
    buffer::folds_close(&e->folds, 10, 20, buffer::Fold_Kind::Manual);
    substitute(e, "x/y/g", true);
    EXPECT_EQ(e->status.view(), "4000 substitutions");
    std::string want = text;
    for (char& c : want)
        if (c == 'x') c = 'y';
    EXPECT_EQ(text_of(e), want);
    EXPECT_TRUE(e->folds.folds.empty()) << "a rebuild no fold can follow";
    ASSERT_EQ(e->undo.size(), 1u);
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), text);
}
