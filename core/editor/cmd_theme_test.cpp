/*
 * Runs the theme, color, leader and map commands on small editors and compares the status line,
 * the editor's or the process's state and the text of a private ~/.editor. Most tests send a whole
 * line through by_hand, which counts as typed by the user; a bare run_line stands for text from an
 * agent or a script. The theme and the chosen-by-hand marks are shared by the process, so the
 * fixture and the case loops reset them, while leaders and key tables start fresh with each
 * editor. Replays go through a second editor, the way a new pane would read the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/editor/bindings.h"
#include "core/editor/cmd_test_support.h"
#include "core/editor/exec_test_support.h"
#include "core/editor/theme.h"

using editor::Action;
using editor::Color;
using editor::Command;
using editor::Key;
using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::replay_config;
using editor_test::run_line;

namespace {

// Follows "E: unknown theme: " and the rejected name. The whole status is compared, so this must
// match the text in unknown_theme byte for byte.
const std::string unknown_theme_tail =
    " \xE2\x80\x94 try catppuccin-mocha, tokyo-night, gruvbox, nord, one-dark";
// Follows the usual message when a bang form changed the setting but could not write the file.
const std::string not_saved = " \xE2\x80\x94 not saved: ~/.editor could not be read or written";

// Command_Fixture does not save or restore the theme, so this layer puts a known one in place on
// both sides of each test. Without that, a test would start from whatever palette the previous one
// left.
struct Theme_Commands : Command_Fixture {
    void SetUp() override {
        Command_Fixture::SetUp();
        editor::theme_apply("catppuccin-mocha");
    }
    void TearDown() override {
        editor::theme_apply("catppuccin-mocha");
        Command_Fixture::TearDown();
    }
};

// A line the user typed, given whole: key names such as <Space> in it stay text.
Action by_hand(editor::Editor* e, std::string_view text) {
    // A depth above zero marks the line as coming from a key press, which binding ChatSendKey
    // requires. It is lowered again afterwards so that a later bare run_line counts as given text.
    editor::key_press_depth() += 1;
    Action a = run_line(e, text);
    editor::key_press_depth() -= 1;
    return a;
}

Color color_of(std::string_view key) {
    editor::Color_Lookup c = editor::theme_get_color(key);
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. A missing
    // key fails the test, and the lookup's colour is still returned.
    EXPECT_TRUE(c.found) << key;
    return c.color;
}

// Channels run from 0 to 255 and alpha defaults to opaque. Most results are compared exactly, so
// the division has to give the same floats as the parsed colour: 0x88 becomes 136 / 255.0f.
Color rgba(int r, int g, int b, int a = 255) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

} // namespace

TEST_F(Theme_Commands, ThemeRowsSwitchReportAndPersist) {
    // The status, the theme name and the file are checked for every row, errors included, so a
    // rejected name also proves that the file and the theme stayed as they were.
    struct Case {
        const char* text;
        const char* config_before;
        std::string status;
        const char* name_after;
        const char* config_after;
    } cases[] = {
        {"theme", "", "theme: catppuccin-mocha", "catppuccin-mocha", ""},
        {"theme gruvbox", "set nu\n", "theme: gruvbox", "gruvbox", "set nu\n"},
        {"theme \t nord  ", "", "theme: nord", "nord", ""},
        {"theme tokyonight", "", "theme: tokyonight", "tokyo-night", ""},
        {"theme solarized", "", "E: unknown theme: solarized" + unknown_theme_tail,
         "catppuccin-mocha", ""},
        {"theme ", "", "E: unknown theme: " + unknown_theme_tail, "catppuccin-mocha", ""},
        {"theme Gruvbox", "", "E: unknown theme: Gruvbox" + unknown_theme_tail, "catppuccin-mocha",
         ""},
        // The bang form keeps one theme line and drops every colour line.
        {"theme! gruvbox", "color syn.keyword #ff0000\ntheme nord\nset nu\ncolor bg #000\n",
         "theme: gruvbox (persisted)", "gruvbox", "set nu\ntheme gruvbox\n"},
        {"theme! onedark", "", "theme: onedark (persisted)", "one-dark", "theme onedark\n"},
        {"theme! nope", "color bg #000\ntheme nord\n",
         "E: unknown theme: nope" + unknown_theme_tail, "catppuccin-mocha",
         "color bg #000\ntheme nord\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset for each case because the theme outlives the editor: the gruvbox of one row would
        // otherwise still be active in the next.
        editor::theme_apply("catppuccin-mocha");
        set_config(c.config_before);
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        // Read after the reset above, so a rise in the counter can only come from the command
        // under test.
        uint64_t gen = editor::theme_generation;
        // Rows that end on the starting theme are errors or the plain query, and the counter is
        // not checked for them.
        bool changes = std::string_view(c.name_after) != "catppuccin-mocha";
        EXPECT_EQ(by_hand(e, c.text), Action::None);
        EXPECT_EQ(e->status.view(), c.status);
        EXPECT_EQ(editor::theme_name(), c.name_after);
        EXPECT_EQ(config_text(), c.config_after);
        if (changes) {
            EXPECT_GT(editor::theme_generation, gen);
        }
    }
    // The palette itself is copied, not only the name.
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    by_hand(e, "theme nord");
    // Index 3 is nord's palette in the built-in list, as index 2 is gruvbox's in the tests below.
    EXPECT_EQ(editor::theme.colors, editor::builtin_palettes()[3].theme.colors);
}

TEST_F(Theme_Commands, ColourRowsSetReportAndPersist) {
    // A null `role` marks an error row: the palette, the mark and the file must all be untouched.
    // A null `config_after` on a successful row means that the form without a bang must not write.
    struct Case {
        const char* text;
        std::string status;
        const char* role; // nullptr: nothing may change
        Color color;
        const char* config_after; // nullptr: the file as it was
    } cases[] = {
        {"color syn.keyword #ff8800", "color syn.keyword = #ff8800", "syn.keyword",
         rgba(0xff, 0x88, 0x00), nullptr},
        {"color   syn.keyword    #FF8800 ", "color syn.keyword = #FF8800", "syn.keyword",
         rgba(0xff, 0x88, 0x00), nullptr},
        {"color bg #0008", "color bg = #0008", "bg", rgba(0, 0, 0, 0x88), nullptr},
        {"color bg #12345678", "color bg = #12345678", "bg", rgba(0x12, 0x34, 0x56, 0x78), nullptr},
        {"color! syn.keyword #abc", "color syn.keyword = #abc (persisted)", "syn.keyword",
         rgba(0xaa, 0xbb, 0xcc), "theme nord\ncolor syn.keyword #abc\n"},
        {"color syn.keyword",
         "E: usage: color[!] <role> <#rrggbb[aa] | #rgb[a]>",
         nullptr,
         {},
         nullptr},
        {"color ", "E: usage: color[!] <role> <#rrggbb[aa] | #rgb[a]>", nullptr, {}, nullptr},
        {"color! syn.keyword   ",
         "E: usage: color[!] <role> <#rrggbb[aa] | #rgb[a]>",
         nullptr,
         {},
         nullptr},
        {"color syn.keyword #ggg",
         "E: invalid colour: #ggg (expected #rrggbb[aa] or #rgb[a])",
         nullptr,
         {},
         nullptr},
        {"color! syn.keyword ff8800",
         "E: invalid colour: ff8800 (expected #rrggbb[aa] or #rgb[a])",
         nullptr,
         {},
         nullptr},
        {"color! syn.bogus #fff", "E: unknown colour role: syn.bogus", nullptr, {}, nullptr},
        {"color Syn.keyword #fff", "E: unknown colour role: Syn.keyword", nullptr, {}, nullptr},
    };
    // The file already holds a line for syn.keyword, so the bang row shows that line being
    // replaced and the theme line kept. Its "theme nord" is never replayed here; the running theme
    // is still catppuccin-mocha.
    const std::string before = "theme nord\ncolor syn.keyword #000000\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        editor::theme_apply("catppuccin-mocha");
        // The mark is checked for each case, and one successful row would leave it set for the
        // error rows after it.
        std::fill(std::begin(editor::set_by_hand), std::end(editor::set_by_hand), false);
        // A copy and not a reference, since the command changes the global theme in place.
        editor::Theme old = editor::theme;
        set_config(before);
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        EXPECT_EQ(by_hand(e, c.text), Action::None);
        EXPECT_EQ(e->status.view(), c.status);
        bool marked = editor::set_by_hand[size_t(editor::Hand_Set::Theme)];
        if (c.role) {
            editor::Theme want = old;
            // Only one slot differs from the old palette, so comparing all the colours also
            // catches a command that changes a second role.
            want.colors[size_t(editor::theme_slot_of(c.role))] = c.color;
            EXPECT_EQ(editor::theme.colors, want.colors);
            EXPECT_TRUE(marked);
            EXPECT_EQ(config_text(), c.config_after ? c.config_after : before);
        } else {
            EXPECT_EQ(editor::theme.colors, old.colors);
            EXPECT_FALSE(marked);
            EXPECT_EQ(config_text(), before);
        }
    }
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    by_hand(e, "color bg #0008");
    // The short form doubles each digit, so the alpha digit 8 becomes 0x88, and 136 / 255 is about
    // 0.533.
    EXPECT_NEAR(color_of("bg").a, 0.533f, 0.001f);
}

// A saved theme first clears every saved colour; colours saved after it are then kept, one line
// for each role.
TEST_F(Theme_Commands, BangColourAfterBangThemeAppendsAgainAndReplacesItsRole) {
    set_config("color syn.keyword #111111\ncolor bg #222222\n");
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    by_hand(e, "theme! gruvbox");
    EXPECT_EQ(config_text(), "theme gruvbox\n");
    by_hand(e, "color! syn.keyword #ff8800");
    by_hand(e, "color! bg #000");
    by_hand(e, "color! syn.keyword #00ff00");
    // Saving a role again removes its old line and appends the new one, which is why syn.keyword
    // now stands after bg although it was first saved before it.
    EXPECT_EQ(config_text(), "theme gruvbox\ncolor bg #000\ncolor syn.keyword #00ff00\n");
    EXPECT_EQ(color_of("syn.keyword"), rgba(0, 0xff, 0));
}

TEST_F(Theme_Commands, ReplayLeavesThemeAndColoursChosenByHand) {
    // Both lines differ from the starting theme, so a replay that applies either of them is
    // visible in the name or in the keyword colour.
    const std::string file = "theme nord\ncolor syn.keyword #000000\n";
    struct Case {
        const char* by_hand; // typed before the replay; empty: nothing
        const char* name_after;
        Color keyword_after;
    } cases[] = {
        // Nothing by hand: the replay applies both lines.
        {"", "nord", rgba(0, 0, 0)},
        // A colour by hand keeps the theme and the colour.
        {"color syn.keyword #ff8800", "catppuccin-mocha", rgba(0xff, 0x88, 0x00)},
        {"color! syn.keyword #ff8800", "catppuccin-mocha", rgba(0xff, 0x88, 0x00)},
        // A theme by hand keeps the theme and its colours.
        {"theme gruvbox", "gruvbox",
         editor::builtin_palettes()[2].theme[editor::Slot::Syn_Keyword]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.by_hand);
        editor::theme_apply("catppuccin-mocha");
        // A mark left by the previous case would make this replay skip lines for the wrong reason.
        // The first case in particular needs it clear, as it expects both lines to apply.
        std::fill(std::begin(editor::set_by_hand), std::end(editor::set_by_hand), false);
        set_config(file);
        Editor_Ptr first("a\n", "/tmp/p/a.txt");
        // Tests the first character: the empty string of the first case means that nothing is
        // typed.
        if (*c.by_hand) by_hand(first, c.by_hand);
        // The bang form rewrote the file; put the lines a new pane would find back.
        set_config(file);
        Editor_Ptr split("a\n", "/tmp/p/a.txt");
        // Runs on a different editor from the one typed into. The choice still holds, because the
        // mark and the theme belong to the process and not to a pane.
        replay_config(split);
        EXPECT_EQ(editor::theme_name(), c.name_after);
        EXPECT_EQ(color_of("syn.keyword"), c.keyword_after);
    }
}

TEST_F(Theme_Commands, ReplayedBangThemeSetsTheMark) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    // Set by hand because the lines are run directly and not read from the file. It makes the
    // plain theme and color commands consult the mark.
    editor::applying_config = true;
    // The bang form does not consult the mark but sets it even during a replay, so the next two
    // lines are both skipped and gruvbox keeps its own keyword colour.
    run_line(e, "theme! gruvbox");
    run_line(e, "theme nord");
    run_line(e, "color syn.keyword #123456");
    editor::applying_config = false;
    EXPECT_TRUE(editor::set_by_hand[size_t(editor::Hand_Set::Theme)]);
    EXPECT_EQ(editor::theme_name(), "gruvbox");
    EXPECT_EQ(editor::theme.colors, editor::builtin_palettes()[2].theme.colors);
    // Only the bang line wrote to the file, and it did so although it ran as part of a replay.
    EXPECT_EQ(config_text(), "theme gruvbox\n");
}

TEST_F(Theme_Commands, LeaderRows) {
    // Named keys such as <F5> carry rune 0, while <Space> is an ordinary character key whose rune
    // is a blank. Error rows expect the backslash, the leader a new editor starts with.
    struct Case {
        const char* text;
        std::string status;
        Key key;
        char32_t rune;
        const char* config_after;
    } cases[] = {
        {"leader", "leader: \\", Key::Char, U'\\', ""},
        {"leader <Space>", "leader: <Space>", Key::Char, U' ', ""},
        {"leader  ,  ", "leader: ,", Key::Char, U',', ""},
        {"leader <F5>", "leader: <F5>", Key::F5, 0, ""},
        {"leader <C-U>", "leader: <C-u>", Key::CtrlU, 0, ""},
        {"leader \xC3\xA9", "leader: \xC3\xA9", Key::Char, U'\u00e9', ""},
        {"leader! <Space>", "leader: <Space> (persisted)", Key::Char, U' ', "leader <Space>\n"},
        {"leader <leader>", "E: invalid key '<leader>'", Key::Char, U'\\', ""},
        {"leader ab", "E: invalid key 'ab'", Key::Char, U'\\', ""},
        {"leader <Bogus>", "E: invalid key '<Bogus>'", Key::Char, U'\\', ""},
        {"leader! <", "E: invalid key '<'", Key::Char, U'\\', ""},
        {"leader ", "E: invalid key ''", Key::Char, U'\\', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set_config("");
        // A new editor for each case brings the default leader back, so the error rows really show
        // that it was left alone.
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        EXPECT_EQ(by_hand(e, c.text), Action::None);
        // The row with \xC3\xA9 is one character in two bytes. It passes because the parsed length
        // and the token's size are both counted in bytes.
        EXPECT_EQ(e->status.view(), c.status);
        EXPECT_EQ(e->leader.key, c.key);
        EXPECT_EQ(e->leader.rune, c.rune);
        EXPECT_EQ(config_text(), c.config_after);
    }
}

TEST_F(Theme_Commands, BangLeaderChangesOnlyThisEditorAndReplacesItsLine) {
    set_config("leader ,\nset nu\n");
    Editor_Ptr a("a\n", "/tmp/p/a.txt");
    Editor_Ptr b("b\n", "/tmp/p/b.txt");
    by_hand(a, "leader! <Space>");
    // The old leader line is gone and the new one stands at the end, after "set nu", which is
    // kept.
    EXPECT_EQ(config_text(), "set nu\nleader <Space>\n");
    EXPECT_EQ(a->leader.rune, U' ');
    // The second editor was open the whole time and still has the backslash: saving a leader does
    // not push it to other open editors.
    EXPECT_EQ(b->leader.rune, U'\\');
    // A new editor gets it from the file.
    Editor_Ptr c("c\n", "/tmp/p/c.txt");
    replay_config(c);
    EXPECT_EQ(c->leader.key, Key::Char);
    EXPECT_EQ(c->leader.rune, U' ');
}

TEST_F(Theme_Commands, MapRows) {
    // Starts with the quote that closes the mode name, so each row adds only "E: unknown mode '"
    // and the name.
    const std::string unknown_mode_tail = "' \xE2\x80\x94 use n/i/v/c/s/r/fd/fo/so/ft/sm";
    const std::string usage = "E: usage: map[!] <mode> <key> <command>";
    struct Case {
        const char* text;
        std::string status;
        const char* config_after;
        // Expected sizes of the editor's own tables, where index 0 is Normal mode and index 1
        // Insert. A single key goes into `user_keys` and a sequence into `user_chords`, so "H"
        // counts in the first and "<leader>f" or "abcd" in the second. The file-tree row expects
        // zeros because its binding lands in none of these three.
        size_t normal_keys, insert_keys, normal_chords;
    } cases[] = {
        {"map n H MoveLineStart", "map normal H \xE2\x86\x92 MoveLineStart", "", 1, 0, 0},
        {"map! n H MoveLineStart", "map normal H \xE2\x86\x92 MoveLineStart (persisted)",
         "map normal H MoveLineStart\n", 1, 0, 0},
        {"map! normal \t H\tMoveLineStart\t", "map normal H \xE2\x86\x92 MoveLineStart (persisted)",
         "map normal H MoveLineStart\n", 1, 0, 0},
        {"map! i <C-u> MoveLineEnd", "map insert <C-u> \xE2\x86\x92 MoveLineEnd (persisted)",
         "map insert <C-u> MoveLineEnd\n", 0, 1, 0},
        {"map n <leader>f MoveLineEnd", "map normal <leader>f \xE2\x86\x92 MoveLineEnd", "", 0, 0,
         1},
        {"map n abcd None", "map normal abcd \xE2\x86\x92 None", "", 0, 0, 1},
        {"map!\tn H MoveLineStart", "E: unknown command ':map!\tn H MoveLineStart'", "", 0, 0, 0},
        {"map n", usage, "", 0, 0, 0},
        {"map n H", usage, "", 0, 0, 0},
        {"map! n H MoveLineStart extra", usage, "", 0, 0, 0},
        {"map x H MoveLineStart", "E: unknown mode 'x" + unknown_mode_tail, "", 0, 0, 0},
        // The hint names only modes that exist: the file tree's, not a "do".
        {"map do H MoveLineStart", "E: unknown mode 'do" + unknown_mode_tail, "", 0, 0, 0},
        {"map ft H MoveLineStart", "map file-tree H \xE2\x86\x92 MoveLineStart", "", 0, 0, 0},
        {"map Normal H MoveLineStart", "E: unknown mode 'Normal" + unknown_mode_tail, "", 0, 0, 0},
        {"map n abcde MoveLineStart", "E: invalid key 'abcde'", "", 0, 0, 0},
        {"map n <PageUp> MoveLineStart", "E: invalid key '<PageUp>'", "", 0, 0, 0},
        {"map! n H NoSuchCommand", "E: unknown command name 'NoSuchCommand'", "", 0, 0, 0},
        {"map n H moveLineStart", "E: unknown command name 'moveLineStart'", "", 0, 0, 0},
        {"map n H PageUp", "E: unknown command name 'PageUp'", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set_config("");
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        EXPECT_EQ(by_hand(e, c.text), Action::None);
        EXPECT_EQ(e->status.view(), c.status);
        EXPECT_EQ(config_text(), c.config_after);
        EXPECT_EQ(e->user_keys[0].size(), c.normal_keys);
        EXPECT_EQ(e->user_keys[1].size(), c.insert_keys);
        EXPECT_EQ(e->user_chords[0].size(), c.normal_chords);
        // None of these rows may fall through to the listing, which would replace the buffer's
        // text.
        EXPECT_EQ(text_of(e), "a\n");
    }
}

// Covers two kinds of repeat: the same key bound again, and the same <leader> chord bound again
// after the leader changed.
TEST_F(Theme_Commands, MapBindsTheKeysAndReplacesEarlierOnes) {
    set_config("map normal H MoveLineEnd\nset nu\n");
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    by_hand(e, "map n <leader>f MoveLineEnd");
    // Changed between two bindings of "<leader>f", so the two lines resolve to different keys and
    // must both survive.
    by_hand(e, "leader <Space>");
    by_hand(e, "map n <leader>f MoveLineStart");
    by_hand(e, "map! n H MoveLineEnd");
    by_hand(e, "map! normal H MoveLineStart");
    // "n" and "normal" name the same table, so the second binding of H replaces the first instead
    // of adding an entry. ASSERT stops the test here, because the lines below index into the
    // vector.
    ASSERT_EQ(e->user_keys[0].size(), 1u);
    EXPECT_EQ(e->user_keys[0][0].key, Key::Char);
    EXPECT_EQ(e->user_keys[0][0].rune, U'H');
    EXPECT_EQ(e->user_keys[0][0].command, Command::MoveLineStart);
    // The old chord keeps the backslash; the new one starts with Space.
    ASSERT_EQ(e->user_chords[0].size(), 2u);
    EXPECT_EQ(e->user_chords[0][0].keys[0].rune, U'\\');
    EXPECT_EQ(e->user_chords[0][0].command, Command::MoveLineEnd);
    EXPECT_EQ(e->user_chords[0][1].keys[0].rune, U' ');
    EXPECT_EQ(e->user_chords[0][1].keys[1].rune, U'f');
    EXPECT_EQ(e->user_chords[0][1].command, Command::MoveLineStart);
    // Three lines for H were involved: the one in the file at the start and two saved by the bang
    // form. Only the last remains, since both spellings of the mode save under "map normal H".
    EXPECT_EQ(config_text(), "set nu\nmap normal H MoveLineStart\n");
    // The binding works: H in Normal mode goes to the line start.
    Editor_Ptr f("  abc\n", "/tmp/p/f.txt");
    replay_config(f);
    // "$" first moves the cursor away from the start, so H has to do something to pass.
    ASSERT_TRUE(editor_test::feed_keys(f, "$H"));
    // Column 0 and not 2: the line begins with two blanks, and MoveLineStart goes to the very
    // start and not to the first letter.
    EXPECT_EQ(f->cursor->col, 0);
}

TEST_F(Theme_Commands, MapOfAChatSendKeyNeedsAKeyPress) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    // Given as text (an agent or a script): refused.
    EXPECT_EQ(run_line(e, "map! n K ChatSendKey"), Action::None);
    // The refusal has its own message, different from the one for an unknown command name, and
    // even with the bang nothing reaches the key table or the file.
    EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that");
    EXPECT_TRUE(e->user_keys[0].empty());
    EXPECT_EQ(config_text(), "");
    // Typed, or replayed from ~/.editor: bound.
    by_hand(e, "map n K ChatSendKey");
    // The same kind of line is accepted here because by_hand raises the key press depth around it.
    EXPECT_EQ(e->user_keys[0].size(), 1u);
    Editor_Ptr f("a\n", "/tmp/p/f.txt");
    set_config("map normal K ChatSendKey\n");
    // No key press is simulated for the replay; the binding is accepted because replay_config sets
    // `applying_config` while each line runs.
    replay_config(f);
    EXPECT_EQ(f->user_keys[0].size(), 1u);
}

TEST_F(Theme_Commands, MapListingKeepsUnsavedEdits) {
    // The first two match the exact rows; the last two match the prefix rows with only blanks as
    // argument and reach the listing through map's empty check. All four must protect unsaved text
    // alike.
    for (const char* text : {"map", "map!", "map  \t ", "map! \t"}) {
        SCOPED_TRACE(text);
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        // Gives the listing one entry to show, so the text expected below is not empty.
        by_hand(e, "map n H MoveLineStart");
        // Only the flag is set and the text is unchanged, which is enough because the listing
        // checks nothing but the flag.
        e->modified = true;
        EXPECT_EQ(by_hand(e, text), Action::None);
        EXPECT_EQ(e->status.view(), "E: unsaved changes \xE2\x80\x94 :w first");
        EXPECT_EQ(text_of(e), "a\n");
        EXPECT_TRUE(e->modified);
        e->modified = false;
        EXPECT_EQ(by_hand(e, text), Action::None);
        // The listing has a heading for the mode and an indented row for each of its keys. It
        // takes over this same editor, replacing its text and its path.
        EXPECT_EQ(text_of(e), "normal\n  H  MoveLineStart\n");
        EXPECT_EQ(editor::editor_path(e), "mappings");
        // The buffer now holds generated text in place of the file, so it must not be editable.
        EXPECT_TRUE(e->read_only);
    }
}

TEST_F(Theme_Commands, FailedWriteKeepsTheChangeAndSaysSo) {
    // The home folder is gone: nothing can be written.
    testsupport::Scoped_Env gone{"USERPROFILE", nullptr};
    // Both variables are cleared so that neither can lead to a home folder. As locals they are
    // destroyed at the end of the test body, which puts the fixture's own USERPROFILE back before
    // TearDown runs.
    testsupport::Scoped_Env no_home{"HOME", nullptr};
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    by_hand(e, "theme! nord");
    EXPECT_EQ(e->status.view(), "theme: nord" + not_saved);
    // The theme was applied before the save was tried, so it stays active for this session
    // although the file could not be written.
    EXPECT_EQ(editor::theme_name(), "nord");
    by_hand(e, "color! bg #101010");
    EXPECT_EQ(e->status.view(), "color bg = #101010" + not_saved);
    by_hand(e, "leader! ,");
    EXPECT_EQ(e->status.view(), "leader: ," + not_saved);
    by_hand(e, "map! n H MoveLineStart");
    EXPECT_EQ(e->status.view(), "map normal H \xE2\x86\x92 MoveLineStart" + not_saved);
    // The same holds for bindings: the key is in the table even though its line was not saved.
    EXPECT_EQ(e->user_keys[0].size(), 1u);
}
