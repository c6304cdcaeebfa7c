/*
 * Exercises real editors through Editor_Ptr, whose constructor creates an editor and loads a text
 * and path, and whose destructor removes the swap data before destroying it. Each test calls
 * editor functions and then reads the fields directly, with undoable or batched rope edits made by
 * the editor_test helpers. Editor ids, the arena pool, the register and the working folder belong
 * to the whole process, so the tests that use them compare relative values or first set a known
 * state.
 */
#include "core/editor/editor.h"

#include <gtest/gtest.h>

#include "core/app_memory/app_memory.h"
#include "core/app_memory/app_memory_internal.h"

#include "core/editor/editor_test_support.h"
#include "core/editor/register.h"
#include "core/editor/status.h"
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using editor_test::Editor_Ptr;
using editor_test::text_of;

TEST(EditorCreate, StartsEmptyWithTheDocumentedDefaults) {
    Editor_Ptr e;
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(text_of(e), "");
    EXPECT_EQ(e->cursor->height, 24);
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    EXPECT_EQ(e->fileformat, editor::native_fileformat);
    EXPECT_EQ(e->history_index, -1);
    EXPECT_EQ(e->center_line, -1);
    EXPECT_EQ(e->completion_anchor, -1);
    EXPECT_TRUE(e->trailws);
    EXPECT_EQ(e->leader.key, editor::Key::Char);
    EXPECT_EQ(e->leader.rune, U'\\');
    EXPECT_EQ(e->builtin_bindings[0].size(), 96u);
    EXPECT_EQ(e->builtin_bindings[6].size(), 2u);
    EXPECT_EQ(e->cursor->folds, &e->folds);
    ASSERT_EQ(e->vrows.rows.prefix.size(), 1u);
    EXPECT_EQ(e->gitdiff.computed_for, -1);
}

TEST(EditorCreate, IdsAreUniqueAndIncreasing) {
    // a is constructed before b, and the difference of exactly one holds only if no other editor
    // is created in between.
    Editor_Ptr a, b;
    EXPECT_GT(a->id, 0);
    EXPECT_EQ(b->id, a->id + 1);
}

TEST(EditorCreate, DestroyedArenasFillTheCacheThenGoBackToThePool) {
    app_memory::Pool& pool = app_memory::_global_pool();
    std::vector<std::unique_ptr<Editor_Ptr>> editors;
    // Nine is one more than the cache holds, so whatever earlier tests left there is used up and
    // the count reaches 0.
    for (int i = 0; i < 9; ++i) editors.push_back(std::make_unique<Editor_Ptr>());
    EXPECT_EQ(pool.arena_count, 0) << "nine live editors hold every cached arena";
    // Read now, because clear() destroys the editor holding this pointer; later only the address
    // is compared.
    void* ninth = editors.back()->e->arena_block;
    editors.clear(); // destroyed in order: eight are cached, the ninth is freed
    EXPECT_EQ(pool.arena_count, app_memory::arena_cache_capacity);
    for (const auto& entry : pool.arena_cache) EXPECT_NE(entry.ptr, ninth);
    // A new editor takes a cached arena rather than a fresh block.
    Editor_Ptr again;
    EXPECT_EQ(pool.arena_count, app_memory::arena_cache_capacity - 1);
}

// Pairs are weighed against bare LFs: one of each still gives 1, one pair against two bare LFs
// gives 0. The stored text does not depend on that result, since pairs become LF either way. In
// the row with two CRs before the LF, only the second belongs to the pair, so the first stays.
TEST(EditorSetContent, DetectsLineEndingsAndStoresCrLfPairsAsLf) {
    struct Case {
        std::string text;
        int32_t fileformat;
        std::string stored;
    } cases[] = {
        {"a\r\nb\r\n", 1, "a\nb\n"},
        {"a\r\nb\n", 1, "a\nb\n"},
        {"a\r\nb\nc\n", 0, "a\nb\nc\n"},
        {"a\rb\r", 0, "a\rb\r"}, // a lone CR is a byte of the text
        {"a\r", 0, "a\r"},
        {"", 0, ""},
        {"plain\nunix\n", 0, "plain\nunix\n"},
        {"x\r\r\ny\r\n", 1, "x\r\ny\n"},
        {"\r\n\r\n", 1, "\n\n"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.text);
        EXPECT_EQ(e->fileformat, c.fileformat) << c.text;
        EXPECT_EQ(text_of(e), c.stored) << c.text;
    }
}

TEST(EditorSetContent, ReloadingTheSamePathKeepsThePosition) {
    Editor_Ptr e("one\ntwo\nthree\nfour\n", "/tmp/f.txt");
    e->cursor->height = 10;
    buffer::cursor_set(e->cursor, e->rope, 2, 3, true);
    e->cursor->top = 2;
    editor::editor_set_content(e, "one\ntwo\nthree\nfour\n", "/tmp/f.txt");
    EXPECT_EQ(e->cursor->line, 2);
    EXPECT_EQ(e->cursor->col, 3);
    EXPECT_EQ(e->cursor->top, 2);
    EXPECT_EQ(e->cursor->height, 10);

    // A shorter text clamps the cursor and the top line.
    editor::editor_set_content(e, "one\nab", "/tmp/f.txt");
    EXPECT_EQ(e->cursor->line, 1);
    EXPECT_EQ(e->cursor->col, 1);
    EXPECT_EQ(e->cursor->top, 1);

    editor::editor_set_content(e, "one\ntwo\n", "/tmp/other.txt");
    EXPECT_EQ(e->cursor->line, 0);
    EXPECT_EQ(e->cursor->col, 0);
    EXPECT_EQ(e->cursor->top, 0);
}

TEST(EditorSetContent, ResetsHistoryFlagsAndDerivedState) {
    Editor_Ptr e("abc\n", "/tmp/a.c");
    editor_test::change(e, 0, "x");
    e->read_only = true;
    e->sem_tokens.push_back({0, 0, 1, 1});
    e->diagnostics.push_back({});
    buffer::folds_close(&e->folds, 0, 1, buffer::Fold_Kind::Manual);
    // Both counters are taken after the edit and the fold, so the comparisons below measure the
    // reload alone.
    uint32_t fold_changes = e->folds.changes;
    int64_t count = e->edit_count;
    editor::_swap_remove(e); // as the save before a reload does
    editor::editor_set_content(e, "new\n", "/tmp/a.c");
    EXPECT_TRUE(e->undo.empty());
    EXPECT_TRUE(e->redo.empty());
    EXPECT_FALSE(e->modified);
    EXPECT_FALSE(e->read_only);
    EXPECT_TRUE(e->sem_tokens.empty());
    EXPECT_TRUE(e->diagnostics.empty());
    EXPECT_TRUE(e->folds.folds.empty());
    // The counter must move although the list is now empty; a reader comparing counters would
    // otherwise keep the old folds.
    EXPECT_GT(e->folds.changes, fold_changes);
    EXPECT_EQ(e->edit_count, count + 1);
    EXPECT_EQ(e->last_edit_seq, buffer::edit_seq_now());
    EXPECT_TRUE(e->diff_dirty);
}

TEST(EditorSetContent, LongPathIsCutTo4095Bytes) {
    std::string path(5000, 'p');
    Editor_Ptr e("", path);
    EXPECT_EQ(editor::editor_path(e).size(), 4095u);
}

TEST(EditorQueries, DisplayNameAndBufferText) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"", "[No Name]"}, {"/a/b/file.c", "file.c"}, {"C:\\x\\y.txt", "y.txt"},
        {"dir/", ""},      {"plain", "plain"},        {"[chat]", "[chat]"},
    };
    // Both kinds of slash end a folder name. A path ending in one leaves an empty name, which
    // differs from the "[No Name]" of an empty path.
    for (const Case& c : cases) {
        Editor_Ptr e("", c.path);
        EXPECT_EQ(std::string(editor::GetDisplayName(e, std::pmr::get_default_resource())), c.name)
            << c.path;
    }
    for (std::string text :
         std::vector<std::string>{"a\n", "", "one\ntwo", std::string(3000, 'x') + "\n\nz"}) {
        Editor_Ptr e(text);
        EXPECT_EQ(std::string(editor::editor_buffer_text(e, std::pmr::get_default_resource())),
                  text);
    }
}

TEST(EditorPaste, ReadOnlyRefusesAndChangesNothing) {
    Editor_Ptr e("keep\n");
    // The register is shared by all editors, so it gets a known value first; finding it unchanged
    // shows that the refused text was not stored.
    editor::_reg_set("before", false);
    e->read_only = true;
    editor::editor_paste_external(e, "text", false);
    EXPECT_EQ(text_of(e), "keep\n");
    EXPECT_EQ(std::string(editor::the_register().text), "before");
    EXPECT_EQ(e->status.view(), "read-only buffer");
    // The pending backup decides the message even though read_only is still set.
    e->backup_pending = true;
    editor::editor_paste_external(e, "text", true);
    EXPECT_EQ(e->status.view(),
              "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort");
    e->file_mtime = 5;
    e->backup_mtime = 6;
    editor::editor_paste_external(e, "text", true);
    EXPECT_EQ(e->status.view(), "backup found (file changed on disk since crash) \xE2\x80\x94 "
                                ":swap-recover / :swap-discard / :swap-abort");
    EXPECT_EQ(text_of(e), "keep\n");
}

TEST(EditorPaste, CharwiseInInsertModeLandsAtTheCursor) {
    Editor_Ptr e("ab\n");
    e->mode = editor::Mode::Insert;
    buffer::cursor_set(e->cursor, e->rope, 0, 1, false);
    editor::editor_paste_external(e, "X\r\nY", false);
    EXPECT_EQ(text_of(e), "aX\nYb\n");
    EXPECT_EQ(std::string(editor::the_register().text), "X\nY");
    EXPECT_FALSE(editor::the_register().linewise);
    EXPECT_EQ(e->cursor->line, 1);
    EXPECT_EQ(e->cursor->col, 1);
    EXPECT_TRUE(e->modified);
    // In Insert mode the paste takes no undo snapshot of its own, and the test set the mode
    // directly, so nothing else took one.
    EXPECT_TRUE(e->undo.empty());
}

TEST(EditorGitdiff, HunksFollowTheRopeOncePerEditCount) {
    Editor_Ptr e("a\nb\nc\n");
    gitdiff::set_head(e->gitdiff, "a\nB\nc\n");
    gitdiff::myers_diff(e->gitdiff, e->rope, e->edit_count);
    ASSERT_EQ(e->gitdiff.hunks.size(), 1u);
    EXPECT_EQ(e->gitdiff.hunks[0], (gitdiff::Hunk{gitdiff::HunkKind::Modified, 1, 2, 1, 2}));
    uint32_t generation = e->gitdiff.generation;
    gitdiff::myers_diff(e->gitdiff, e->rope, e->edit_count);
    EXPECT_EQ(e->gitdiff.generation, generation);

    // Offset 6 is the end of the text, three lines of two bytes each. The batch must yield a new
    // edit count, or the next diff would keep the old hunks.
    editor_test::batch(e, [&] { editor_test::insert(e, 6, "d\n"); });
    gitdiff::myers_diff(e->gitdiff, e->rope, e->edit_count);
    ASSERT_EQ(e->gitdiff.hunks.size(), 2u);
    EXPECT_EQ(e->gitdiff.hunks[1], (gitdiff::Hunk{gitdiff::HunkKind::Added, 3, 4, 3, 3}));

    // Content replacement forgets the base.
    editor::editor_set_content(e, "x\n", "");
    EXPECT_FALSE(e->gitdiff.has_head);
    EXPECT_TRUE(e->gitdiff.hunks.empty());
}

// The identity follows the path it is asked for: a renamed buffer, a relative name after the
// working folder moved, and names that are no file.
TEST(EditorIdentity, FollowsThePathAndTheWorkingFolder) {
    // One editor serves all rows, so an identity kept from an earlier path or folder would show as
    // a wrong answer.
    Editor_Ptr e;
    char buf[4096];
    // chdir moves the whole process, so the old folder is remembered and restored after the loop
    // for later tests.
    std::string old = ::getcwd(buf, sizeof buf);
    struct Case {
        const char* path;
        const char* cwd; // nullptr: stay where the last row left it
        std::string want;
    } cases[] = {
        {"/tmp/a/../b.c", nullptr, "/tmp/b.c"},
        {"/tmp/a/../b.c", nullptr, "/tmp/b.c"},
        {"/tmp/./x//y.c", nullptr, "/tmp/x/y.c"},
        {"rel.c", "/tmp", "/tmp/rel.c"},
        {"rel.c", "/", "/rel.c"},
        {"[grep]", nullptr, ""},
        {"", nullptr, ""},
        {"/tmp/b.c", nullptr, "/tmp/b.c"},
    };
    // The order of the rows matters: rel.c comes twice in a row with only the folder changed, and
    // rows without a folder inherit the last one.
    for (const Case& c : cases) {
        if (c.cwd) {
            ASSERT_EQ(::chdir(c.cwd), 0);
        }
        editor::editor_set_content(e, "x\n", c.path);
        EXPECT_EQ(editor::editor_identity(e), c.want) << c.path;
    }
    ASSERT_EQ(::chdir(old.c_str()), 0);
}
