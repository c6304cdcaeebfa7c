/*
 * Runs each picker parser on one-line buffers and checks the returned action along with the editor
 * fields it fills, then follows links through small Markdown documents. Most cases sit in tables,
 * with None rows checked for the action alone where the fields have no meaning.
 */
#include "core/editor/pickers.h"

#include <gtest/gtest.h>

#include "core/editor/editor_test_support.h"
#include "core/flutter_cfg/flutter_cfg.h"

using editor::Action;
using editor_test::Editor_Ptr;

TEST(Pickers, ResultLinesJumpToTheirFileAndLine) {
    struct Case {
        const char* line;
        Action action;
        const char* path;
        // Counted from 0, one less than the number in the text.
        int64_t line0;
    } cases[] = {
        {"a.c(10)", Action::GotoFile, "a.c", 9},
        {"a.c(10,4)", Action::GotoFile, "a.c", 9},
        {"src/main.c(42:7) Error", Action::GotoFile, "src/main.c", 41},
        {"a.c()", Action::None, "", 0},
        {"f(x)", Action::None, "", 0},
        {"(12) a.c", Action::None, "", 0},
        {"C:/src/a.c:12:1: error", Action::GotoFile, "C:/src/a.c", 11},
        {"src/a.c:12:3: warning", Action::GotoFile, "src/a.c", 11},
        {"a.c:0:1", Action::None, "", 0},
        {"a.c:12", Action::None, "", 0},
        {"note: a.c:3:1", Action::None, "", 0},
        {"  a.c:3:1: context", Action::None, "", 0},
        {"\xE2\x94\x80\xE2\x94\x80 a.c:3:1:", Action::None, "", 0},
        {"", Action::None, "", 0},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.line);
        // The pattern is set before parsing because a jump hands the current search pattern on
        // with the file and line.
        e->search_pattern.set("needle", 256);
        EXPECT_EQ(editor::_parse_result_line(e), c.action) << c.line;
        if (c.action != Action::GotoFile) continue;
        EXPECT_EQ(e->action_text.view(), c.path) << c.line;
        EXPECT_EQ(e->action_line, c.line0) << c.line;
        EXPECT_EQ(e->action_pattern.view(), "needle") << c.line;
    }
}

TEST(Pickers, FlutterDeviceLinesPickTheFirstWord) {
    struct Case {
        const char* line;
        const char* id; // empty: no launch
    } cases[] = {
        {"emulator-5554 \xE2\x80\xA2 android-arm64", "emulator-5554"},
        {"\t  linux  desktop", "linux"},
        {"# header", ""},
        {"(none found)", ""},
        {"\xE2\x96\xB6 running", ""},
        {"\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The chosen device outlives an editor, so without this reset a row that must not launch
        // would still see the id from the row before.
        flutter_cfg::run_cfg_clear();
        Editor_Ptr e(c.line);
        Action a = editor::_parse_flutter_device_line(e);
        EXPECT_EQ(a, *c.id ? Action::FlutterLaunch : Action::None) << c.line;
        // Checked for rejected lines too: they must leave the device empty.
        EXPECT_EQ(flutter_cfg::run_device(), c.id) << c.line;
        if (*c.id) {
            EXPECT_EQ(e->action_text.view(), c.id);
        }
    }
}

TEST(Pickers, SpaceMenuLinesRunOrTypeTheirCommand) {
    struct Case {
        const char* line;
        Action action;
        const char* text;
        // 1 when the command stops at a placeholder and waits for an argument, 0 when it is
        // complete.
        int64_t argument;
    } cases[] = {
        {"Open file  :e <path>", Action::SpaceMenuSelect, "e ", 1},
        {"Save  :w", Action::SpaceMenuSelect, "w", 0},
        {"Nothing  :", Action::SpaceMenuSelect, "", 0},
        {"Blank  :   ", Action::None, "", 0},
        {"no separator", Action::None, "", 0},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.line);
        EXPECT_EQ(editor::_parse_space_menu_line(e), c.action) << c.line;
        if (c.action != Action::SpaceMenuSelect) continue;
        EXPECT_EQ(e->action_text.view(), c.text) << c.line;
        EXPECT_EQ(e->action_line, c.argument) << c.line;
    }
}

TEST(Pickers, LinksFollowToTheirHeading) {
    EXPECT_EQ(editor::_slugify("Basic Usage"), "basic-usage");
    EXPECT_EQ(editor::_slugify("My_Heading"), "myheading");
    // The two-byte é is dropped whole, the space turns into a dash and the existing dash stays.
    EXPECT_EQ(editor::_slugify("Caf\xC3\xA9 3-D!"), "caf-3-d");

    // "#Heading" has no space after the #, so it is not a heading. The first link covers columns 4
    // to 24 and the second 29 to 40.
    std::string doc = "See [Usage](#basic-usage) or [x](#second).\n"
                      "#Heading\n"
                      "## Basic Usage\n"
                      "text\n"
                      "# Second\n";
    Editor_Ptr e(doc);
    // A height of 0 skips the scrolling, leaving just the cursor move to check.
    e->cursor->height = 0;
    // The cursor is at column 0, outside both links, so the first one is followed.
    editor::_follow_link(e);
    EXPECT_EQ(e->cursor->line, 2);
    buffer::cursor_set(e->cursor, e->rope, 0, 30, true); // on the second link
    editor::_follow_link(e);
    EXPECT_EQ(e->cursor->line, 4);

    // The heading's slug is myheading, without the underscore, so this fragment matches nothing
    // and the cursor stays put.
    Editor_Ptr missing("[x](#my_heading)\n# My_Heading\n");
    editor::_follow_link(missing);
    EXPECT_EQ(missing->cursor->line, 0);
    EXPECT_EQ(missing->status.view(), "anchor not found: #my_heading");

    // The link is row 0 and the 40 newlines make rows 1 to 40, which puts the heading on row 41.
    // Half of height 10 above that is row 36.
    Editor_Ptr centred("[go](#end)\n" + std::string(40, '\n') + "# End\n");
    centred->cursor->height = 10;
    editor::_follow_link(centred);
    EXPECT_EQ(centred->cursor->line, 41);
    EXPECT_EQ(centred->cursor->top, 36);
}
