/*
 * Feeds written-out key sequences to small editors and compares the text, with the cursor drawn
 * into it, against what is expected. In that notation | is the main cursor and ^ a further one.
 * Table-driven cases cover everyday editing, while single tests stop in the middle of a sequence
 * to look at held keys and the pending command. The last test registers its own user commands and
 * logs their runs in a shared string.
 */
#include "core/editor/handle_key.h"

#include <gtest/gtest.h>

#include "core/editor/key_test_support.h"
#include "core/editor/register.h"

using editor::Action;
using editor::Mode;
using editor_test::feed_keys;
using editor_test::Marked_Editor;
using editor_test::render_marked;

namespace {

// A case starts from marked text, feeds the keys, and then compares marked text, mode and status
// line.
struct Key_Case {
    const char* name;
    const char* start;
    const char* keys;
    const char* expect;
    Mode mode;
    const char* status;
};

void run_cases(std::initializer_list<Key_Case> cases) {
    for (const Key_Case& c : cases) {
        Marked_Editor e(c.start);
        // Stops the whole table when the keys cannot be fed; the comparisons below let the later
        // cases run.
        ASSERT_TRUE(feed_keys(e, c.keys)) << c.name;
        EXPECT_EQ(render_marked(e), c.expect) << c.name;
        EXPECT_EQ(e->mode, c.mode) << c.name;
        EXPECT_EQ(e->status.view(), c.status) << c.name;
        // No case may end with keys still held, as they would join the next key press.
        EXPECT_EQ(e->key_seq_len, 0) << c.name;
    }
}

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
}

} // namespace

TEST(HandleKey, EndToEndThroughTheKeyPath) {
    std::string twenty = "|" + lines(20);
    std::string at_twelve = lines(20);
    // Puts the cursor mark where :12 should land. With twenty lines "l11" occurs once, so the
    // search cannot hit another line.
    at_twelve.insert(at_twelve.find("l11"), "|");
    run_cases({
        {"insert, leave and undo", "|abc\n", "ihello<Esc>u", "|abc\n", Mode::Normal, ""},
        {"insert and leave", "|abc\n", "ihello<Esc>", "hell|oabc\n", Mode::Normal, ""},
        {"dd", "one\n|two\nthree\n", "dd", "one\n|three\n", Mode::Normal, ""},
        {"gg", "one\ntwo\nth|ree\n", "gg", "|one\ntwo\nthree\n", Mode::Normal, ""},
        {":12", twenty.c_str(), ":12<CR>", at_twelve.c_str(), Mode::Normal, ""},
        {":foo", "|x\n", ":foo<CR>", "|x\n", Mode::Normal, "E: unknown command ':foo'"},
        {"u with nothing to undo", "|x\n", "u", "|x\n", Mode::Normal, "Already at oldest change"},
        {"digits do nothing and 0 is line start", "ab|c\n", "5", "ab|c\n", Mode::Normal, ""},
        {"0 goes to the line start", "ab|c\n", "0", "|abc\n", Mode::Normal, ""},
        {"d then j moves down and forgets d", "|a\nb\nc\n", "djdd", "a\n|c\n", Mode::Normal, ""},
        {"f then Esc drops the find", "|a-b\n", "f<Esc>", "|a-b\n", Mode::Normal, ""},
        {"f then x finds x", "|abxc\n", "fx", "ab|xc\n", Mode::Normal, ""},
        {"cw types over a word", "|foo bar\n", "cwbaz <Esc>", "baz| bar\n", Mode::Normal, ""},
        {"search with /", "|a\nneedle\n", "/needle<CR>", "a\n|needle\n", Mode::Normal, ""},
    });
}

TEST(HandleKey, PendingStateIsClearedByTheNextKey) {
    Marked_Editor e("|a\nb\n");
    // Stops halfway, where the pending command can be seen; Esc then completes nothing and must
    // still clear it.
    feed_keys(e, "d");
    EXPECT_EQ(e->pending, editor::Command::PendingDelete);
    feed_keys(e, "<Esc>");
    EXPECT_EQ(e->pending, editor::Command::None);
    EXPECT_EQ(e->mode, Mode::Normal);
}

TEST(HandleKey, UserChordsHoldTheirPrefixBeforeThePendingStage) {
    Marked_Editor e("a\n|b\nc\n");
    // Makes g the start of a user chord, so it competes with the built-in gg. Chords are tried
    // before the pending command, so a g is first held, and gg now takes four presses.
    ASSERT_TRUE(editor::editor_map_key(e, "n", "gx", "MoveFileEnd"));
    feed_keys(e, "g");
    EXPECT_EQ(e->key_seq_len, 1) << "the first g is held";
    feed_keys(e, "g");
    EXPECT_EQ(e->pending, editor::Command::PendingG) << "a second g drops it and sets PendingG";
    feed_keys(e, "g");
    EXPECT_EQ(e->key_seq_len, 1) << "a third g is held again";
    // "gg" is no chord and starts none, so the held g is dropped and this one reaches the pending
    // stage, where it completes PendingG.
    feed_keys(e, "g");
    EXPECT_EQ(render_marked(e), "|a\nb\nc\n") << "the fourth completes PendingG";
    feed_keys(e, "gx");
    EXPECT_EQ(render_marked(e), "a\nb\nc\n|") << "g then x runs the chord";
}

TEST(HandleKey, LeaderChordsAndChordsBoundToNone) {
    Marked_Editor e("|a\nb\nc\n");
    ASSERT_TRUE(editor::editor_map_key(e, "n", "<leader>f", "MoveFileEnd"));
    Action a = Action::None;
    // Holding the key answers None because it may be the start of the chord; no command has run
    // yet.
    feed_keys(e, "\\", &a);
    EXPECT_EQ(a, Action::None) << "\\ alone no longer toggles the tree";
    EXPECT_EQ(e->key_seq_len, 1);
    feed_keys(e, "f");
    EXPECT_EQ(render_marked(e), "a\nb\nc\n|");
    // gg works in two presses here, since no user chord begins with g.
    feed_keys(e, "gg\\j");
    EXPECT_EQ(render_marked(e), "a\n|b\nc\n") << "\\ then j drops the \\ and moves down";

    Marked_Editor n("|a\nb\n");
    // A chord with no command of its own, which still takes part in the prefix search.
    ASSERT_TRUE(editor::editor_map_key(n, "n", "zj", "None"));
    feed_keys(n, "z");
    EXPECT_EQ(n->key_seq_len, 1) << "a chord bound to None still holds its prefix";
    feed_keys(n, "j");
    EXPECT_EQ(render_marked(n), "a\n|b\n") << "the completing key runs as a single key";
}

TEST(HandleKey, UserSingleKeysWinAndNoneFallsThrough) {
    Marked_Editor e("|a\nb\nc\n");
    ASSERT_TRUE(editor::editor_map_key(e, "n", "j", "MoveFileEnd"));
    feed_keys(e, "j");
    EXPECT_EQ(render_marked(e), "a\nb\nc\n|");
    // Maps the same key again. If the first mapping were still found first, j would go to the end
    // of the file.
    ASSERT_TRUE(editor::editor_map_key(e, "n", "j", "None"));
    // gg returns to the top first, so that one step down differs from a jump to the end.
    feed_keys(e, "ggj");
    EXPECT_EQ(render_marked(e), "a\n|b\nc\n") << "a key bound to None uses the built-in binding";
}

TEST(HandleKey, PickerTablesByPickerKind) {
    Marked_Editor tree("|a\nb\n");
    tree->mode = Mode::Results;
    // Same mode and same key in both halves; just the picker kind differs, and it decides which
    // table is used.
    tree->picker = editor::PickerKind::FileTree;
    Action a = Action::None;
    feed_keys(tree, "d", &a);
    EXPECT_EQ(a, Action::TreeDeletePrompt);
    Marked_Editor results("|a\nb\n");
    results->mode = Mode::Results;
    // The variable still holds TreeDeletePrompt from the tree, so None shows that this press gave
    // its own answer.
    feed_keys(results, "d", &a);
    EXPECT_EQ(a, Action::None);
    EXPECT_EQ(render_marked(results), "|a\nb\n");
}

TEST(HandleKey, InsertModeTypesEveryCharacter) {
    Marked_Editor e("|\n");
    // In Normal mode these keys would be commands. Five characters go in, and Esc steps back from
    // the end onto the last one, the space.
    feed_keys(e, "i:jk0 <Esc>");
    EXPECT_EQ(render_marked(e), ":jk0| \n");
}

// Edge positions: the last character of a line or text, wide characters, empty lines, several
// cursors, and indentation after a brace. In the last case both cursors share one blank line, and
// the result holds a single brace with the blanks before it gone.
TEST(HandleKey, EverydayEditsLandWhereTheyShould) {
    run_cases({
        {"a on a line's last character", "ab|c\ndef\n", "ax<Esc>", "abc|x\ndef\n", Mode::Normal,
         ""},
        {"a on the text's last character", "ab|c", "ax<Esc>", "abc|x", Mode::Normal, ""},
        {"a at two cursors on last characters", "ab|c\nde^f\n", "ax<Esc>", "abc|x\ndef^x\n",
         Mode::Normal, ""},
        {"a before a wide character", "|éa\n", "ax<Esc>", "é|xa\n", Mode::Normal, ""},
        {"o after { with tabs", "\tif |{\n\tx;\n}\n", "oy<Esc>", "\tif {\n\t\t|y\n\tx;\n}\n",
         Mode::Normal, ""},
        {"o after { with two spaces", "  if |{\n    x;\n  }\n", "oy<Esc>",
         "  if {\n    |y\n    x;\n  }\n", Mode::Normal, ""},
        {"Return after { with two spaces", "  if |{\n  }\n", "a<CR>y<Esc>", "  if {\n    |y\n  }\n",
         Mode::Normal, ""},
        {"f from an empty line", "|\nab\n", "fb", "|\nab\n", Mode::Normal, ""},
        {"t from an empty line", "|\nab\n", "tb", "|\nab\n", Mode::Normal, ""},
        {"; from an empty line", "|xab\n\nab\n", "fbj;", "xab\n|\nab\n", Mode::Normal, ""},
        {", from an empty line", "|xab\n\nab\n", "fbj,", "xab\n|\nab\n", Mode::Normal, ""},
        {"} at two cursors on a blank line", "{\n  ^  |\nxy", "i}<Esc>", "{\n|}\nxy", Mode::Normal,
         ""},
    });
}

TEST(HandleKey, TheIndentStyleIsDetectedAfreshAfterNewContent) {
    Marked_Editor e("\tif |{\n\tx;\n}\n");
    // Opens a line in tab-indented text first, so that a tab style is in use before the content
    // changes.
    ASSERT_TRUE(feed_keys(e, "oy<Esc>"));
    editor::editor_set_content(e, "  if {\n  }\n", "");
    // Return after the brace must now add two spaces to the two already there; a leftover tab
    // style would not give four spaces.
    ASSERT_TRUE(feed_keys(e, "ggA<CR>z<Esc>"));
    EXPECT_EQ(editor_test::text_of(e), "  if {\n    z\n  }\n");
}

TEST(HandleKey, TypingAfterTheContentIsReplacedInInsertModeIsOneUndoStep) {
    Marked_Editor e("|abc\n");
    ASSERT_TRUE(feed_keys(e, "i"));
    // Replaces the text while the editor stays in Insert mode, so the typing that follows has no
    // fresh i before it.
    editor::editor_set_content(e, "reloaded\n", "");
    ASSERT_TRUE(feed_keys(e, "xy<Esc>"));
    EXPECT_EQ(editor_test::text_of(e), "xyreloaded\n");
    ASSERT_TRUE(feed_keys(e, "u"));
    EXPECT_EQ(editor_test::text_of(e), "reloaded\n");
    // The first undo removed x and y together. Nothing is left for this one, so undo does not
    // reach back to "abc".
    ASSERT_TRUE(feed_keys(e, "u"));
    EXPECT_EQ(e->status.view(), "Already at oldest change");
}

TEST(HandleKey, LineYanksOfAnEmptyLastLineStoreOneEmptyLine) {
    struct Case {
        const char* keys;
        const char* expect;
    };
    // All four sequences end with the text "a\n\n". After a yank the paste lands below the empty
    // line, at offset 3; after dd that line is gone, so the pasted one sits at offset 2.
    for (const Case& c : {Case{"yyp", "a\n\n|"}, Case{"Yp", "a\n\n|"}, Case{"Vyp", "a\n\n|"},
                          Case{"ddp", "a\n|\n"}}) {
        // Gives the register known content, so a yank that stored nothing would paste "old" and
        // fail the case.
        editor::_reg_set("old\n", true);
        Marked_Editor e("a\n|");
        ASSERT_TRUE(feed_keys(e, c.keys)) << c.keys;
        EXPECT_EQ(render_marked(e), c.expect) << c.keys;
    }
}

TEST(HandleKey, FoldingASelectionFromResultsGoesBackToResults) {
    for (const char* keys : {"vjzf", "vjy"}) {
        Marked_Editor e("|a\nb\nc\n", Mode::Results);
        ASSERT_TRUE(feed_keys(e, keys)) << keys;
        EXPECT_EQ(e->mode, Mode::Results) << keys;
        // A flag left set would mark a later selection as having come from Results.
        EXPECT_FALSE(e->visual_from_results) << keys;
    }
}

namespace {

// Which user commands ran, in order.
std::string user_runs;

// The pointer handed over at registration comes back as name and is read as a C string, so it must
// outlive the command.
void record(editor::Editor*, void* name) {
    user_runs += static_cast<const char*>(name);
    user_runs += ";";
}

} // namespace

TEST(HandleKey, UserCommandKeysAndChords) {
    // The log is shared by the process, so it is emptied before use.
    user_runs.clear();
    Marked_Editor e("|a\nb\nc\n");
    static const char* hello = "hello";
    static const char* bye = "bye";
    static const char* far = "far";
    // The literals are cast to a plain pointer because the parameter is not const; record only
    // reads through it.
    ASSERT_EQ(editor::RegisterCommand(e, "hello", record, const_cast<char*>(hello)), 1);
    ASSERT_EQ(editor::RegisterCommand(e, "bye", record, const_cast<char*>(bye)), 1);
    ASSERT_EQ(editor::RegisterCommand(e, "far", record, const_cast<char*>(far)), 1);
    ASSERT_TRUE(editor::_upsert_user_cmd_chord(e, "normal", "gh", "hello"));
    // A sequence of one key works through the same call, and runs on the first press.
    ASSERT_TRUE(editor::_upsert_user_cmd_chord(e, "normal", "Q", "bye"));
    ASSERT_TRUE(editor::_upsert_user_cmd_chord(e, "normal", "zxyw", "far"));
    // A user chord of the same keys bound to None does not hide the user-command chord.
    ASSERT_TRUE(editor::editor_map_key(e, "normal", "gh", "None"));

    // After g both chords ask for more keys. At h the one bound to None is skipped, and the search
    // goes on to the user command.
    ASSERT_TRUE(feed_keys(e, "gh"));
    EXPECT_EQ(user_runs, "hello;") << "an exact user-command chord";
    ASSERT_TRUE(feed_keys(e, "Q"));
    EXPECT_EQ(user_runs, "hello;bye;") << "a user-command single key";

    // Three of four keys match, so they are held and nothing runs.
    ASSERT_TRUE(feed_keys(e, "zxy"));
    EXPECT_EQ(e->key_seq_len, 3) << "the keys of a longer user-command chord are held";
    EXPECT_EQ(user_runs, "hello;bye;");
    // The fourth key fills the longest sequence the key path can hold.
    ASSERT_TRUE(feed_keys(e, "w"));
    EXPECT_EQ(user_runs, "hello;bye;far;");
    EXPECT_EQ(e->key_seq_len, 0);

    // Shows that no held key or chord is left over to swallow an ordinary press.
    ASSERT_TRUE(feed_keys(e, "j"));
    EXPECT_EQ(render_marked(e), "a\n|b\nc\n") << "other keys are the built-in ones";
}
