// Debugging a Dart program end to end through the program's own wiring: typed commands and keys,
// the run process, its VM service over the WebSocket and the message window, against the
// stand-in dart whose run serves a scripted VM service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/run_cfg.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/debug_host_test_support.h"
#include "windows/key_test_support.h"
#include "windows/message_pump_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/flutter_proc.h"
#include "windows/workers/vm_connection.h"

namespace {

using windows_test::pump_for;
using windows_test::pump_until;

struct DartDebug : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    windows::App& app = windows::app;
    std::string log = dir / "log";
    std::string src;
    testsupport::Scoped_Env dart_env{"DART", FAKE_DART};
    testsupport::Scoped_Env log_env{"FAKE_DART_LOG", log.c_str()};

    // A failed assertion here skips the test body, but gtest still calls TearDown, so TearDown
    // must cope with a half-finished setup.
    void SetUp() override {
        Tree_Test::SetUp();
        ASSERT_TRUE(windows_test::debug_host_up());
        run_cfg::run_cfg_clear();
        flutter_cfg::run_cfg_clear();
        std::filesystem::create_directories(dir / "app/lib");
        src = dir / "app/lib/main.dart";
        testsupport::write_text(src, "void main() {\n  var greeting = 'hello';\n"
                                     "  var xs = [10, 20, 30];\n  print(xs);\n}\n");
    }
    void TearDown() override {
        // The run is shut down first, while the debug host and the editors it reports to still
        // exist. The pane pointer is checked last because only then has the base class torn down
        // its tree.
        windows::fp_shutdown(app);
        run_cfg::run_cfg_clear();
        windows_test::debug_host_down();
        Tree_Test::TearDown();
        EXPECT_EQ(debug::pane_editor, nullptr) << "the debugger still names a destroyed pane";
    }
    // A log line is a method name, a space and the payload, so "pause mode: All" yields "All" for
    // "pause mode:". The added space stops a name from matching a longer one that begins the same
    // way. The file is reread on every call, which lets pump_until poll it, and a log that doesn't
    // exist yet gives an empty list.
    std::vector<std::string> requests(std::string_view method) {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(std::string(method) + " "))
                out.push_back(line.substr(method.size() + 1));
        return out;
    }
    std::string status() { return std::string(focused()->status.view()); }
    // A breakpoint on the third line of the program, run under the debugger until it stops with
    // `paused` on the status line.
    void run_to_the_breakpoint(std::string_view paused) {
        // A fatal assertion in here returns only from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        run_cfg::set_run_type(run_cfg::Run_Type::Dart);
        run_cfg::dbg_cmd_set("lib/main.dart");
        windows::load_file_into_editor(focused(), src);
        windows_test::type_keys("jj:break\r");
        windows_test::type_keys(":run debug\r");
        ASSERT_NE(app.flutter_proc, nullptr) << status();
        ASSERT_TRUE(pump_until([&] { return status() == paused; })) << status();
    }
    // Without a pane the text is empty, so a check for expected content fails instead of
    // dereferencing null.
    std::string pane() {
        return debug::pane_editor ? std::string(editor::_rope_text(debug::pane_editor->rope)) : "";
    }
    // Returns the first line containing the text, without its newline, or an empty string. In
    // "a\nxs = 3\nb", "xs" is found at 2, the newline before it at 1 and the one after at 8, so
    // six characters from 2 are returned. On a last line with no newline the length is huge and
    // substr cuts it at the end.
    std::string pane_line_with(std::string_view what) {
        std::string p = pane();
        size_t at = p.find(what);
        if (at == std::string::npos) return "";
        size_t start = p.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        return p.substr(start, p.find('\n', at) - start);
    }
};

TEST_F(DartDebug, ABreakpointStopsTheRunAndTheDebuggerShowsAndDrivesIt) {
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    run_cfg::dbg_cmd_set("lib/main.dart");
    windows::load_file_into_editor(focused(), src);
    // Kept because focus moves to the debug pane later and has to come back here.
    editor::Editor* source = focused();
    windows_test::type_keys("jj:break\r");
    ASSERT_NE(debug::breakpoints_find(src), nullptr);

    windows_test::type_keys(":run debug\r");
    ASSERT_NE(app.flutter_proc, nullptr) << status();
    ASSERT_TRUE(pump_until([&] { return status() == "dbg: paused at main.dart:3"; })) << status();

    // The breakpoint reached the VM as the package's script, on the line the user set.
    std::vector<std::string> added = requests("addBreakpointWithScriptUri");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0],
              R"({"isolateId":"isolates/1","scriptUri":"package:app/main.dart","line":3})");
    EXPECT_TRUE(debug::breakpoints_find(src)->at(0).verified);
    ASSERT_EQ(requests("resume").size(), 1u) << "resumed once out of the start pause";

    // The stop shows the source at the line, the frames and the locals.
    EXPECT_EQ(focused(), source);
    EXPECT_EQ(editor::editor_path(focused()), src);
    EXPECT_EQ(focused()->cursor->line, 2);
    EXPECT_NE(pane_line_with("#0").find("main"), std::string::npos) << pane();
    EXPECT_NE(pane_line_with("#1").find("_startIsolate"), std::string::npos) << pane();
    EXPECT_NE(pane_line_with("xs").find("List(3)"), std::string::npos) << pane();
    EXPECT_NE(pane_line_with("greeting").find("hello"), std::string::npos) << pane();

    // Tab on the List's row in [debug] shows its members.
    std::string p = pane();
    // The number of newlines before the match is the zero-based row: a match after four newlines
    // is on row 4.
    int64_t row = int64_t(std::count(p.begin(), p.begin() + ptrdiff_t(p.find("xs ")), '\n'));
    // Typed keys go to the focused editor, so the pane needs focus before Tab is sent.
    panetree::focus_editor_any_tab(debug::pane_editor);
    buffer::cursor_set(debug::pane_editor->cursor, debug::pane_editor->rope, row, 0, true);
    windows_test::type_keys("\t");
    ASSERT_TRUE(pump_until([&] { return !pane_line_with("[2]").empty(); })) << pane();
    EXPECT_NE(pane_line_with("[2]").find("30"), std::string::npos) << pane();
    // Comparing the whole list also proves that nothing was fetched before the row was opened.
    EXPECT_EQ(requests("getObject"),
              std::vector<std::string>{R"({"isolateId":"isolates/1","objectId":"objects/1"})"});

    panetree::focus_editor_any_tab(source);
    windows_test::type_keys(":eval xs.length\r");
    ASSERT_TRUE(pump_until([&] { return status() == "= 3 (_Smi)"; })) << status();
    windows_test::type_keys(":eval nope\r");
    ASSERT_TRUE(pump_until([&] { return status() == "eval error: Undefined name 'nope'."; }))
        << status();

    // The pause-on-exception setting takes effect in the live VM, and a hot reload reaches it.
    std::vector<std::string> modes = requests("pause mode:");
    // The count so far serves as the baseline for the next wait, so the test needn't fix how often
    // the mode is sent at startup.
    ASSERT_FALSE(modes.empty()) << "the stored mode is applied once the isolate is known";
    EXPECT_EQ(modes.back(), "Unhandled");
    windows_test::type_keys(":run exceptions all\r");
    ASSERT_TRUE(pump_until([&] { return requests("pause mode:").size() == modes.size() + 1; }));
    EXPECT_EQ(requests("pause mode:").back(), "All");
    windows_test::type_keys(":run reload\r");
    // Checked without pumping, so the message must be set by the command itself, before any reply.
    // The escaped bytes are a UTF-8 ellipsis.
    EXPECT_EQ(status(), "dart: reloading sources\xE2\x80\xA6");
    ASSERT_TRUE(pump_until([&] {
        return std::string(debug::output_text(debug::session)).find("[dart] reload ok\n") !=
               std::string::npos;
    })) << pane();
    EXPECT_EQ(requests("reloadSources"), std::vector<std::string>{R"({"isolateId":"isolates/1"})"});

    // Continuing resumes the program, whose end ends the run and the debug session with it.
    windows_test::type_keys(":continue\r");
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr; })) << status();
    // The first resume left the start pause, the second came from the continue command.
    EXPECT_EQ(requests("resume").size(), 2u);
    EXPECT_EQ(app.vm, nullptr);
    EXPECT_EQ(debug::session, nullptr);
    // The pane outlives the session, so its text can still be read here.
    EXPECT_NE(pane().find("session ended"), std::string::npos) << pane();
}

// A hot restart replaces the program's isolate: the debugger follows the new one, sends it the
// breakpoints and stops in it as before.
TEST_F(DartDebug, AfterTheIsolateIsReplacedTheBreakpointsStopTheNewOne) {
    // Set before the run starts, so that the launched process sees it.
    testsupport::Scoped_Env restart_env{"FAKE_DART_RESTART", "1"};
    ASSERT_NO_FATAL_FAILURE(run_to_the_breakpoint("dbg: paused at main.dart:3"));

    windows_test::type_keys(":continue\r");
    // Both stops give the same status text, so waiting for the status alone could succeed on the
    // first stop. The second stack request shows that the new isolate has paused.
    ASSERT_TRUE(pump_until([&] { return requests("getStack").size() == 2; })) << pane();
    ASSERT_TRUE(pump_until([&] { return status() == "dbg: paused at main.dart:3"; })) << status();
    EXPECT_EQ(requests("addBreakpointWithScriptUri"),
              (std::vector<std::string>{
                  R"({"isolateId":"isolates/1","scriptUri":"package:app/main.dart","line":3})",
                  R"({"isolateId":"isolates/2","scriptUri":"package:app/main.dart","line":3})"}));
    EXPECT_EQ(requests("getStack").back(), R"({"isolateId":"isolates/2","limit":32})");
    // The pause mode belongs to an isolate, so the new one has to be sent it again.
    EXPECT_EQ(requests("setIsolatePauseMode").back(),
              R"({"isolateId":"isolates/2","exceptionPauseMode":"Unhandled"})");
    ASSERT_NE(debug::session, nullptr);
    EXPECT_EQ(debug::session->state, debug::State::Paused);
    EXPECT_NE(pane_line_with("greeting").find("hello"), std::string::npos) << pane();

    windows_test::type_keys(":continue\r");
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr; })) << status();
    // Each isolate is resumed twice, once out of its start pause and once from the breakpoint, in
    // that order.
    EXPECT_EQ(requests("resume"), (std::vector<std::string>{R"({"isolateId":"isolates/1"})",
                                                            R"({"isolateId":"isolates/1"})",
                                                            R"({"isolateId":"isolates/2"})",
                                                            R"({"isolateId":"isolates/2"})"}));
}

// A frame in a "package:" URI opens the file the run's package config resolves it to, for a
// package of the project (a root relative to the config) and one elsewhere (a file: root).
TEST_F(DartDebug, AFrameInAPackageUriOpensTheFileThePackageConfigNames) {
    std::filesystem::create_directories(dir / "app/.dart_tool");
    // The space in the directory name appears as %20 in the config, so the file is found only if
    // the URI is decoded.
    std::filesystem::create_directories(dir / "helper 1/lib/src");
    std::string helper = dir / "helper 1/lib/src/helper.dart";
    testsupport::write_text(helper, "int helper() {\n  return 1;\n  // three\n}\n");
    // With these entries package:helper/src/helper.dart becomes the helper root, then lib/, then
    // src/helper.dart. The app root "../" is taken from .dart_tool, which makes it the app
    // directory.
    testsupport::write_text(dir / "app/.dart_tool/package_config.json",
                            R"({"configVersion":2,"packages":[)"
                            R"({"name":"app","rootUri":"../","packageUri":"lib/"},)"
                            R"({"name":"helper","rootUri":"file://)" +
                                std::string(dir.path) + R"(/helper%201","packageUri":"lib/"}]})");
    testsupport::In_Dir in_app(dir / "app");
    ASSERT_TRUE(in_app.ok);
    // The breakpoint is still set in main.dart; this changes the script named by the top frame, so
    // the stop is reported in helper.dart.
    testsupport::Scoped_Env top{"FAKE_DART_TOP_FRAME", "package:helper/src/helper.dart"};
    ASSERT_NO_FATAL_FAILURE(run_to_the_breakpoint("dbg: paused at helper.dart:3"));
    EXPECT_EQ(editor::editor_path(focused()), helper);
    EXPECT_EQ(focused()->cursor->line, 2);
}

} // namespace
