/*
 * Runs the setting commands as typed keys or through run_command, then checks the option, the
 * status line, the returned Action and the text of ~/.editor. A plain line acts on the running
 * editor and stores nothing, a name ending in "!" also rewrites that option's stored line, and
 * "set!" stores whatever line follows it. Replays feed the stored lines back into an editor. Some
 * options belong to one editor and others to the whole process, so tests of the latter set a known
 * start value first, and several tables carry state from one row to the next.
 */
#include "core/editor/cmd_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/cmd_test_support.h"

using editor::Action;
using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::text_of;
using editor_test::typed;

namespace {

using Settings = Command_Fixture;

// Ending of the status after a successful write to ~/.editor. The vindent message for an inactive
// file type merges it with its own note instead, so that test spells the text out.
const char* const saved = " (persisted)";

} // namespace

// Each row states all five options, not just the one it names, so a command that disturbs a
// neighbouring option fails here too.
TEST_F(Settings, PerEditorOptionsTakeTheirValues) {
    struct Case {
        const char* text;
        // 0 shows no numbers, 1 comes from nu and 2 from rnu. Both nonu and nornu go to 0,
        // whichever of the two modes was on.
        int64_t numbers;
        bool list, trailws, wrap;
        // 0 is unix and 1 is dos. The values lf and crlf are accepted as other spellings, and
        // spaces around the value are ignored, but case counts: CRLF is refused and leaves 0. An
        // empty value after "=" is not a fileformat error; the whole line is reported as an
        // unknown command.
        int32_t fileformat;
        const char* status;
    } cases[] = {
        // start: numbers 0, list off, trailws on, wrap off, fileformat unix (the text has LF)
        {"set nu", 1, false, true, false, 0, ""},
        {"set number", 1, false, true, false, 0, ""},
        {"set rnu", 2, false, true, false, 0, ""},
        {"set relativenumber", 2, false, true, false, 0, ""},
        {"set nonu", 0, false, true, false, 0, ""},
        {"set nornu", 0, false, true, false, 0, ""},
        {"set list", 0, true, true, false, 0, ""},
        {"set nolist", 0, false, true, false, 0, ""},
        {"set notrailws", 0, false, false, false, 0, ""},
        {"set trailws", 0, false, true, false, 0, ""},
        {"set wrap", 0, false, true, true, 0, ""},
        {"set nowrap", 0, false, true, false, 0, ""},
        {"set ff", 0, false, true, false, 0, "fileformat: unix"},
        {"set fileformat", 0, false, true, false, 0, "fileformat: unix"},
        {"set ff=dos", 0, false, true, false, 1, "fileformat: dos"},
        {"set ff=crlf", 0, false, true, false, 1, "fileformat: dos"},
        {"set fileformat= lf ", 0, false, true, false, 0, "fileformat: unix"},
        {"set ff=CRLF", 0, false, true, false, 0, "unknown fileformat: CRLF (use unix or dos)"},
        {"set ff=", 0, false, true, false, 0, "E: unknown command ':set ff='"},
    };
    for (const Case& c : cases) {
        // A new editor for each row keeps the rows independent: "set nolist" does not rely on the
        // "set list" row before it.
        Editor_Ptr e("a\nb\n", "/tmp/p/a.txt");
        std::string_view t = c.text;
        if (t == "set nonu" || t == "set nornu") e->line_numbers = 2; // something to turn off
        SCOPED_TRACE(c.text);
        EXPECT_EQ(typed(e, c.text), Action::None);
        EXPECT_EQ(e->line_numbers, c.numbers);
        EXPECT_EQ(e->list, c.list);
        EXPECT_EQ(e->trailws, c.trailws);
        EXPECT_EQ(e->wrap, c.wrap);
        EXPECT_EQ(e->fileformat, c.fileformat);
        EXPECT_EQ(e->status.view(), c.status);
    }
}

// With wrap on, the view may begin partway into a long line. That offset has to return to 0 when
// wrap goes off, or the top line would still be shown from its fourth row.
TEST_F(Settings, NowrapShowsTheTopLineFromItsStart) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    typed(e, "set wrap");
    e->cursor->top_sub = 3;
    typed(e, "set nowrap");
    EXPECT_EQ(e->cursor->top_sub, 0);
}

TEST_F(Settings, GitDiffGutter) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    // Gives the gutter a head text first, so that the has_head check after "set nogitdiff" has
    // something to see dropped.
    gitdiff::set_head(e->gitdiff, "b\n");
    EXPECT_EQ(typed(e, "set nogitdiff"), Action::None);
    EXPECT_TRUE(e->gitdiff.disabled);
    EXPECT_FALSE(e->gitdiff.has_head);
    // Turning the gutter off threw the head text away, so turning it on returns GitdiffRefresh to
    // have the caller fetch it again. The "!" form below returns the same action even though the
    // gutter is already on.
    EXPECT_EQ(typed(e, "set gitdiff"), Action::GitdiffRefresh);
    EXPECT_FALSE(e->gitdiff.disabled);
    EXPECT_EQ(typed(e, "set gitdiff!"), Action::GitdiffRefresh);
    EXPECT_EQ(e->status.view(), std::string("git-diff gutter on") + saved);
}

// A "!" form removes every stored line of its option, in both the on and the off spelling, and
// then appends one line, or none if the new value is the default. In the first row three list
// lines go, "# keep" stays and a single "set list" ends the file. Since trailws is on by default,
// "set trailws!" only removes "set notrailws", while "set notrailws!" has to write a line.
TEST_F(Settings, BangFormsRewriteTheirLinesOnly) {
    struct Case {
        const char* before;
        const char* text;
        // The whole file, so that lines of other options and comments are shown to survive. Values
        // are trimmed before they are stored: "!  m2 " becomes "m2". The last rows use the general
        // form, which replaces the earlier line with the same key.
        const char* after;
        // Given without the suffix, which the loop adds to every row.
        const char* status;
    } cases[] = {
        {"set list\n# keep\nset nolist\nset list\n", "set list!", "# keep\nset list\n",
         "list mode on"},
        {"set nu\nset list\n", "set nolist!", "set nu\n", "list mode off"},
        {"set noligatures\nset ligatures\n", "set ligatures!", "", "font ligatures on"},
        {"set ligatures\n", "set noligatures!", "set noligatures\n", "font ligatures off"},
        {"set shader\nset noshader\n", "set noshader!", "", "shader effect off"},
        {"set noshader\n", "set shader!", "set shader\n", "shader effect on"},
        {"set nogpu\nset gpu\n", "set gpu!", "", "GPU renderer on"},
        {"set gpu\n", "set nogpu!", "set nogpu\n", "GPU renderer off"},
        {"set nowrap\n", "set wrap!", "set wrap\n", "wrap on"},
        {"set wrap\n", "set nowrap!", "", "wrap off"},
        {"set notrailws\n", "set trailws!", "", "trailing-whitespace marker on"},
        {"", "set notrailws!", "set notrailws\n", "trailing-whitespace marker off"},
        {"set nogitdiff\n", "set gitdiff!", "", "git-diff gutter on"},
        {"", "set nogitdiff!", "set nogitdiff\n", "git-diff gutter off"},
        {"set vindent\n", "set novindent!", "", "vindent off"},
        {"set nochatscroll\n", "set chatscroll!", "", "chat autoscroll on"},
        {"", "set nochatscroll!", "set nochatscroll\n", "chat autoscroll off"},
        {"set nomcp\n", "set mcp!", "", "MCP server on"},
        {"", "set nomcp!", "set nomcp\n", "MCP server off"},
        {"set noupdatecheck\n", "set updatecheck!", "", "Update check on (every hour)"},
        {"", "set noupdatecheck!", "set noupdatecheck\n", "Update check off"},
        {"loglevel warn\n", "set loglevel! debug", "loglevel debug\n", "loglevel: debug"},
        {"font Old\n", "font! Iosevka", "font Iosevka\n", "font: Iosevka"},
        {"font Old\n", "font!", "", "font reset to default"},
        {"font Old\n", "font! ", "", "font reset to default"},
        {"fontsize 9\n", "fontsize! 14", "fontsize 14\n", "fontsize: 14"},
        {"fontsize 9\n", "fontsize!", "", "fontsize reset to default"},
        {"", "set inline_suggestions! ai", "set inline_suggestions ai\n", "inline_suggestions: ai"},
        {"set inline_suggestions ai\n", "set inline_suggestions! off", "",
         "inline_suggestions: off"},
        {"", "set ai_suggestions_max_per_minute! 30", "set ai_suggestions_max_per_minute 30\n",
         "ai_suggestions_max_per_minute: 30"},
        {"set ai_suggestions_model a\n", "set ai_suggestions_model!  m2 ",
         "set ai_suggestions_model m2\n", "ai_suggestions_model: m2"},
        {"set chat_model old\n", "set! chat_model opus", "set chat_model opus\n",
         "set chat_model opus"},
        {"set chat_agent claude\n", "set! chat_agent codex", "set chat_agent codex\n",
         "set chat_agent codex"},
    };
    for (const Case& c : cases) {
        // Replaces the whole file, so nothing written by the row before is left over; rows with an
        // empty text depend on that.
        set_config(c.before);
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        SCOPED_TRACE(c.text);
        typed(e, c.text);
        EXPECT_EQ(config_text(), c.after);
        EXPECT_EQ(e->status.view(), std::string(c.status) + saved);
    }
}

// The option changes before the write is tried and is not rolled back. With neither USERPROFILE
// nor HOME there is no home directory in which to find ~/.editor, so the write fails. The bytes E2
// 80 94 in the expected text are a dash in UTF-8.
TEST_F(Settings, AFailedWriteKeepsTheChangeAndSaysSo) {
    testsupport::Scoped_Env no_profile("USERPROFILE", nullptr);
    testsupport::Scoped_Env no_home("HOME", nullptr);
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    typed(e, "set list!");
    EXPECT_TRUE(e->list);
    EXPECT_EQ(e->status.view(),
              "list mode on \xE2\x80\x94 not saved: ~/.editor could not be read or written");
    // Two notes meet here: the file type note comes first and the failed write after it, so
    // neither hides the other.
    Editor_Ptr py("x = 1\n", "/tmp/p/a.py");
    typed(py, "set vindent!");
    EXPECT_EQ(py->status.view(), "vindent on (inactive for this file type) \xE2\x80\x94 not saved: "
                                 "~/.editor could not be read or written");
}

TEST_F(Settings, ANewEditorReplaysWhatABangFormWrote) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    typed(e, "set list!");
    typed(e, "set wrap!");
    typed(e, "set rnu");
    // A second editor starts with its own list and wrap off, so finding them on proves that the
    // values came from the file.
    Editor_Ptr next("b\n", "/tmp/p/b.txt");
    editor_test::replay_config(next);
    EXPECT_TRUE(next->list);
    EXPECT_TRUE(next->wrap);
    EXPECT_EQ(next->line_numbers, 0) << "a plain form is not stored";
    // A replay reports nothing in the status line, even for lines that would show a message when
    // typed.
    EXPECT_EQ(next->status.len, 0);
}

// These options are shared by the process, and ~/.editor is replayed for later editors too.
// Without the rule, opening a second file would undo what the user had just changed by hand: the
// stored 0.5 would overwrite the typed 0.1.
TEST_F(Settings, ReplaysLeaveOptionsChangedByHandAlone) {
    set_config("set ligatures\nset shader\nset gpu\nset shader-effect grayscale\n"
               "set shader-intensity 0.5\nset chatscroll\n");
    Editor_Ptr first("a\n");
    editor_test::replay_config(first); // nothing changed by hand yet: every line applies
    EXPECT_FALSE(editor::no_ligatures);
    EXPECT_TRUE(editor::shader_on);
    EXPECT_EQ(editor::shader_effect, editor::Shader_Effect::Grayscale);
    EXPECT_FLOAT_EQ(editor::shader_intensity, 0.5f);
    // The count is compared before and after, as its absolute value depends on what ran earlier in
    // the process. Ligatures count as a font change.
    uint64_t fonts = editor::font_changes;
    typed(first, "set noligatures");
    EXPECT_EQ(editor::font_changes, fonts + 1);
    typed(first, "set noshader");
    typed(first, "set nogpu");
    typed(first, "set shader-intensity 0.1");
    typed(first, "set nochatscroll");
    Editor_Ptr next("b\n");
    // The same six lines as in the first replay, but now five of the options have been set by hand
    // and must keep those values.
    editor_test::replay_config(next);
    EXPECT_TRUE(editor::no_ligatures);
    EXPECT_FALSE(editor::shader_on);
    EXPECT_TRUE(editor::no_gpu);
    EXPECT_FLOAT_EQ(editor::shader_intensity, 0.1f);
    EXPECT_FALSE(editor::chat_autoscroll);
}

// The general form can store any line, so run_command refuses it when there is neither user input
// nor a replay behind it. The refusal comes before anything is written, which leaves the file as
// it was.
TEST_F(Settings, TheGeneralBangFormNeedsAKeyPressOutsideAReplay) {
    set_config("set wrap\n");
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    EXPECT_EQ(editor::run_command(e, "set! nowrap"), Action::None);
    EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that");
    EXPECT_EQ(config_text(), "set wrap\n");

    // A global flag, so it has to be cleared again right after the call; otherwise the later
    // commands would count as replayed lines.
    editor::applying_config = true;
    editor::run_command(e, "set! list");
    editor::applying_config = false;
    EXPECT_TRUE(e->list) << "a replayed line is not refused";
    EXPECT_EQ(config_text(), "set wrap\nset list\n");

    // Set directly, so that the check below can tell whether "set! nowrap" really ran as well as
    // being stored.
    e->wrap = true;
    typed(e, "set! nowrap");
    EXPECT_FALSE(e->wrap) << "the line runs at once";
    // The general form matches on the key as written. "nowrap" and "wrap" are different keys, so
    // "set wrap" stays, unlike with "set nowrap!", which knows both spellings of its option.
    EXPECT_EQ(config_text(), "set wrap\nset list\nset nowrap\n");
    EXPECT_EQ(e->status.view(), std::string("set nowrap") + saved);

    for (const char* text : {"set!", "set!   "}) {
        // A bare "set!" has the picker offer "set! <args>": Esc closes it, Return runs the line.
        std::string keys = std::string(":") + text + (text == std::string("set!") ? "<Esc>" : "");
        ASSERT_TRUE(editor_test::feed_keys(e, keys + "<CR>")) << text;
        EXPECT_EQ(e->status.view(), "E: usage: :set! <key> [value]") << text;
    }
}

// Storing does not depend on the line being understood. Running it fails and the error goes to a
// popup, which leaves the status line free to report the write. The two spaces inside the line are
// kept in the file.
TEST_F(Settings, TheGeneralBangFormStoresEvenAKeyNoCommandKnows) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    typed(e, "set! colour  blue");
    EXPECT_TRUE(editor_test::popup_shown("E: unknown command ':set colour  blue'"));
    EXPECT_EQ(e->status.view(), std::string("set colour  blue") + saved);
    EXPECT_EQ(config_text(), "set colour  blue\n");
}

// Plain chat lines are accepted without a message. An empty value, as in "set chat_model " with
// its trailing space, is an unknown command.
TEST_F(Settings, ChatSettingLines) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    for (const char* text : {"set chat_model opus", "set chat_effort high", "set chat_mode plan",
                             "set chat_thinking on"}) {
        EXPECT_EQ(typed(e, text), Action::None);
        EXPECT_EQ(e->status.len, 0) << text;
    }
    // A typed plain chat_agent line changes nothing and points to the "set!" form. That form
    // stores this very line, so a replay meets it regularly and must stay silent, as the second
    // editor shows.
    typed(e, "set chat_agent codex");
    EXPECT_EQ(e->status.view(), "chat_agent not changed: use :set! chat_agent <name>");
    Editor_Ptr quiet("a\n");
    editor::applying_config = true;
    editor::run_command(quiet, "set chat_agent codex");
    editor::applying_config = false;
    EXPECT_EQ(quiet->status.len, 0);
    typed(e, "set chat_model ");
    EXPECT_EQ(e->status.view(), "E: unknown command ':set chat_model '");
}

// The rows share one state, so their order matters. Choosing "none" leaves the shader off, and
// choosing grayscale turns it on, which is why the later rows read "(shader on)". Both ends of the
// range, 0 and 1, are valid, and intensities are shown with two decimals.
TEST_F(Settings, ShaderEffectAndIntensity) {
    struct Case {
        const char* text;
        const char* status;
    } cases[] = {
        {"set shader-effect", "shader-effect: color-grade (shader off)"},
        {"set shader-effect foo",
         "E: unknown shader effect: foo (use none, color-grade or grayscale)"},
        {"set shader-effect none", "shader-effect: none (shader off)"},
        {"set shader-effect  grayscale ", "shader-effect: grayscale (shader on)"},
        {"set shader-intensity", "shader-intensity: 0.25 (shader on)"},
        {"set shader-intensity 1.5",
         "E: shader intensity must be a number from 0.0 to 1.0 (got \"1.5\")"},
        {"set shader-intensity x1", "E: shader intensity must be a number from 0.0 to 1.0 (got "
                                    "\"x1\")"},
        {"set shader-intensity 0", "shader-intensity: 0.00 (shader on)"},
        {"set shader-intensity 1", "shader-intensity: 1.00 (shader on)"},
    };
    // Process-wide values, set here because the first row reports the effect and the on/off state
    // as they stand, and a later one the 0.25.
    editor::shader_effect = editor::Shader_Effect::Color_Grade;
    editor::shader_on = false;
    editor::shader_intensity = 0.25f;
    Editor_Ptr e("a\n");
    for (const Case& c : cases) {
        typed(e, c.text);
        EXPECT_EQ(e->status.view(), c.status) << c.text;
    }
}

// Rows build on each other: after the refused "loud" the level is still Debug. Names ignore case,
// and "warning" also means Warn. The form without "set" is silent when given a value, even an
// unknown one, and reports only when it has none.
TEST_F(Settings, LogLevel) {
    Editor_Ptr e("a\n");
    elog::set_min_level(elog::Level::Info);
    struct Case {
        const char* text;
        const char* status;
        elog::Level level;
    } cases[] = {
        {"set loglevel", "loglevel: info", elog::Level::Info},
        {"set loglevel DEBUG", "loglevel: debug", elog::Level::Debug},
        {"loglevel", "loglevel: debug", elog::Level::Debug},
        {"set loglevel loud", "unknown loglevel: loud", elog::Level::Debug},
        {"loglevel warning", "", elog::Level::Warn},
        {"loglevel loud", "", elog::Level::Warn},
    };
    for (const Case& c : cases) {
        // Two rows expect an empty status, which must not be confused with a message left by the
        // row before.
        e->status.clear();
        typed(e, c.text);
        EXPECT_EQ(e->status.view(), c.status) << c.text;
        EXPECT_EQ(elog::min_level(), c.level) << c.text;
    }
}

// The size carries over between rows, so a refused value is seen to leave it alone. The limits 4
// and 200 are themselves valid, 3 and 201 are not, and 0x10 is read as hexadecimal 16. A trailing
// space with no value differs by command: "font " resets the family, while "fontsize " is an
// error.
TEST_F(Settings, FontFamilyAndSize) {
    Editor_Ptr e("a\n");
    struct Case {
        const char* text;
        const char* status;
        int64_t size;
    } cases[] = {
        {"fontsize", "fontsize: <default>", 0},
        {"fontsize 3", "E: font size out of range 4-200: 3", 0},
        {"fontsize 201", "E: font size out of range 4-200: 201", 0},
        {"fontsize big", "E: invalid font size: big", 0},
        {"fontsize ", "E: invalid font size: ", 0},
        {"fontsize 4", "fontsize: 4", 4},
        {"fontsize  0x10 ", "fontsize: 16", 16},
        {"fontsize 200", "fontsize: 200", 200},
        {"fontsize", "fontsize: 200", 200},
        {"font", "font: <default>", 200},
        {"font  Iosevka Term ", "font: Iosevka Term", 200},
        {"font", "font: Iosevka Term", 200},
        {"font ", "font reset to default", 200},
    };
    // An empty family and size 0 both stand for the default, which the first queries report as
    // "<default>".
    editor::_set_font_family("");
    editor::font_size = 0;
    for (const Case& c : cases) {
        typed(e, c.text);
        EXPECT_EQ(e->status.view(), c.status) << c.text;
        EXPECT_EQ(editor::font_size, c.size) << c.text;
    }
    uint64_t changes = editor::font_changes;
    typed(e, "fontsize 12");
    EXPECT_EQ(editor::font_changes, changes + 1) << "front ends measure again";
}

// Only the flags, messages and file are checked here; starting or stopping the server is left to
// the host.
TEST_F(Settings, McpAndReleaseCheck) {
    Editor_Ptr e("a\n");
    typed(e, "set nomcp");
    EXPECT_FALSE(editor::mcp_enabled);
    EXPECT_EQ(e->status.view(), "MCP server off");
    typed(e, "set mcp");
    EXPECT_TRUE(editor::mcp_enabled);
    typed(e, "set noupdatecheck");
    EXPECT_FALSE(editor::updatecheck_enabled);
    EXPECT_EQ(e->status.view(), "Update check off");
    EXPECT_EQ(config_text(), "") << "plain forms write nothing";
}

TEST_F(Settings, VindentReportsWhatItWouldChange) {
    Editor_Ptr c("int f() {\nreturn 1;\n  }\n", "/tmp/p/a.c");
    // Given as text, so that a secondary cursor stays (typing ':' drops it).
    c->cursors.push_back(*c->cursor);
    EXPECT_EQ(editor::run_command(c, "set vindent"), Action::None);
    EXPECT_TRUE(c->vindent);
    EXPECT_TRUE(c->cursor->keep_out_of_indent);
    // Stops the test before cursors[0] is read if the secondary cursor was lost. The flag has to
    // reach every cursor, not just the main one.
    ASSERT_EQ(c->cursors.size(), 1u);
    EXPECT_TRUE(c->cursors[0].keep_out_of_indent);
    EXPECT_EQ(c->status.view(), "vindent on \xE2\x80\x94 2 line(s) differ, :reindent to normalize");
    EXPECT_EQ(text_of(c), "int f() {\nreturn 1;\n  }\n") << "only reported";
    {
        // At the terminal: only the user's own line is kept in ~/.editor.
        editor::User_Input_Scope input;
        editor::run_command(c, "set novindent!");
    }
    EXPECT_FALSE(c->cursor->keep_out_of_indent);
    ASSERT_EQ(c->cursors.size(), 1u);
    EXPECT_FALSE(c->cursors[0].keep_out_of_indent);
    EXPECT_EQ(c->status.view(), std::string("vindent off") + saved);

    // The option is accepted for a file type without braces, but the cursor is left free to enter
    // the indent.
    Editor_Ptr py("x = 1\n", "/tmp/p/a.py");
    typed(py, "set vindent");
    EXPECT_EQ(py->status.view(), "vindent on (inactive for this file type)");
    EXPECT_FALSE(py->cursor->keep_out_of_indent);
    typed(py, "set vindent!");
    EXPECT_EQ(py->status.view(), "vindent on (persisted; inactive for this file type)");
    EXPECT_EQ(config_text(), "set vindent\n");

    // Its indent already matches, so the message has no count of differing lines.
    Editor_Ptr tidy("int f() {\n    return 1;\n}\n", "/tmp/p/b.c");
    typed(tidy, "set vindent!");
    EXPECT_EQ(tidy->status.view(), std::string("vindent on") + saved);
}

// The undo stack is first filled to its limit, one step for each x, and one u then moves a step to
// redo. From there, a reindent that pushed a step too early would show up as a lost redo or a lost
// oldest step.
TEST_F(Settings, ReindentThatChangesNothingKeepsRedoAndTheOldestStep) {
    std::string code = "int f() {\n    return 1;\n}\n// " + std::string(150, 'a');
    Editor_Ptr e(code, "/tmp/p/a.c");
    std::string hundred_x;
    for (size_t i = 0; i < editor::undo_limit; ++i) hundred_x += "x";
    ASSERT_TRUE(feed_keys(e, "G" + hundred_x + "u"));
    ASSERT_EQ(e->undo.size(), editor::undo_limit - 1);
    ASSERT_EQ(e->redo.size(), 1u);
    // An undo step holds the whole text from before its edit, so the front one still equals the
    // original code while no step has been dropped.
    std::string oldest(editor::_rope_text(e->undo.front().root.get()));
    ASSERT_EQ(oldest, code);

    typed(e, "reindent");
    EXPECT_EQ(e->status.view(), "reindent: no changes");
    EXPECT_EQ(e->redo.size(), 1u) << "nothing changed, so the redo step is still there";
    std::string undone = text_of(e);
    ASSERT_TRUE(feed_keys(e, "U"));
    // The undone step was an x, so applying it again with U makes the text exactly one character
    // shorter. It also fills the stack again.
    EXPECT_EQ(text_of(e).size(), undone.size() - 1) << "the redo step still applies";

    // A full stack: a run that changes nothing drops no step.
    ASSERT_EQ(e->undo.size(), editor::undo_limit);
    typed(e, "reindent");
    EXPECT_EQ(e->undo.size(), editor::undo_limit);
    // The size alone proves nothing on a full stack, since pushing one step and dropping another
    // leaves it equal. Only the text of the oldest step tells the two apart.
    EXPECT_EQ(std::string(editor::_rope_text(e->undo.front().root.get())), oldest);

    // One that changes something is one step like any edit: the oldest goes, redo is dropped.
    ASSERT_TRUE(feed_keys(e, "u"));
    ASSERT_TRUE(feed_keys(e, "ggjI<BS><BS><BS><BS><Esc>"));
    ASSERT_EQ(e->undo.size(), editor::undo_limit);
    std::string misindented = text_of(e);
    typed(e, "reindent");
    EXPECT_EQ(e->status.view(), "reindent: 1 line(s) changed");
    EXPECT_TRUE(e->redo.empty());
    EXPECT_EQ(e->undo.size(), editor::undo_limit);
    // A single u has to bring back the misindented text, however many lines the reindent touched.
    ASSERT_TRUE(feed_keys(e, "u"));
    EXPECT_EQ(text_of(e), misindented);
}

// A step is added only if the text changes. An indented file, an unsupported file type and a
// read-only buffer each leave the stack empty, so a following u has no step that seems to do
// nothing.
TEST_F(Settings, ReindentLeavesNoEmptyUndoStep) {
    struct Case {
        const char* text;
        const char* file;
        bool read_only;
        const char* status;
        const char* after;
        size_t undo_steps;
    } cases[] = {
        {"int f() {\nreturn 1;\n}\n", "/tmp/p/a.c", false, "reindent: 1 line(s) changed",
         "int f() {\n    return 1;\n}\n", 1},
        {"int f() {\n    return 1;\n}\n", "/tmp/p/a.c", false, "reindent: no changes",
         "int f() {\n    return 1;\n}\n", 0},
        {"if x:\nreturn 1\n", "/tmp/p/a.py", false,
         "reindent: unsupported file type (brace languages only)", "if x:\nreturn 1\n", 0},
        {"int f() {\nreturn 1;\n}\n", "/tmp/p/a.c", true, "E: buffer is read-only",
         "int f() {\nreturn 1;\n}\n", 0},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.text, c.file);
        e->read_only = c.read_only;
        SCOPED_TRACE(c.status);
        typed(e, "reindent");
        EXPECT_EQ(e->status.view(), c.status);
        EXPECT_EQ(text_of(e), c.after);
        EXPECT_EQ(e->undo.size(), c.undo_steps);
    }
}
