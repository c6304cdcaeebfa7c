/*
 * Checks the hex format, the change counter, the command's replies, the listing, the saved config
 * lines and the replay of the config. Most tests run a table of rows in a loop, with SCOPED_TRACE
 * telling which row failed. The style tables are process-wide, so the fixture empties them before
 * and after a test that uses it. Two tables, for setting colours and for the generation counter,
 * carry their state from row to row, so those rows can't be reordered; the other command tables
 * clear everything per row.
 */
#include "core/editor/pane_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/editor/cmd_test_support.h"
#include "core/editor/exec_test_support.h"

using editor::Action;
using editor::Color;
using editor::Pane_Family;
using editor::Pane_Prop;
using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::replay_config;
using editor_test::typed;

namespace {

// Repeats the command's own text, which sits in an unnamed namespace and can't be reached from
// here.
const std::string usage =
    "E: usage: pane[!] <results|chat|proc|debug> <fontsize|bg|fg> [<value>|reset]";

// Clears after the base set-up and before the base tear-down, so the styles are reset while the
// base fixture is still in place.
struct Pane_Styles : Command_Fixture {
    void SetUp() override {
        Command_Fixture::SetUp();
        clear();
    }
    void TearDown() override {
        clear();
        Command_Fixture::TearDown();
    }
    // The marks have to go along with the styles, or a replay in a later test would skip pairs
    // typed in an earlier one. pane_style_gen is left running, so tests compare it with a value
    // read just before a step, not with a fixed number.
    static void clear() {
        editor::pane_styles = {};
        editor::pane_style_set_since_start = {};
    }
    static const editor::Pane_Style& style(Pane_Family f) {
        return editor::pane_styles[size_t(f)];
    }
};

} // namespace

// The rows sit on the edges of rounding and clamping. An alpha of 254.4/255 rounds to 254 and
// prints fe, while 254.6/255 rounds to 255 and is dropped. An alpha of 7 clamps to 1 and is
// dropped as well, but -1 becomes 0 and is printed.
TEST(Format_Hex_Color, RoundsClampsAndDropsAnOpaqueAlpha) {
    struct Case {
        Color c;
        const char* text;
    } cases[] = {
        {{1, 1, 1, 1}, "#ffffff"},
        {{0, 0, 0, 1}, "#000000"},
        {{0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1}, "#123456"},
        {{0, 0, 0, 0.5f}, "#00000080"},            // 127.5 + 0.5 rounds up
        {{0, 0, 0, 0}, "#00000000"},
        {{0.2f / 255, 0.6f / 255, 0, 1}, "#000100"}, // 0.2 down, 0.6 up
        {{-0.5f, 2.0f, 1.5f, 7.0f}, "#00ffff"},      // below 0 is 0, above 1 is 1
        {{0, 0, 0, -1.0f}, "#00000000"},
        {{NAN, 0, 0, 1}, "#000000"},
        {{0, 0, 0, 254.4f / 255}, "#000000fe"},
        {{0, 0, 0, 254.6f / 255}, "#000000"},        // rounds up to opaque
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(editor::format_hex_color(c.c), c.text);
    }
}

TEST_F(Pane_Styles, SetColorCountsOnlyChanges) {
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    // Rows build on each other. The fifth replaces the red stored by the third, the seventh clears
    // bg while fg stays red, and the last sets fg to zero, which must count as a change and leave
    // the flag on.
    struct Step {
        Pane_Prop prop;
        Color c;
        bool set;
        // How far the counter must move in this step: 1 for a real change, 0 for a call that does
        // nothing.
        int gen_step;
        bool bg_set, fg_set;
        Color bg, fg;
    } steps[] = {
        {Pane_Prop::Bg, red, false, 0, false, false, {}, {}},   // clearing what is clear
        {Pane_Prop::Fontsize, red, true, 0, false, false, {}, {}}, // not a colour
        {Pane_Prop::Bg, red, true, 1, true, false, red, {}},
        {Pane_Prop::Bg, red, true, 0, true, false, red, {}},    // the same colour again
        {Pane_Prop::Bg, blue, true, 1, true, false, blue, {}},
        {Pane_Prop::Fg, red, true, 1, true, true, blue, red},
        {Pane_Prop::Bg, red, false, 1, false, true, {}, red},   // cleared: stored as zero
        {Pane_Prop::Bg, blue, false, 0, false, true, {}, red},
        {Pane_Prop::Fg, Color{}, true, 1, false, true, {}, Color{}}, // set to zero is a change
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        uint64_t gen = editor::pane_style_gen;
        editor::pane_style_set_color(Pane_Family::Chat, s.prop, s.c, s.set);
        EXPECT_EQ(editor::pane_style_gen, gen + s.gen_step);
        const editor::Pane_Style& st = style(Pane_Family::Chat);
        EXPECT_EQ(st.bg_set, s.bg_set);
        EXPECT_EQ(st.fg_set, s.fg_set);
        EXPECT_EQ(st.bg, s.bg);
        EXPECT_EQ(st.fg, s.fg);
        // A colour call must never touch the size, including the Fontsize row, which is ignored.
        EXPECT_EQ(st.fontsize, 0);
    }
    // All the steps wrote to chat, so a flag set in another family would mean that the index went
    // wrong.
    for (Pane_Family f : {Pane_Family::Editor, Pane_Family::Results, Pane_Family::Proc,
                          Pane_Family::Debug}) {
        EXPECT_FALSE(style(f).bg_set);
        EXPECT_FALSE(style(f).fg_set);
    }
}

TEST_F(Pane_Styles, CommandRowsShowSetAndRefuse) {
    // The expected style is checked in refused rows too, to show that an error leaves the defaults
    // in place. `family` says which entry to look at, even when the command names none or an
    // unknown one.
    struct Case {
        const char* text;
        std::string status;
        Pane_Family family;
        // Sizes 4 and 200 are the accepted ends of the range, with 3 and 201 just outside. 201 and
        // -5 parse and fail the range check, while twenty nines overflow 64 bits and so count as
        // invalid, not out of range.
        int64_t fontsize;
        const char* bg; // formatted; "theme" when unset
        const char* fg;
    } cases[] = {
        {"pane", "pane: no overrides", Pane_Family::Results, 0, "theme", "theme"},
        {"pane ", "pane: no overrides", Pane_Family::Results, 0, "theme", "theme"},
        {"pane!", usage, Pane_Family::Results, 0, "theme", "theme"},
        {"pane! ", usage, Pane_Family::Results, 0, "theme", "theme"},
        {"pane! chat", usage, Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat", "pane chat: fontsize inherit, bg theme, fg theme", Pane_Family::Chat, 0,
         "theme", "theme"},
        {"pane editor fontsize 12", "E: unknown pane family: editor", Pane_Family::Editor, 0,
         "theme", "theme"},
        {"pane Chat", "E: unknown pane family: Chat", Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat size 12", "E: unknown pane property: size", Pane_Family::Chat, 0, "theme",
         "theme"},
        {"pane chat fontsize", "pane chat fontsize: inherit", Pane_Family::Chat, 0, "theme",
         "theme"},
        {"pane chat fontsize 14", "pane chat fontsize: 14", Pane_Family::Chat, 14, "theme",
         "theme"},
        {"pane  proc   fontsize   4  ", "pane proc fontsize: 4", Pane_Family::Proc, 4, "theme",
         "theme"},
        {"pane proc fontsize 200", "pane proc fontsize: 200", Pane_Family::Proc, 200, "theme",
         "theme"},
        {"pane chat fontsize 3", "E: font size out of range 4-200 (0 = inherit): 3",
         Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat fontsize 201", "E: font size out of range 4-200 (0 = inherit): 201",
         Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat fontsize -5", "E: font size out of range 4-200 (0 = inherit): -5",
         Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat fontsize big", "E: invalid font size: big", Pane_Family::Chat, 0, "theme",
         "theme"},
        {"pane chat fontsize 12 pt", "E: invalid font size: 12 pt", Pane_Family::Chat, 0,
         "theme", "theme"},
        {"pane chat fontsize 99999999999999999999", "E: invalid font size: 99999999999999999999",
         Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat bg #12345", "E: invalid colour: #12345 (expected #rrggbb[aa] or #rgb[a])",
         Pane_Family::Chat, 0, "theme", "theme"},
        {"pane chat bg #123", "pane chat bg: #112233", Pane_Family::Chat, 0, "#112233", "theme"},
        {"pane chat fg #FFFFFF80", "pane chat fg: #ffffff80", Pane_Family::Chat, 0, "theme",
         "#ffffff80"},
        {"pane dbg bg #123", "pane debug bg: #112233", Pane_Family::Debug, 0, "#112233", "theme"},
        {"pane debug fg #abcdef", "pane debug fg: #abcdef", Pane_Family::Debug, 0, "theme",
         "#abcdef"},
        {"pane results bg", "pane results bg: theme", Pane_Family::Results, 0, "theme", "theme"},
        {"debugfontsize", "pane debug fontsize: inherit", Pane_Family::Debug, 0, "theme",
         "theme"},
        {"debugfontsize  9 ", "pane debug fontsize: 9", Pane_Family::Debug, 9, "theme", "theme"},
        {"debugfontsize ", "pane debug fontsize: inherit", Pane_Family::Debug, 0, "theme",
         "theme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every row gets empty tables, an empty config and a new editor, so no row depends on the
        // one before.
        clear();
        set_config("");
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        EXPECT_EQ(typed_as_is(e, c.text), Action::None);
        // Replies use the canonical wording whatever was typed: #123 comes back as #112233, and
        // both "pane dbg" and "debugfontsize" answer as "pane debug".
        EXPECT_EQ(e->status.view(), c.status);
        EXPECT_EQ(style(c.family).fontsize, c.fontsize);
        EXPECT_EQ(editor::pane_style_format(c.family, Pane_Prop::Bg), c.bg);
        EXPECT_EQ(editor::pane_style_format(c.family, Pane_Prop::Fg), c.fg);
        // Nothing may be saved here: the rows with a bang stop at the usage text, and the rest
        // have no bang.
        EXPECT_EQ(config_text(), "");
    }
}

// One editor and one set of styles serve all rows, so each expected step depends on the row above.
// "reset" after 20 is a change, but "default" right after it is not. #000 and #000000 give the
// same colour, so the second adds nothing, and the refused "0" leaves that black in place.
TEST_F(Pane_Styles, ClearingAndTheGenerationCounter) {
    struct Case {
        const char* text;
        int64_t fontsize;
        bool bg_set;
        int gen_step;
    } cases[] = {
        {"pane chat fontsize 14", 14, false, 1},
        {"pane chat fontsize 14", 14, false, 0}, // unchanged
        {"pane chat fontsize 0", 0, false, 1},
        {"pane chat fontsize 20", 20, false, 1},
        {"pane chat fontsize reset", 0, false, 1},
        {"pane chat fontsize default", 0, false, 0},
        {"pane chat bg #000", 0, true, 1},
        {"pane chat bg #000000", 0, true, 0},
        {"pane chat bg 0", 0, true, 0}, // "0" clears only a size: here it is a bad colour
        {"pane chat bg default", 0, false, 1},
        {"pane chat bg reset", 0, false, 0},
    };
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Read before the command, because the counter is never reset between rows or tests.
        uint64_t gen = editor::pane_style_gen;
        typed_as_is(e, c.text);
        EXPECT_EQ(style(Pane_Family::Chat).fontsize, c.fontsize);
        EXPECT_EQ(style(Pane_Family::Chat).bg_set, c.bg_set);
        EXPECT_EQ(editor::pane_style_gen, gen + c.gen_step);
    }
    // Clearing what is already clear moves no counter but still gets a reply with the current
    // state.
    EXPECT_EQ(e->status.view(), "pane chat bg: theme");
}

// The listing follows the order of the enums, not of typing: debug is typed first but comes last,
// and bg is printed before fg although fg was typed first.
TEST_F(Pane_Styles, ListingNamesEveryOverride) {
    Editor_Ptr e("a\n", "/tmp/p/a.txt");
    typed(e, "pane debug fg #fff");
    typed(e, "pane results fontsize 14");
    typed(e, "pane");
    EXPECT_EQ(e->status.view(), "pane: results fontsize 14; debug fg #ffffff");
    typed(e, "pane results fg #102030");
    // Transparent black is an override like any other. Its alpha of 0 forces the eight-digit form,
    // #00000000.
    typed(e, "pane results bg #0000");
    typed(e, "pane proc bg #abcdef");
    typed(e, "pane ");
    EXPECT_EQ(e->status.view(), "pane: results fontsize 14, bg #00000000, fg #102030; proc bg "
                                "#abcdef; debug fg #ffffff");
}

TEST_F(Pane_Styles, BangFormsWriteTheirLines) {
    // `before` is the config text ahead of the command and `after` what must be left of it. An
    // existing line for the key is replaced, unrelated lines such as "set nu" stay, and a clear
    // removes the line without writing a new one.
    struct Case {
        const char* text;
        const char* before;
        std::string status;
        const char* after;
    } cases[] = {
        {"pane! results fontsize 14", "set nu\npane results fontsize 9\n",
         "pane results fontsize: 14 (persisted)", "set nu\npane results fontsize 14\n"},
        {"pane! chat bg #ABC", "", "pane chat bg: #aabbcc (persisted)", "pane chat bg #ABC\n"},
        {"pane! proc fg", "pane proc fg #fff\npane proc bg #000\n",
         "pane proc fg: theme (persisted)", "pane proc bg #000\n"},
        {"pane! proc fontsize 0", "pane proc fontsize 12\n", "pane proc fontsize: inherit (persisted)",
         ""},
        // The debug family drops its older spellings too.
        {"pane! dbg fontsize 11",
         "debugfontsize 9\npane dbg fontsize 10\npane debug fontsize 8\npane dbg bg #000\n",
         "pane debug fontsize: 11 (persisted)", "pane dbg bg #000\npane debug fontsize 11\n"},
        {"pane! debug bg reset", "pane dbg bg #000\ndebugfontsize 9\npane debug bg #111\n",
         "pane debug bg: theme (persisted)", "debugfontsize 9\n"},
        {"debugfontsize! 12", "debugfontsize 9\n", "pane debug fontsize: 12 (persisted)",
         "pane debug fontsize 12\n"},
        {"debugfontsize!", "debugfontsize 9\npane debug fontsize 10\n",
         "pane debug fontsize: inherit (persisted)", ""},
        // Refusals leave the file alone.
        {"pane! chat fontsize 300", "pane chat fontsize 12\n",
         "E: font size out of range 4-200 (0 = inherit): 300", "pane chat fontsize 12\n"},
        {"pane! chat fg nope", "pane chat fg #fff\n",
         "E: invalid colour: nope (expected #rrggbb[aa] or #rgb[a])", "pane chat fg #fff\n"},
    };
    // In the first debug row three lines for the size, under three different keys, give way to one
    // new line, while "pane dbg bg" stays because it is another property. The bg reset shows the
    // reverse: both bg spellings go and "debugfontsize 9" stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        // Saving doesn't depend on a change in memory: "pane! proc fg" starts from cleared styles,
        // yet its line must still go.
        set_config(c.before);
        Editor_Ptr e("a\n", "/tmp/p/a.txt");
        EXPECT_EQ(typed_as_is(e, c.text), Action::None);
        EXPECT_EQ(e->status.view(), c.status);
        // Compared as whole text, so a duplicate, a leftover older key or a reordered line fails
        // the row. A colour must appear as typed, #ABC and not #aabbcc.
        EXPECT_EQ(config_text(), c.after);
    }
}

// Goes through a first replay, two typed commands and a second replay, to show that marks are kept
// per property and not per family.
TEST_F(Pane_Styles, ReplayKeepsWhatWasTypedSinceStart) {
    set_config("pane results fontsize 12\npane results bg #101010\ndebugfontsize 9\n"
               "pane dbg fg #fff\n");
    // Start-up: the file sets everything, silently, and marks nothing.
    Editor_Ptr first("a\n", "/tmp/p/a.txt");
    replay_config(first);
    EXPECT_EQ(first->status.view(), "");
    EXPECT_EQ(style(Pane_Family::Results).fontsize, 12);
    EXPECT_EQ(editor::pane_style_format(Pane_Family::Results, Pane_Prop::Bg), "#101010");
    EXPECT_EQ(style(Pane_Family::Debug).fontsize, 9);
    EXPECT_EQ(editor::pane_style_format(Pane_Family::Debug, Pane_Prop::Fg), "#ffffff");
    // Comparing with an empty array checks every pair at once. A mark left by start-up would make
    // the second replay skip lines of the file.
    EXPECT_EQ(editor::pane_style_set_since_start, decltype(editor::pane_style_set_since_start){});

    // These mark the results size and the debug fg. The second one clears instead of setting, and
    // that choice must outlast the replay too.
    typed(first, "pane results fontsize 20");
    typed(first, "pane debug fg reset");
    // A new pane replays the file: the typed pairs stay, the others follow the file again.
    editor::pane_styles[size_t(Pane_Family::Results)].bg_set = false;
    Editor_Ptr split("b\n", "/tmp/p/b.txt");
    replay_config(split);
    // The file still says 12, so 20 shows that the typed size won.
    EXPECT_EQ(style(Pane_Family::Results).fontsize, 20);
    // bg_set was switched off directly in the table, which leaves no mark, so only the second
    // replay can have brought this colour back.
    EXPECT_EQ(editor::pane_style_format(Pane_Family::Results, Pane_Prop::Bg), "#101010");
    // The file's line is spelt "dbg" and the typed one "debug", yet both lead to the same pair, so
    // the mark holds the line off.
    EXPECT_EQ(editor::pane_style_format(Pane_Family::Debug, Pane_Prop::Fg), "theme");
    EXPECT_EQ(style(Pane_Family::Debug).fontsize, 9);
}
