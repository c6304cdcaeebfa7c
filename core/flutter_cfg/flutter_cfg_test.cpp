/*
 * Checks through the public functions that the setters keep their own copy of the text,
 * unvalidated, and that clearing empties the settings.
 */
#include "core/flutter_cfg/flutter_cfg.h"

#include <gtest/gtest.h>

#include <string>

TEST(FlutterCfg, SettersStoreCopiesAndClearEmptiesAll) {
    std::string id = "emulator-5554";
    flutter_cfg::run_device_set(id);
    // Emptying the source shows that the setting does not refer to it.
    id.clear();
    EXPECT_EQ(flutter_cfg::run_device(), "emulator-5554");
    flutter_cfg::run_flavor_set("prod");
    flutter_cfg::run_exception_mode_set("bogus"); // not validated here
    EXPECT_EQ(flutter_cfg::run_exception_mode(), "bogus");
    flutter_cfg::run_device_set("");
    EXPECT_TRUE(flutter_cfg::run_device().empty());
    flutter_cfg::run_cfg_clear();
    EXPECT_TRUE(flutter_cfg::run_flavor().empty());
    EXPECT_TRUE(flutter_cfg::run_exception_mode().empty());
}
