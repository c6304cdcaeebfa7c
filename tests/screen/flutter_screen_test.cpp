// Flutter and dart runs as a user sees them: the device picker, the run pane with its log, the
// keys of that pane, and the editor's end taking the run with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

struct Flutter_Screen : ::testing::Test {
    screen::Session s{24, 80};
    std::string log = s.home / "fake.log";

    void SetUp() override {
        s.env.push_back(std::string("FLUTTER=") + FAKE_FLUTTER);
        s.env.push_back(std::string("DART=") + FAKE_FLUTTER);
        s.env.push_back("FAKE_FLUTTER_LOG=" + log);
        s.env.push_back("FAKE_FLUTTER_LINGER=1");
    }
    std::vector<int> pids() {
        std::ifstream in(log);
        std::vector<int> out;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("pid: ")) out.push_back(std::stoi(line.substr(5)));
        return out;
    }
    // The editor on main.dart, asked for a flutter run: it starts with the device list.
    void start_flutter_run() {
        write_text(s.home / "main.dart", "void main() {}\n");
        ASSERT_TRUE(s.start({"-t", "main.dart"}));
        ASSERT_TRUE(screen::shows_text(s, "void main() {}"));
        s.send(":run type flutter\r");
        ASSERT_TRUE(screen::shows_text(s, "run type set to: flutter"));
        s.send(":run\r");
    }
    // Every process the stand-in reported has ended (and was reaped) within a generous time.
    bool all_gone() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            bool gone = true;
            for (int pid : pids())
                if (::kill(pid, 0) == 0 || errno != ESRCH) gone = false;
            if (gone) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

// The device list still being made when the editor ends: the enumeration ends with it.
TEST_F(Flutter_Screen, TheEditorsEndTakesTheDeviceEnumerationWithIt) {
    s.env.push_back("FAKE_FLUTTER_DEVICES_HOLD=1");
    start_flutter_run();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.wait_until([&] { return !pids().empty(); })) << s.screen_as_expectation();
    ASSERT_TRUE(screen::shows_text(s, "enumerating devices")) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    EXPECT_TRUE(all_gone()) << "flutter devices outlived the editor";
}

TEST_F(Flutter_Screen, PickerThenRunPaneThenTheEditorsEndTakesTheRunWithIt) {
    start_flutter_run();
    if (HasFatalFailure()) return;
    s.expect_screen({
        "void main() {}",
        "",
        "",
        "",
        "",
        "            ┌──────────────────────────────────────────────────────┐",
        "            │^# flutter devices - Enter to launch, q to cancel      │",
        "            │  linux          Linux    linux-x64                   │",
        "            │  emulator-5554  Pixel 7  android-arm64 (emulator)    │",
        "            │                                                      │",
        "            │                                                      │",
        "            │                                                      │",
        "            │                                                      │",
        "            │                                                      │",
        "            │                                                      │",
        "            │                                                      │",
        "            │                                                      │",
        "            │ -- RESULTS --  [flutter devices]                 1:1 │",
        "",
        "",
        "",
        "",
        "",
        " -- NORMAL --  main.dart                                                    1:1",
    });
    s.send("j\r");
    // The picker is gone; the run pane shows the end of the log, the focus stays in the source.
    s.expect_screen({
        "^void main() {}",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "┌──────────────────────────────────────────────────────────────────────────────┐",
        "│Launching lib/main.dart on linux in debug mode...                             │",
        "│[flutter] app started (app-1)                                                 │",
        "│hello from the app                                                            │",
        "│[flutter] debug port 8181 (ws://127.0.0.1:8181/abc=/ws)                       │",
        "│[flutter] app ready                                                           │",
        "│                                                                              │",
        "│ -- RESULTS --  [flutter run]                                             7:1 │",
        " -- NORMAL --  main.dart                                                    1:1",
    });
    ASSERT_EQ(pids().size(), 2u) << "the device list and the run";
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_TRUE(all_gone()) << "the run ended with the editor";
}

} // namespace
