/*
 * Drives the start of a test build through the action dispatcher and checks the status text, the
 * temporary files and the build-active flag it leaves. DbgTestBuild points PATH and TMPDIR at
 * folders of its own, so a start there gets no further than a failed spawn. FakeBuildTool adds a
 * shell script as the tool and swaps dbg_test_post_hook, so that the build's end waits in `posted`
 * until finish() runs it on the test thread. A test that starts a build must call finish() before
 * it checks the build's results or starts another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/editor/editor.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/test_build.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/message_window.h"
#include "windows/workers/dbg_test_build.h"

namespace {

using editor::Action;

// The build tool is not on this machine, and the tests must not find one: PATH holds only an
// empty folder, and the temporary files go to a folder of the test's own.
struct DbgTestBuild : panetree_test::Tree_Test {
    // Declared before the two environment members, whose initialisers read these paths; members
    // are initialised in declaration order.
    testsupport::Temp_Dir bin, tmp;
    testsupport::Scoped_Env path_env{"PATH", bin.path.c_str()};
    testsupport::Scoped_Env tmp_env{"TMPDIR", tmp.path.c_str()};
    void TearDown() override {
        // The flag is global: left set by one test, it would make the next start refuse.
        run_cfg::test_build_active = false;
        Tree_Test::TearDown();
    }
    // Sends one request through the dispatcher and returns the status it left. The status is
    // cleared first, so an empty result means that this request said nothing. Both action texts
    // must be consumed, even when the request is refused.
    std::string start(std::string_view source, std::string_view names) {
        editor::Editor* e = focused();
        e->status.clear();
        e->action_text.set(source);
        e->action_word.set(names);
        windows::handle_action(windows::app, e, Action::DbgTestStart);
        EXPECT_EQ(e->action_text.len, 0);
        EXPECT_EQ(e->action_word.len, 0);
        return std::string(e->status.view());
    }
};

TEST_F(DbgTestBuild, Refusals) {
    const std::string log = windows::dbg_test_temp_path(".log");
    struct Case {
        const char* what;
        std::string source, names;
        bool building;
        std::string status;
    } cases[] = {
        // The dispatcher passes on only a request with both texts.
        {"no name", "/p/a.odin", "", false, ""},
        {"no source", "", "p.t", false, ""},
        {"a build runs", "/p/a.odin", "p.t", true,
         "dbg-test: build already in progress \xE2\x80\x94 wait for it to finish"},
        {"too long", "/" + std::string(2000, 'd') + "/a.odin", "p.t", false,
         "dbg-test: cmdline too long"},
        {"no build tool", "/p/my pkg/a.odin", "p.t", false, "dbg-test: `odin` not found on PATH"},
    };
    for (const Case& c : cases) {
        // Each refusal must leave the flag as it found it: true stays true for the running build,
        // and a start that fails never sets it.
        run_cfg::test_build_active = c.building;
        EXPECT_EQ(start(c.source, c.names), c.status) << c.what;
        EXPECT_EQ(run_cfg::test_build_active, c.building) << c.what;
    }
    // The failed start left its (empty) log behind.
    EXPECT_TRUE(platform::fs::exists(log));
    // Only the last case gets as far as opening the log; the others return earlier. The spawn then
    // fails before a reader could write to it.
    EXPECT_EQ(testsupport::read_text(log), "");
}

// Goes round the dispatcher, which drops such requests silently, to reach the check at the top of
// dbg_test_build.
TEST_F(DbgTestBuild, MissingTextsWhenCalledDirectly) {
    editor::Editor* e = focused();
    windows::dbg_test_build(windows::app, "", "p.t");
    EXPECT_EQ(e->status.view(), "dbg-test: missing source or test id");
    e->status.clear();
    windows::dbg_test_build(windows::app, "/p/a.odin", "");
    EXPECT_EQ(e->status.view(), "dbg-test: missing source or test id");
}

// The build's end as the UI thread receives it: the test takes the posted procedure and runs it.
struct Posted {
    // Guards proc and arg, which the watcher thread writes and the test thread reads.
    std::mutex lock;
    std::condition_variable cv;
    // Null while no build has ended; finish() waits for it to be set.
    void (*proc)(void*) = nullptr;
    void* arg = nullptr;
};
// At namespace scope because the hook is a plain function pointer, so the lambda assigned to it
// cannot capture anything.
Posted posted;

struct FakeBuildTool : DbgTestBuild {
    std::string args_file = tmp / "args";
    testsupport::Scoped_Env args_env{"ODIN_ARGS", args_file.c_str()};
    void SetUp() override {
        DbgTestBuild::SetUp();
        // Records its arguments one a line, writes to both streams, exits with $ODIN_EXIT.
        std::string tool = bin / "odin";
        // PATH holds only the test's folder, so the script keeps to the shell's own printf, echo
        // and exit. Quoting "$@" keeps an argument with blanks on one line.
        testsupport::write_text(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ODIN_ARGS\"\n"
                                      "echo building\necho oops >&2\nexit ${ODIN_EXIT:-0}\n");
        ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
        posted.proc = nullptr;
        windows::dbg_test_post_hook = [](void (*proc)(void*), void* arg) {
            std::lock_guard<std::mutex> g(posted.lock);
            posted.proc = proc;
            posted.arg = arg;
            posted.cv.notify_all();
            // True tells watch_build that the record was taken, so it leaves its thread joinable
            // for build_done to join.
            return true;
        };
    }
    void TearDown() override {
        windows::dbg_test_post_hook = windows::post_to_ui;
        DbgTestBuild::TearDown();
    }
    // Waits for the build to end and handles its end on this thread.
    void finish() {
        std::unique_lock<std::mutex> g(posted.lock);
        ASSERT_TRUE(posted.cv.wait_for(g, std::chrono::seconds(20), [] { return posted.proc; }));
        auto proc = posted.proc;
        // Cleared so that a second finish() in the same test waits for its own build and does not
        // run the old record again, which build_done has freed.
        posted.proc = nullptr;
        g.unlock();
        proc(posted.arg);
    }
    std::string temp(const char* suffix) const { return windows::dbg_test_temp_path(suffix); }
};

TEST_F(FakeBuildTool, ASuccessfulBuildGetsItsArgumentsAndDropsItsLog) {
    testsupport::Scoped_Env code{"ODIN_EXIT", "0"};
    EXPECT_EQ(start("/p/my pkg/a_test.odin", "pkg.test_x"), "dbg-test: building pkg.test_x ...");
    // The flag falls only in build_done, which runs inside finish(). The second start below is
    // therefore refused however quickly the script exits.
    EXPECT_TRUE(run_cfg::test_build_active);
    // A second start while it builds is refused.
    EXPECT_EQ(start("/p/my pkg/a_test.odin", "pkg.test_x"),
              "dbg-test: build already in progress \xE2\x80\x94 wait for it to finish");
    finish();
    EXPECT_FALSE(run_cfg::test_build_active);
    // One line for each argument: the package folder with its blank stays whole, and the source's
    // file name is not passed.
    EXPECT_EQ(testsupport::read_text(args_file),
              "build\n/p/my pkg\n-build-mode:test\n-debug\n-o:none\n"
              "-define:ODIN_TEST_NAMES=pkg.test_x\n-out:" +
                  temp(".exe") + "\n");
    EXPECT_FALSE(platform::fs::exists(temp(".log")));
}

TEST_F(FakeBuildTool, AFailedBuildKeepsItsLogAndDropsTheProgram) {
    testsupport::Scoped_Env code{"ODIN_EXIT", "3"};
    // The script writes no program, so a file is put there to show that build_done removes it
    // after a non-zero exit.
    testsupport::write_text(temp(".exe"), "stale");
    EXPECT_EQ(start("/p/a.odin", "p.t"), "dbg-test: building p.t ...");
    finish();
    EXPECT_FALSE(run_cfg::test_build_active);
    EXPECT_EQ(focused()->status.view(),
              "dbg-test: build of p.t failed (exit 3) \xE2\x80\x94 see " + temp(".log"));
    // Two reader threads append to this log, so the order of the two streams is not fixed and each
    // text is looked for by itself.
    std::string log = testsupport::read_text(temp(".log"));
    EXPECT_NE(log.find("building\n"), std::string::npos) << log;
    EXPECT_NE(log.find("oops\n"), std::string::npos) << log;
    EXPECT_FALSE(platform::fs::exists(temp(".exe")));
}

TEST_F(FakeBuildTool, TheFilesLiveInAPrivateFolderAndLinksPlantedAtTheirNamesAreNotFollowed) {
    testsupport::Scoped_Env code{"ODIN_EXIT", "3"};
    const std::string victim = tmp / "victim";
    testsupport::write_text(victim, "precious");
    // Another user can write the temporary folder itself: a link at the name a build used there.
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), (tmp / ("editor-dbg-test-" + pid + ".log")).c_str()), 0);
    EXPECT_EQ(start("/p/a.odin", "p.t"), "dbg-test: building p.t ...");
    finish();
    EXPECT_EQ(testsupport::read_text(victim), "precious");
    // The files are in a folder of this process alone, under the temporary folder.
    const std::string log = temp(".log");
    const std::string folder = log.substr(0, log.rfind('/'));
    // 17 is the length of "/editor-dbg-test-": one slash and 16 characters. What follows in the
    // folder's name is chosen when it is made, so only the prefix is compared.
    EXPECT_EQ(folder.substr(0, tmp.path.size() + 17), tmp / "editor-dbg-test-");
    EXPECT_EQ(log.substr(folder.size()), "/editor-dbg-test-" + pid + ".log");
    EXPECT_EQ(temp(".exe"), folder + "/editor-dbg-test-" + pid + ".exe");
    struct stat st {};
    // lstat looks at the entry itself; stat would report a link's target as a folder.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(testsupport::read_text(log).find("oops"), std::string::npos);
    // A second build uses the same folder and names.
    EXPECT_EQ(start("/p/a.odin", "p.t"), "dbg-test: building p.t ...");
    finish();
    // The folder is kept for the whole process while TMPDIR stays the same and the folder is still
    // private.
    EXPECT_EQ(temp(".log"), log);
    // Even a link inside the private folder is not followed: the log is not opened.
    ASSERT_EQ(unlink(log.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
    EXPECT_EQ(start("/p/a.odin", "p.t"),
              "dbg-test: cannot open log " + log + " (err " + std::to_string(ELOOP) + ")");
    // The log is opened before the tool is spawned, so nothing was started and no finish() is due.
    EXPECT_FALSE(run_cfg::test_build_active);
    EXPECT_EQ(testsupport::read_text(victim), "precious");
}

TEST_F(FakeBuildTool, ATemporaryFolderWithABackslashInItsNameHoldsTheLog) {
    testsupport::Scoped_Env code{"ODIN_EXIT", "3"};
    const std::string odd = tmp / "tm p\\q";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    // A changed TMPDIR no longer matches the remembered parent, so the next path request makes a
    // new private folder under this one.
    testsupport::Scoped_Env odd_tmp{"TMPDIR", odd.c_str()};
    EXPECT_EQ(start("/p/a.odin", "p.t"), "dbg-test: building p.t ...");
    finish();
    const std::string log = temp(".log");
    EXPECT_EQ(log.substr(0, odd.size() + 1), odd + "/");
    EXPECT_EQ(focused()->status.view(),
              "dbg-test: build of p.t failed (exit 3) \xE2\x80\x94 see " + log);
    EXPECT_NE(testsupport::read_text(log).find("oops\n"), std::string::npos);
}

TEST_F(FakeBuildTool, ATestIdWithQuotesAndSemicolonsReachesTheToolAsOneArgument) {
    testsupport::Scoped_Env code{"ODIN_EXIT", "3"};
    const std::string id = "pkg.t\"x';rm -rf y;\"";
    EXPECT_EQ(start("/p/a.odin", id), "dbg-test: building " + id + " ...");
    finish();
    std::string args = testsupport::read_text(args_file);
    // The line breaks on both sides prove a single argument: a split at the blank would have put
    // "-rf" on a line of its own.
    EXPECT_NE(args.find("\n-define:ODIN_TEST_NAMES=" + id + "\n-out:"), std::string::npos) << args;
}

} // namespace
