/*
 * Checks which requests to start a test under the debugger are refused, with what status text, and
 * that a refusal leaves the build flag as it was. The fixture's start() goes through
 * handle_action, so the dispatcher's own filter is covered too, while the last test calls
 * dbg_test_build itself. No build gets going: the one request that passes the text checks fails at
 * the spawn, because PATH leads to an empty folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/editor/editor.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/test_build.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"
#include "windows/action_services.h"
#include "windows/actions.h"

namespace {

using editor::Action;

// The build tool is not on this machine, and the tests must not find one: PATH holds only an
// empty folder, and the temporary files go to a folder of the test's own.
struct DbgTestBuild : panetree_test::Tree_Test {
    // Declared before the two Scoped_Env members, which read these paths while the fixture is
    // being constructed.
    testsupport::Temp_Dir bin, tmp;
    testsupport::Scoped_Env path_env{"PATH", bin.path.c_str()};
    testsupport::Scoped_Env tmp_env{"TMPDIR", tmp.path.c_str()};
    void TearDown() override {
        // The flag is global; left true, it would make a later test's start report a build in
        // progress.
        run_cfg::test_build_active = false;
        Tree_Test::TearDown();
    }
    std::string start(std::string_view source, std::string_view names) {
        editor::Editor* e = focused();
        // Cleared first, so an empty result means this request set no status.
        e->status.clear();
        e->action_text.set(source);
        e->action_word.set(names);
        windows::handle_action(windows::app, e, Action::DbgTestStart);
        // Both texts are used up by the action, even when it is refused.
        EXPECT_EQ(e->action_text.len, 0);
        EXPECT_EQ(e->action_word.len, 0);
        return std::string(e->status.view());
    }
};

TEST_F(DbgTestBuild, Refusals) {
    const std::string log = tmp / ("editor-dbg-test-" + std::to_string(getpid()) + ".log");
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
        {"a list of tests", "/p/a.odin", "p.t,p.u", false,
         "dbg-test: test id may hold only letters, digits, '_' and '.'"},
        {"an option", "/p/a.odin", "p.t -out:/etc/x", false,
         "dbg-test: test id may hold only letters, digits, '_' and '.'"},
        {"too long", "/" + std::string(2000, 'd') + "/a.odin", "p.t", false,
         "dbg-test: cmdline too long"},
        {"no build tool", "/p/my pkg/a.odin", "p.t", false, "dbg-test: spawn odin failed (err 2)"},
    };
    for (const Case& c : cases) {
        run_cfg::test_build_active = c.building;
        EXPECT_EQ(start(c.source, c.names), c.status) << c.what;
        // A refusal must neither end the running build's claim nor leave a claim of its own.
        EXPECT_EQ(run_cfg::test_build_active, c.building) << c.what;
    }
    // The failed start left its (empty) log behind.
    EXPECT_TRUE(platform::fs::exists(log));
    EXPECT_EQ(testsupport::read_text(log), "");
}

TEST_F(DbgTestBuild, MissingTextsWhenCalledDirectly) {
    editor::Editor* e = focused();
    windows::dbg_test_build(windows::app, "", "p.t");
    EXPECT_EQ(e->status.view(), "dbg-test: missing source or test id");
    e->status.clear();
    windows::dbg_test_build(windows::app, "/p/a.odin", "");
    EXPECT_EQ(e->status.view(), "dbg-test: missing source or test id");
}

} // namespace
