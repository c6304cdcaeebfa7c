/*
 * Checks that setters keep copies, that an empty text unsets a command, and that run type names
 * match byte for byte. The settings are shared by the whole process, so the first test clears them
 * before it sets its own.
 */
#include "core/run_cfg/run_cfg.h"

#include <gtest/gtest.h>

TEST(RunCfg, SettersCopyAndAnEmptyTextUnsets) {
    run_cfg::run_cfg_clear();
    std::string text = "make run";
    EXPECT_EQ(run_cfg::run_cmd_set(text), "make run");
    text[0] = 'X'; // the value is a copy
    EXPECT_EQ(run_cfg::run_cmd(), "make run");
    run_cfg::dbg_cmd_set("./app --flag");
    run_cfg::build_cmd_set("make");
    EXPECT_EQ(run_cfg::dbg_cmd(), "./app --flag");
    EXPECT_EQ(run_cfg::run_cmd_set(""), "");
    EXPECT_TRUE(run_cfg::run_cmd().empty());
    // A type other than the default, so that the check after the clear proves a reset.
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    run_cfg::run_cfg_clear();
    EXPECT_TRUE(run_cfg::dbg_cmd().empty());
    EXPECT_TRUE(run_cfg::build_cmd().empty());
    EXPECT_EQ(run_cfg::run_type(), run_cfg::Run_Type::Native);
}

TEST(RunCfg, RunTypeNamesAreExact) {
    struct Case {
        const char* text;
        run_cfg::Run_Type type;
        bool ok;
    } cases[] = {
        {"native", run_cfg::Run_Type::Native, true}, {"flutter", run_cfg::Run_Type::Flutter, true},
        {"dart", run_cfg::Run_Type::Dart, true},     {"Dart", run_cfg::Run_Type::Native, false},
        {" dart", run_cfg::Run_Type::Native, false}, {"", run_cfg::Run_Type::Native, false},
    };
    for (const Case& c : cases) {
        run_cfg::Parsed_Run_Type p = run_cfg::parse_run_type(c.text);
        EXPECT_EQ(p.type, c.type) << c.text;
        EXPECT_EQ(p.ok, c.ok) << c.text;
        // An accepted name must also come back unchanged from its type, which ties the two
        // functions together.
        if (p.ok) {
            EXPECT_EQ(run_cfg::run_type_name(p.type), c.text);
        }
    }
}
