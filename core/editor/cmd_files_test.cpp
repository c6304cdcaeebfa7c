/*
 * Runs the file, buffer, window, help, log and substitute commands against small in-memory editors
 * and checks what each leaves behind. Most tests follow one pattern: prepare an editor's flags,
 * enter a command, then compare the returned action, the status line and the fields the command
 * may touch. Commands go in either as typed keys or as text through run_command, and the
 * difference matters for proposal verdicts, which only keys may give. No file is opened or saved
 * by the commands themselves, since the returned action is only compared. The last test checks the
 * manual against the rows of the command chain.
 */
#include "core/editor/cmd_files.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/cmd_test_support.h"
#include "core/editor/exec_chain.h"
#include "core/editor/trim.h"
#include "core/elog/elog_internal.h"
#include "core/panetree/panetree.h"

using editor::Action;
using editor_test::Command_Fixture;
using editor_test::Editor_Ptr;
using editor_test::text_of;
using editor_test::typed;

namespace {

constexpr const char* path = "/tmp/project/main.c";
// Serves as a marker by its address, not its content: the loop compares pointers. A row has to use
// this constant itself, because an equal literal written elsewhere need not share the address.
const char* const unchecked = "(unchecked)";

// The defaults carry meaning: a row that gives no status demands an empty status line, and one
// that gives no action_text leaves that field unchecked.
struct Row {
    const char* text;
    Action action;
    const char* action_text = unchecked; // the text argument after the command
    const char* status = "";
    bool by_keys = true; // Tab in the text: given as text only
};

using Files = Command_Fixture;

} // namespace

// Rows with expected text fall into three kinds. "sp a.c" must store "a.c", "sp" must clear the
// field to "", and refused or blank forms such as "!  " must leave "stale" untouched.
TEST_F(Files, EveryFormReturnsItsActionAndArguments) {
    const Row rows[] = {
        {"q", Action::Quit},
        {"q!", Action::Quit},
        {"bn", Action::PaneBufNext},
        {"bnext", Action::PaneBufNext},
        {"bp", Action::PaneBufPrev},
        {"bprev", Action::PaneBufPrev},
        {"bprevious", Action::PaneBufPrev},
        {"bd", Action::CloseBuffer},
        {"bdelete", Action::CloseBuffer},
        {"bc", Action::CloseBuffer},
        {"bclose", Action::CloseBuffer},
        {"bd!", Action::CloseBuffer},
        {"bdelete!", Action::CloseBuffer},
        {"bc!", Action::CloseBuffer},
        {"bclose!", Action::CloseBuffer},
        {"mention", Action::None},
        {"accept", Action::None, unchecked, "E: not a proposal pane"},
        {"reject", Action::None, unchecked, "E: not a proposal pane"},
        {"x", Action::None, unchecked, "E: unknown command ':x'"},
        {"w", Action::SaveFile},
        {"wq", Action::SaveAndQuit},
        {"w other.txt", Action::SaveFileAs, "other.txt"},
        {"w  sub/b.txt  ", Action::SaveFileAs, "sub/b.txt"},
        {"w   ", Action::SaveFileAs, ""},
        {"w ", Action::None, "stale", "E: unknown command ':w '"},
        {"e file.c", Action::GotoFile, "file.c"},
        {"e! file.c", Action::GotoFile, "file.c"},
        {"sp", Action::SplitH, ""},
        {"split", Action::SplitH, ""},
        {"sp a.c", Action::SplitH, "a.c"},
        {"sp\ta.c", Action::SplitH, "a.c", "", false},
        {"split  a.c ", Action::SplitH, "a.c"},
        {"vsp", Action::SplitV, ""},
        {"vsplit", Action::SplitV, ""},
        {"vsp b.c", Action::SplitV, "b.c"},
        {"vsp\tb.c", Action::SplitV, "b.c", "", false},
        {"vsplit b.c", Action::SplitV, "b.c"},
        {"tabnew", Action::TabNew, ""},
        {"tabe f.txt", Action::TabNew, "f.txt"},
        {"tabn", Action::TabNext},
        {"tabnext", Action::TabNext},
        {"tabp", Action::TabPrev},
        {"tabprev", Action::TabPrev},
        {"tabc", Action::TabClose},
        {"tabclose", Action::TabClose},
        {"enew", Action::Enew},
        {"enew!", Action::Enew},
        {"new", Action::SplitHNew},
        {"vnew", Action::SplitVNew},
        {"noh", Action::None},
        {"nohlsearch", Action::None},
        {"find needle", Action::OpenSearch},
        {"Find needle", Action::OpenSearchAll},
        {"grep  needle ", Action::OpenGrep},
        {"find    ", Action::None, "stale"},
        {"files", Action::None},
        {"files!", Action::None},
        {"files main", Action::None},
        {"!make -j3", Action::ShellExec, "make -j3"},
        {"!  ", Action::None, "stale"},
        {"!", Action::None, "stale", "E: unknown command ':!'"},
    };
    for (const Row& r : rows) {
        // The same table runs through both entry paths, so a command that behaves differently when
        // typed than when given as text shows up here.
        for (bool by_keys : {true, false}) {
            if (by_keys && !r.by_keys) continue;
            // A new editor for each run keeps one row's status, pattern or text from reaching the
            // next.
            Editor_Ptr e("one\ntwo\n", path);
            // Without a known earlier value, a command that forgets to clear the text could not be
            // told from one that clears it.
            e->action_text.set("stale");
            Action a = by_keys ? typed_as_is(e, r.text) : editor::run_command(e, r.text);
            SCOPED_TRACE(std::string(r.text) + (by_keys ? " (typed)" : " (as text)"));
            EXPECT_EQ(a, r.action);
            // Pointer comparison on purpose: it asks whether the row left the default in place.
            if (r.action_text != unchecked) {
                EXPECT_EQ(e->action_text.view(), r.action_text);
            }
            EXPECT_EQ(e->status.view(), r.status);
            // Whatever the command answers, even an unknown one, the editor must be back in Normal
            // mode.
            EXPECT_EQ(e->mode, editor::Mode::Normal);
        }
    }
}

// The pattern starts as "old", so the first command has to replace it, not merely fill an empty
// field. The inner blank of "a b" has to survive the trimming.
TEST_F(Files, SearchFormsSetTheWordAndThePattern) {
    Editor_Ptr e("one\n", path);
    e->search_pattern.set("old");
    EXPECT_EQ(typed(e, "grep  a b "), Action::OpenGrep);
    EXPECT_EQ(e->action_word.view(), "a b");
    EXPECT_EQ(e->search_pattern.view(), "a b");
    EXPECT_EQ(typed(e, "noh"), Action::None);
    EXPECT_EQ(e->search_pattern.len, 0);
    // noh has just emptied the pattern, so a new value is needed to show that a blank search
    // leaves it alone.
    e->search_pattern.set("kept");
    EXPECT_EQ(typed(e, "find   "), Action::None);
    EXPECT_EQ(e->search_pattern.view(), "kept") << "a blank pattern changes nothing";
}

// Covers two leftovers: the line number from an earlier jump, here 7, and the file name from an
// earlier command.
TEST_F(Files, OpeningAnotherFileKeepsNoStaleLine) {
    Editor_Ptr e("one\n", path);
    e->action_line = 7;
    EXPECT_EQ(typed(e, "e other.c"), Action::GotoFile);
    EXPECT_EQ(e->action_line, 0);
    // This stores "f" as the text argument, which the bare split on the next line must then clear.
    EXPECT_EQ(typed(e, "tabe f"), Action::TabNew);
    EXPECT_EQ(typed(e, "sp"), Action::SplitH);
    EXPECT_EQ(e->action_text.view(), "") << "the split opens no file named earlier";
}

// Each case sets the modified flags of two open editors. The pairs show which commands look at
// every editor, such as "q", and which look only at their own, such as "bclose" while another
// window remains. The forms with "!" go through whatever the flags say.
TEST_F(Files, UnsavedChangesRefuseWhatWouldLoseThem) {
    struct Case {
        const char* text;
        bool self_modified, other_modified;
        Action action;
        const char* status;
    } cases[] = {
        {"q", true, false, Action::None,
         "E: unsaved changes in /tmp/project/main.c \xE2\x80\x94 use :q! to force quit"},
        {"q", false, true, Action::None,
         "E: unsaved changes in /tmp/project/other.c \xE2\x80\x94 use :q! to force quit"},
        {"q!", true, true, Action::Quit, ""},
        {"bd", true, false, Action::None,
         "E: unsaved changes in /tmp/project/main.c \xE2\x80\x94 use :bd! to force"},
        {"bclose", false, true, Action::CloseBuffer, ""}, // not the last window
        {"bd!", true, false, Action::CloseBuffer, ""},
        {"e x.c", true, false, Action::None, "E: unsaved changes \xE2\x80\x94 use :e! to force"},
        {"e! x.c", true, false, Action::GotoFile, ""},
        {"enew", true, false, Action::None, "E: unsaved changes \xE2\x80\x94 use :enew! to force"},
        {"enew!", true, false, Action::Enew, ""},
        // Saving this buffer and quitting would lose the other one's edits.
        {"wq", true, true, Action::SaveFile,
         "E: unsaved changes in /tmp/project/other.c \xE2\x80\x94 use :q! to force quit"},
        {"wq", false, true, Action::SaveFile,
         "E: unsaved changes in /tmp/project/other.c \xE2\x80\x94 use :q! to force quit"},
        {"wq", true, false, Action::SaveAndQuit, ""},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("one\n", path), other("two\n", "/tmp/project/other.c");
        // e comes first in the list on purpose. With both modified, a search that stopped at the
        // first would find e itself, yet "wq" has to name other.c.
        editor_test::open_editors() = {e, other};
        e->modified = c.self_modified;
        other->modified = c.other_modified;
        SCOPED_TRACE(c.text);
        EXPECT_EQ(typed(e, c.text), c.action);
        EXPECT_EQ(e->status.view(), c.status);
        // other_unsaved_editor lowers this flag for the length of its search, so a missed restore
        // would show up here in the "wq" cases.
        EXPECT_EQ(e->modified, c.self_modified) << "the check leaves the flag as it was";
    }
}

// Here e is clean and only the other editor holds edits, so a refusal can come only from the wide
// check. That editor has no path, which is why the message says [No Name].
TEST_F(Files, ClosingTheLastWindowAsksOverEveryEditor) {
    Editor_Ptr e("one\n", path), other("two\n", "");
    editor_test::open_editors() = {e, other};
    other->modified = true;
    // A tree with a single leaf holding e is the smallest layout in which e has a window.
    panetree::Pane leaf;
    leaf.editors[0] = e;
    leaf.count = 1;
    panetree::Pane_Tree tree;
    tree.tabs[0] = {&leaf, &leaf};
    panetree::state = &tree;
    // Answering true makes the close count as closing the last window, which widens the check to
    // both editors.
    editor::last_window_hook = [] { return true; };
    EXPECT_EQ(typed(e, "bd"), Action::None);
    EXPECT_EQ(e->status.view(), "E: unsaved changes in [No Name] \xE2\x80\x94 use :bd! to force");
    EXPECT_EQ(typed(e, "bd!"), Action::CloseBuffer);
    // The tree and its leaf are locals of this test, so the global pointer must be cleared before
    // they go out of scope.
    panetree::state = nullptr;
}

// Shows the order of the checks. A missing name stops "w" and "wq" but not "w a.txt", which brings
// its own name. A read-only buffer stops all three. When a backup is pending, the read-only
// message lists the swap commands instead, and its wording changes again if the buffer already has
// edits.
TEST_F(Files, SavingChecksTheBufferFirst) {
    struct Case {
        const char* text;
        const char* file;
        bool read_only, backup_pending, modified;
        Action action;
        const char* status;
    } cases[] = {
        {"w", "", false, false, false, Action::None, "E: no filename"},
        {"wq", "", false, false, false, Action::None, "E: no filename"},
        {"w a.txt", "", false, false, false, Action::SaveFileAs, ""},
        {"w", path, true, false, false, Action::None, "read-only buffer"},
        {"w a.txt", path, true, false, false, Action::None, "read-only buffer"},
        {"w", path, true, true, true, Action::None,
         "backup found \xE2\x80\x94 checked late, after edits: :swap-recover replaces them with "
         "it / :swap-discard keeps them / :swap-abort"},
        {"wq", path, true, true, false, Action::None,
         "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("one\n", c.file);
        e->read_only = c.read_only;
        e->backup_pending = c.backup_pending;
        e->modified = c.modified;
        SCOPED_TRACE(c.text);
        EXPECT_EQ(typed(e, c.text), c.action);
        EXPECT_EQ(e->status.view(), c.status);
    }
}

// The first half checks that every saving form is answered with the hint, including "x", which is
// unknown in an ordinary buffer. The second half checks who may give a verdict.
TEST_F(Files, ProposalPanesAnswerSavesWithTheHintAndTakeVerdictsFromKeysOnly) {
    const char* hint = "proposal: :accept applies and saves it, :reject discards it";
    for (const char* text : {"w", "wq", "x", "w ", "w other.c"}) {
        Editor_Ptr e("proposed\n", path);
        // Any nonzero id makes the buffer a proposal pane.
        e->proposal_id = 3;
        EXPECT_EQ(typed(e, text), Action::None) << text;
        EXPECT_EQ(e->status.view(), hint) << text;
    }
    Editor_Ptr e("proposed\n", path);
    e->proposal_id = 3;
    // run_command stands for a script. It is refused although the pane is a proposal and the
    // command is spelled correctly.
    EXPECT_EQ(editor::run_command(e, "accept"), Action::None);
    EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that");
    EXPECT_EQ(e->proposal_verdict, 0) << "a script cannot accept on the user's behalf";
    EXPECT_EQ(typed(e, "accept"), Action::None);
    EXPECT_EQ(e->proposal_verdict, 1);
    // A second verdict replaces the first while it is still waiting to be read, so the value goes
    // from 1 to 2.
    EXPECT_EQ(typed(e, "reject"), Action::None);
    EXPECT_EQ(e->proposal_verdict, 2);
    EXPECT_EQ(typed(e, "mention"), Action::None);
    // The global holds a raw pointer, so it is compared with the one inside the wrapper.
    EXPECT_EQ(editor::pending_mention, e.e);
}

// Creates and destroys the editor by hand, because the check has to run after its destruction. The
// mention is given as text and still accepted, unlike a verdict.
TEST_F(Files, AMentionDoesNotOutliveItsEditor) {
    editor::Editor* e = editor::editor_create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(editor::run_command(e, "mention"), Action::None);
    EXPECT_EQ(editor::pending_mention, e);
    editor::editor_destroy(e);
    EXPECT_EQ(editor::pending_mention, nullptr);
}

// The setup gives the old file an undo entry and a git base, so that the checks below can tell
// kept state from cleared state: the undo stack must keep its size, and the git base must be gone.
TEST_F(Files, HelpShowsTheManualReadOnly) {
    Editor_Ptr e("mine\n", path);
    editor_test::change(e, 0, "x");
    // help refuses a modified buffer, so the flag left by the edit has to be lowered first.
    e->modified = false; // saved since
    gitdiff::set_head(e->gitdiff, "mine\n");
    size_t undo = e->undo.size();
    EXPECT_EQ(typed(e, "help"), Action::None);
    EXPECT_EQ(text_of(e), editor::help_text());
    EXPECT_EQ(text_of(e).substr(0, 14), "# Editor Help\n");
    EXPECT_EQ(editor::editor_path(e), "help.md");
    EXPECT_TRUE(e->read_only);
    EXPECT_FALSE(e->modified);
    EXPECT_EQ(e->cursor->line, 0);
    EXPECT_EQ(e->cursor->height, 24);
    EXPECT_EQ(e->undo.size(), undo);
    EXPECT_FALSE(e->gitdiff.has_head) << "no gutter from the old file's base";
    EXPECT_EQ(e->status.len, 0);
}

// The refusal has to come before anything is replaced, so text, path and flag are all compared
// with their values after the edit.
TEST_F(Files, HelpRefusesToReplaceUnsavedEdits) {
    Editor_Ptr e("mine\n", path);
    editor_test::change(e, 0, "x");
    ASSERT_TRUE(e->modified);
    EXPECT_EQ(typed(e, "help"), Action::None);
    EXPECT_EQ(e->status.view(), "E: unsaved changes \xE2\x80\x94 :w first");
    EXPECT_EQ(text_of(e), "xmine\n");
    EXPECT_EQ(editor::editor_path(e), path);
    EXPECT_TRUE(e->modified);
}

TEST_F(Files, LogOpensTheLogFileWhenThereIsOne) {
    // A log opened earlier in the same process would give a path, so the logger is reset before
    // the case without one, and again at the end for the tests that follow.
    elog::_reset();
    Editor_Ptr e("one\n", path);
    EXPECT_EQ(typed(e, "log"), Action::None);
    EXPECT_EQ(e->status.view(), "log: not initialised (no $HOME / $USERPROFILE)");
    std::string log = home / ".editor.log";
    ASSERT_TRUE(elog::_open_at(log, false));
    EXPECT_EQ(typed(e, "logs"), Action::SplitH);
    EXPECT_EQ(e->action_text.view(), log);
    elog::_reset();
}

// In "a a" the first command changes only the first "a" of the current line. The second then
// reaches the remaining "a" there and the one on line two.
TEST_F(Files, SubstituteFormsReachTheSubstitution) {
    Editor_Ptr e("a a\na\n", path);
    EXPECT_EQ(typed(e, "s/a/b/"), Action::None);
    EXPECT_EQ(text_of(e), "b a\na\n");
    EXPECT_EQ(typed(e, "%s/a/c/g"), Action::None);
    EXPECT_EQ(text_of(e), "b c\nc\n");
    EXPECT_NE(e->status.view().substr(0, 20), "E: unknown command") << e->status.view();
    // A single undo has to bring back both changes of the second command and leave the first
    // command's "b" standing.
    editor_test::feed_keys(e, "u");
    EXPECT_EQ(text_of(e), "b a\na\n") << "each substitution is one undo step";
}

// Collects the command words from the chain's own rows, so a command added to a group without an
// entry in the manual fails this test.
TEST_F(Files, TheManualNamesEveryCommandOfTheChain) {
    std::string_view help = editor::help_text();
    ASSERT_EQ(help.substr(0, 14), "# Editor Help\n");
    // These commands are exported as single handlers and not as rows of a group, so they are
    // listed by hand.
    std::vector<std::string_view> words = {"q",       "q!",           "help",
                                           "project", "swap-recover", "swap-discard"};
    for (auto groups : {editor::chain::before_number(), editor::chain::after_number()})
        for (const editor::chain::Group* g : groups)
            for (const editor::Exec_Entry& entry : *g) words.push_back(entry.text);
    // Guards against a test that passes because the groups came back empty and there was nothing
    // to look up.
    ASSERT_GT(words.size(), 150u);
    for (std::string_view w : words) {
        // Prefix rows such as "sp " and "sp\t" end in a separator that the manual does not have to
        // repeat.
        std::string word(editor::_trim(w, " \t"));
        EXPECT_NE(help.find("`:" + word), std::string_view::npos) << "the manual lacks :" << word;
    }
}
