#include "core/editor/palettes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_test_support.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/palette_text.h"
#include "core/files/files.h"
#include "core/float/float.h"
#include "core/fuzzy/fuzzy.h"
#include "core/fuzzy/plain_rows_test.h"

using editor::Action;
using editor::Mode;
using editor_test::Editor_Ptr;
using editor_test::feed_keys;
using editor_test::Marked_Editor;

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        out.push_back(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    }
    return out;
}

std::vector<std::string> visible_labels() {
    std::vector<std::string> out;
    for (int64_t i : float_::state.visible)
        out.emplace_back(float_::state.items[static_cast<size_t>(i)].label);
    return out;
}

std::vector<std::string> visible_payloads() {
    std::vector<std::string> out;
    for (int64_t i : float_::state.visible)
        out.emplace_back(float_::state.items[static_cast<size_t>(i)].payload);
    std::sort(out.begin(), out.end());
    return out;
}

// Selects the visible row with the label; false when no row has it.
bool select_label(std::string_view label) {
    std::vector<std::string> labels = visible_labels();
    auto it = std::find(labels.begin(), labels.end(), label);
    if (it == labels.end()) return false;
    float_::select(static_cast<int32_t>(it - labels.begin()));
    return true;
}

void touch(const std::string& path) {
    testsupport::write_text(path, "x\n");
}

struct Palette_Fixture : editor_test::Command_Fixture {
    files::Timing timing = files::timing;
    void TearDown() override {
        files::timing = timing;
        editor_test::Command_Fixture::TearDown();
    }
};

} // namespace

TEST(PaletteCard, HasTheShapeTheListsRelyOn) {
    std::string_view card = editor::palette_text;
    EXPECT_EQ(card.size(), 3910u);
    ASSERT_TRUE(card.ends_with("\n"));
    std::vector<std::string_view> lines = lines_of(card);
    EXPECT_EQ(lines.size(), 86u);
    size_t entries = 0, empty = 0;
    for (std::string_view line : lines) {
        if (line.empty()) {
            ++empty;
            continue;
        }
        ++entries;
        // The space menu takes the command after the last "  :", so the separator must stand at
        // one column and nowhere else in the line.
        EXPECT_EQ(line.find("  :"), 39u) << line;
        EXPECT_EQ(line.rfind("  :"), 39u) << line;
        EXPECT_TRUE(line.starts_with("  ") && line[2] != ' ') << line;
    }
    EXPECT_EQ(entries, 75u);
    EXPECT_EQ(empty, 11u);
    EXPECT_FALSE(lines.front().empty());
    EXPECT_FALSE(lines.back().empty());

    std::pmr::vector<float_::Item> items =
        editor::_command_palette_items(card, app_memory::pool_resource());
    EXPECT_EQ(items.size(), 74u) << "every entry but the one whose command starts with <";
    EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                             [](const float_::Item& it) { return it.label == "Go to line"; }));
    EXPECT_EQ(items.front().label, "Open file");
    EXPECT_EQ(items.back().label, "Override colour");
}

TEST(PaletteCard, EntryLinesBecomeRows) {
    struct Case {
        const char* line;
        const char* label;
        const char* detail;
        const char* payload;
        const char* match;
    };
    const Case cases[] = {
        {"  Open file    :e <path>", "Open file", ":e <path>", "e ", "Open file e <path>"},
        {"  Save   :w", "Save", ":w", "w", "Save w"},
        {"  Replace on this line  :s/<pat>/<rep>/", "Replace on this line", ":s/<pat>/<rep>/", "s/",
         "Replace on this line s/<pat>/<rep>/"},
        {"  Save\t  :w \t\r", "Save\t", ":w", "w", "Save\t w"},
        {"  Quit  :q\r", "Quit", ":q", "q", "Quit q"},
    };
    for (const Case& c : cases) {
        std::pmr::vector<float_::Item> items =
            editor::_command_palette_items(c.line, app_memory::pool_resource());
        ASSERT_EQ(items.size(), 1u) << c.line;
        EXPECT_EQ(items[0].label, c.label) << c.line;
        EXPECT_EQ(items[0].detail, c.detail) << c.line;
        EXPECT_EQ(items[0].payload, c.payload) << c.line;
        EXPECT_EQ(items[0].match_text, c.match) << c.line;
        EXPECT_TRUE(items[0].documentation.empty() && items[0].sort_text.empty());
    }
    const char* skipped[] = {
        "  Go to line   :<n>",
        "  No separator here :w",
        "     :w",
        "  Empty command  :   ",
        "",
        "\r",
    };
    for (const char* line : skipped)
        EXPECT_TRUE(editor::_command_palette_items(line, app_memory::pool_resource()).empty())
            << line;
}

TEST_F(Palette_Fixture, CtrlShiftPOpensTheCommandPaletteAndTabeFindsNewTab) {
    Marked_Editor e("|ab\n");
    ASSERT_TRUE(feed_keys(e, "<C-S-p>"));
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::CommandPalette);
    EXPECT_EQ(float_::state.owner, e.e);
    EXPECT_EQ(float_::state.max_rows, 15);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::Center);
    EXPECT_EQ(float_::state.filter_kind, float_::FilterKind::Fuzzy);
    EXPECT_EQ(float_::state.items.size(), 74u);
    ASSERT_TRUE(feed_keys(e, "tabe"));
    ASSERT_FALSE(visible_labels().empty());
    EXPECT_EQ(visible_labels().front(), "Open file in new tab");
    ASSERT_TRUE(feed_keys(e, "<C-S-p>"));
    EXPECT_FALSE(float_::state.open) << "the key that opens the palette closes it";
}

TEST_F(Palette_Fixture, AcceptRunsOrPrefillsAndRestoresTheMode) {
    struct Case {
        const char* name;
        Mode from;
        const char* label;
        Action action;
        Mode after;
        const char* cmdline; // checked in Command mode
        int64_t numbers;
    };
    const Case cases[] = {
        {"run from Normal", Mode::Normal, "Absolute line numbers", Action::None, Mode::Normal, "",
         1},
        {"run from Insert comes back to Insert", Mode::Insert, "Relative line numbers",
         Action::None, Mode::Insert, "", 2},
        {"an action for the host leaves Normal mode", Mode::Insert, "Save", Action::SaveFile,
         Mode::Normal, "", 0},
        {"argument typed in", Mode::Normal, "Open file", Action::None, Mode::Command, "e ", 0},
        {"payload ends at the first <", Mode::Insert, "Replace on this line", Action::None,
         Mode::Command, "s/", 0},
        {"prefill of a command taking a pattern", Mode::Normal, "Grep in project", Action::None,
         Mode::Command, "grep ", 0},
    };
    const std::string file = home / "a.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_Ptr e("one\n", file);
        e->mode = c.from;
        editor::_open_command_palette(e);
        ASSERT_TRUE(select_label(c.label));
        Action a = Action::None;
        ASSERT_TRUE(feed_keys(e, "<CR>", &a));
        // The palette is gone; a prefilled command line may show its own picker.
        EXPECT_TRUE(!float_::state.open || (c.after == Mode::Command &&
                                            float_::state.kind == float_::Kind::CmdlinePicker));
        EXPECT_EQ(a, c.action);
        EXPECT_EQ(e->mode, c.after);
        EXPECT_EQ(e->cmdline.view(), std::string_view(c.after == Mode::Command ? c.cmdline : ""));
        EXPECT_EQ(e->line_numbers, c.numbers);
    }
}

// The rows that open the test picker leave the editor on the command line under the picker, from
// whichever mode the palette was opened.
TEST_F(Palette_Fixture, TestPickerRowsKeepTheCommandLineTheyOpened) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    const std::string source = "package calc\n@(test)\nadds :: proc(t: ^testing.T) {}\n";
    testsupport::write_text(project / "calc.odin", source);
    struct Case {
        const char* label;
        Mode from;
        const char* cmdline;
        uint8_t picker_mode;
    } cases[] = {
        {"Pick a test to debug", Mode::Normal, "dbg-test list ", 1},
        {"Pick a test to debug", Mode::Insert, "dbg-test list ", 1},
        {"Pick a test to debug (project)", Mode::Normal, "dbg-test list all ", 2},
        {"Pick a test to debug (project)", Mode::Insert, "dbg-test list all ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor_Ptr e(source, project / "calc.odin");
        e->mode = c.from;
        editor::_open_command_palette(e);
        ASSERT_TRUE(select_label(c.label));
        Action a = Action::SaveFile;
        ASSERT_TRUE(feed_keys(e, "<CR>", &a));
        EXPECT_EQ(a, Action::None);
        EXPECT_EQ(e->mode, Mode::Command);
        EXPECT_EQ(e->cmdline.view(), c.cmdline);
        ASSERT_TRUE(float_::state.open);
        EXPECT_EQ(float_::state.kind, float_::Kind::CmdlinePicker);
        EXPECT_EQ(e->dbg_test_picker_mode, c.picker_mode);
        ASSERT_FALSE(visible_labels().empty());
        EXPECT_EQ(visible_labels().front(), "calc.adds");
        float_::close();
    }
}

TEST_F(Palette_Fixture, EscapeAndEmptyRowsChangeNothing) {
    Marked_Editor e("|ab\n", Mode::Insert);
    editor::_open_command_palette(e);
    ASSERT_TRUE(feed_keys(e, "<Esc>"));
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(e->mode, Mode::Insert) << "Esc only closes the palette";

    editor::_open_command_palette(e);
    ASSERT_TRUE(feed_keys(e, "zzzzqq"));
    ASSERT_TRUE(visible_labels().empty());
    Action a = Action::SaveFile;
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::None);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(e->mode, Mode::Insert);
    EXPECT_EQ(editor_test::text_of(e), "ab\n");
}

TEST_F(Palette_Fixture, MouseAcceptOnlyTakesAnOpenPalette) {
    Editor_Ptr e("one\n", home / "a.txt");
    EXPECT_EQ(editor::accept_palette_selection(e), Action::None);
    std::vector<float_::Item> rows(1);
    rows[0].payload.push_back('w');
    ASSERT_TRUE(float_::open(float_::Kind::ContextMenu, e, 0, 0, 0, rows, 1, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Substring));
    EXPECT_EQ(editor::accept_palette_selection(e), Action::None);
    EXPECT_TRUE(float_::state.open) << "another kind of float is left alone";
    float_::close();

    editor::_open_command_palette(e);
    ASSERT_TRUE(select_label("Save"));
    Editor_Ptr other("two\n", home / "b.txt");
    EXPECT_EQ(editor::accept_palette_selection(other), Action::None);
    EXPECT_TRUE(float_::state.open) << "a click for another editor does not run this one's row";
    EXPECT_EQ(editor::accept_palette_selection(e), Action::SaveFile);
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Palette_Fixture, FilePaletteListsTheProjectAndOpensTheFile) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((project / "src").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((project / "build").c_str(), 0700), 0);
    touch(project / "README");
    touch(project / "src/main.cpp");
    touch(project / ".git/HEAD");
    touch(project / "build/out.o");
    Editor_Ptr e("one\n", project / "src/main.cpp");
    ASSERT_TRUE(feed_keys(e, "<C-p>"));
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::CommandPalette);
    EXPECT_EQ(float_::state.max_rows, 15);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::Center);
    EXPECT_EQ(float_::state.filter_kind, float_::FilterKind::Fuzzy);
    std::vector<std::string> labels = visible_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"README", "src/main.cpp"}))
        << "hidden and build directories are not walked";
    EXPECT_EQ(visible_payloads(),
              (std::vector<std::string>{"e " + project.path + "/README",
                                        "e " + project.path + "/src/main.cpp"}));
    EXPECT_TRUE(e->status.view().empty());

    ASSERT_TRUE(select_label("README"));
    Action a = Action::None;
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::GotoFile);
    EXPECT_EQ(e->action_text.view(), project / "README");
}

// The palette opened again, from the keys, after Esc or another float, and the :files picker show
// the rows of the first opening in the same order and rank a filter the same; once the list is
// walked again, they show the new list.
TEST_F(Palette_Fixture, TheFilePaletteOpenedAgainShowsTheSameRowsUntilTheListIsWalkedAgain) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((project / "src").c_str(), 0700), 0);
    for (const char* name : {"README", "src/main.cpp", "src/mode.cpp", "src/demo.cpp", "Makefile"})
        touch(project / name);
    Editor_Ptr e("one\n", project / "src/main.cpp");
    auto rows = [] { return std::pair(visible_labels(), visible_payloads()); };
    ASSERT_TRUE(feed_keys(e, "<C-p>"));
    const auto first = rows();
    ASSERT_EQ(first.first.size(), 5u);
    ASSERT_TRUE(feed_keys(e, "mo"));
    const auto filtered = rows();
    EXPECT_EQ(filtered.first, (std::vector<std::string>{"src/mode.cpp", "src/demo.cpp"}))
        << "a word start ranks first";
    ASSERT_TRUE(feed_keys(e, "<Esc>"));
    ASSERT_FALSE(float_::state.open);
    ASSERT_TRUE(feed_keys(e, "<C-p>"));
    EXPECT_EQ(rows(), first);
    EXPECT_EQ(float_::state.filter_len, 0);
    ASSERT_TRUE(feed_keys(e, "mo"));
    EXPECT_EQ(rows(), filtered);
    ASSERT_TRUE(feed_keys(e, "<Esc>"));
    editor::_open_command_palette(e);
    ASSERT_NE(visible_labels(), first.first);
    float_::close();
    e->files_picker_open = false;
    editor::_open_project_files_float(e, "");
    EXPECT_EQ(float_::state.kind, float_::Kind::CmdlinePicker);
    EXPECT_EQ(rows(), first);
    float_::close();
    e->files_picker_open = false;

    touch(project / "src/more.cpp");
    files::invalidate(project.path);
    ASSERT_TRUE(feed_keys(e, "<C-p>"));
    std::vector<std::string> labels = visible_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Makefile", "README", "src/demo.cpp",
                                                "src/main.cpp", "src/mode.cpp", "src/more.cpp"}));
    ASSERT_TRUE(feed_keys(e, "mo"));
    EXPECT_EQ(visible_labels(),
              (std::vector<std::string>{"src/mode.cpp", "src/more.cpp", "src/demo.cpp"}));
    ASSERT_TRUE(feed_keys(e, "<Esc>"));
}

TEST_F(Palette_Fixture, FilePaletteMessages) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    touch(project / ".git/HEAD");
    {
        Editor_Ptr e("one\n", project / "new.txt");
        editor::_open_file_palette(e);
        EXPECT_FALSE(float_::state.open);
        EXPECT_EQ(e->status.view(), "palette: no files under project root");
    }
    // An unfinished walk: the root's own files are listed before time runs out.
    ASSERT_EQ(::mkdir((project / "sub").c_str(), 0700), 0);
    touch(project / "sub/deep.c");
    files::invalidate(project.path);
    files::timing = {0, 1};
    {
        Editor_Ptr e("one\n", project / "new.txt");
        editor::_open_file_palette(e);
        EXPECT_FALSE(float_::state.open);
        EXPECT_EQ(e->status.view(), "palette: still indexing " + project.path +
                                        " \xE2\x80\x94 try again in a moment");
    }
    touch(project / "top.c");
    {
        Editor_Ptr e("one\n", project / "new.txt");
        editor::_open_file_palette(e);
        ASSERT_TRUE(float_::state.open);
        EXPECT_EQ(visible_labels(), (std::vector<std::string>{"top.c"}));
        EXPECT_EQ(e->status.view(),
                  "palette: " + project.path +
                      " is too big to list in time \xE2\x80\x94 showing the first 1 files (:cd "
                      "into a project for all)");
    }
}

TEST_F(Palette_Fixture, FilePaletteWithoutAnyRoot) {
    // The working directory is the last resort of the root search; a removed one gives none.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    std::string gone;
    {
        testsupport::Temp_Dir dir;
        gone = dir.path;
        ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    }
    Editor_Ptr e("one\n", "");
    editor::_open_file_palette(e);
    std::string status(e->status.view());
    editor::_open_project_files_float(e, "x");
    bool picker = float_::state.open;
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(status, "palette: no project root");
    EXPECT_FALSE(picker);
}

TEST_F(Palette_Fixture, FilesPickerRefiltersWhileTyped) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    touch(project / "main.c");
    touch(project / "other.c");
    Editor_Ptr e("one\n", project / "main.c");
    editor::_open_project_files_float(e, "main");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::CmdlinePicker);
    EXPECT_EQ(float_::state.max_rows, 12);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::CommandLine);
    EXPECT_EQ(float_::state.filter_kind, float_::FilterKind::Fuzzy);
    EXPECT_TRUE(e->files_picker_open);
    EXPECT_EQ(visible_labels(), (std::vector<std::string>{"main.c"}));

    // Typing on only refilters: a file added meanwhile does not show up.
    touch(project / "mainly.c");
    editor::_open_project_files_float(e, "mai");
    EXPECT_EQ(std::string_view(float_::state.filter.data(), float_::state.filter_len), "mai");
    EXPECT_EQ(float_::state.items.size(), 2u);

    // A fresh picker answers from the project's cached list; once it is forgotten (:files!) the
    // next one walks again.
    e->files_picker_open = false;
    editor::_open_project_files_float(e, "");
    EXPECT_EQ(float_::state.items.size(), 2u) << "the cached list";
    files::invalidate(project.path);
    e->files_picker_open = false;
    editor::_open_project_files_float(e, "");
    EXPECT_EQ(float_::state.items.size(), 3u) << "a forgotten list is walked again";
    EXPECT_EQ(float_::state.filter_len, 0);
    EXPECT_TRUE(e->files_picker_open);
}

TEST_F(Palette_Fixture, FilesPickerWithoutFilesClosesAndSaysWhy) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((project / "sub").c_str(), 0700), 0);
    Editor_Ptr e("one\n", project / "a.c");
    std::vector<float_::Item> rows(1);
    ASSERT_TRUE(float_::open(float_::Kind::CmdlinePicker, e, 0, 0, 0, rows, 12, 0,
                             float_::Anchor::CommandLine, float_::FilterKind::Fuzzy));
    editor::_open_project_files_float(e, "x");
    EXPECT_FALSE(float_::state.open);
    EXPECT_FALSE(e->files_picker_open);
    EXPECT_TRUE(e->status.view().empty()) << "a finished empty walk shows nothing";

    touch(project / "sub/a.c");
    files::invalidate(project.path);
    files::timing = {0, 1};
    editor::_open_project_files_float(e, "");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(e->status.view(),
              "files: still indexing " + project.path + " \xE2\x80\x94 try again in a moment");
}

TEST_F(Palette_Fixture, AFileRowTooLongForTheCommandLineIsNotCut) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    // Cut to the command line's 255 bytes, the row would open a different file.
    std::string name(250, 'n');
    touch(project / name);
    Editor_Ptr e("one\n", project / "a.c");
    e->mode = Mode::Insert;
    editor::_open_file_palette(e);
    ASSERT_TRUE(select_label(name));
    Action a = Action::SaveFile;
    ASSERT_TRUE(feed_keys(e, "<CR>", &a));
    EXPECT_EQ(a, Action::None);
    EXPECT_TRUE(e->status.view().starts_with("E: command too long")) << e->status.view();
    EXPECT_EQ(e->action_text.len, 0);
    EXPECT_EQ(e->mode, Mode::Insert);
}

namespace {

// The rows a filter shows when it is ranked afresh over every row of the open list by the plain
// scoring rows: each row whose label holds the filter, highest score first, equal scores in label
// byte order (the labels are distinct).
std::vector<std::string> freshly_ranked(std::string_view filter) {
    struct Row {
        int64_t score;
        std::string label;
    };
    // With no filter the rows keep the order of the walk.
    if (filter.empty()) {
        std::vector<std::string> all;
        for (const float_::Item& item : float_::state.items) all.emplace_back(item.label);
        return all;
    }
    std::vector<Row> rows;
    for (const float_::Item& item : float_::state.items) {
        fuzzy::Score_Result r = fuzzy_test::plain_rows_score(filter, item.label);
        if (item.label.empty() || !r.matched) continue;
        rows.push_back({r.score, std::string(item.label)});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.score != b.score ? a.score > b.score : a.label < b.label;
    });
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row.label);
    return out;
}

// A project whose paths share long stretches and differ late, in both cases, with digits and the
// separators of names, some deeper than 255 bytes.
std::vector<std::string> make_narrowing_project(const testsupport::Temp_Dir& project) {
    const char* stems[] = {"rope",     "motions", "key_tables", "draw_pane", "handleKey",
                           "fileTree", "widget",  "parser",     "EdMot",     "ed-mot.v2"};
    const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'x');
    const std::vector<std::string> dirs = {"src", "src/mod1", "src/mod12", "Src/Edit", deep};
    std::vector<std::string> paths;
    for (const std::string& dir : dirs) {
        std::string at = project.path;
        for (size_t from = 0; from <= dir.size();) {
            size_t slash = std::min(dir.find('/', from), dir.size());
            at += "/" + dir.substr(from, slash - from);
            ::mkdir(at.c_str(), 0700);
            from = slash + 1;
        }
        for (int i = 0; i < 40; ++i) {
            std::string path = dir + "/" + stems[i % 10] + "_" + std::to_string(i) + ".cpp";
            touch(project / path);
            paths.push_back(path);
        }
    }
    return paths;
}

// Sequences of edits to the filter, steps apart by blanks: typed text, "^" for Backspace, "+" and
// text for several characters at once. They type on, widen again with Backspace, paste, turn the
// match exact with upper case and fold case again when it goes, repeat bytes, and take digits,
// separators and matches past the 255th byte of a path; the last ones keep most paths through
// every key.
const std::vector<std::string_view> narrowing_sequences = {
    "e d m o t",
    "edm ^ ^ x ^ dmot ^ ^ ^ ^ ^",
    "s +rc/mod1 ^ ^ +d12/_3 +.c",
    "han K ^ k E",
    "+EdM o ^ ^ ^ dm - v",
    "a a +aaax x h K +_3",
    "x w 6 ^ g +et_36.cpp",
    "0 9 ^ 1 . p",
    "s r c m o ^ ^ M o",
    "S r c ^ ^ ^ s m o d 1 _",
    "+src/ m o _ ^ ^ ^ ^ +Src/e",
};

std::string_view filter_now() {
    return {float_::state.filter.data(), size_t(float_::state.filter_len)};
}

// Sequences that keep most paths through a few keys, drop those matches with Backspace or by
// closing the palette, and then type a filter that keeps other, fewer paths (one letter, several,
// a paste, none): the matches found afresh are written where the dropped ones were kept.
const std::vector<std::string_view> refill_sequences = {
    "s r c ^ ^ ^ x z ^ ^ h K", "+src/mod1 ^ ^ ^ ^ ^ ^ ^ ^ e d m ^ ^ ^ 9", "e ^ q ^ e",
    "s r c m ^ ^ ^ ^ +aax x",  "d r a w ^ ^ ^ ^ s r c / m ^ z",           "a a a ^ ^ ^ x x ^ ^ s",
    "S r c ^ ^ ^ s r c",
};

// Opens a list with `open`, runs every sequence on it, each step through the keys or `paste`,
// and closes it with `close`; after each step the rows are those the whole filter ranks afresh.
template <typename Paste>
void run_narrowing_sequences(const std::vector<std::string_view>& sequences, editor::Editor* e,
                             std::string_view open, std::string_view close, float_::Kind kind,
                             size_t rows, const Paste& paste) {
    for (std::string_view sequence : sequences) {
        ASSERT_TRUE(feed_keys(e, open));
        ASSERT_EQ(float_::state.kind, kind);
        ASSERT_EQ(float_::state.items.size(), rows);
        std::string filter;
        for (size_t from = 0; from < sequence.size();) {
            size_t blank = std::min(sequence.find(' ', from), sequence.size());
            std::string_view step = sequence.substr(from, blank - from);
            from = blank + 1;
            if (step == "^") {
                ASSERT_TRUE(feed_keys(e, "<BS>"));
                if (!filter.empty()) filter.pop_back();
            } else if (step.starts_with('+')) {
                paste(step.substr(1));
                filter += step.substr(1);
            } else {
                ASSERT_TRUE(feed_keys(e, step));
                filter += step;
            }
            ASSERT_TRUE(float_::state.open) << sequence << ": '" << filter << "'";
            ASSERT_EQ(filter_now(), filter);
            ASSERT_EQ(visible_labels(), freshly_ranked(filter))
                << sequence << ": '" << filter << "'";
        }
        ASSERT_TRUE(feed_keys(e, close));
        ASSERT_FALSE(float_::state.open);
        ASSERT_EQ(e->mode, Mode::Normal);
    }
}

// Runs the sequences on the file palette of a project made for them, each step through the keys.
void run_on_the_file_palette(const std::vector<std::string_view>& sequences) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    const std::vector<std::string> paths = make_narrowing_project(project);
    Editor_Ptr e("one\n", project / "src/rope_0.cpp");
    // Several characters at once reach the palette as keys, one after another.
    run_narrowing_sequences(sequences, e, "<C-p>", "<Esc>", float_::Kind::CommandPalette,
                            paths.size(),
                            [&](std::string_view text) { ASSERT_TRUE(feed_keys(e, text)); });
}

} // namespace

// Each edit of the file palette's filter narrows or widens what the edits before it found; after
// every one the rows are those the whole filter ranks afresh over every file.
TEST_F(Palette_Fixture, EachFilterEditOfTheFilePaletteShowsWhatTheWholeFilterFindsAfresh) {
    run_on_the_file_palette(narrowing_sequences);
}

// Matches dropped by Backspace or by closing the palette leave their room to the filters typed
// after them, which show their own rows and none of those kept there before.
TEST_F(Palette_Fixture, AFilterTypedAfterWideMatchesWereDroppedShowsOnlyItsOwnRows) {
    run_on_the_file_palette(refill_sequences);
}

// The :files picker refilters from the command line: typed keys, Backspace and a paste into the
// command line, each step ranked as the whole query ranks afresh.
TEST_F(Palette_Fixture, EachEditOfTheFilesPickerQueryShowsWhatTheWholeQueryFindsAfresh) {
    testsupport::Temp_Dir project;
    ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
    const std::vector<std::string> paths = make_narrowing_project(project);
    Editor_Ptr e("one\n", project / "src/rope_0.cpp");
    // The first Esc closes the picker, the second the command line.
    run_narrowing_sequences(narrowing_sequences, e, ":files ", "<Esc><Esc>",
                            float_::Kind::CmdlinePicker, paths.size(), [&](std::string_view text) {
                                // What the terminal's paste does in Command mode.
                                editor::cmdline_insert_text(e, text);
                                editor::_update_cmdline_float(e);
                            });
}
