#pragma once
// The program as start-up prepares it, once for a whole test binary: a home folder of its own, the
// memory pool, the message window and the front end with the terminal's slots. Included by one
// source file of each program-level test.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "core/app_memory/app_memory.h"
#include "core/panetree/panetree.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/main.h"
#include "windows/message_window.h"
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

// Bytes as the terminal sends them, through the decoder and the program's key hooks.
inline void type(std::string_view bytes) {
    tui::running = true;
    tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tui::_drain(true, 1);
}

// Every message posted so far, through the window procedure.
inline void dispatch_posted() {
    platform::event_loop::Message m;
    while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
}

// The loop's passes until `done` holds; false after `ms` (generous on a loaded machine).
template <class F> bool pump_until(F done, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        dispatch_posted();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

[[maybe_unused]] inline const auto* const started_program =
    ::testing::AddGlobalTestEnvironment(new Started_Program); // gtest owns it

} // namespace testsupport
