#include "core/script/script.h"

#include <gtest/gtest.h>

#include "core/editor/editor.h"
#include "core/editor/run_command.h"
#include "core/script/script_test_support.h"

namespace {

using script_test::run;

struct Script : ::testing::Test {
    script_test::Script_Panes fx;
};

TEST_F(Script, GlobalsBelongToOnePane) {
    editor::Editor* a = fx.make("a\n");
    editor::Editor* b = fx.make("b\n");
    fx.panes.tab(a);
    editor::run_command(a, "lua x = 1");
    EXPECT_EQ(run(a, "return x"), "1");
    EXPECT_EQ(run(b, "return x"), "nil");
}

} // namespace
