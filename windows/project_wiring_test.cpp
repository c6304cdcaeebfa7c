// The project and tags services as the host reaches them: the dispatcher's saves, the slots
// filled at start-up and the ctags fallback of go-to-definition.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/api/load_file.h"
#include "core/buffer/cursor.h"
#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/editor/cmd_debug.h"
#include "core/editor/cmd_project.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "core/project/command_answers.h"
#include "core/project/project.h"
#include "core/run_cfg/run_cfg.h"
#include "core/sysfs/sysfs.h"
#include "core/tags/tags.h"
#include "platform/fs.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/host_hooks.h"
#include "windows/key_test_support.h"

namespace {

using editor::Action;

struct Wiring : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    testsupport::Temp_Dir data_dir;
    testsupport::Scoped_Env data_env{"LOCALAPPDATA", data_dir.path.c_str()};
    windows::App& app = windows::app;
    std::string prj() const { return dir / ".editor.prj"; }

    void SetUp() override {
        Tree_Test::SetUp();
        windows::install_hook_group_a();
        windows::install_hook_group_b();
    }
    void TearDown() override {
        editor::command_prompt_close();
        project::_free_state();
        project::loading = 0;
        Tree_Test::TearDown();
    }
    // A command line typed in the focused editor, carried out by the host.
    void run(std::string_view line) {
        editor::Editor* e = panetree::focused_editor();
        windows::handle_action(app, e, editor::run_command(e, line.substr(1)));
    }
    bool saved_by(Action a, std::string_view text = "") {
        ::unlink(prj().c_str());
        editor::Editor* e = panetree::focused_editor();
        e->action_text.set(text);
        e->action_rune = U'q';
        windows::handle_action(app, e, a);
        return platform::fs::exists(prj());
    }
};

} // namespace

TEST_F(Wiring, TheSessionIsSavedOnlyAfterTheListedActionsAndNeverWhileLoading) {
    project::set_loaded(dir.path);
    struct Case {
        Action action;
        const char* text;
        bool saves;
    };
    const Case cases[] = {
        {Action::RunCmdSet, "make run", true},
        {Action::RunDbgCmdSet, "./app", true},
        {Action::RunBuildCmdSet, "make", true},
        {Action::SetMarkAction, "/some/file", true},
        {Action::SplitV, "", false},
        {Action::TabNew, "", false},
        {Action::None, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(saved_by(c.action, c.text), c.saves) << int(c.action);
    ++project::loading;
    EXPECT_FALSE(saved_by(Action::RunCmdSet, "x")) << "never while a load rebuilds the workspace";
    --project::loading;
    project::_free_state();
    EXPECT_FALSE(saved_by(Action::RunCmdSet, "x")) << "no project, no file";
}

// Each debugger and run Action as the dispatcher carries it out, its handler and all, with a
// project loaded: the project file is written after exactly the ones that change its lines.
TEST_F(Wiring, EveryDebuggerActionSavesTheProjectExactlyWhereItChangesTheFile) {
    project::set_loaded(dir.path);
    const Action saves[] = {Action::DbgToggleBreakpoint, Action::DbgWatchAdd,
                            Action::DbgWatchRemove,      Action::RunCmdSet,
                            Action::RunTypeSet,          Action::DbgSetConditionalBreakpoint,
                            Action::RunDbgCmdSet,        Action::RunBuildCmdSet,
                            Action::DbgAddWatch,         Action::DbgToggleBreakpointEnabled};
    const std::string source = dir / "a.c";
    for (const windows::Action_Row& r : windows::debug_rows()) {
        // Texts that would start a program are left empty.
        bool starts = r.action == Action::DbgStart || r.action == Action::DbgTestStart ||
                      r.action == Action::RunBuildDebug;
        std::string text = starts ? "" : r.action == Action::RunTypeSet ? "native" : source;
        bool want = std::find(std::begin(saves), std::end(saves), r.action) != std::end(saves);
        EXPECT_EQ(saved_by(r.action, text), want) << int(r.action);
    }
    // A run type that does not parse changes nothing and writes nothing.
    EXPECT_FALSE(saved_by(Action::RunTypeSet, "zig"));
    // What is saved is what the Actions left: the breakpoint the loop set goes, then comes back.
    EXPECT_TRUE(saved_by(Action::DbgToggleBreakpoint, source));
    std::string text = testsupport::read_text(prj());
    EXPECT_EQ(text.find("bp a.c "), std::string::npos) << text;
    EXPECT_NE(text.find("run_cmd " + source), std::string::npos) << text;
    EXPECT_TRUE(saved_by(Action::DbgToggleBreakpoint, source));
    text = testsupport::read_text(prj());
    EXPECT_NE(text.find("bp a.c "), std::string::npos) << text;
    debug::breakpoints_clear_all();
    debug::watches_clear_all();
}

TEST_F(Wiring, TheProjectCommandsAnswerThroughTheirSlots) {
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    editor::Editor* e = panetree::focused_editor();
    struct Step {
        const char* command;
        std::string status;
    };
    const Step steps[] = {
        {"project", "project: none loaded (use :project new to create one)"},
        {"project save", "project: no project loaded \xE2\x80\x94 use :project new"},
        {"project new", "project: created " + prj()},
        {"project new", "project: already loaded \xE2\x80\x94 use :project save"},
        {"project info", "project: " + prj()},
        {"project save", "project: saved " + prj()},
        {"project load", "project: loaded " + dir.path},
        {"project close", "project: closed " + prj()},
        {"project load", "project: loaded " + dir.path},
        {"project delete", "project: deleted " + prj()},
        {"project load", "project: no .editor.prj in cwd or any ancestor"},
    };
    for (const Step& s : steps) {
        e = panetree::focused_editor();
        editor::editor_set_status(e, "");
        windows::handle_action(app, e, editor::run_command(e, s.command));
        EXPECT_EQ(panetree::focused_editor()->status.view(), s.status) << s.command;
    }
    ASSERT_EQ(::chdir(old), 0);
}

TEST_F(Wiring, DefinitionFallsBackToCtagsAndTagJumpBackReturns) {
    while (tags::pop(app_memory::pool_resource()).ok) {
    }
    testsupport::write_text(dir / "main.c", "int main(void) {\n  return helper();\n}\n");
    testsupport::write_text(dir / "util.c", "\nstatic int x;\nint helper(void) {\n  return 1;\n}\n"
                                            "int ratio(int a, int b) { return a/b; }\n");
    testsupport::write_text(dir / "tags",
                            "helper\tutil.c\t/^int helper(void) {$/;\"\tf\n"
                            "ratio\tutil.c\t/^int ratio(int a, int b) { return a\\/b; }$/;\"\tf\n");
    editor::Editor* e = panetree::focused_editor();
    api::load_file_hook(e, (dir / "main.c").c_str());
    buffer::cursor_set(e->cursor, e->rope, 1, 9, true);
    e->action_word.set("helper");
    windows::handle_action(app, e, Action::LookupDefinition);
    editor::Editor* target = panetree::focused_editor();
    ASSERT_NE(target, e);
    EXPECT_EQ(editor::editor_path(target), dir / "util.c");
    EXPECT_EQ(target->cursor->line, 2);

    windows::handle_action(app, target, Action::TagJumpBack);
    editor::Editor* back = panetree::focused_editor();
    EXPECT_EQ(back, e);
    EXPECT_EQ(back->cursor->line, 1);
    EXPECT_EQ(back->cursor->col, 9);

    // The pattern's escaped slash is the slash of the line.
    e->action_word.set("ratio");
    windows::handle_action(app, e, Action::LookupDefinition);
    EXPECT_EQ(panetree::focused_editor()->cursor->line, 5);
    windows::handle_action(app, panetree::focused_editor(), Action::TagJumpBack);
    ASSERT_EQ(panetree::focused_editor(), e);

    e->action_word.set("nowhere");
    windows::handle_action(app, e, Action::LookupDefinition);
    EXPECT_EQ(panetree::focused_editor(), e);
    windows::handle_action(app, e, Action::TagJumpBack);
    EXPECT_EQ(panetree::focused_editor(), e) << "one jump, one entry";
}

// A session entry whose file is gone when the project loads (a branch switch took it away) is
// written again as it was, its place and cursor included, while its pane stays empty; the files
// that are there are written as they are now.
TEST_F(Wiring, ASessionEntryOfAMissingFileIsKeptAsItWas) {
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    testsupport::write_text(dir / "here.c", "one\ntwo\nthree\n");
    const std::string tab = "tab\n"
                            "split v 0.500\n"
                            "leaf deleted_later.c 3 4\n"
                            "buf gone/too.c 7 1\n"
                            "leaf-focused here.c 1 2\n"
                            "\n";
    testsupport::write_text(prj(), "version 2\nactive_tab 0\n\n" + tab + "run_type native\n");
    editor::Editor* e = panetree::focused_editor();
    windows::handle_action(app, e, editor::run_command(e, "project load"));
    ASSERT_TRUE(project::loaded);
    e = panetree::focused_editor();
    EXPECT_EQ(editor::editor_path(e), dir / "here.c");
    buffer::cursor_set(e->cursor, e->rope, 2, 0, true);
    windows::handle_action(app, e, editor::run_command(e, "project save"));
    EXPECT_EQ(testsupport::read_text(prj()), "version 2\nactive_tab 0\n\n"
                                             "tab\n"
                                             "split v 0.500\n"
                                             "leaf deleted_later.c 3 4\n"
                                             "buf gone/too.c 7 1\n"
                                             "leaf-focused here.c 2 0\n"
                                             "\n"
                                             "run_type native\n");
    ASSERT_EQ(::chdir(old), 0);
}

// A tags index, or the file a tag's pattern is looked up in, that is no small regular file (a
// FIFO, a device, a link to one, a folder, an oversized file): nothing waits on it or reads it.
// A refused index fails the lookup; a refused target does not, and the tag's line stays 0.
TEST_F(Wiring, DefinitionThroughTagsNeverWaitsOnWhatTheIndexNames) {
    while (tags::pop(app_memory::pool_resource()).ok) {
    }
    const testsupport::Hostile_Set index_set(tags::max_index_bytes + 1);
    const testsupport::Hostile_Set target_set(sysfs::max_open_file_bytes + 1);
    const std::vector<testsupport::Hostile_File>& indexes = index_set.files;
    const std::vector<testsupport::Hostile_File>& targets = target_set.files;
    ASSERT_FALSE(indexes.empty());
    ASSERT_FALSE(targets.empty());
    auto look_up_from = [&](const std::string& folder) {
        ::mkdir(folder.c_str(), 0700);
        testsupport::write_text(folder + "/main.c", "int main(void) {\n  return helper();\n}\n");
        editor::Editor* e = panetree::focused_editor();
        api::load_file_hook(e, (folder + "/main.c").c_str());
        e->action_word.set("helper");
        windows::handle_action(app, e, Action::LookupDefinition);
        return tags::pop(app_memory::pool_resource()).ok;
    };
    int n = 0;
    for (const testsupport::Hostile_File& h : indexes) {
        const std::string folder = dir / ("index" + std::to_string(n++));
        ::mkdir(folder.c_str(), 0700);
        ASSERT_EQ(::symlink(h.path.c_str(), (folder + "/tags").c_str()), 0);
        EXPECT_FALSE(look_up_from(folder)) << h.label;
    }
    for (const testsupport::Hostile_File& h : targets) {
        const std::string folder = dir / ("target" + std::to_string(n++));
        ::mkdir(folder.c_str(), 0700);
        testsupport::write_text(folder + "/tags",
                                "helper\t" + h.path + "\t/^int helper(void) {$/\n");
        EXPECT_TRUE(look_up_from(folder)) << h.label;
    }
    EXPECT_FALSE(index_set.watch.opened) << "an index FIFO was opened for reading";
    EXPECT_FALSE(target_set.watch.opened) << "a target FIFO was opened for reading";
}

// A session file that is a FIFO, a device, a folder, a link to one of them or larger than any
// session is refused at once by :project load; nothing waits on it or reads it.
TEST_F(Wiring, ASessionFileThatIsNoSmallRegularFileIsRefusedWithoutWaiting) {
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    const testsupport::Hostile_Set hostile_set(project::max_project_file_bytes + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    for (const testsupport::Hostile_File& h : hostile) {
        ::unlink(prj().c_str());
        ASSERT_EQ(::symlink(h.path.c_str(), prj().c_str()), 0) << h.label;
        editor::Editor* e = panetree::focused_editor();
        editor::editor_set_status(e, "");
        windows::handle_action(app, e, editor::run_command(e, "project load"));
        EXPECT_FALSE(project::loaded) << h.label;
        // The search judges the entry it finds, never what a link names: each is refused as the
        // link it is.
        EXPECT_EQ(panetree::focused_editor()->status.view(),
                  "project: project file is a symbolic link; not loaded")
            << h.label;
    }
    ::unlink(prj().c_str());
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
    ASSERT_EQ(::chdir(old), 0);
}

namespace {

// Counts the files the host's load slot reads, each time, and passes them on to it.
void (*host_load)(editor::Editor*, const char*) = nullptr;
std::vector<std::string> loads;
void counting_load(editor::Editor* e, const char* path) {
    loads.emplace_back(path);
    host_load(e, path);
}

} // namespace

// A session whose leaves name one file many times (also through another spelling of its name, and
// as a further buffer of a group) loads that file once: every such leaf shows the one editor, so
// the session costs what its distinct files cost. The layout is written back as it was read; a
// pane that takes another file, or drops unsaved changes, does so alone, and closing a pane keeps
// the others showing the file.
TEST_F(Wiring, LeavesThatNameOneFileShareItsEditor) {
    testsupport::In_Dir in(dir.path);
    ASSERT_TRUE(in.ok);
    testsupport::write_text(dir / "big.c", "int big;\n");
    testsupport::write_text(dir / "other.c", "int other;\n");
    const std::string session = "version 2\nactive_tab 0\n\n"
                                "tab\n"
                                "split v 0.500\n"
                                "split h 0.500\n"
                                "leaf big.c 0 0\n"
                                "leaf ./big.c 0 0\n"
                                "split h 0.500\n"
                                "leaf big.c 0 0\n"
                                "buf other.c 0 0\n"
                                "buf-active big.c 0 0\n"
                                "leaf-focused other.c 0 0\n"
                                "\n"
                                "tab\n"
                                "leaf big.c 0 0\n"
                                "\n"
                                "run_type native\n";
    testsupport::write_text(prj(), session);
    ::chmod(prj().c_str(), 0600);
    host_load = api::load_file_hook;
    api::load_file_hook = counting_load;
    loads.clear();
    run(":project load");
    api::load_file_hook = host_load;
    ASSERT_TRUE(project::loaded);
    EXPECT_EQ(std::count(loads.begin(), loads.end(), dir / "big.c"), 1) << loads.size();
    EXPECT_EQ(std::count(loads.begin(), loads.end(), dir / "other.c"), 1) << loads.size();

    editor::Editor* big = panetree::find_editor_by_path(dir / "big.c");
    ASSERT_NE(big, nullptr);
    std::array<editor::Editor*, 64> open{};
    int64_t n = panetree::collect_editors(open);
    EXPECT_EQ(n, 2) << "one editor for each file";
    std::array<panetree::Pane*, panetree::max_leaves> leaves{};
    ASSERT_EQ(panetree::collect_leaves(panetree::state->tabs[0].root, leaves), 4);
    EXPECT_EQ(panetree::leaf_active_editor(leaves[0]), big);
    EXPECT_EQ(panetree::leaf_active_editor(leaves[1]), big);
    EXPECT_EQ(panetree::leaf_active_editor(leaves[2]), big);
    EXPECT_EQ(leaves[2]->count, 2);
    EXPECT_EQ(editor::editor_path(panetree::leaf_active_editor(leaves[3])), dir / "other.c");
    EXPECT_EQ(panetree::state->tabs[0].focus, leaves[3]) << "the focused leaf, not the first";
    EXPECT_EQ(panetree::leaf_active_editor(panetree::state->tabs[1].root), big);

    // Loaded again over itself, the workspace of shared editors gives way as any other.
    run(":project load");
    ASSERT_TRUE(project::loaded);
    big = panetree::find_editor_by_path(dir / "big.c");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(panetree::collect_leaves(panetree::state->tabs[0].root, leaves), 4);
    EXPECT_EQ(panetree::leaf_active_editor(leaves[0]), big);
    EXPECT_EQ(panetree::leaf_active_editor(leaves[1]), big);
    EXPECT_EQ(panetree::collect_editors(open), 2);

    run(":project save");
    EXPECT_EQ(testsupport::read_text(prj()), "version 2\nactive_tab 0\n\n"
                                             "tab\n"
                                             "split v 0.500\n"
                                             "split h 0.500\n"
                                             "leaf big.c 0 0\n"
                                             "leaf big.c 0 0\n"
                                             "split h 0.500\n"
                                             "leaf big.c 0 0\n"
                                             "buf other.c 0 0\n"
                                             "leaf-focused other.c 0 0\n"
                                             "\n"
                                             "tab\n"
                                             "leaf-focused big.c 0 0\n"
                                             "\n"
                                             "run_type native\n")
        << "a file named twice in one group is there once, and the group shows it";

    // Another file opened in one of its panes goes there alone: the others keep showing big.c.
    panetree::state->active_tab = 0;
    panetree::state->tabs[0].focus = leaves[1];
    run(":e other.c");
    ASSERT_EQ(panetree::leaf_active_editor(leaves[1]), big);
    EXPECT_EQ(editor::editor_path(big), "other.c");
    editor::Editor* kept = panetree::leaf_active_editor(leaves[0]);
    ASSERT_NE(kept, big);
    EXPECT_EQ(editor::editor_path(kept), dir / "big.c");
    EXPECT_EQ(panetree::leaf_active_editor(leaves[2]), kept);
    EXPECT_EQ(panetree::leaf_active_editor(panetree::state->tabs[1].root), kept);

    // A pane that drops unsaved changes (":enew!") drops them there only.
    panetree::state->tabs[0].focus = leaves[0];
    editor::editor_set_content(kept, "int changed;\n", dir / "big.c");
    kept->modified = true;
    run(":enew!");
    EXPECT_EQ(panetree::leaf_active_editor(leaves[0]), kept);
    EXPECT_TRUE(editor::editor_path(kept).empty());
    big = panetree::leaf_active_editor(leaves[2]);
    ASSERT_NE(big, kept);
    EXPECT_EQ(panetree::leaf_active_editor(panetree::state->tabs[1].root), big);
    EXPECT_EQ(editor::editor_path(big), dir / "big.c");
    EXPECT_TRUE(big->modified);
    EXPECT_EQ(editor::_rope_text(big->rope), "int changed;\n");

    // Closing one of its two panes leaves it to the other; the last goes with the tree.
    ASSERT_TRUE(panetree::focus_editor_any_tab(big));
    panetree::Pane_Tree* t = panetree::state;
    ASSERT_EQ(panetree::leaf_active_editor(t->tabs[static_cast<size_t>(t->active_tab)].focus), big);
    windows::handle_action(app, big, Action::CloseBuffer);
    ASSERT_EQ(panetree::find_editor_by_path(dir / "big.c"), big);
    EXPECT_EQ(editor::_rope_text(big->rope), "int changed;\n");

    // Closed with the project, unsaved changes and all: every editor goes.
    ASSERT_TRUE(panetree::focus_editor_any_tab(panetree::find_editor_by_path(dir / "other.c")));
    run(":project close!");
    EXPECT_FALSE(project::loaded) << panetree::focused_editor()->status.view();
    EXPECT_EQ(panetree::find_editor_by_path(dir / "big.c"), nullptr);
}

namespace {

std::string float_text() {
    std::string out;
    if (!float_::state.open) return out;
    for (const float_::Item& it : float_::state.items) out += std::string(it.label) + "\n";
    return out;
}

} // namespace

// The question about a planted file's commands, as the key path takes it: every command the
// form would run is shown, only a key at the terminal answers, any other key asks again, and a
// refusal is kept for the form and for every other form that runs the refused command.
TEST_F(Wiring, OnlyAKeyAtTheTerminalAnswersForAProjectFilesCommands) {
    testsupport::write_text(
        prj(), "version 2\nrun_cmd echo r\ndbg_cmd ./app\t\xE2\x80\xAEnur\nbuild_cmd make all\n");
    ASSERT_TRUE(project::load(dir.path).ok);
    editor::Editor* e = panetree::focused_editor();
    windows_test::type_keys(":run debug\r");
    ASSERT_TRUE(editor::command_prompt.open);
    EXPECT_EQ(float_text(), "The project names a command that has not run here before:\n"
                            "build: make all\n"
                            "debug: ./app\\t\\xe2\\x80\\xaenur\n"
                            "Run it? (y/n)\n");
    EXPECT_EQ(e->status.view(), "run the project file's command? (y/n)");

    // What a script or plugin types goes to the editor, not to the question.
    editor::handle_key(e, editor::Key::Char, U'y');
    editor::handle_key(e, editor::Key::Esc, 0);
    EXPECT_TRUE(editor::command_prompt.open);
    EXPECT_EQ(run_cfg::seen(run_cfg::Command::Build), run_cfg::Seen::Ask);
    windows_test::type_keys("x");
    EXPECT_TRUE(editor::command_prompt.open);

    windows_test::type_keys("n");
    EXPECT_FALSE(editor::command_prompt.open);
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(e->status.view(), "project command not run");
    EXPECT_EQ(run_cfg::seen(run_cfg::Command::Build), run_cfg::Seen::Refused);
    EXPECT_EQ(run_cfg::seen(run_cfg::Command::Dbg), run_cfg::Seen::Refused);
    EXPECT_EQ(run_cfg::seen(run_cfg::Command::Run), run_cfg::Seen::Ask);
    std::string answers = testsupport::read_text(project::_answers_path());
    EXPECT_NE(answers.find("n build "), std::string::npos) << answers;
    EXPECT_NE(answers.find("n debug "), std::string::npos) << answers;

    for (const char* form : {":run debug\r", ":run build\r"}) {
        windows_test::type_keys(form);
        EXPECT_FALSE(editor::command_prompt.open) << form;
        EXPECT_NE(e->status.view().find("command was refused"), std::string::npos)
            << form << e->status.view();
    }

    // The commands changed while the question was open (another project was read): the answer
    // is for what was shown, so nothing runs and nothing is kept.
    windows_test::type_keys(":run\r");
    ASSERT_TRUE(editor::command_prompt.open);
    EXPECT_NE(float_text().find("run: echo r\n"), std::string::npos) << float_text();
    run_cfg::run_cmd_set("echo other");
    run_cfg::set_seen(run_cfg::Command::Run, run_cfg::Seen::Ask);
    windows_test::type_keys("y");
    EXPECT_FALSE(editor::command_prompt.open);
    EXPECT_EQ(e->status.view(), "E: not run: the project's commands changed meanwhile");
    EXPECT_EQ(run_cfg::seen(run_cfg::Command::Run), run_cfg::Seen::Ask);
    EXPECT_EQ(testsupport::read_text(project::_answers_path()).find("y run "), std::string::npos);
}
