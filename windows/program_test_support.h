#pragma once
// The program as start-up prepares it, once for a whole test binary: a home folder of its own, the
// memory pool, the message window and the front end with the terminal's slots. Included by one
// source file of each program-level test.
#include <gtest/gtest.h>

#include "core/app_memory/app_memory.h"
#include "core/panetree/panetree.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "windows/app.h"
#include "windows/main.h"
#include "windows/tui_main.h"

namespace testsupport {

struct Started_Program : ::testing::Environment {
    Scoped_Home* home = nullptr;
    void SetUp() override {
        home = new Scoped_Home;
        ASSERT_TRUE(app_memory::initialize(256));
        windows::tui_mode = true;
        ASSERT_TRUE(windows::prepare_front_end());
        windows::install_terminal_slots();
        platform::clipboard::use_fake(true); // the user's clipboard stays out of it
    }
    void TearDown() override {
        panetree::destroy(); // every pane's own state goes with it
        platform::event_loop::destroy();
        delete home;
    }
};

[[maybe_unused]] inline const auto* const started_program =
    ::testing::AddGlobalTestEnvironment(new Started_Program); // gtest owns it

} // namespace testsupport
