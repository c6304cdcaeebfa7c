/*
 * Checks the popup lists of the command line together with the path and opener helpers beside
 * them. The first tests call pure functions with tables of cases. The Cmdline_Pickers tests work
 * in a temporary project folder, send keys to an Editor, and read the outcome from the shared
 * float_::state through visible_labels and payload_of. Because the float, the hooks and the
 * working directory belong to the whole process, a test has to put them back, which the fixture
 * does for its own tests.
 */
#include "core/editor/cmdline_pickers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/completion/completion.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/key_test_support.h"
#include "core/float/float.h"
#include "tests/support/temp_dir.h"

namespace {

using editor::Pane_Class;
using editor_test::Editor_Ptr;
using editor_test::feed_keys;

// `visible` holds indexes into `items`, in display order after filtering. A closed float gives an
// empty list, just as a filter without matches does, so tests that care also call picker_open.
std::vector<std::string> visible_labels() {
    std::vector<std::string> out;
    const float_::State& f = float_::state;
    if (!f.open) return out;
    for (int64_t i : f.visible) out.emplace_back(f.items[static_cast<size_t>(i)].label);
    return out;
}

// Searches all rows, including those the filter hides. A missing label gives a text that names it,
// so that the failed comparison explains itself.
std::string payload_of(std::string_view label) {
    for (const float_::Item& it : float_::state.items)
        if (it.label == label) return std::string(it.payload);
    return "(no row " + std::string(label) + ")";
}

bool picker_open() {
    return float_::state.open && float_::state.kind == float_::Kind::CmdlinePicker;
}

TEST(PaneClass, FollowsTheEditorsName) {
    // A pane without a name is judged by its text, empty or not. A chat pane is known by "[chat]"
    // or by a ".chat.md" name, and a bracketed name nobody lists falls to Other.
    struct {
        std::string_view path, text;
        Pane_Class want;
    } cases[] = {
        {"", "", Pane_Class::Empty},
        {"", "x", Pane_Class::File},
        {"/w/a.c", "", Pane_Class::File},
        {"[chat]", "", Pane_Class::Chat},
        {"/w/notes.chat.md", "", Pane_Class::Chat},
        {"[debug]", "", Pane_Class::Debug},
        {"[value]", "", Pane_Class::Debug},
        {"[memory]", "", Pane_Class::Debug},
        {"[flutter run]", "", Pane_Class::Run},
        {"[dart run]", "", Pane_Class::Run},
        {"[flutter devices]", "", Pane_Class::Run},
        {"[search results]", "", Pane_Class::Other},
    };
    for (const auto& c : cases) {
        Editor_Ptr e(c.text, c.path);
        EXPECT_EQ(editor::_pane_class(e), c.want) << c.path << " / " << c.text;
    }
}

TEST(PaneClass, DecidesWhichCommandsThePickerOffers) {
    using P = Pane_Class;
    // Each form is tried in all the classes, so one that shows up in a class too many fails as
    // well as one that is missing. "lsp server ", "chat" and "run" stand in none of the tables and
    // are therefore shown everywhere.
    const P all[] = {P::Empty, P::File, P::Chat, P::Debug, P::Run, P::Other};
    struct {
        std::string_view form;
        std::vector<P> shown_in;
    } cases[] = {
        {"send", {P::Chat}},
        {"chat-plan", {P::Chat}},
        {"lsp", {P::File}},
        {"sym ", {P::File}},
        {"b", {P::File}},
        {"continue", {P::File, P::Debug}},
        {"mem bin", {P::File, P::Debug}},
        {"dbg stop", {P::File, P::Debug}},
        {"run restart", {P::File, P::Debug, P::Run}},
        {"run reload", {P::File, P::Run}},
        {"run devtools", {P::File, P::Run}},
        {"lsp server ", {P::Empty, P::File, P::Chat, P::Debug, P::Run, P::Other}},
        {"chat", {P::Empty, P::File, P::Chat, P::Debug, P::Run, P::Other}},
        {"run", {P::Empty, P::File, P::Chat, P::Debug, P::Run, P::Other}},
    };
    for (const auto& c : cases)
        for (P p : all) {
            bool want = std::find(c.shown_in.begin(), c.shown_in.end(), p) != c.shown_in.end();
            EXPECT_EQ(editor::_command_shown_in(c.form, p), want)
                << c.form << " in class " << static_cast<int>(p);
        }
}

TEST(AbsPath, JoinsTheWorkingDirectoryAndCleans) {
    testsupport::Temp_Dir dir;
    char buf[4096];
    // The working directory belongs to the process; it is remembered here and restored at the end
    // for the tests that follow.
    std::string old = ::getcwd(buf, sizeof buf);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    // Read back instead of taking dir.path, because getcwd returns the path with symbolic links
    // resolved, and that is what _abs_path will see.
    std::string cwd = ::getcwd(buf, sizeof buf);
    // Covers the three kinds of start. A relative path is joined to the working directory, a drive
    // such as "C:" or "c:x" is not, and two leading slashes of either sort survive the cleaning.
    // Going above the root stays at the root: "/a/../../b" gives "/b".
    struct {
        std::string_view in;
        std::string want;
    } cases[] = {
        {"a\\b\\..\\c", cwd + "/a/c"},
        {"", cwd},
        {".", cwd},
        {"../x", cwd.substr(0, cwd.rfind('/')) + "/x"},
        {"/a//b/./c/", "/a/b/c"},
        {"/../..", "/"},
        {"/a/../../b", "/b"},
        {"C:\\w\\a\\..\\c", "C:/w/c"},
        {"C:/", "C:/"},
        {"c:x/../y", "c:y"},
        {"//srv/share/x", "//srv/share/x"},
        {"\\\\srv\\share\\.\\x\\..", "//srv/share"},
        {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(editor::_abs_path(c.in), c.want) << c.in;
    // Only the separators change; a doubled backslash stays a doubled slash, since folding is left
    // to the cleaning step.
    EXPECT_EQ(editor::_to_slash("a\\b\\\\c/d"), "a/b//c/d");
    (void)::chdir(old.c_str());
}

// A global, because the launch hook is a plain function pointer and cannot carry state of its own.
std::vector<std::string> launched;
bool fake_launch(std::span<const std::string> argv) {
    launched.assign(argv.begin(), argv.end());
    return true;
}

TEST(OpenWithDefaultApp, PassesTheTextAsOneArgumentAndRefusesOptionLikeText) {
    struct {
        std::string_view target;
        bool ok;
        std::vector<std::string> argv;
    } cases[] = {
        {"https://example.org/a b", true, {"xdg-open", "https://example.org/a b"}},
        {"/w/report.pdf; rm -rf ~", true, {"xdg-open", "/w/report.pdf; rm -rf ~"}},
        {"", false, {}},
        {"--help", false, {}},
        {"-x", false, {}},
    };
    editor::default_app_launch_hook = fake_launch;
    for (const auto& c : cases) {
        // Emptied for each case, so an empty list afterwards shows that the launcher was not
        // called for a refused target.
        launched.clear();
        EXPECT_EQ(editor::open_with_default_app(c.target), c.ok) << c.target;
        EXPECT_EQ(launched, c.argv) << c.target;
    }
    // Puts back the default and also checks it: without a launcher even a good target is refused.
    editor::default_app_launch_hook = nullptr;
    EXPECT_FALSE(editor::open_with_default_app("https://example.org"));
}

// Stands in for the chat service. A kind it does not know, such as "mode", yields no rows, which
// one test uses as the case of a service with nothing to offer. Payloads are bare names, so any
// prefix seen later was added by the picker.
std::pmr::vector<float_::Item> fake_chat_items(std::string_view kind,
                                               std::pmr::memory_resource* alloc) {
    std::pmr::vector<float_::Item> out(alloc);
    std::vector<std::string_view> names;
    if (kind == "effort") names = {"low", "medium", "high"};
    if (kind == "model") names = {"fast", "deep"};
    if (kind == "slash") names = {"/help", "/clear"};
    for (std::string_view n : names) {
        float_::Item it;
        it.label = n;
        it.payload = n;
        out.push_back(std::move(it));
    }
    return out;
}

// A project folder as the working directory; keys go through the real key path.
struct Cmdline_Pickers : ::testing::Test {
    testsupport::Temp_Dir dir;
    std::string old_cwd;

    void SetUp() override {
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf);
        ASSERT_EQ(::chdir(dir.path.c_str()), 0);
        // Parents come before their children, since mkdir creates one level at a time.
        for (const char* d : {"src", "src/util", "src/maps", "build", "build/x", "build/y"})
            ASSERT_EQ(::mkdir((dir / d).c_str(), 0700), 0);
        for (const char* f : {"main.c", "src/main.c", "src/format.c", "src/.main.swp"})
            testsupport::write_text(dir / f, "");
        completion::_list_dir_cached("/");
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time `dir` goes away. The float and the hook are global and would otherwise reach into the
    // next test.
    void TearDown() override {
        float_::close();
        editor::chat_picker_items_hook = nullptr;
        (void)::chdir(old_cwd.c_str());
    }
    // A failed assertion here ends only this helper, not the calling test, which goes on with its
    // next line.
    void keys(editor::Editor* e, std::string_view k) { ASSERT_TRUE(feed_keys(e, k)) << k; }
    std::string line(editor::Editor* e) { return std::string(e->cmdline.view()); }
};

TEST_F(Cmdline_Pickers, CommandNamesFollowTheFirstWordPerPaneClass) {
    Editor_Ptr file("int x;\n", dir / "a.c");
    Editor_Ptr chat("", "[chat]");
    // The same word gives different rows by pane: in the chat pane ":lsp" leaves only "lsp server
    // <args>", because the plain forms are for files. ":run " has no list at all, since its blank
    // ends the command name and "run" takes no path.
    struct {
        editor::Editor* e;
        std::string_view typed;
        std::vector<std::string> first_rows; // the whole list when `more` is false
        bool more;
        std::string_view present, absent;
    } cases[] = {
        {chat, ":lsp", {"lsp server <args>"}, false, "", "lsp"},
        {file, ":lsp", {"lsp", "lsp on", "lsp off", "lsp server <args>"}, false, "", ""},
        {file, ":se", {"set nu", "set number"}, true, "set! <args>", "send"},
        {chat, ":se", {"set nu", "set number"}, true, "send", ""},
        {chat, ":sen", {"send"}, false, "", ""},
        {file, ":sen", {}, false, "", ""},
        {file, ":e", {"e <args>", "enew", "enew!", "eval <args>"}, false, "", ""},
        {chat, ":e", {"e <args>", "enew", "enew!"}, false, "", "eval <args>"},
        {file, ":run ", {}, false, "", ""},
        {file, ":tabn", {"tabnew", "tabn", "tabnext"}, false, "", ""},
        {file, ":log", {"loglevel", "loglevel <args>", "log", "logs"}, false, "", ""},
        {file, ":zz", {}, false, "", ""},
    };
    for (const auto& c : cases) {
        float_::close();
        // With a list open, the first Esc closes it and the second leaves Command mode, so the
        // case starts from Normal mode whatever the one before left behind.
        keys(c.e, "<Esc><Esc>" + std::string(c.typed));
        std::vector<std::string> got = visible_labels();
        std::vector<std::string> head = got;
        // For a long list only the first rows are compared; the `present` and `absent` labels are
        // looked up in the whole of it.
        if (c.more && head.size() > c.first_rows.size()) head.resize(c.first_rows.size());
        EXPECT_EQ(head, c.first_rows) << c.typed << " in " << editor::editor_path(c.e);
        EXPECT_EQ(picker_open(), !c.first_rows.empty()) << c.typed;
        if (!c.present.empty()) {
            EXPECT_NE(std::find(got.begin(), got.end(), c.present), got.end()) << c.typed;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(std::find(got.begin(), got.end(), c.absent), got.end()) << c.typed;
        }
    }
    keys(file, "<Esc><Esc>:e");
    EXPECT_EQ(payload_of("e <args>"), "e ");
    EXPECT_EQ(payload_of("enew!"), "enew!");
    // The table's form is "e " with its blank, which differs from the typed "e", so this does not
    // count as typed in full and the first row stays chosen.
    EXPECT_EQ(float_::state.selected, 0);
    // A command typed out in full has no row chosen, so that Return runs it.
    for (std::string_view typed : {":tabn", ":log", ":q", ":b"}) {
        keys(file, "<Esc><Esc>" + std::string(typed));
        EXPECT_TRUE(picker_open()) << typed;
        EXPECT_EQ(float_::state.selected, -1) << typed;
    }
    // From -1 the first move down lands on row 0, not on row 1.
    keys(file, "<Down>");
    EXPECT_EQ(float_::state.selected, 0);
}

TEST_F(Cmdline_Pickers, ReturnRunsTheCommandTypedOutInFull) {
    Editor_Ptr e("x\n", dir / "a.c");
    // The rows for "tabn" are "tabnew", "tabn" and "tabnext", with none chosen at first. One move
    // down therefore runs "tabnew" and three run "tabnext". "tabne" is no command itself, so its
    // first row, "tabnew", is chosen and runs.
    struct {
        std::string_view keys;
        editor::Action want;
    } cases[] = {
        {":tabn<CR>", editor::Action::TabNext},
        {":tabp<CR>", editor::Action::TabPrev},
        {":tabne<CR>", editor::Action::TabNew},
        {":tabn<Down><Down><Down><CR>", editor::Action::TabNext},
        {":tabn<Down><CR>", editor::Action::TabNew},
    };
    for (const auto& c : cases) {
        editor::Action a = editor::Action::None;
        ASSERT_TRUE(feed_keys(e, c.keys, &a));
        EXPECT_EQ(a, c.want) << c.keys;
        EXPECT_EQ(e->mode, editor::Mode::Normal) << c.keys;
        EXPECT_FALSE(picker_open()) << c.keys;
    }
}

TEST_F(Cmdline_Pickers, AcceptingAnArgumentFormOpensTheDirectoryPicker) {
    Editor_Ptr e("x\n", dir / "a.c");
    // The chosen row is "e <args>" with the payload "e ". It still lacks its argument, so Return
    // puts it into the line and stays in Command mode, and the refreshed line opens the directory
    // list.
    keys(e, ":e<CR>");
    EXPECT_EQ(line(e), "e ");
    EXPECT_EQ(e->mode, editor::Mode::Command);
    // "a.c" is missing because it is only the name given to the editor; no such file was written
    // to the folder.
    EXPECT_EQ(visible_labels(), (std::vector<std::string>{"build/", "main.c", "src/"}));
    EXPECT_EQ(payload_of("src/"), "e src/");
}

TEST_F(Cmdline_Pickers, TheDirectoryPickerListsTheTypedDirectoryAndFiltersByThePartialName) {
    Editor_Ptr e("x\n", dir / "a.c");
    // The filter matches inside a name and ignores case, so "ma" and "MA" both keep "format.c".
    // The hidden ".main.swp" is left out for "src/" and appears once a dot is typed, while the dot
    // also drops the names without one. `:cd` lists directories only.
    struct {
        std::string_view typed;
        std::vector<std::string> want;
        std::string label, payload;
    } cases[] = {
        {":e src/", {"format.c", "main.c", "maps/", "util/"}, "util/", "e src/util/"},
        {":e src/ma", {"format.c", "main.c", "maps/"}, "main.c", "e src/main.c"},
        {":e src/MA", {"format.c", "main.c", "maps/"}, "maps/", "e src/maps/"},
        {":e src/.", {".main.swp", "format.c", "main.c"}, ".main.swp", "e src/.main.swp"},
        {":tabe src/u", {"util/"}, "util/", "tabe src/util/"},
        {":vsp ./src/f", {"format.c"}, "format.c", "vsp ./src/format.c"},
        {":cd ", {"build/", "src/"}, "build/", "cd build/"},
        {":cd src/", {"maps/", "util/"}, "maps/", "cd src/maps/"},
    };
    for (const auto& c : cases) {
        keys(e, "<Esc><Esc>" + std::string(c.typed));
        EXPECT_EQ(visible_labels(), c.want) << c.typed;
        EXPECT_EQ(payload_of(c.label), c.payload) << c.typed;
    }
    // A typed name may be a new file: no row is chosen until the user moves to one.
    struct {
        std::string_view typed;
        int32_t selected;
    } chosen[] = {{":e src/", 0}, {":e src/ma", -1}, {":e src/main.c", -1}, {":e newfile", -1}};
    // "newfile" matches none of the rows, yet the list counts as open because the directory itself
    // has entries.
    for (const auto& c : chosen) {
        keys(e, "<Esc><Esc>" + std::string(c.typed));
        EXPECT_TRUE(picker_open()) << c.typed;
        EXPECT_EQ(float_::state.selected, c.selected) << c.typed;
    }
    editor::Action a = editor::Action::None;
    // "main.c" contains the typed "ma", but "ma" is what was asked for.
    ASSERT_TRUE(feed_keys(e, "<Esc><Esc>:e ma<CR>", &a));
    EXPECT_EQ(a, editor::Action::GotoFile);
    // The action carries the typed name, not the payload of a row.
    EXPECT_EQ(e->action_text.view(), "ma");
    // Not a file-taking command here, and nothing to list.
    const std::string_view closed[] = {":w src/", ":e /no/such/dir/", ":set nu"};
    // "w" is not one of the words that take a file list, the missing directory yields no entries,
    // and "set nu" has a blank, so command names no longer apply.
    for (std::string_view t : closed) {
        keys(e, "<Esc><Esc>" + std::string(t));
        EXPECT_FALSE(picker_open()) << t;
    }
}

TEST_F(Cmdline_Pickers, CdOnACompleteDirectoryOpensWithNothingSelected) {
    Editor_Ptr e("x\n", dir / "a.c");
    keys(e, ":cd build/");
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(visible_labels(), (std::vector<std::string>{"x/", "y/"}));
    EXPECT_EQ(float_::state.selected, -1);
    EXPECT_FALSE(editor::accept_cmdline_picker(e));
    keys(e, "<Down>");
    EXPECT_EQ(float_::state.selected, 0);
    // The first row counts as not chosen: Tab completes instead.
    EXPECT_FALSE(editor::accept_cmdline_picker(e));
    keys(e, "<Down>");
    // Row 1 of "x/" and "y/" is now chosen, which Tab may take.
    EXPECT_TRUE(editor::accept_cmdline_picker(e));
    EXPECT_EQ(line(e), "cd build/y/");
    EXPECT_EQ(e->cmdline_cursor, e->cmdline.len);
    // The line was refreshed: the picker now lists inside the new directory (nothing there).
    EXPECT_FALSE(picker_open());
}

TEST_F(Cmdline_Pickers, TabTakesOnlyARowBelowTheFirst) {
    Editor_Ptr e("x\n", dir / "a.c");
    keys(e, ":theme gr");
    EXPECT_EQ(visible_labels(), std::vector<std::string>{"gruvbox"});
    EXPECT_EQ(payload_of("gruvbox"), "theme gruvbox");
    EXPECT_EQ(float_::state.selected, 0);
    // "gruvbox" is the only row left and so has index 0; Tab refuses it and the typed line stays
    // as it was.
    EXPECT_FALSE(editor::accept_cmdline_picker(e));
    EXPECT_EQ(line(e), "theme gr");

    keys(e, "<Esc><Esc>:theme ");
    EXPECT_EQ(visible_labels(), (std::vector<std::string>{"catppuccin-mocha", "tokyo-night",
                                                          "gruvbox", "nord", "one-dark"}));
    // An empty filter leaves the first row chosen, so two moves reach index 2, "gruvbox".
    keys(e, "<Down><Down>");
    EXPECT_TRUE(editor::accept_cmdline_picker(e));
    EXPECT_EQ(line(e), "theme gruvbox");

    // Here nothing is chosen at first, so it takes three moves to reach index 2, "tabnext".
    keys(e, "<Esc><Esc>:tabn<Down><Down><Down>");
    EXPECT_TRUE(editor::accept_cmdline_picker(e));
    EXPECT_EQ(line(e), "tabnext");
    // Accepting runs the picker decision again on the new line, and "tabnext" is itself the start
    // of one command name.
    EXPECT_TRUE(picker_open());
    EXPECT_EQ(visible_labels(), std::vector<std::string>{"tabnext"});

    // Another editor's picker, or a picker outside Command mode, is not taken.
    Editor_Ptr other("", dir / "b.c");
    // Two moves from -1 choose row 1, which Tab would normally take. The refusals below thus come
    // from the owner and the mode, not from the selection.
    keys(e, "<Esc><Esc>:tabn<Down><Down>");
    EXPECT_FALSE(editor::accept_cmdline_picker(other));
    // Changed directly rather than by a key, so the list is still open when the call is made.
    e->mode = editor::Mode::Normal;
    EXPECT_FALSE(editor::accept_cmdline_picker(e));
}

TEST_F(Cmdline_Pickers, ThePickerClosesOutsideCommandModeAndOnAnUnchangedHistoryLine) {
    Editor_Ptr e("x\n", dir / "a.c");
    keys(e, ":tabn");
    ASSERT_TRUE(picker_open());
    // Esc closes the picker first and leaves Command mode second.
    keys(e, "<Esc>");
    EXPECT_FALSE(picker_open());
    EXPECT_EQ(e->mode, editor::Mode::Command);
    // Shortens the line to "tab"; any edit runs the decision again and so reopens a list that Esc
    // had closed.
    keys(e, "<BS>");
    EXPECT_TRUE(picker_open());
    e->mode = editor::Mode::Normal;
    editor::_update_cmdline_float(e);
    EXPECT_FALSE(picker_open());

    // Filled and recorded without keys, so the history holds exactly one line to recall.
    e->cmdline.set("tabn", 255);
    editor::cmdline_history_push(e);
    keys(e, ":t");
    ASSERT_TRUE(picker_open());
    // Set by hand so that the checks below can show both being cleared along with the list.
    e->files_picker_open = true;
    e->dbg_test_picker_mode = 1;
    keys(e, "<Up>");
    EXPECT_EQ(line(e), "tabn");
    EXPECT_FALSE(picker_open());
    EXPECT_FALSE(e->files_picker_open);
    EXPECT_EQ(e->dbg_test_picker_mode, 0);
    // Changing the history line brings the picker back.
    keys(e, "e");
    // The recalled line is one character longer than its history entry now, so it no longer counts
    // as unchanged. Only the names starting with "tabne" remain.
    EXPECT_EQ(line(e), "tabne");
    EXPECT_EQ(visible_labels(), (std::vector<std::string>{"tabnew", "tabnext"}));
}

TEST_F(Cmdline_Pickers, ChatControlsOpenOnlyInChatPanesWithTheService) {
    Editor_Ptr chat("", "[chat]");
    Editor_Ptr file("x\n", dir / "a.c");
    // No hook is installed yet, so even a chat pane gets no list.
    keys(chat, ":chat-effort hi");
    EXPECT_FALSE(picker_open());
    editor::chat_picker_items_hook = fake_chat_items;
    keys(chat, "<Esc><Esc>:chat-effort hi");
    EXPECT_EQ(visible_labels(), std::vector<std::string>{"high"});
    // The filter "hi" hides this row, but its payload was already built from the prefix and the
    // bare name.
    EXPECT_EQ(payload_of("low"), "chat-effort low");
    keys(chat, "<Esc><Esc>:chat-model ");
    // Without a filter the rows keep the order the service gave them; unlike directory entries
    // they are not sorted.
    EXPECT_EQ(visible_labels(), (std::vector<std::string>{"fast", "deep"}));
    EXPECT_EQ(payload_of("deep"), "chat-model deep");
    // The service has no modes: no picker.
    keys(chat, "<Esc><Esc>:chat-mode ");
    EXPECT_FALSE(picker_open());
    // The hook is still installed, so the refusal comes from the pane not being a chat.
    keys(file, ":chat-effort hi");
    EXPECT_FALSE(picker_open());
}

TEST_F(Cmdline_Pickers, TheSlashPickerOpensOnlyForALoneSlashUnderAUserHeading) {
    editor::chat_picker_items_hook = fake_chat_items;
    // Blank lines and spaces around the heading are tolerated. The refusals are another heading, a
    // line longer than the slash alone, no line above at all, and a pane that is not a chat.
    struct {
        std::string_view text; // the cursor goes to the end
        std::string_view path;
        bool opens;
    } cases[] = {
        {"### User\n/", "[chat]", true},     {"### User\n\n  \n/", "[chat]", true},
        {"  ### User  \n/", "[chat]", true}, {"### Assistant\n/", "[chat]", false},
        {"### User\nx/", "[chat]", false},   {"/", "[chat]", false},
        {"### User\n/", "/w/a.c", false},
    };
    for (const auto& c : cases) {
        // An opened list outlasts its round of the loop, while the editor it was opened for does
        // not.
        float_::close();
        Editor_Ptr e(c.text, c.path);
        // Placed by hand at the end of the last line, where typing the slash would have left it.
        e->cursor->line = buffer::rope_line_count(e->rope) - 1;
        e->cursor->col = buffer::rope_line_len(e->rope, e->cursor->line);
        EXPECT_EQ(editor::open_chat_slash_picker(e), c.opens) << c.text;
        EXPECT_EQ(e->chat_picker_active, c.opens) << c.text;
        if (c.opens) {
            EXPECT_EQ(float_::state.kind, float_::Kind::Autocomplete);
            // The slash is the last byte of the text, so its offset is the size less one.
            EXPECT_EQ(float_::state.anchor_offset, static_cast<int64_t>(c.text.size()) - 1);
        }
    }
}

} // namespace
