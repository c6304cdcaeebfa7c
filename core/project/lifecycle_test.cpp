/*
 * Runs the project life cycle on real files in temporary folders: creating, finding, closing and
 * deleting a project, and taking run settings from its manifests. Since new_at and load_from_cwd
 * start from the working directory, the tests enter folders through a scoped In_Dir. Most check
 * both the returned error text and what is left behind in the globals, the panes and the disk.
 * Some call _free_state midway to forget the project while its file stays, or set root by hand to
 * try the manifest readers without a loaded project.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/project/project_test_support.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace {

using project_test::Project_Test;

using testsupport::In_Dir;

} // namespace

TEST_F(Project_Test, NewCreatesTheFileAndKeepsTheWorkspace) {
    write("a.c", "x\ny\n");
    // Remembered to show later that creating a project leaves the focused editor in place, since
    // new_at never resets the workspace.
    editor::Editor* e = focused();
    project_test::load_into(e, (dir / "a.c").c_str());
    In_Dir in(dir.path);
    EXPECT_TRUE(in.ok);
    project::Result r = project::new_at();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(project::is_loaded());
    EXPECT_EQ(std::string(project::root_if_loaded()), dir.path);
    EXPECT_EQ(std::string(project::file_path), prj());
    EXPECT_EQ(focused(), e);
    // The open file is stored by its path relative to the project folder, although it was loaded
    // by its full path.
    EXPECT_NE(testsupport::read_text(prj()).find("leaf-focused a.c 0 0\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(prj().c_str(), &st), 0);
    // The mask 077 covers every permission bit of group and others, so none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the session file is private";

    std::string before = testsupport::read_text(prj());
    // Forgets the project but leaves its file, so the second new_at stops at its existence check,
    // before set_loaded. That is why loaded stays false and the file's bytes are unchanged.
    project::_free_state();
    r = project::new_at();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "project already exists");
    EXPECT_FALSE(project::loaded);
    EXPECT_EQ(testsupport::read_text(prj()), before);
}

// Each row gives the manifests of one folder and the settings they must lead to. A null manifest
// is not written, and a null preset leaves the run command unset.
TEST_F(Project_Test, RunTypeAndCommandsFromTheProjectFiles) {
    struct Case {
        const char* name;
        const char* pubspec_yaml; // nullptr: none
        const char* pubspec_yml;
        const char* alire;
        const char* preset_run; // a run command already set
        run_cfg::Run_Type type;
        const char* build;
        const char* run;
        const char* dbg;
    };
    // The rows cover each way out of the readers. A pubspec.yml is not read, so that row stays
    // Native with no commands. With "x; touch PWNED" as executable the build and run commands are
    // still set, but the debug command stays empty and does not fall back to the valid name
    // "hello".
    const Case cases[] = {
        {"flutter", "name: app\ndependencies:\n  flutter:\n    sdk: flutter\n", nullptr, nullptr,
         nullptr, run_cfg::Run_Type::Flutter, "", "", ""},
        {"dart", "name: tool\nenvironment:\n  sdk: '>=3.0.0'\n", nullptr, nullptr, nullptr,
         run_cfg::Run_Type::Dart, "", "", ""},
        {"yml alone", nullptr, "sdk: flutter\n", nullptr, nullptr, run_cfg::Run_Type::Native, "",
         "", ""},
        {"alire name", nullptr, nullptr, "name = \"hello\"\nversion = \"1.0\"\n", nullptr,
         run_cfg::Run_Type::Native, "alr build", "alr run", "bin/hello"},
        {"alire executables", nullptr, nullptr,
         "name = \"hello\"\nexecutables = [\"hello_main\", \"other\"]\n", nullptr,
         run_cfg::Run_Type::Native, "alr build", "alr run", "bin/hello_main"},
        {"alire name only under a table", nullptr, nullptr,
         "version = \"1\"\n[[depends-on]]\nname = \"dep\"\n", nullptr, run_cfg::Run_Type::Native,
         "alr build", "alr run", ""},
        {"alire executables with shell syntax", nullptr, nullptr,
         "name = \"hello\"\nexecutables = [\"x; touch PWNED\"]\n", nullptr,
         run_cfg::Run_Type::Native, "alr build", "alr run", ""},
        {"alire name with shell syntax", nullptr, nullptr, "name = \"$(touch PWNED)\"\n", nullptr,
         run_cfg::Run_Type::Native, "alr build", "alr run", ""},
        {"alire executables with dots and dashes", nullptr, nullptr,
         "executables = [\"my-tool.v2\"]\n", nullptr, run_cfg::Run_Type::Native, "alr build",
         "alr run", "bin/my-tool.v2"},
        {"alire with a run command set", nullptr, nullptr, "name = \"hello\"\n", "mine",
         run_cfg::Run_Type::Native, "", "mine", ""},
        {"alire in a dart project", "name: x\n", nullptr, "name = \"hello\"\n", nullptr,
         run_cfg::Run_Type::Dart, "", "", ""},
    };
    for (const Case& c : cases) {
        testsupport::Temp_Dir p;
        if (c.pubspec_yaml) testsupport::write_text(p / "pubspec.yaml", c.pubspec_yaml);
        if (c.pubspec_yml) testsupport::write_text(p / "pubspec.yml", c.pubspec_yml);
        if (c.alire) testsupport::write_text(p / "alire.toml", c.alire);
        In_Dir in(p.path);
        EXPECT_TRUE(in.ok);
        // Clears the run settings of the row before; otherwise its commands would make
        // _apply_alire_defaults return early.
        project::_free_state();
        if (c.preset_run) run_cfg::run_cmd_set(c.preset_run);
        // new_at clears nothing first: a preset command stands for one the user set.
        project::root = p.path;
        // The same order as in new_at: the type first, then the defaults that depend on it.
        project::Run_Type_Answer a = project::_pubspec_run_type();
        if (a.ok) run_cfg::set_run_type(a.type);
        project::_apply_alire_defaults();
        EXPECT_EQ(run_cfg::run_type(), c.type) << c.name;
        EXPECT_EQ(run_cfg::build_cmd(), c.build) << c.name;
        EXPECT_EQ(run_cfg::run_cmd(), c.run) << c.name;
        EXPECT_EQ(run_cfg::dbg_cmd(), c.dbg) << c.name;
        // Nothing set loaded here, so root is emptied by hand before its folder goes away.
        project::root.clear();
    }
    // Of two quoted strings the first is taken, and an opening quote without a closing one gives
    // nothing.
    EXPECT_EQ(project::_toml_string(" \"a\" \"b\""), "a");
    EXPECT_EQ(project::_toml_string(" \"open"), "");
}

// A repository's pubspec.yaml or alire.toml that is a FIFO, a device, a folder, a link to one or
// larger than any manifest cannot be read: it sets no run type and no commands, and nothing
// waits on it.
TEST_F(Project_Test, ManifestsThatAreNoSmallRegularFileSetNothing) {
    // One byte more than the 1 MiB (1048576 bytes) that read_manifest accepts.
    const testsupport::Hostile_Set hostile_set((int64_t{1} << 20) + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    for (const testsupport::Hostile_File& h : hostile) {
        testsupport::Temp_Dir p;
        // Both manifest names link to the same hostile file, so one pass tries both readers on it.
        ASSERT_EQ(::symlink(h.path.c_str(), (p / "pubspec.yaml").c_str()), 0);
        ASSERT_EQ(::symlink(h.path.c_str(), (p / "alire.toml").c_str()), 0);
        project::_free_state();
        // With any other type _apply_alire_defaults would return before opening alire.toml, and
        // the checks below would hold without testing the read.
        run_cfg::set_run_type(run_cfg::Run_Type::Native);
        project::root = p.path;
        EXPECT_FALSE(project::_pubspec_run_type().ok) << h.label;
        project::_apply_alire_defaults();
        EXPECT_EQ(run_cfg::build_cmd(), "") << h.label;
        EXPECT_EQ(run_cfg::run_cmd(), "") << h.label;
        project::root.clear();
    }
    // Checked after the loop, so it covers both readers on every hostile file.
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}

// Two project files lie above a/b. The nearer one is first writable by everyone and must be passed
// over for the outer one; once its mode is 0600 it must win.
TEST_F(Project_Test, TheWalkUpFindsTheNearestTrustedFile) {
    testsupport::Log_Capture log;
    write(".editor.prj", "version 2\n");
    write("a/b/keep.txt", "");
    write("a/.editor.prj", "version 2\nrun_cmd evil\n");
    ::chmod((dir / "a/.editor.prj").c_str(), 0666);
    {
        In_Dir in(dir / "a/b");
        EXPECT_TRUE(in.ok);
        // From a/b the walk finds no file in a/b, refuses the one in a, and stops at the outer
        // folder.
        EXPECT_EQ(std::string(project::_walk_up(app_memory::pool_resource())), dir.path)
            << "a file others may write is passed over";
        project::Result r = project::load_from_cwd();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(std::string(project::root), dir.path);
        // The refused file sets a run command and the outer one sets none, so an empty command
        // shows which of them was read.
        EXPECT_TRUE(run_cfg::run_cmd().empty());
    }
    // Passing over a file is not silent: the warning must name its full path.
    EXPECT_NE(log.text().find("skipping " + (dir / "a/.editor.prj")), std::string::npos)
        << log.text();
    ::chmod((dir / "a/.editor.prj").c_str(), 0600);
    {
        In_Dir in(dir / "a/b");
        EXPECT_TRUE(in.ok);
        EXPECT_EQ(std::string(project::_walk_up(app_memory::pool_resource())), dir / "a");
    }
    testsupport::Temp_Dir empty;
    In_Dir in(empty.path);
    EXPECT_TRUE(in.ok);
    // Nothing above a fresh temporary directory but what other tests may have left in /tmp.
    std::string found(project::_walk_up(app_memory::pool_resource()));
    // The walk does not stop at the temporary folder but goes on to the root, so a project file
    // left in a shared parent is a valid result here too.
    EXPECT_TRUE(found.empty() || found == "/tmp" || found == "/") << found;
}

// A project file that is a symbolic link above the working directory is judged as the link it
// is, never by what it names (here this user's own private file, which would pass): this user's
// own link (a repository checked out) is found and refused with its reason; one that another user
// planted is passed over like any file of theirs. Neither is read or written through.
TEST_F(Project_Test, AProjectFileThatIsALinkIsNeverFollowed) {
    const std::string text = "version 2\nrun_cmd touch pwned\n";
    write("victim", text);
    const std::string victim = dir / "victim";
    write("up/down/keep.txt", "");
    const std::string link = dir / "up/.editor.prj";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // The target passes on its own, so the different answer for the link below can come only from
    // the link.
    EXPECT_EQ(project::_session_trust(victim), project::Trust::Ok);
    {
        testsupport::Log_Capture log;
        In_Dir in(dir / "up/down");
        ASSERT_TRUE(in.ok);
        EXPECT_EQ(project::_session_trust(link), project::Trust::Link);
        // The walk stops at the folder holding the link and hands it to load, which gives the
        // reason. Had the link been passed over, the error would be another one.
        project::Result r = project::load_from_cwd();
        EXPECT_EQ(r.error, "project file is a symbolic link; not loaded");
        EXPECT_FALSE(project::loaded);
        EXPECT_TRUE(run_cfg::run_cmd().empty());
        EXPECT_NE(log.text().find("skipping " + link), std::string::npos) << log.text();
    }
    {
        // A new project in that folder finds the link there and writes nothing through it.
        In_Dir up(dir / "up");
        ASSERT_TRUE(up.ok);
        // The existence check comes before any write, so the link is met first and save() is never
        // reached.
        EXPECT_EQ(project::new_at().error, "project already exists");
    }
    // Another user of the machine planted it (only where we may make it theirs).
    if (::lchown(link.c_str(), 4242, 4242) == 0) {
        // Changing the owner normally needs privileges, so this block is skipped where lchown
        // fails.
        testsupport::Log_Capture log;
        In_Dir in(dir / "up/down");
        ASSERT_TRUE(in.ok);
        // Only the owner of the link has changed since the check above, and that alone turns Link
        // into Untrusted.
        EXPECT_EQ(project::_session_trust(link), project::Trust::Untrusted);
        // Compared only with the folder that must be passed over, because the walk may still find
        // some project file further up.
        EXPECT_NE(std::string(project::_walk_up(app_memory::pool_resource())), dir / "up");
        EXPECT_NE(log.text().find("skipping " + link), std::string::npos) << log.text();
        EXPECT_FALSE(project::loaded);
    }
    // Read last, so it covers the load, the refused new_at and the walk together: none of them
    // wrote through the link.
    EXPECT_EQ(testsupport::read_text(victim), text);
}

// Builds more than close() may leave: a split, a second tab and two floats with the later one
// focused, besides a watch and a mark.
TEST_F(Project_Test, CloseSavesAndLeavesOneEmptyPaneButTheFocusedFloat) {
    write("a.c", "x\n");
    project::set_loaded(dir.path);
    project_test::load_into(focused(), (dir / "a.c").c_str());
    panetree::split(panetree::Pane_Kind::HSplit, 0.5);
    panetree::tab_new();
    add_float(0);
    int64_t kept = add_float(0);
    // The editor's address is taken beforehand because close() moves the kept float to slot 0, so
    // its old index no longer finds it.
    editor::Editor* float_editor = t().floats[static_cast<size_t>(kept)].editor;
    t().focused_float = kept;
    debug::add_watch(nullptr, "w");
    marks::set_mark('z', dir / "a.c", 0, 0);

    project::Result r = project::close();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(project::loaded);
    // The watch list is empty after close(), so finding the watch in the file proves that the save
    // ran before the reset.
    EXPECT_NE(testsupport::read_text(prj()).find("watch w\n"), std::string::npos)
        << "saved before the reset";
    EXPECT_EQ(t().tab_count, 1);
    ASSERT_EQ(t().float_count, 1);
    EXPECT_EQ(t().floats[0].editor, float_editor);
    EXPECT_EQ(t().focused_float, 0);
    ASSERT_NE(tab().root, nullptr);
    EXPECT_EQ(tab().root->kind, panetree::Pane_Kind::Leaf);
    EXPECT_EQ(tab().root->count, 1);
    // The editor left in the pane has lost its path, so it no longer stands for a.c.
    EXPECT_TRUE(editor::editor_path(tab().root->editors[0]).empty());
    EXPECT_TRUE(debug::watches().empty());
    // The table is indexed from 'a', so mark 'z' is at 25.
    EXPECT_FALSE(marks::table()[25].is_set);

    r = project::close();
    EXPECT_EQ(r.error, "no project loaded");
    int dummy = 0;
    // Loaded again because close() checks for a project before it looks at the debug session.
    project::set_loaded(dir.path);
    // The address of an int is enough, as close() only tests the pointer for null before it
    // refuses. It is reset right after the call so that nothing later uses it as a real client.
    debug::session = reinterpret_cast<debug::Client*>(&dummy);
    r = project::close();
    debug::session = nullptr;
    EXPECT_EQ(r.error, "end the debug session first");
    // A refused close changes nothing: the project is still loaded.
    EXPECT_TRUE(project::loaded);
}

TEST_F(Project_Test, DeleteRemovesTheFileAndKeepsThePanes) {
    project::set_loaded(dir.path);
    ASSERT_TRUE(project::save());
    editor::Editor* second = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    project::Result r = project::delete_();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(platform::fs::exists(prj()));
    EXPECT_FALSE(project::loaded);
    // Unlike close(), delete_ leaves the panes alone, so the editor made by the split keeps the
    // focus.
    EXPECT_EQ(focused(), second);
    EXPECT_FALSE(project::save()) << "nothing is loaded to save";
    EXPECT_EQ(project::delete_().error, "no project loaded");
    // set_loaded only fills in the state and creates no file, so the removal that follows has
    // nothing to remove and fails.
    project::set_loaded(dir.path);
    r = project::delete_();
    EXPECT_EQ(r.error, "failed to delete project file");
    // The project is unloaded although the removal failed.
    EXPECT_FALSE(project::loaded);
}
