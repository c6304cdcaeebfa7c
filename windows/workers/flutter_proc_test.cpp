// Flutter and dart runs through the program's own wiring: typed commands and keys, the action
// dispatcher and the message window, with the stand-in launcher of tests/fake_flutter.
#include "windows/workers/flutter_proc.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/flutter/session.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/run_cfg.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/files.h"
#include "windows/base/post.h"
#include "windows/key_test_support.h"
#include "windows/message_pump_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/stdin_writer.h"

using windows_test::pump_for;
using windows_test::pump_once;
using windows_test::pump_until;

namespace {

using editor::Action;

// Kept outside the fixture because the launch hook is a plain function pointer, so its lambda
// cannot capture the test object.
std::vector<std::string> opened; // what the desktop was asked to open

// Gives each test a fresh App, a message window and a temporary directory, with both launchers
// pointing at the same fake program. The fake writes its process id, arguments and received input
// to a log file, which lets a test check what really reached the process as well as what the
// editor shows.
struct Run : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    windows::App& app = windows::app;
    // The order of these members matters: they are initialised as declared, so dir must exist
    // before log, and log before log_env takes its pointer.
    std::string log = dir / "log";
    testsupport::Scoped_Env flutter_env{"FLUTTER", FAKE_FLUTTER};
    testsupport::Scoped_Env dart_env{"DART", FAKE_FLUTTER};
    testsupport::Scoped_Env log_env{"FAKE_FLUTTER_LOG", log.c_str()};
    bool (*launch_before)(std::span<const std::string>) = nullptr;

    // The App is reset before the message window is created, and the window must exist before any
    // key is typed, since a run posts its output there.
    void SetUp() override {
        Tree_Test::SetUp();
        windows::app = windows::App{};
        windows::tui_mode = true;
        ASSERT_TRUE(windows::create_message_window());
        run_cfg::run_cfg_clear();
        flutter_cfg::run_cfg_clear();
        opened.clear();
        launch_before = editor::default_app_launch_hook;
        // Records the last argument, which is the address to open, and reports success without
        // starting a browser.
        editor::default_app_launch_hook = [](std::span<const std::string> argv) {
            opened.push_back(argv.back());
            return true;
        };
    }
    // The shutdown comes first, so that the short pump finds no live run and merely drains what
    // its threads left queued. Only then may the window and the event loop go.
    void TearDown() override {
        windows::fp_shutdown(app);
        pump_for(20);
        editor::default_app_launch_hook = launch_before;
        run_cfg::run_cfg_clear();
        flutter_cfg::run_cfg_clear();
        windows::destroy_message_window();
        platform::event_loop::destroy();
        platform::timers::clear();
        Tree_Test::TearDown();
    }
    // Reads the file afresh on each call, because the fake keeps appending to it from its own
    // process. A file that does not exist yet gives an empty list.
    std::vector<std::string> fake_log() {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Picks the log lines of one sort and strips the prefix: with "start: " the line "start:
    // devices --machine" gives "devices --machine".
    std::vector<std::string> fake_lines(std::string_view prefix) {
        std::vector<std::string> out;
        for (const std::string& l : fake_log())
            if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
        return out;
    }
    std::string status() { return std::string(focused()->status.view()); }
    // What a failed expectation needs to say why: the status, the run pane and the fake's log.
    std::string seen() {
        std::string text = "\nstatus: " + status() + "\npane:\n" + output() + "log:\n";
        for (const std::string& l : fake_log()) text += "  " + l + "\n";
        return text;
    }
    std::string busy() { return app.busy_label ? app.busy_label : ""; }
    static std::string text_of(editor::Editor* e) {
        return std::string(editor::_rope_text(e->rope));
    }
    // Asks fp_float_open first, so a pointer to a closed pane is not read; a closed pane gives an
    // empty text.
    std::string output() {
        return windows::fp_float_open(app.flutter_output, windows::fp_run_pane_kind)
                   ? text_of(app.flutter_output)
                   : "";
    }
    // A float of that kind is open.
    bool float_shown(int32_t kind) {
        for (int64_t i = 0; i < t().float_count; ++i)
            if (t().floats[size_t(i)].kind == kind) return true;
        return false;
    }
    bool output_has(std::string_view s) { return output().find(s) != std::string::npos; }
    bool popup_shown(std::string_view text) {
        for (int64_t i = 0; i < editor::status_popups.count; ++i) {
            const auto& p = editor::status_popups.entries[size_t(i)];
            if (std::string_view(p.text, size_t(p.len)) == text) return true;
        }
        return false;
    }
    // Every process the fake reported is gone (reaped: no zombie either).
    bool no_child_left() {
        // Signal 0 sends nothing and only asks whether the process exists. A zombie still answers
        // with success, so this also fails when a child was killed but not reaped; an error other
        // than ESRCH counts as still there.
        for (const std::string& pid : fake_lines("pid: "))
            if (::kill(std::stoi(pid), 0) == 0 || errno != ESRCH) return false;
        return true;
    }
    void write(const std::string& name, const std::string& text) {
        testsupport::write_text(dir / name, text);
    }
    // A flutter run on "linux" whose app has started.
    void start_flutter_run() {
        flutter_cfg::run_device_set("linux");
        run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
        windows_test::type_keys(":run\r");
        // A failed ASSERT in this helper leaves the helper only; the calling test carries on.
        ASSERT_NE(app.flutter_proc, nullptr) << status();
        ASSERT_TRUE(pump_until([&] { return output_has("[flutter] app ready"); })) << output();
    }
};

// Walks one flutter run from the device list to the stop, checking at each step the status, the
// busy text, the pane and the requests the process received.
TEST_F(Run, RunWithoutADevicePicksOneThenReloadsOpensDevToolsAndStops) {
    run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
    editor::Editor* source = focused();
    windows_test::type_keys(":run\r");
    // Set while the key is handled, before the worker can have delivered its result.
    EXPECT_EQ(busy(), "flutter: enumerating devices");
    ASSERT_TRUE(pump_until([&] { return app.flutter_devices != nullptr; })) << status();
    editor::Editor* picker = app.flutter_devices;
    EXPECT_EQ(focused(), picker);
    EXPECT_EQ(busy(), "") << "the result stops the indicator";
    EXPECT_EQ(editor::editor_path(picker), "[flutter devices]");
    EXPECT_EQ(picker->mode, editor::Mode::Results);
    EXPECT_EQ(picker->picker, editor::PickerKind::FlutterDevice);
    // The rows end in CR LF; the editor keeps them as lines.
    EXPECT_EQ(text_of(picker), "# flutter devices - Enter to launch, q to cancel\n"
                               "  linux          Linux    linux-x64\n"
                               "  emulator-5554  Pixel 7  android-arm64 (emulator)\n");
    EXPECT_EQ(picker->cursor->line, 0);
    EXPECT_EQ(status(), "flutter: off");

    // Return on the header line does nothing; on a device it launches the run there.
    windows_test::type_keys("\r");
    EXPECT_EQ(app.flutter_proc, nullptr);
    windows_test::type_keys("jj\r");
    EXPECT_EQ(flutter_cfg::run_device(), "emulator-5554");
    // No pumping is needed: the process is spawned while Return is being handled.
    ASSERT_NE(app.flutter_proc, nullptr) << status();
    EXPECT_FALSE(float_shown(windows::fp_devices_pane_kind))
        << "starting the run closes the picker";
    EXPECT_EQ(app.flutter_devices, nullptr);
    EXPECT_EQ(busy(), "flutter: starting");
    ASSERT_TRUE(pump_until([&] { return output_has("[flutter] app ready\n"); })) << output();
    EXPECT_EQ(fake_lines("start: "),
              (std::vector<std::string>{"devices --machine", "run --machine -d emulator-5554"}));
    editor::Editor* pane = app.flutter_output;
    EXPECT_EQ(editor::editor_path(pane), "[flutter run]");
    EXPECT_EQ(pane->picker, editor::PickerKind::FlutterOutput);
    EXPECT_EQ(output(), "[flutter] starting\xE2\x80\xA6\n"
                        "Launching lib/main.dart on emulator-5554 in debug mode...\n"
                        "[flutter] app started (app-1)\n"
                        "hello from the app\n"
                        "[flutter] debug port 8181 (ws://127.0.0.1:8181/abc=/ws)\n"
                        "[flutter] app ready\n");
    EXPECT_EQ(pane->cursor->line, 6) << "the cursor follows the end of the log";
    EXPECT_EQ(busy(), "");
    EXPECT_EQ(app.flutter->vm_uri, "ws://127.0.0.1:8181/abc=/ws");
    EXPECT_EQ(focused(), source) << "the run pane opens without the focus";
    EXPECT_EQ(status(), "flutter: running (app-1)");

    // The keys of the run pane, once the user focuses it.
    windows_test::type_keys("\x17w");
    ASSERT_EQ(focused(), pane);
    windows_test::type_keys("r");
    EXPECT_EQ(busy(), "flutter: hot reload");
    ASSERT_TRUE(pump_until([&] { return output_has("[flutter] reload ok\n"); })) << output();
    EXPECT_EQ(busy(), "");
    // The request is compared byte for byte. It is the first of this session, hence id 1, and a
    // reload differs from a restart in fullRestart being false.
    EXPECT_EQ(fake_lines("in: "),
              std::vector<std::string>{
                  "[{\"id\":1,\"method\":\"app.restart\",\"params\":{\"appId\":\"app-1\","
                  "\"fullRestart\":false,\"pause\":false,\"reason\":\"manual\"}}]"});

    windows_test::type_keys("R");
    EXPECT_EQ(busy(), "flutter: hot restart");
    // The reload above already left its "reload ok" in the pane, so waiting for that text could
    // pass at once. A second request together with an ended busy text shows that the restart was
    // sent and answered.
    ASSERT_TRUE(pump_until([&] { return fake_lines("in: ").size() == 2 && busy().empty(); }));
    EXPECT_NE(fake_lines("in: ")[1].find("\"fullRestart\":true"), std::string::npos);

    windows_test::type_keys("d");
    EXPECT_EQ(status(), "DevTools: starting\xE2\x80\xA6");
    // The VM address travels percent-encoded in the query: a colon becomes %3A, a slash %2F and an
    // equals sign %3D.
    const std::string url = "http://127.0.0.1:9100/?uri=ws%3A%2F%2F127.0.0.1%3A8181%2Fabc%3D%2Fws";
    // The first press only sends the request; the browser opens when the answer comes back through
    // the run's output.
    ASSERT_TRUE(pump_until([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{url});
    EXPECT_TRUE(output_has("[flutter] DevTools " + url + "\n"));
    // Now the address is known, so it is opened at once and the same entry appears a second time.
    windows_test::type_keys("d");
    EXPECT_EQ(status(), "DevTools: opened in browser");
    EXPECT_EQ(opened, (std::vector<std::string>{url, url}));

    windows_test::type_keys("q");
    // The stop is complete when the key returns: threads joined, process reaped and pane closed.
    EXPECT_EQ(app.flutter_proc, nullptr);
    EXPECT_FALSE(float_shown(windows::fp_run_pane_kind))
        << "a stop by the user closes the run pane";
    EXPECT_EQ(app.flutter_output, nullptr);
    EXPECT_EQ(status(), "flutter: stopped");
    EXPECT_TRUE(no_child_left());
    // Gives messages posted before the stop time to arrive; their generation no longer matches a
    // live run.
    pump_for(100);
    EXPECT_EQ(status(), "flutter: stopped") << "the ended run's last messages change nothing";
}

// Covers the end that comes from the process itself: the exit code is logged and the pane stays
// open for reading until the user closes it.
TEST_F(Run, AProcessThatExitsByItselfLeavesThePaneWhichQThenCloses) {
    testsupport::Scoped_Env code{"FAKE_FLUTTER_RUN_EXIT", "3"};
    flutter_cfg::run_device_set("linux");
    run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
    windows_test::type_keys(":run\r");
    // The run ends through the posted end of output, so this has to pump until the record is gone.
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr; })) << seen();
    editor::Editor* pane = app.flutter_output;
    ASSERT_NE(pane, nullptr) << seen();
    EXPECT_TRUE(output().ends_with("[flutter] app ready\n[flutter] process exited (code 3)\n"))
        << seen();
    EXPECT_EQ(status(), "flutter: exited \xE2\x80\x94 q closes the output pane");
    // With this value q no longer means stopping a run, so the same key closes the pane below.
    EXPECT_EQ(pane->picker, editor::PickerKind::None);
    EXPECT_EQ(app.flutter->state, flutter::State::Off);
    EXPECT_TRUE(no_child_left());
    windows_test::type_keys("\x17w");
    ASSERT_EQ(focused(), pane);
    windows_test::type_keys("q");
    EXPECT_FALSE(float_shown(windows::fp_run_pane_kind));

    // The next run opens a pane of its own again.
    windows_test::type_keys(":run\r");
    // Both conditions are needed, since the exit line is written only as the run ends.
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr && output_has("(code 3)"); }))
        << seen();
    EXPECT_TRUE(output().starts_with("[flutter] starting\xE2\x80\xA6\n")) << "the log starts over";
}

// The fake is held before it reports a started app, which keeps the session in Starting. Reload,
// launch and pick must each be refused there, while stop must still work.
TEST_F(Run, StopBeforeTheAppStartedSendsNothingAndReloadIsRefused) {
    testsupport::Scoped_Env hold{"FAKE_FLUTTER_HOLD", "1"};
    write("main.dart", "void main() {}\n");
    windows::load_file_into_editor(focused(), (dir / "main.dart").c_str());
    flutter_cfg::run_device_set("linux");
    run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
    windows_test::type_keys(":run\r");
    // Waits until the fake has really started; otherwise an empty input log at the end would prove
    // nothing.
    ASSERT_TRUE(pump_until([&] { return fake_lines("pid: ").size() == 1; }));
    pump_for(100);
    EXPECT_EQ(app.flutter->state, flutter::State::Starting);
    // The saved file is a dart file, so it is the state of the run, not the name, that prevents
    // the reload.
    windows::handle_action(app, focused(), Action::SaveFile);
    EXPECT_EQ(busy(), "flutter: starting") << "a save while starting reloads nothing";
    windows_test::type_keys(":run reload\r");
    EXPECT_EQ(status(), "flutter: not running");
    windows_test::type_keys(":run\r");
    // A second launch and a new device pick are refused in different places and with different
    // texts, so both are checked.
    EXPECT_EQ(status(), "flutter: already running");
    windows_test::type_keys(":run pick\r");
    EXPECT_EQ(status(), "flutter: already running \xE2\x80\x94 q or `:run stop` first");
    windows_test::type_keys(":run stop\r");
    EXPECT_EQ(app.flutter_proc, nullptr);
    EXPECT_EQ(status(), "flutter: stopped");
    EXPECT_EQ(busy(), "");
    // No app had started, so the stop had no request to send and the process was simply ended.
    EXPECT_TRUE(fake_lines("in: ").empty());
    EXPECT_TRUE(no_child_left());
}

// Saves a dart file without a run, then a text file and a dart file during one. Only the last may
// reload, and without a run the save must not even create a session.
TEST_F(Run, SavingADartFileReloadsOnlyWhileRunning) {
    write("main.dart", "void main() {}\n");
    write("notes.txt", "x\n");
    editor::Editor* e = focused();
    windows::load_file_into_editor(e, (dir / "main.dart").c_str());
    windows::handle_action(app, e, Action::SaveFile);
    EXPECT_EQ(busy(), "");
    EXPECT_EQ(app.flutter, nullptr) << "no run, no session";

    start_flutter_run();
    // The save has to come from the source editor, so the focus is put there first.
    panetree::focus_editor(e);
    windows::load_file_into_editor(e, (dir / "notes.txt").c_str());
    windows::handle_action(app, e, Action::SaveFile);
    EXPECT_EQ(busy(), "") << "only a .dart file reloads";
    windows::load_file_into_editor(e, (dir / "main.dart").c_str());
    windows::handle_action(app, e, Action::SaveFile);
    EXPECT_EQ(busy(), "flutter: hot reload");
    ASSERT_TRUE(pump_until([&] { return output_has("[flutter] reload ok"); }));
    // Exactly one request in all confirms that saving the text file sent none.
    EXPECT_EQ(fake_lines("in: ").size(), 1u);
}

// Launches twice, once with a flavor and once after it was cleared, and compares the two argument
// lists.
TEST_F(Run, FlavorIsPassedOnlyWhenSet) {
    // Lets each run finish by itself, so the second launch is not refused as already running.
    testsupport::Scoped_Env code{"FAKE_FLUTTER_RUN_EXIT", "0"};
    windows_test::type_keys(":run flavor prod\r");
    EXPECT_EQ(status(), "flutter flavor: prod");
    // The action takes the device from this text, which skips the picker.
    focused()->action_text.set("linux");
    windows::handle_action(app, focused(), Action::FlutterLaunch);
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr; })) << seen();
    // The command without a name clears the flavor.
    windows_test::type_keys(":run flavor\r");
    EXPECT_EQ(status(), "flutter flavor: (none)");
    focused()->action_text.set("linux");
    windows::handle_action(app, focused(), Action::FlutterLaunch);
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr; })) << seen();
    EXPECT_EQ(fake_lines("start: "),
              (std::vector<std::string>{"run --machine -d linux --flavor prod",
                                        "run --machine -d linux"}))
        << seen();
}

TEST_F(Run, ADartRunLogsItsBannersAndRestartsWithItsArguments) {
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    run_cfg::dbg_cmd_set("bin/main.dart --name a\\ b");
    windows_test::type_keys(":run debug\r");
    ASSERT_NE(app.flutter_proc, nullptr) << status();
    EXPECT_EQ(busy(), "") << "a dart run has no start handshake";
    // Waits for the last line the fake prints, so that the whole log can be compared below.
    ASSERT_TRUE(pump_until([&] { return output_has("/devtools/?uri=x\n"); })) << seen();
    EXPECT_EQ(editor::editor_path(app.flutter_output), "[dart run]");
    EXPECT_EQ(output(), "[dart] starting\xE2\x80\xA6\n"
                        "The Dart VM service is listening on http://127.0.0.1:8181/abc=/\n"
                        "[dart] debug service ready (ws://127.0.0.1:8181/abc=/ws)\n"
                        "The Dart DevTools debugger and profiler is available at: "
                        "http://127.0.0.1:8181/abc=/devtools/?uri=x\n")
        << seen();
    EXPECT_EQ(app.flutter->devtools_url, "http://127.0.0.1:8181/abc=/devtools/?uri=x");
    EXPECT_EQ(fake_lines("start: "),
              std::vector<std::string>{"run --enable-vm-service=0 --pause-isolates-on-start "
                                       "bin/main.dart --name a b"});
    EXPECT_EQ(status(), "dart: running");

    // Without an attached VM connection the reload is refused; it does not fall back to the stdin
    // request of a flutter run.
    windows_test::type_keys(":run reload\r");
    EXPECT_EQ(status(), "dart: debug service not attached");
    windows_test::type_keys(":run devtools\r");
    EXPECT_EQ(status(), "DevTools: opened in browser");
    // A single entry shows that the banner alone opened nothing; it was the command that did.
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:8181/abc=/devtools/?uri=x"});
    windows_test::type_keys(":run debug\r");
    EXPECT_EQ(status(), "run: session already running \xE2\x80\x94 q or `:run stop` first");

    // A hot restart of a dart run starts it again with the same arguments.
    windows_test::type_keys(":run restart\r");
    // The old run is ended and the new one spawned within the same command, so a live record is
    // expected at once.
    ASSERT_NE(app.flutter_proc, nullptr) << seen();
    ASSERT_TRUE(pump_until([&] { return output_has("[dart] debug service ready"); })) << seen();
    std::vector<std::string> starts = fake_lines("start: ");
    ASSERT_EQ(starts.size(), 2u) << seen();
    EXPECT_EQ(starts[1], starts[0]);
    // The text is stored as typed, with its backslash. Storing the split words would turn the last
    // argument into two on the next restart.
    EXPECT_EQ(std::string(windows::dart_relaunch_args), "bin/main.dart --name a\\ b");

    windows_test::type_keys(":run stop\r");
    EXPECT_EQ(status(), "dart: stopped");
    EXPECT_TRUE(no_child_left());
}

// An empty argument text is stored as null, and a restart must read that as no arguments rather
// than as nothing to restart.
TEST_F(Run, ADartRunWithoutArgumentsRestartsWithoutArguments) {
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    windows_test::type_keys(":run debug\r");
    ASSERT_TRUE(pump_until([&] { return output_has("[dart] debug service ready"); }));
    EXPECT_EQ(windows::dart_relaunch_args, nullptr);
    windows_test::type_keys(":run restart\r");
    // Counts starts in the fake's log, since the first run's line is there already.
    ASSERT_TRUE(pump_until([&] { return fake_lines("start: ").size() == 2; }));
    EXPECT_EQ(fake_lines("start: ")[1], "run --enable-vm-service=0 --pause-isolates-on-start");
}

TEST_F(Run, EnumerationFailures) {
    // A row sets what the fake prints on both streams and how it exits, then gives the expected
    // status and whether the picker opens. In the first row the text before the JSON is skipped
    // and an empty list still opens the picker; in the second only the first line of the error
    // output is shown.
    struct Row {
        const char* stdout_text;
        const char* stderr_text;
        const char* exit_code;
        const char* launcher; // empty: the fake
        std::string status;
        bool picker;
    } rows[] = {
        {"Checking...\n[]\n", "", "0", "", "flutter: off", true},
        {"", "Oops: no SDK\r\nmore", "1", "", "flutter: enumerate failed (exit 1): Oops: no SDK",
         false},
        {"", "", "2", "",
         "flutter: enumerate failed (exit 2, no output) \xE2\x80\x94 is `flutter` on PATH for "
         "this process?",
         false},
        {"", "", "0", "/nonexistent/flutter",
         "flutter: enumerate failed \xE2\x80\x94 `/nonexistent/flutter` not found", false},
        {"no json here\n", "", "0", "", "flutter: device JSON parse failed", false},
        {"[ {\"id\": ", "", "0", "", "flutter: device JSON parse failed", false},
    };
    for (const Row& r : rows) {
        write("devices", r.stdout_text);
        // The scoped variables are restored after each row, so no row inherits the settings of the
        // one before.
        testsupport::Scoped_Env out{"FAKE_FLUTTER_DEVICES", (dir / "devices").c_str()};
        testsupport::Scoped_Env err{"FAKE_FLUTTER_STDERR", r.stderr_text};
        testsupport::Scoped_Env code{"FAKE_FLUTTER_EXIT", r.exit_code};
        // Replaces the launcher only in rows that name one; otherwise the fake set by the fixture
        // stays.
        std::unique_ptr<testsupport::Scoped_Env> launcher;
        if (*r.launcher)
            launcher = std::make_unique<testsupport::Scoped_Env>("FLUTTER", r.launcher);
        windows_test::type_keys(":run pick\r");
        EXPECT_EQ(busy(), "flutter: enumerating devices");
        // The busy text ends on success and on failure alike, so one wait serves all rows.
        ASSERT_TRUE(pump_until([&] { return busy().empty(); })) << r.status;
        EXPECT_EQ(status(), r.status);
        bool picker_open = float_shown(windows::fp_devices_pane_kind);
        EXPECT_EQ(picker_open, r.picker) << r.status;
        if (r.picker) {
            EXPECT_EQ(text_of(app.flutter_devices),
                      "# flutter devices - Enter to launch, q to cancel\n\n"
                      "(no devices detected. Connect a device, start an emulator,\n"
                      "or enable web: `flutter config --enable-web`.)\n");
            // Return on the hint launches nothing; q closes the picker.
            windows_test::type_keys("jj\r");
            EXPECT_EQ(app.flutter_proc, nullptr);
            windows_test::type_keys("q");
            EXPECT_FALSE(float_shown(windows::fp_devices_pane_kind));
        }
    }
    // The session keeps the error of the last row, whose JSON is cut off in the middle.
    EXPECT_EQ(app.flutter->state, flutter::State::Error) << "the bad JSON was recorded";
    EXPECT_TRUE(app.flutter->error.starts_with("device enumerate: "));
}

// Hands messages straight to the window procedure to play out orders that real threads would
// produce only by chance: output and ends of an older run, null payloads, and a chunk that arrives
// after its run has ended.
TEST_F(Run, StaleAndFailedWorkerMessages) {
    start_flutter_run();
    {
        // A chunk or an end of an earlier run is dropped (and freed).
        uint64_t old = app.flutter_proc->generation - 1;
        // The record and its bytes are two separate c_malloc blocks, because the handler takes
        // them over and frees them.
        auto* chunk = static_cast<windows::Output_Chunk_Msg*>(
            app_memory::c_malloc(sizeof(windows::Output_Chunk_Msg)));
        char* bytes = static_cast<char*>(app_memory::c_malloc(12));
        std::memcpy(bytes, "stale line\r\n", 12);
        *chunk = {bytes, 12, old};
        // The handler runs within this call, so the result can be checked without pumping. A chunk
        // travels as a pointer in the last argument, whereas an end carries its generation in the
        // middle one.
        windows::window_proc(windows::wm_run_output, 0, reinterpret_cast<uintptr_t>(chunk));
        EXPECT_FALSE(output_has("stale line"));
        windows::window_proc(windows::wm_run_end, uintptr_t(old), 0);
        EXPECT_NE(app.flutter_proc, nullptr) << "an old run's end leaves this one live";
        // Nil payloads do nothing.
        windows::window_proc(windows::wm_run_output, 0, 0);
        windows::window_proc(windows::wm_flutter_devices, 0, 0);
    }
    // A chunk of this run is fed.
    auto* chunk = static_cast<windows::Output_Chunk_Msg*>(
        app_memory::c_malloc(sizeof(windows::Output_Chunk_Msg)));
    char* bytes = static_cast<char*>(app_memory::c_malloc(9));
    std::memcpy(bytes, "own line\n", 9);
    *chunk = {bytes, 9, app.flutter_proc->generation};
    windows::window_proc(windows::wm_run_output, 0, reinterpret_cast<uintptr_t>(chunk));
    EXPECT_TRUE(output_has("own line\n"));

    // The failure is reported but the run stays live, which the next lines rely on.
    windows::window_proc(windows::wm_writer_failed, uintptr_t(windows::Writer_Flutter), 0);
    EXPECT_TRUE(popup_shown("flutter: write to process failed"));
    EXPECT_EQ(status(), "flutter: stdin write failed");

    // Saved now because the record is gone once the end has been handled.
    uint64_t ended = app.flutter_proc->generation;
    windows::window_proc(windows::wm_run_end, uintptr_t(ended), 0);
    EXPECT_EQ(app.flutter_proc, nullptr);
    EXPECT_EQ(status(), "flutter: exited \xE2\x80\x94 q closes the output pane");

    // A chunk the ended run read before its end leaves the pane and the status as they are.
    std::string pane_before = output();
    chunk = static_cast<windows::Output_Chunk_Msg*>(
        app_memory::c_malloc(sizeof(windows::Output_Chunk_Msg)));
    bytes = static_cast<char*>(app_memory::c_malloc(10));
    std::memcpy(bytes, "late line\n", 10);
    *chunk = {bytes, 10, ended};
    windows::window_proc(windows::wm_run_output, 0, reinterpret_cast<uintptr_t>(chunk));
    // The chunk carries the number of a run that has ended, so it must neither reach the log nor
    // replace the closing status.
    EXPECT_EQ(output(), pane_before);
    EXPECT_EQ(status(), "flutter: exited \xE2\x80\x94 q closes the output pane");
}

// Checks that the actions refuse politely and that late messages do no harm when there has been no
// run, then that a failed start leaves nothing behind.
TEST_F(Run, ActionsWithoutARun) {
    struct Row {
        Action action;
        const char* status;
    } rows[] = {
        {Action::FlutterHotReload, "flutter: not running"},
        {Action::FlutterHotRestart, "flutter: not running"},
        {Action::FlutterStop, "flutter: not running"},
        {Action::FlutterDevTools, "flutter: not running"},
    };
    for (const Row& r : rows) {
        // Cleared for each row, so the text must come from this action and not from the one
        // before, whose message is the same.
        focused()->status.clear();
        windows::handle_action(app, focused(), r.action);
        EXPECT_EQ(status(), r.status);
    }
    focused()->action_text.set("");
    windows::handle_action(app, focused(), Action::FlutterLaunch);
    EXPECT_EQ(app.flutter_proc, nullptr) << "no device, no launch";

    // Without a run, a chunk is only freed and neither it nor an end shows anything.
    auto* chunk = static_cast<windows::Output_Chunk_Msg*>(
        app_memory::c_malloc(sizeof(windows::Output_Chunk_Msg)));
    char* bytes = static_cast<char*>(app_memory::c_malloc(4));
    std::memcpy(bytes, "late", 4);
    *chunk = {bytes, 4, 1};
    focused()->status.clear();
    windows::window_proc(windows::wm_run_output, 0, reinterpret_cast<uintptr_t>(chunk));
    windows::window_proc(windows::wm_run_end, 1, 0);
    EXPECT_EQ(status(), "");
    // A late chunk must not bring a session into being.
    EXPECT_EQ(app.flutter, nullptr);

    testsupport::Scoped_Env missing{"FLUTTER", "/nonexistent/flutter"};
    focused()->action_text.set("linux");
    windows::handle_action(app, focused(), Action::FlutterLaunch);
    // The launcher does not exist, so the spawn itself fails; neither a run record nor a pane may
    // remain.
    EXPECT_EQ(status(), "flutter: `/nonexistent/flutter` not found");
    EXPECT_EQ(app.flutter_proc, nullptr);
    EXPECT_EQ(app.flutter_output, nullptr);
}

// The held fake has reported no debug address, so there is nothing to open and nothing to ask for
// yet.
TEST_F(Run, DevToolsBeforeTheDebugPortIsKnown) {
    testsupport::Scoped_Env hold{"FAKE_FLUTTER_HOLD", "1"};
    flutter_cfg::run_device_set("linux");
    run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
    windows_test::type_keys(":run\r");
    ASSERT_NE(app.flutter_proc, nullptr);
    windows_test::type_keys(":run devtools\r");
    EXPECT_EQ(status(), "DevTools: not available yet");
}

} // namespace

namespace {

// Guards the check of the float's kind: a pointer left over from a closed run pane may match an
// editor that is open for something else, and the log must not overwrite that one.
TEST_F(Run, AClosedRunPaneIsNeverTakenForAnotherPane) {
    start_flutter_run();
    editor::Editor* source = focused();
    std::string before = text_of(source);
    // The user closes the run pane with Esc while the app runs on.
    windows_test::type_keys("\x17w\x1b");
    ASSERT_FALSE(float_shown(windows::fp_run_pane_kind));
    ASSERT_NE(app.flutter_proc, nullptr);
    // Another pane now sits where the run pane was (as the allocator may well arrange).
    app.flutter_output = source;
    windows_test::type_keys(":run reload\r");
    ASSERT_TRUE(pump_until([&] { return busy().empty(); }));
    EXPECT_EQ(text_of(source), before) << "the log went to another pane";
    // The next refill notices that this is no run pane and drops the pointer.
    EXPECT_EQ(app.flutter_output, nullptr);
    // The session collects the log whether or not a pane shows it.
    EXPECT_NE(flutter::log_view(app.flutter).find("[flutter] reload ok"), std::string::npos);
}

// The default is stored as an empty text but shown as "unhandled"; an empty argument brings it
// back.
TEST_F(Run, PauseOnExceptionSetting) {
    windows_test::type_keys(":run exceptions all\r");
    EXPECT_EQ(status(), "exceptions: all");
    EXPECT_EQ(flutter_cfg::run_exception_mode(), "all");
    focused()->action_text.set("");
    windows::handle_action(app, focused(), Action::FlutterSetExceptions);
    EXPECT_EQ(status(), "exceptions: unhandled");
    EXPECT_EQ(flutter_cfg::run_exception_mode(), "");
}

} // namespace

namespace {

// The dart run's VM banner starts the connection to the address it names, rewritten for the
// WebSocket.
TEST_F(Run, TheVmBannerOfADartRunConnectsToItsWebSocketAddress) {
    // Makes the fake accept a connection and log the first line of the request it receives.
    testsupport::Scoped_Env listen{"FAKE_DART_LISTEN", "1"};
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    windows_test::type_keys(":run debug\r");
    ASSERT_TRUE(pump_until([&] { return !fake_lines("request: ").empty(); })) << output();
    // The banner's http address ending in /abc=/ has become a ws address ending in /abc=/ws, and
    // that path is what the client asks for.
    EXPECT_EQ(fake_lines("request: "), std::vector<std::string>{"GET /abc=/ws HTTP/1.1"});
    // Only the start and the end are compared, which leaves the port open.
    EXPECT_TRUE(app.flutter->vm_uri.starts_with("ws://127.0.0.1:")) << app.flutter->vm_uri;
    EXPECT_TRUE(app.flutter->vm_uri.ends_with("/abc=/ws")) << app.flutter->vm_uri;
    // The failure is looked for in two places because a later chunk of output sets the status back
    // to the run's state, while the popup can still hold the text.
    ASSERT_TRUE(pump_until([&] {
        return status() == "dart vm: connect failed" || popup_shown("dart vm: connect failed");
    })) << status();
    EXPECT_EQ(app.vm, nullptr);
}

} // namespace

namespace {

// The program's end: the live run ends as if the user stopped it, then the session and the
// relaunch text go.
TEST_F(Run, TheEndOfTheProgramEndsTheRunAndFreesItsSession) {
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    run_cfg::dbg_cmd_set("bin/main.dart");
    windows_test::type_keys(":run debug\r");
    ASSERT_TRUE(pump_until([&] { return output_has("[dart] debug service ready"); }));
    // Makes sure there is a text to free, so that the null expected below means something.
    ASSERT_NE(windows::dart_relaunch_args, nullptr);
    // TearDown calls this again, so the shutdown must also work with no run and no session left.
    windows::fp_shutdown(app);
    EXPECT_EQ(app.flutter_proc, nullptr);
    EXPECT_EQ(app.flutter, nullptr);
    EXPECT_EQ(windows::dart_relaunch_args, nullptr);
    EXPECT_FALSE(float_shown(windows::fp_run_pane_kind));
    EXPECT_TRUE(no_child_left());
    pump_for(50); // what the ended run left queued finds no run
    EXPECT_EQ(app.flutter, nullptr);
}

} // namespace
