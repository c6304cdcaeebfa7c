// Every form that completion and the command-name picker offer must reach a command of the
// executor: none may end as an unknown command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/completion/command_names.h"
#include "core/editor/cmd_test_support.h"
#include "core/editor/exec_test_support.h"

namespace {

constexpr std::string_view unknown = "E: unknown command";

struct Chain_Walk : editor_test::Command_Fixture {
    testsupport::Temp_Dir work;
    std::string old_cwd;

    void SetUp() override {
        Command_Fixture::SetUp();
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(::chdir(work.path.c_str()), 0);
    }
    void TearDown() override {
        (void)::chdir(old_cwd.c_str());
        Command_Fixture::TearDown();
    }

    // The status a line leaves in a fresh pane of the given name (each form gets its own editor,
    // so that one form's settings do not meet the next one).
    std::string answer(std::string_view line, std::string_view pane) {
        editor_test::Editor_Ptr e("one\ntwo\n", pane);
        editor_test::run_line(e, line);
        std::string status = editor_test::status_of(e);
        (void)::chdir(work.path.c_str());
        return status;
    }
    bool matched(std::string_view line) {
        // Chat commands answer only in chat panes; every other form in a file pane.
        for (std::string_view pane : {work / "a.txt", std::string("[chat]")})
            if (!answer(line, pane).starts_with(unknown)) return true;
        return false;
    }
};

TEST_F(Chain_Walk, EveryCompletionFormIsACommand) {
    std::vector<std::string> unmatched;
    for (std::string_view form : completion::command_names) {
        if (matched(form)) continue;
        // A form ending in a blank waits for its argument: the line with one must be matched.
        if (form.ends_with(' ') && matched(std::string(form) + "1")) continue;
        unmatched.emplace_back(form);
    }
    std::string list;
    for (const std::string& u : unmatched) list += "\"" + u + "\" ";
    EXPECT_TRUE(unmatched.empty())
        << unmatched.size() << " forms end as unknown commands: " << list;
}

} // namespace
