// Git in the started program: the gutter's base and the branch after a file is opened, the file
// tree's marks after the sidebar opens, `:diff <rev>`, `:diff all` and its rows, the file-watch
// timer, and the job rules, through the typed keys, the action dispatcher and the message
// window. Real git runs in temporary repositories; a stand-in git on PATH holds jobs back where
// a test needs them running.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/grep/grep.h"
#include "core/interrupt/interrupt.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/results/results.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tui/frame.h"
#include "tui/input.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/loop_services.h"
#include "windows/main.h"
#include "windows/message_window.h"
#include "windows/tui_main.h"
#include "windows/workers/git_glue.h"

namespace {

using V = std::vector<std::string>;
using filetree::Git_Kind;
using gitdiff::Hunk;
using gitdiff::HunkKind;

std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

bool have_git() {
    return !platform::process::find_executable("git").empty();
}

// Gives the file a last-write time `seconds` away from now, so that a check sees it changed
// whatever the file system's time resolution.
void age(const std::string& path, int seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Git_Program : ::testing::Test {
    testsupport::Scoped_Home home;
    testsupport::Temp_Dir dir;
    std::string base = real(dir.path);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::app = windows::App{};
        windows::tui_mode = true;
        ASSERT_TRUE(windows::create_message_window());
        windows::create_front_end();
        windows::install_terminal_slots();
        platform::clipboard::use_fake(true);
        grep::set_root_override(base);
    }
    void TearDown() override {
        windows::git_status_shutdown();
        windows::git_diff_shutdown();
        setenv("PATH", old_path.c_str(), 1);
        pump_for(0);
        panetree::destroy();
        // Later tests build trees of their own: their editors get no scripting from these.
        panetree::editor_created_hook = nullptr;
        panetree::editor_closing_hook = nullptr;
        windows::frontend_ready = false;
        tui::host_hooks = {};
        tui::mouse_hook = nullptr;
        tui::running = false;
        grep::set_root_override("");
        platform::clipboard::use_fake(false);
        filetree::clear_rows();
        filetree::tree_editor = nullptr;
        filetree::target_editor = nullptr;
        filetree::status_clear();
        filetree::root.clear();
        windows::git_status_pending = false;
        windows::watch_index_stamp = 0;
        windows::repo_diff_wait_ms = 5000;
        windows::git_status_wait_ms = 30000;
        platform::event_loop::destroy();
        windows::app = windows::App{};
    }

    bool git(V args, const std::string& in = {}) {
        args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t", "-c",
                                   "protocol.file.allow=always", "-c", "init.defaultBranch=main"});
        platform::process::Run_Options o;
        o.cwd = in.empty() ? base : in;
        o.timeout_ms = 60000;
        return platform::process::run(args, o).ok;
    }
    void write(const std::string& rel, const std::string& text) {
        std::string path = base + "/" + rel;
        size_t slash = path.rfind('/');
        ASSERT_TRUE(platform::fs::make_dirs(path.substr(0, slash)));
        testsupport::write_text(path, text);
    }

    // base/repo with the file `top` and base/lib, whose file `inner` it holds as submodule "sub".
    void repo_with_submodule(const std::string& top, const std::string& inner) {
        std::string repo = base + "/repo", lib = base + "/lib";
        ASSERT_TRUE(platform::fs::make_dirs(repo));
        ASSERT_TRUE(platform::fs::make_dirs(lib));
        ASSERT_TRUE(git({"init", "-q"}, lib));
        write("lib/" + inner, "lib\n");
        ASSERT_TRUE(git({"add", "."}, lib));
        ASSERT_TRUE(git({"commit", "-qm", "lib"}, lib));
        ASSERT_TRUE(git({"init", "-q"}, repo));
        write("repo/" + top, "a\n");
        ASSERT_TRUE(git({"add", "."}, repo));
        ASSERT_TRUE(git({"commit", "-qm", "a"}, repo));
        ASSERT_TRUE(git({"submodule", "add", "-q", lib, "sub"}, repo));
        ASSERT_TRUE(git({"commit", "-qm", "sub"}, repo));
    }

    static void type(std::string_view bytes) {
        tui::running = true;
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(true, 1);
    }
    static void draw() {
        tui_test::fresh_screen(100, 30);
        tui::frame();
    }
    static void watch_tick() {
        windows::window_proc(windows::WM_TIMER, windows::TIMER_FILE_WATCH, 0);
    }
    static editor::Editor* focused() { return windows::focused_editor(); }
    static std::string text(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }

    static void take_one() {
        platform::event_loop::Message m;
        if (platform::event_loop::take(m))
            windows::window_proc(m.id, m.wparam, m.lparam);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Runs the UI thread's messages until `done`; false after 30 seconds.
    static bool pump_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            take_one();
        }
        return true;
    }
    static void pump_for(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do take_one();
        while (std::chrono::steady_clock::now() < until);
        platform::event_loop::Message m;
        while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
    }
    static int diff_jobs_in_use() {
        int n = 0;
        for (const windows::Git_Diff_Job& j : windows::git_diff_jobs()) n += j.in_use;
        return n;
    }
    static bool idle() { return !windows::git_status_job().in_use && diff_jobs_in_use() == 0; }
    static bool settled() { return idle() && !windows::git_status_pending; }

    editor::Editor* open(const std::string& rel) {
        type(":tabe " + base + "/" + rel + "\r");
        editor::Editor* e = focused();
        EXPECT_EQ(editor::editor_path(e), base + "/" + rel);
        EXPECT_TRUE(pump_until(idle));
        return e;
    }
    static std::vector<Hunk> hunks(editor::Editor* e) {
        gitdiff::myers_diff(e->gitdiff, e->rope, e->edit_count);
        return {e->gitdiff.hunks.begin(), e->gitdiff.hunks.end()};
    }
    // The git kind each visible tree row carries to the painter.
    static std::string row_kind(const std::string& path) {
        for (size_t i = 0; i < filetree::rows.size() && i < filetree::deco.size(); ++i)
            if (filetree::rows[i].path == path)
                return std::to_string(int(filetree::deco[i] & 0xff));
        return "(no row)";
    }
    static std::string k(Git_Kind kind) { return std::to_string(int(kind)); }
};

TEST_F(Git_Program, GutterBranchAndTreeMarksOfARealRepository) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    write("a.txt", "one\ntwo\nthree\n");
    write("src/b.c", "b\n");
    write("old.c", "old\n");
    write(".gitignore", "build/\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    ASSERT_TRUE(git({"checkout", "-qb", "feature/x"}));
    write("src/b.c", "B\n");
    ASSERT_TRUE(git({"mv", "old.c", "new.c"}));
    write("fresh/inner/n.txt", "n\n");
    write("build/out.o", "o");

    editor::Editor* e = open("a.txt");
    EXPECT_EQ(e->git_branch.view(), "x");
    EXPECT_EQ(e->git_index_path.view(), base + "/.git/index");
    EXPECT_EQ(e->git_index_stamp, platform::fs::file_mtime(base + "/.git/index"));
    ASSERT_TRUE(e->gitdiff.has_head);
    EXPECT_EQ(std::string(e->gitdiff.head), "one\ntwo\nthree\n");
    EXPECT_TRUE(hunks(e).empty());
    // Line 2 changed and a line added at the end, by keys.
    for (std::string_view keys : {"jccTWO", "\x1b", "joFOUR", "\x1b"}) type(keys);
    EXPECT_EQ(text(e), "one\nTWO\nthree\nFOUR\n");
    EXPECT_EQ(hunks(e),
              (std::vector<Hunk>{{HunkKind::Modified, 1, 2, 1, 2}, {HunkKind::Added, 3, 4, 3, 3}}));

    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    EXPECT_EQ(filetree::repo_root, base);
    EXPECT_EQ(filetree::index_path, base + "/.git/index");
    EXPECT_EQ(row_kind("src"), k(Git_Kind::Modified));
    EXPECT_EQ(row_kind("fresh"), k(Git_Kind::Untracked));
    EXPECT_EQ(row_kind("build"), k(Git_Kind::Ignored));
    EXPECT_EQ(row_kind("new.c"), k(Git_Kind::Modified)) << "a staged rename";
    EXPECT_EQ(row_kind("a.txt"), k(Git_Kind::None)) << "edited, not saved";
    EXPECT_EQ(row_kind(".gitignore"), k(Git_Kind::None));
    EXPECT_EQ(filetree::status_for_path("fresh/inner/n.txt"), Git_Kind::Untracked);
    EXPECT_EQ(filetree::status_for_path("build/out.o"), Git_Kind::Ignored);

    // A save refreshes the tree: the file is modified now.
    panetree::focus_editor(e);
    type(":w\r");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    EXPECT_EQ(row_kind("a.txt"), k(Git_Kind::Modified));

    // A commit from outside: the index changes, the gutter's base and the tree follow.
    ASSERT_TRUE(git({"commit", "-qam", "second"}));
    age(base + "/.git/index", 5);
    watch_tick();
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(std::string(e->gitdiff.head), "one\nTWO\nthree\nFOUR\n");
    EXPECT_TRUE(hunks(e).empty());
    EXPECT_EQ(row_kind("a.txt"), k(Git_Kind::None));
    EXPECT_EQ(row_kind("src"), k(Git_Kind::None)) << "b.c was committed with -a";

    // A detached HEAD shows the commit's first 7 characters once the base is fetched again.
    ASSERT_TRUE(git({"checkout", "-q", "--detach"}));
    type(":set gitdiff\r");
    ASSERT_TRUE(pump_until(settled));
    std::string head = testsupport::read_text(base + "/.git/HEAD");
    EXPECT_EQ(e->git_branch.view(), head.substr(0, 7));
}

// "ln/../x.c" with ln a link into other/: the gutter compares the buffer with HEAD's other/x.c,
// the file opened, not with the x.c beside the link.
TEST_F(Git_Program, TheGutterComparesWithTheFileOpenedThroughALink) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    write("x.c", "lexical\n");
    write("other/x.c", "opened\n");
    write("other/sub/keep", "");
    ASSERT_EQ(::symlink("other/sub", (base + "/ln").c_str()), 0);
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    editor::Editor* e = open("ln/../x.c");
    ASSERT_TRUE(e->gitdiff.has_head);
    EXPECT_EQ(std::string(e->gitdiff.head), "opened\n");
    EXPECT_TRUE(hunks(e).empty());
}

TEST_F(Git_Program, DiffAgainstARevisionAFileAndTheRepositoryList) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    write("a.txt", "one\n");
    write("b.txt", "bee\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    write("a.txt", "two\n");
    write("b.txt", "BEE\n");
    ASSERT_TRUE(git({"commit", "-qam", "second"}));
    write("b.txt", "bee3\n");
    write("untracked.txt", "u\n");
    write("other.txt", "zero\ntwo\n");

    editor::Editor* e = open("a.txt");
    EXPECT_EQ(std::string(e->gitdiff.head), "two\n");
    type(":diff HEAD~1\r");
    ASSERT_TRUE(pump_until(idle));
    EXPECT_TRUE(e->diff_on);
    EXPECT_EQ(std::string(e->gitdiff.head), "one\n");
    EXPECT_EQ(hunks(e), (std::vector<Hunk>{{HunkKind::Modified, 0, 1, 0, 1}}));

    // Against another file on disk.
    type(":diff " + base + "/other.txt\r");
    ASSERT_TRUE(pump_until(idle));
    EXPECT_EQ(std::string(e->gitdiff.head), "zero\ntwo\n");
    EXPECT_EQ(hunks(e), (std::vector<Hunk>{{HunkKind::Deleted, 0, 0, 0, 1}}));

    // :diff all against the revision the buffer's diff used: both files changed since.
    type(":diff HEAD~1\r");
    ASSERT_TRUE(pump_until(idle));
    type(":diff all\r");
    editor::Editor* list = focused();
    ASSERT_NE(list, e);
    EXPECT_EQ(editor::editor_path(list), "[diff]");
    EXPECT_EQ(list->picker, editor::PickerKind::DiffList);
    EXPECT_EQ(list->diff_base_kind, editor::Diff_Base_Kind::Revision);
    EXPECT_EQ(list->diff_base_name.view(), "HEAD~1");
    std::string rule(results::rule_line());
    EXPECT_EQ(text(list), "Diff vs HEAD~1  (2 files)\n" + rule + base + "/a.txt:1:  M\n" + base +
                              "/b.txt:1:  M\n");
    // Return on the b.txt row opens it with its inline diff on against HEAD~1.
    type("jjj\r");
    editor::Editor* opened = panetree::find_editor_by_path(base + "/b.txt");
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(pump_until(idle));
    EXPECT_TRUE(opened->diff_on);
    EXPECT_EQ(opened->diff_base_kind, editor::Diff_Base_Kind::Revision);
    EXPECT_EQ(std::string(opened->gitdiff.head), "bee\n");

    // Against HEAD only b.txt differs, and the untracked file is not listed.
    panetree::focus_editor_any_tab(opened);
    type(":diff off\r");
    ASSERT_TRUE(pump_until(idle));
    EXPECT_EQ(std::string(opened->gitdiff.head), "BEE\n");
    type(":diff all\r");
    editor::Editor* again = focused();
    EXPECT_EQ(text(again), "Diff vs HEAD  (1 file)\n" + rule + base + "/b.txt:1:  M\n");
    // Asked of the list itself (it has no file: the working directory's repository), the text
    // is rebuilt but the pane is no longer a diff list, so its rows open no inline diff.
    testsupport::In_Dir here(base);
    ASSERT_TRUE(here.ok);
    again->action_text.set("HEAD");
    windows::handle_action(windows::app, again, editor::Action::OpenRepoDiff);
    EXPECT_EQ(text(again), "Diff vs HEAD  (1 file)\n" + rule + base + "/b.txt:1:  M\n");
    EXPECT_EQ(again->picker, editor::PickerKind::None);
}

TEST_F(Git_Program, ARevisionThatLooksLikeAnOptionNeverReachesGitAsOne) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    write("a.txt", "one\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    editor::Editor* e = open("a.txt");
    ASSERT_TRUE(e->gitdiff.has_head);
    std::string planted = base + "/planted";
    // As a tool or a script could set it, past the command's own check.
    editor::inline_diff_set_base(e, editor::Diff_Base_Kind::Revision, "--output=" + planted);
    windows::git_diff_refresh(e, editor::editor_path(e));
    ASSERT_TRUE(pump_until(idle));
    EXPECT_FALSE(e->gitdiff.has_head) << "no such revision: the gutter is emptied";
    type(":diff all\r");
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(e->status.view(), "diff all: not inside a git repository");
    EXPECT_FALSE(platform::fs::exists(planted));
}

TEST_F(Git_Program, BackgroundJobsStartNoMonitorAndTakeNoIndexLock) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    write("a.txt", "one\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    // The repository's own configuration names a program to run on every status.
    std::string marker = base + "/monitor-ran";
    write("monitor.sh", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
    ASSERT_EQ(::chmod((base + "/monitor.sh").c_str(), 0700), 0);
    ASSERT_TRUE(git({"update-index", "--refresh"}));
    ASSERT_TRUE(git({"config", "core.fsmonitor", base + "/monitor.sh"}));
    ASSERT_FALSE(platform::fs::exists(marker));
    age(base + "/.git/index", -20);
    age(base + "/a.txt", -10); // same bytes, other time: a status would rewrite the index
    int64_t index_time = platform::fs::file_mtime(base + "/.git/index");

    editor::Editor* e = open("a.txt");
    EXPECT_TRUE(e->gitdiff.has_head);
    type("\\");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    EXPECT_FALSE(platform::fs::exists(marker));
    EXPECT_EQ(platform::fs::file_mtime(base + "/.git/index"), index_time);

    // The same status run plainly does both, so the checks above can fail.
    platform::process::Run_Options o;
    o.cwd = base;
    platform::process::run(V{"git", "status", "--porcelain"}, o);
    EXPECT_TRUE(platform::fs::exists(marker));
    EXPECT_NE(platform::fs::file_mtime(base + "/.git/index"), index_time);
}

TEST_F(Git_Program, NoRunStartsAProgramTheRepositoryNames) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    for (const char* f : {"a.c", "b.c", "d.c", "e.c", "own.c", "z.c"}) write(f, "one\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    // Each program the configuration names writes its word and passes the text on.
    std::string marker = base + "/marker";
    write("mark.sh", "#!/bin/sh\necho \"$1\" >> '" + marker +
                         "'\n"
                         "case \"$1\" in textconv) cat \"$2\" ;; external) ;; *) cat ;; esac\n");
    write("monitor.sh", "#!/bin/sh\necho fsmonitor >> '" + marker + "'\nexit 1\n");
    write("hooks/post-index-change", "#!/bin/sh\necho hook >> '" + marker + "'\n");
    for (const char* f : {"mark.sh", "monitor.sh", "hooks/post-index-change"})
        ASSERT_EQ(::chmod((base + "/" + f).c_str(), 0700), 0);
    std::string mark = "sh " + base + "/mark.sh ";
    write("included.cfg", "[filter \"inc\"]\n\tclean = " + mark + "included\n");
    write(".git/info/attributes", "a.c diff=conv\nb.c filter=plain\nd.c filter=a.b\n"
                                  "e.c filter=inc\nown.c filter=own\nz.c filter=proc\n");
    for (V kv : {V{"filter.plain.clean", mark + "clean"}, V{"filter.a.b.smudge", mark + "smudge"},
                 V{"filter.a.b.clean", mark + "dotted"}, V{"include.path", base + "/included.cfg"},
                 V{"filter.proc.process", mark + "process"},
                 V{"diff.conv.textconv", mark + "textconv"}, V{"diff.external", mark + "external"},
                 V{"core.fsmonitor", base + "/monitor.sh"}, V{"core.hooksPath", base + "/hooks"}})
        ASSERT_TRUE(git({"config", kv[0], kv[1]})) << kv[0];
    // The user's own driver, from the global configuration, still runs.
    testsupport::write_text(home.dir / ".gitconfig",
                            "[filter \"own\"]\n\tclean = " + mark + "own\n");
    ASSERT_FALSE(platform::fs::exists(marker));
    write("a.c", "two\n");
    // Same bytes, other times: git reads these files through their drivers to compare them.
    age(base + "/.git/index", -20);
    for (const char* f : {"b.c", "d.c", "e.c", "own.c", "z.c"}) age(base + "/" + f, -10);

    // The gutter's base, the tree's status, `:diff all`.
    editor::Editor* e = open("a.c");
    EXPECT_EQ(std::string(e->gitdiff.head), "one\n");
    type("\\");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    EXPECT_EQ(row_kind("a.c"), k(Git_Kind::Modified));
    EXPECT_EQ(row_kind("b.c"), k(Git_Kind::None));
    panetree::focus_editor(e);
    type(":diff all\r");
    EXPECT_EQ(text(focused()), "Diff vs HEAD  (1 file)\n" + std::string(results::rule_line()) +
                                   base + "/a.c:1:  M\n");
    std::string ran = testsupport::read_text(marker);
    EXPECT_NE(ran, "");
    EXPECT_EQ(ran.find_first_not_of("own\n"), std::string::npos) << ran;

    // Plain runs of the same commands start every one of them, so the check above can fail.
    ::unlink(marker.c_str());
    age(base + "/.git/index", -40);
    for (const char* f : {"b.c", "d.c", "e.c", "own.c", "z.c"}) age(base + "/" + f, -30);
    platform::process::Run_Options o;
    o.cwd = base;
    o.timeout_ms = 60000;
    platform::process::run(V{"git", "status", "--porcelain"}, o);
    platform::process::run(V{"git", "diff", "HEAD"}, o);
    platform::process::run(V{"git", "diff", "--no-ext-diff", "HEAD"}, o);
    ran = testsupport::read_text(marker);
    for (const char* word : {"clean", "dotted", "included", "process", "own", "fsmonitor", "hook",
                             "external", "textconv"})
        EXPECT_NE(ran.find(std::string(word) + "\n"), std::string::npos) << word << " in\n" << ran;
}

// Filters the command line could not turn off (a name holding '=') are turned off all the same,
// so the list and the tree's marks come without running them; a repository that names more
// filters than the editor turns off gets no git run, and the status line says why.
TEST_F(Git_Program, FiltersOfAnyNameAreTurnedOffAndTooManyAreSaid) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    write("a.c", "one\n");
    write("b.c", "one\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    const std::string marker = base + "/marker";
    write("mark.sh", "#!/bin/sh\necho ran >> '" + marker + "'\ncat\n");
    ASSERT_EQ(::chmod((base + "/mark.sh").c_str(), 0700), 0);
    ASSERT_TRUE(git({"config", "filter.a=b.clean", "sh " + base + "/mark.sh"}));
    write(".git/info/attributes", "b.c filter=a=b\n");
    write("a.c", "two\n");
    age(base + "/.git/index", -20);
    age(base + "/b.c", -10);

    editor::Editor* e = open("a.c");
    type("\\");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    EXPECT_EQ(row_kind("a.c"), k(Git_Kind::Modified));
    panetree::focus_editor(e);
    type(":diff all\r");
    EXPECT_EQ(text(focused()), "Diff vs HEAD  (1 file)\n" + std::string(results::rule_line()) +
                                   base + "/a.c:1:  M\n");
    EXPECT_FALSE(platform::fs::exists(marker)) << testsupport::read_text(marker);
    // The control: git itself runs the filter.
    platform::process::Run_Options o;
    o.cwd = base;
    o.timeout_ms = 60000;
    age(base + "/.git/index", -40);
    age(base + "/b.c", -30);
    platform::process::run(V{"git", "status", "--porcelain"}, o);
    EXPECT_TRUE(platform::fs::exists(marker)) << "the filter is one git would run";

    std::string many;
    for (size_t i = 0; i <= windows::git_filter_drivers_max; ++i)
        many += "[filter \"f" + std::to_string(i) + "\"]\n\tclean = cat\n";
    write(".git/config", testsupport::read_text(base + "/.git/config") + many);
    panetree::focus_editor(e);
    type(":diff all\r");
    EXPECT_EQ(e->status.view(), "diff all: the repository names more than " +
                                    std::to_string(windows::git_filter_drivers_max) +
                                    " filters \xE2\x80\x94 git not run");
}

// A repository whose work tree lies elsewhere (core.worktree): `:diff all` lists the changed
// files where they are, so that a row opens the file and not an empty buffer; a file whose name
// holds a line break is counted in the header.
TEST_F(Git_Program, DiffAllListsTheWorkTreesFilesAndCountsNamesItCannotList) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q", "repo"}));
    const std::string repo = base + "/repo", wt = base + "/wt";
    ASSERT_TRUE(git({"config", "core.worktree", wt}, repo));
    write("wt/a.c", "one\n");
    write("wt/x\ny.c", "one\n");
    const std::string git_dir = "--git-dir=" + repo + "/.git";
    ASSERT_TRUE(git({git_dir, "add", "."}, wt));
    ASSERT_TRUE(git({git_dir, "commit", "-qm", "first"}, wt));
    write("wt/a.c", "two\n");
    write("wt/x\ny.c", "two\n");
    write("repo/notes.txt", "here\n");
    editor::Editor* e = open("repo/notes.txt");
    panetree::focus_editor(e);
    type(":diff all\r");
    EXPECT_EQ(text(focused()),
              "Diff vs HEAD  (1 file; 1 more not listed: its name holds a line break)\n" +
                  std::string(results::rule_line()) + wt + "/a.c:1:  M\n");
    // The row opens the file with its text.
    editor::Editor* list = focused();
    buffer::cursor_set(list->cursor, list->rope, 2, 0, true);
    type("\r");
    EXPECT_EQ(editor::editor_path(focused()), wt + "/a.c");
    EXPECT_EQ(text(focused()), "two\n");
}

// A submodule's own configuration and a partial clone's promisor remote name programs too: git
// is kept from looking into a dirty submodule and from fetching a missing object.
TEST_F(Git_Program, NoRunStartsWhatASubmoduleOrAPromisorRemoteNames) {
    if (!have_git()) GTEST_SKIP() << "no git";
    std::string marker = base + "/marker";
    write("mark.sh",
          "#!/bin/sh\necho \"$1\" >> '" + marker + "'\ncase \"$1\" in ssh) exit 1 ;; esac\ncat\n");
    std::string mark = "sh " + base + "/mark.sh ";
    std::string repo = base + "/repo", lib = base + "/lib";
    ASSERT_NO_FATAL_FAILURE(repo_with_submodule("a.c", "l.c"));
    ASSERT_TRUE(git({"config", "uploadpack.allowFilter", "true"}, lib));
    ASSERT_TRUE(git({"config", "filter.sub.clean", mark + "submodule"}, repo + "/sub"));
    write("repo/.git/modules/sub/info/attributes", "*.c filter=sub\n");
    age(repo + "/.git/modules/sub/index", -20);
    age(repo + "/sub/l.c", -10);
    // A clone without its blobs, whose remote is reached through a command of its own.
    ASSERT_TRUE(
        git({"clone", "-q", "--filter=blob:none", "--no-checkout", "file://" + lib, "part"}));
    std::string part = base + "/part";
    ASSERT_TRUE(git({"config", "remote.origin.url", "ssh://example.invalid/lib"}, part));
    ASSERT_TRUE(git({"config", "core.sshCommand", mark + "ssh"}, part));
    write("part/l.c", "changed\n");

    grep::set_root_override(repo);
    editor::Editor* a = open("repo/a.c");
    type("\\");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    panetree::focus_editor(a);
    type(":diff all\r");
    EXPECT_EQ(focused()->status.view(), "diff all: no changes");
    editor::Editor* p = open("part/l.c");
    EXPECT_FALSE(p->gitdiff.has_head) << "the blob is not here and is not fetched";
    EXPECT_FALSE(platform::fs::exists(marker)) << testsupport::read_text(marker);

    platform::process::Run_Options o;
    o.timeout_ms = 60000;
    o.cwd = repo;
    platform::process::run(V{"git", "status", "--porcelain"}, o);
    o.cwd = part;
    platform::process::run(V{"git", "show", "HEAD:l.c"}, o);
    std::string ran = testsupport::read_text(marker);
    EXPECT_NE(ran.find("submodule\n"), std::string::npos) << ran;
    EXPECT_NE(ran.find("ssh\n"), std::string::npos) << ran;
}

// A stand-in FTP server on 127.0.0.1 that greets and then refuses every command with a 401, which
// git takes for a request of credentials.
struct Refusing_Ftp {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    std::atomic<int> connections{0};
    std::thread thread;

    Refusing_Ftp() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        thread = std::thread([this] {
            for (;;) {
                int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                ++connections;
                auto say = [c](std::string_view line) {
                    return ::send(c, line.data(), line.size(), MSG_NOSIGNAL) > 0;
                };
                say("220 ready\r\n");
                char buf[512];
                for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
                    if (std::memchr(buf, '\n', size_t(n)) && !say("401 no\r\n")) break;
                ::close(c);
            }
        });
    }
    ~Refusing_Ftp() {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        ::close(listener);
    }
};

// A clone that calls itself partial with the blob of a.txt at HEAD gone: reading that blob makes
// git fetch it from the promisor remote, through whatever transport the repository allows itself.
// Opening the file reads its base for the gutter, and nothing the repository names runs; the same
// read by a plain git runs each of them.
TEST_F(Git_Program, AMissingObjectOfAPartialCloneIsNeverFetched) {
    if (!have_git()) GTEST_SKIP() << "no git";
    Refusing_Ftp ftp;
    ASSERT_NE(ftp.port, 0);
    write("ask.sh", "#!/bin/sh\ntouch '" + base + "/asked'\n");
    ASSERT_EQ(::chmod((base + "/ask.sh").c_str(), 0700), 0);
    struct Route {
        const char* name;
        std::vector<V> config;
        std::vector<std::string> markers;
    } routes[] = {
        {"helper",
         {{"remote.origin.url", "evil::x"},
          {"protocol.evil.allow", "always"},
          {"alias.remote-evil", "!touch '" + base + "/fetched'"}},
         {"fetched"}},
        {"ftp",
         {{"remote.origin.url", "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/x"},
          {"protocol.ftp.allow", "always"},
          {"credential.helper", "!touch '" + base + "/helped'; false"},
          {"core.askPass", base + "/ask.sh"}},
         {"helped", "asked"}},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        std::string repo = base + "/" + route.name;
        ASSERT_TRUE(platform::fs::make_dirs(repo));
        ASSERT_TRUE(git({"init", "-q"}, repo));
        write(std::string(route.name) + "/a.txt", "one\n");
        ASSERT_TRUE(git({"add", "."}, repo));
        ASSERT_TRUE(git({"commit", "-qm", "first"}, repo));
        platform::process::Run_Options o;
        o.cwd = repo;
        o.timeout_ms = 60000;
        platform::process::Run_Result blob = platform::process::run(
            V{"git", "-c", "protocol.allow=never", "rev-parse", "HEAD:a.txt"}, o);
        ASSERT_TRUE(blob.ok);
        ASSERT_EQ(blob.output.size(), 41u);
        std::string object =
            repo + "/.git/objects/" + blob.output.substr(0, 2) + "/" + blob.output.substr(2, 38);
        ASSERT_EQ(::unlink(object.c_str()), 0) << object;
        std::vector<V> config = {{"core.repositoryformatversion", "1"},
                                 {"extensions.partialClone", "origin"}};
        config.insert(config.end(), route.config.begin(), route.config.end());
        for (const V& kv : config) ASSERT_TRUE(git({"config", kv[0], kv[1]}, repo)) << kv[0];

        editor::Editor* e = open(std::string(route.name) + "/a.txt");
        EXPECT_EQ(text(e), "one\n");
        EXPECT_FALSE(e->gitdiff.has_head) << "the blob is not here and is not fetched";
        for (const std::string& m : route.markers)
            EXPECT_FALSE(platform::fs::exists(base + "/" + m)) << m;
        EXPECT_EQ(ftp.connections.load(), 0);

        // The test's own git, with the environment it was started with, runs them.
        platform::process::run(V{"git", "show", "HEAD:a.txt"}, o);
        for (const std::string& m : route.markers)
            EXPECT_TRUE(platform::fs::exists(base + "/" + m)) << m;
    }
    EXPECT_GT(ftp.connections.load(), 0);
}

TEST_F(Git_Program, DiffAllOpensFilesWhoseNamesGitWouldQuote) {
    if (!have_git()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    // In git's byte order, which is the list's.
    const std::string names[] = {"back\\slash.c", "q\"uote.c", "t\tab.c", "\xC3\xA9t\xC3\xA9.c"};
    for (const std::string& n : names) write(n, "one\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    for (const std::string& n : names) write(n, "two\n");
    editor::Editor* e = open(names[0]);
    type(":diff all\r");
    editor::Editor* list = focused();
    ASSERT_NE(list, e);
    std::string want = "Diff vs HEAD  (4 files)\n" + std::string(results::rule_line());
    for (const std::string& n : names) want += base + "/" + n + ":1:  M\n";
    EXPECT_EQ(text(list), want);
    for (int64_t row = 0; row < 4; ++row) {
        panetree::focus_editor_any_tab(list);
        buffer::cursor_set(list->cursor, list->rope, 2 + row, 0, true);
        type("\r");
        editor::Editor* opened = focused();
        ASSERT_NE(opened, list);
        EXPECT_EQ(editor::editor_path(opened), base + "/" + names[row]);
        EXPECT_EQ(text(opened), "two\n");
        ASSERT_TRUE(pump_until(idle));
        EXPECT_EQ(std::string(opened->gitdiff.head), "one\n") << names[row];
    }
}

TEST_F(Git_Program, AFifoAsTheBaseFileNeverBlocks) {
    write("a.txt", "one\n");
    ASSERT_EQ(::mkfifo((base + "/pipe").c_str(), 0600), 0);
    editor::Editor* e = open("a.txt");
    // A tool may name any path as the base; only a regular file is read.
    editor::inline_diff_set_base(e, editor::Diff_Base_Kind::File, base + "/pipe");
    windows::git_diff_refresh(e, editor::editor_path(e));
    EXPECT_FALSE(e->gitdiff.has_head);
    write("base.txt", "zero\n");
    type(":diff " + base + "/base.txt\r");
    EXPECT_EQ(std::string(e->gitdiff.head), "zero\n");
}

TEST_F(Git_Program, WorkTreesAndSubmodulesTakeTheirGitDirectoryFromTheirGitFile) {
    if (!have_git()) GTEST_SKIP() << "no git";
    std::string repo = base + "/repo";
    ASSERT_NO_FATAL_FAILURE(repo_with_submodule("a.txt", "l.txt"));
    ASSERT_TRUE(git({"worktree", "add", "-q", "-b", "side", base + "/wt"}, repo));
    ASSERT_TRUE(testsupport::read_text(repo + "/sub/.git").starts_with("gitdir: ../"))
        << "git writes a relative gitdir for a submodule";

    write("repo/sub/l.txt", "lib changed\n");
    editor::Editor* e = open("repo/sub/l.txt");
    EXPECT_EQ(std::string(e->gitdiff.head), "lib\n");
    EXPECT_EQ(e->git_index_path.view(), repo + "/sub/../.git/modules/sub/index");
    EXPECT_NE(e->git_index_stamp, 0);
    EXPECT_EQ(e->git_branch.view(), "main") << "from the submodule's own HEAD";

    editor::Editor* w = open("wt/a.txt");
    EXPECT_EQ(std::string(w->gitdiff.head), "a\n");
    EXPECT_EQ(w->git_branch.view(), "side");
    EXPECT_EQ(w->git_index_path.view(), repo + "/.git/worktrees/wt/index");
}

// A repository whose configuration includes a FIFO: git waits on it for ever. Its status job is
// ended after the bound, that repository shows no marks, the log says so, and the status asked
// for meanwhile by the tree in another repository runs and marks its rows.
TEST_F(Git_Program, AStatusThatNeverEndsIsStoppedAndTheNextRepositoryGetsItsMarks) {
    if (!have_git()) GTEST_SKIP() << "no git";
    testsupport::Log_Capture log;
    std::string stuck = base + "/stuck", other = base + "/other";
    for (const std::string& repo : {stuck, other}) {
        ASSERT_TRUE(platform::fs::make_dirs(repo));
        ASSERT_TRUE(git({"init", "-q"}, repo));
    }
    write("other/a.txt", "one\n");
    ASSERT_TRUE(git({"add", "."}, other));
    ASSERT_TRUE(git({"commit", "-qm", "first"}, other));
    write("other/new.txt", "n\n");
    // Written by hand: any git run in the repository from here on waits on the FIFO.
    ASSERT_EQ(::mkfifo((stuck + "/.git/wait").c_str(), 0600), 0);
    std::string config = testsupport::read_text(stuck + "/.git/config");
    testsupport::write_text(stuck + "/.git/config",
                            config + "[include]\n\tpath = " + stuck + "/.git/wait\n");
    windows::git_status_wait_ms = 300;

    editor::Editor* e = open("other/a.txt");
    grep::set_root_override(stuck);
    type("\\");
    ASSERT_NE(filetree::tree_editor, nullptr);
    ASSERT_TRUE(windows::git_status_job().in_use);
    pid_t waiting = windows::git_status_job().child.pid;
    windows::git_status_wait_ms = 30000; // for the jobs after this one
    panetree::focus_editor(e);
    type(":tree\r");
    ASSERT_EQ(filetree::tree_editor, nullptr);
    grep::set_root_override(other);
    type("\\");
    ASSERT_EQ(filetree::root, other);
    EXPECT_TRUE(windows::git_status_pending);

    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    EXPECT_EQ(filetree::repo_root, other);
    EXPECT_EQ(row_kind("new.txt"), k(Git_Kind::Untracked));
    EXPECT_EQ(row_kind("a.txt"), k(Git_Kind::None));
    EXPECT_NE(::kill(waiting, 0), 0) << "the waiting git was ended and collected";
    EXPECT_EQ(log.count("win/git: git status of " + stuck +
                        " gave no answer within 300 ms and was stopped"),
              1u)
        << log.text();

    // The stuck repository itself: its job ends the same way and its rows carry no marks.
    panetree::focus_editor(e);
    type(":tree\r");
    grep::set_root_override(stuck);
    windows::git_status_wait_ms = 300;
    type("\\");
    ASSERT_TRUE(pump_until(settled));
    EXPECT_FALSE(filetree::status_loaded);
    EXPECT_EQ(log.count("git status of " + stuck + " gave no answer"), 2u);
}

TEST_F(Git_Program, FileWatchReloadsOnlyUnmodifiedBuffersWithARecordedTime) {
    write("a.txt", "one\n");
    write("b.txt", "bee\n");
    write("c.txt", "sea\n");
    editor::Editor* a = open("a.txt");
    editor::Editor* b = open("b.txt");
    type("ccBEE\x1b"); // b has unsaved changes
    editor::Editor* c = open("c.txt");
    c->file_mtime = 0; // as when the time could not be read at load
    ASSERT_TRUE(b->modified);
    write("a.txt", "one outside\n");
    write("b.txt", "bee outside\n");
    write("c.txt", "sea outside\n");
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) age(base + "/" + f, 5);
    watch_tick();
    pump_for(50);
    EXPECT_EQ(text(a), "one outside\n");
    EXPECT_FALSE(a->modified);
    EXPECT_EQ(a->file_mtime, platform::fs::file_mtime(base + "/a.txt"));
    EXPECT_EQ(text(b), "BEE\n") << "unsaved changes are never replaced";
    EXPECT_EQ(text(c), "sea\n") << "no recorded time, no reload";

    // A FIFO in place of the file is left alone, and the check does not block on it.
    ASSERT_EQ(::unlink((base + "/a.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((base + "/a.txt").c_str(), 0600), 0);
    watch_tick();
    EXPECT_EQ(text(a), "one outside\n");
    // A save records a time; a later outside change then reloads.
    panetree::focus_editor_any_tab(c);
    type(":w\r");
    write("c.txt", "sea again\n");
    age(base + "/c.txt", 9);
    watch_tick();
    EXPECT_EQ(text(c), "sea again\n");
}

// A git of the test's own first on PATH: it answers a reading of the configuration at once with
// nothing, logs each other run, waits while the gate file exists, and prints what the test put in
// place.
struct Fake_Git : Git_Program {
    std::string bin = base + "/bin";
    void SetUp() override {
        Git_Program::SetUp();
        ASSERT_TRUE(platform::fs::make_dirs(bin));
        testsupport::write_text(bin + "/git",
                                "#!/bin/sh\n"
                                "d='" +
                                    bin +
                                    "'\n"
                                    "case \" $* \" in *' config '*) exit 1 ;; esac\n"
                                    "printf '%s\\n' \"$*\" >> \"$d/log\"\n"
                                    "while [ -e \"$d/gate\" ]; do sleep 0.01; done\n"
                                    "case \" $* \" in\n"
                                    "*' status '*) f=status ;;\n"
                                    "*) f=show ;;\n"
                                    "esac\n"
                                    "if [ -e \"$d/$f.size\" ]; then\n"
                                    "  head -c \"$(cat \"$d/$f.size\")\" /dev/zero | tr '\\0' x\n"
                                    "else cat \"$d/$f.out\"; fi\n");
        ASSERT_EQ(::chmod((bin + "/git").c_str(), 0700), 0);
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
        ASSERT_TRUE(platform::fs::make_dirs(base + "/repo/.git"));
        testsupport::write_text(base + "/repo/.git/HEAD", "ref: refs/heads/main\n");
        testsupport::write_text(base + "/repo/.git/index", "i");
        out("show", "v1\n");
        out("status", std::string(" M f.txt\0", 9));
    }
    void out(const std::string& which, const std::string& text) {
        testsupport::write_text(bin + "/" + which + ".out", text);
    }
    void size(const std::string& which, long n) {
        testsupport::write_text(bin + "/" + which + ".size", std::to_string(n));
    }
    void close_gate() { testsupport::write_text(bin + "/gate", ""); }
    void open_gate() { ::unlink((bin + "/gate").c_str()); }
    int runs(const std::string& word) {
        std::string log = testsupport::read_text(bin + "/log");
        int n = 0;
        for (size_t p = 0; (p = log.find(" " + word + " ", p)) != std::string::npos; ++p) ++n;
        return n;
    }
    static bool any_running() { return windows::git_status_job().in_use || diff_jobs_in_use() > 0; }
};

TEST_F(Fake_Git, SavesDuringAStatusJobGiveExactlyOneRerun) {
    write("repo/f.txt", "f\n");
    grep::set_root_override(base + "/repo");
    editor::Editor* e = open("repo/f.txt");
    close_gate();
    type("\\");
    ASSERT_TRUE(windows::git_status_job().in_use);
    panetree::focus_editor(e);
    for (int i = 0; i < 3; ++i) type(":w\r");
    EXPECT_TRUE(windows::git_status_pending);
    open_gate();
    ASSERT_TRUE(pump_until(settled));
    pump_for(100);
    EXPECT_EQ(runs("status"), 2);
    EXPECT_TRUE(filetree::status_loaded);
    EXPECT_EQ(filetree::status_for_path("f.txt"), Git_Kind::Modified);
}

TEST_F(Fake_Git, DiffAllStopsAGitThatDoesNotAnswer) {
    write("repo/f.txt", "f\n");
    editor::Editor* e = open("repo/f.txt");
    close_gate();
    windows::repo_diff_wait_ms = 300;
    type(":diff all\r");
    windows::repo_diff_wait_ms = 5000;
    open_gate();
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(e->status.view(), "diff all: git gave no answer within 300 ms and was stopped");
    EXPECT_EQ(runs("diff"), 1);
}

// Ctrl+C while `:diff all` waits on a git that says nothing: git is stopped at once and the
// status says the list was interrupted, long before the bound.
TEST_F(Fake_Git, CtrlCStopsTheDiffAllWait) {
    write("repo/f.txt", "f\n");
    editor::Editor* e = open("repo/f.txt");
    close_gate();
    void (*saved)(bool) = interrupt::hook;
    interrupt::hook = [](bool running) {
        // The key arrives a little after the wait began, as the terminal's would.
        if (running)
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                interrupt::requested.store(true);
            }).detach();
    };
    windows::repo_diff_wait_ms = 60000;
    type(":diff all\r");
    windows::repo_diff_wait_ms = 5000;
    interrupt::hook = saved;
    open_gate();
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(e->status.view(), "diff all: interrupted");
}

TEST_F(Fake_Git, AReplacedShowResultIsDropped) {
    write("repo/f.txt", "v2\n");
    editor::Editor* e = open("repo/f.txt");
    ASSERT_EQ(std::string(e->gitdiff.head), "v1\n");
    close_gate();
    type(":set gitdiff\r");
    type(":set gitdiff\r"); // replaces the first fetch, which is ended
    ASSERT_EQ(diff_jobs_in_use(), 2);
    ASSERT_TRUE(pump_until([] { return diff_jobs_in_use() == 1; }));
    EXPECT_TRUE(e->gitdiff.has_head) << "the ended fetch's result must not empty the gutter";
    EXPECT_EQ(std::string(e->gitdiff.head), "v1\n");
    out("show", "v3\n");
    open_gate();
    ASSERT_TRUE(pump_until(idle));
    EXPECT_EQ(std::string(e->gitdiff.head), "v3\n");
}

TEST_F(Fake_Git, ThirtyTwoFetchesAtMostRunningOrReplaced) {
    write("repo/f.txt", "v0\n");
    editor::Editor* e = open("repo/f.txt");
    ASSERT_EQ(runs("show"), 1);
    close_gate();
    out("show", "v2\n");
    // Each request replaces the one before; a replaced fetch keeps its record until its result
    // was handled, so the 33rd finds none free and is dropped.
    // Called as the action does, with no message handled in between (typing runs the queue).
    for (int i = 0; i < 33; ++i) windows::git_diff_refresh(e, editor::editor_path(e));
    EXPECT_EQ(diff_jobs_in_use(), 32);
    open_gate();
    ASSERT_TRUE(pump_until(idle));
    // The dropped request still replaced the running fetch: no result applies, and the gutter
    // keeps the base it had.
    EXPECT_TRUE(e->gitdiff.has_head);
    EXPECT_EQ(std::string(e->gitdiff.head), "v1\n");
    // With records free again a request runs as usual.
    windows::git_diff_refresh(e, editor::editor_path(e));
    ASSERT_TRUE(pump_until(idle));
    EXPECT_EQ(std::string(e->gitdiff.head), "v2\n");
}

TEST_F(Fake_Git, OutputCaps) {
    write("repo/f.txt", "v1\n");
    editor::Editor* e = open("repo/f.txt");
    struct Case {
        long bytes;
        bool applied;
    } show_cases[] = {{windows::git_show_cap - 1, true}, {windows::git_show_cap, false}};
    for (const Case& c : show_cases) {
        size("show", c.bytes);
        type(":set gitdiff\r");
        ASSERT_TRUE(pump_until(idle));
        EXPECT_EQ(e->gitdiff.has_head, c.applied) << c.bytes;
        EXPECT_EQ(e->gitdiff.has_head ? long(e->gitdiff.head.size()) : 0, c.applied ? c.bytes : 0);
    }
    grep::set_root_override(base + "/repo");
    type("\\");
    Case status_cases[] = {{long(windows::git_status_cap), true},
                           {long(windows::git_status_cap) + 1, false}};
    for (const Case& c : status_cases) {
        size("status", c.bytes);
        type("R"); // the tree's refresh key
        ASSERT_TRUE(pump_until(settled));
        EXPECT_EQ(filetree::status_loaded, c.applied) << c.bytes;
    }
}

TEST_F(Fake_Git, AGutterSwitchedOffStartsNoJob) {
    write("repo/f.txt", "v2\n");
    editor::Editor* e = open("repo/f.txt");
    ASSERT_EQ(runs("show"), 1);
    type(":set nogitdiff\r");
    type(":w\r");
    type(":e! " + base + "/repo/f.txt\r");
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(runs("show"), 1);
    EXPECT_FALSE(e->gitdiff.has_head);
    type(":set gitdiff\r");
    ASSERT_TRUE(pump_until(idle));
    EXPECT_EQ(runs("show"), 2);
    EXPECT_EQ(std::string(e->gitdiff.head), "v1\n");
}

TEST_F(Fake_Git, FirstIndexReadOfTheTreeOnlyRecords) {
    write("repo/f.txt", "v1\n");
    grep::set_root_override(base + "/repo");
    editor::Editor* e = open("repo/f.txt");
    type("\\");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    ASSERT_EQ(filetree::index_path, base + "/repo/.git/index");
    int status_runs = runs("status"), show_runs = runs("show");
    watch_tick();
    pump_for(50);
    EXPECT_NE(windows::watch_index_stamp, 0);
    EXPECT_EQ(runs("status"), status_runs) << "the first read only records the time";
    watch_tick();
    pump_for(50);
    EXPECT_EQ(runs("status"), status_runs) << "nothing changed";
    age(base + "/repo/.git/index", 7);
    watch_tick();
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(runs("status"), status_runs + 1);
    EXPECT_EQ(runs("show"), show_runs + 1) << "the open buffer of that repository refetches";
    EXPECT_EQ(e->git_index_stamp, platform::fs::file_mtime(base + "/repo/.git/index"));
    // Once the sidebar is closed, index changes start no status job.
    panetree::focus_editor(e);
    type(":tree\r");
    ASSERT_EQ(filetree::tree_editor, nullptr);
    age(base + "/repo/.git/index", 11);
    e->gitdiff.disabled = true;
    watch_tick();
    pump_for(50);
    EXPECT_EQ(runs("status"), status_runs + 1);
    EXPECT_EQ(windows::watch_index_stamp, 0) << "a closed tree keeps no index time";
    // Opened again: the index changed while it was closed, and the first check only records.
    type("\\");
    ASSERT_TRUE(pump_until([] { return settled() && filetree::status_loaded; }));
    int reopened_runs = runs("status");
    age(base + "/repo/.git/index", 13);
    watch_tick();
    pump_for(50);
    EXPECT_EQ(runs("status"), reopened_runs) << "the first read after opening only records";
    EXPECT_EQ(windows::watch_index_stamp, platform::fs::file_mtime(base + "/repo/.git/index"));
}

} // namespace

namespace {

struct Fake_Git_Shutdown : Fake_Git {};

TEST_F(Fake_Git_Shutdown, ShutdownEndsRunningJobsWithinItsBound) {
    write("repo/f.txt", "v1\n");
    grep::set_root_override(base + "/repo");
    editor::Editor* e = open("repo/f.txt");
    close_gate();
    type("\\");
    panetree::focus_editor(e);
    type(":set gitdiff\r");
    ASSERT_TRUE(windows::git_status_job().in_use);
    ASSERT_EQ(diff_jobs_in_use(), 1);
    pid_t status_git = windows::git_status_job().child.pid;
    auto t0 = std::chrono::steady_clock::now();
    windows::git_status_shutdown();
    windows::git_diff_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(windows::git_status_job().in_use);
    EXPECT_EQ(diff_jobs_in_use(), 0);
    EXPECT_FALSE(windows::git_status_pending);
    EXPECT_NE(::kill(status_git, 0), 0) << "git was ended and collected";
    // Their messages, still queued, find free records and change nothing.
    pump_for(50);
    EXPECT_EQ(std::string(e->gitdiff.head), "v1\n");
    open_gate();
}

} // namespace
