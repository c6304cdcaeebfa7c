// Language servers through the program's own wiring: the `:lsp` commands typed on the key path,
// the worker threads' messages through the message window, the hooks the host fills at start-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_debug.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"
#include "core/lsp/registry.h"
#include "core/lsp/sync.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/app.h"
#include "windows/files.h"
#include "windows/host_hooks.h"
#include "windows/key_test_support.h"
#include "windows/lsp_host.h"
#include "windows/lsp_proc.h"
#include "windows/message_window.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct Program : ::testing::Test {
    testsupport::Scoped_Home home;
    testsupport::Temp_Dir dir;

    // ~/.editor as the user wrote it, then the program's start-up up to its loop.
    void start(const std::vector<std::string>& config) {
        {
            std::ofstream rc(home.dir / ".editor");
            for (const std::string& line : config) rc << line << "\n";
        }
        ASSERT_TRUE(app_memory::initialize(1024));
        windows::app = windows::App{};
        windows::tui_mode = true;
        platform::timers::clear();
        ASSERT_TRUE(windows::create_message_window());
        windows::install_hook_group_a();
        panetree::create();
        ASSERT_NE(panetree::state, nullptr);
        windows::install_hook_group_b();
    }
    void TearDown() override {
        windows::lsp_stop_all();
        pump_for(50, [] { return false; });
        panetree::destroy();
        lsp::shutdown_globals();
        for (auto& o : std::vector<editor::Lsp_Server_Override>(
                 editor::lsp_server_overrides().begin(), editor::lsp_server_overrides().end()))
            editor::lsp_server_override_clear(o.language);
        editor::lsp_autostart = false;
        platform::event_loop::destroy();
        platform::timers::clear();
        windows::frontend_ready = false;
    }
    editor::Editor* focused() { return panetree::focused_editor(); }
    void type(std::string_view bytes) { windows_test::type_keys(bytes); }
    // The loop's message half: what the worker threads posted, through the window procedure.
    bool pump_for(int ms, const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            platform::event_loop::wait(-1, 20);
            windows::fire_timers();
            platform::event_loop::Message m;
            while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
        }
        return true;
    }
    static windows::Lsp_Proc_Slot* slot(std::string_view name) {
        for (windows::Lsp_Proc_Slot& s : windows::lsp_slots)
            if (s.used && !s.abandoned && s.name && name == s.name) return &s;
        return nullptr;
    }
    static bool ready(std::string_view name) {
        windows::Lsp_Proc_Slot* s = slot(name);
        return s && s->client && s->client->state == lsp::State::Ready;
    }
    std::string fake_line(const std::string& args) {
        return std::string("lsp server c ") + FAKE_LSP + " " + args;
    }
};

// ":lsp on" on a C file: the fake server starts, reaches Ready through the message window, gets
// the document and its diagnostics land on the editor; ":lsp" says so; ":lsp off" closes the
// document before the shutdown and leaves no process.
TEST_F(Program, LspOnReachesReadyAndShowsDiagnostics) {
    std::string rec = dir / "record";
    start({fake_line("--record " + rec)});
    std::string path = dir / "broken.c";
    std::ofstream(path) << "int main(void) { return nope; }\n";
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    type(":lsp\r");
    EXPECT_EQ(e->status.view(), "lsp: off");

    type(":lsp on\r");
    EXPECT_TRUE(lsp::enabled);
    ASSERT_TRUE(pump_for(20000, [&] { return !e->diagnostics.empty(); }));
    EXPECT_EQ(e->diagnostics[0].col, 4);
    EXPECT_EQ(e->diagnostics[0].end_col, 7);
    EXPECT_STREQ(e->diagnostics[0].message.data(), "fake error");
    EXPECT_TRUE(tui::dirty);
    type(":lsp\r");
    EXPECT_EQ(e->status.view(), "lsp: fake_lsp ready (fake 1.0)");

    // Typing sends the next version.
    type("ix\x1b");
    ASSERT_TRUE(pump_for(5000, [&] {
        std::vector<std::string> got = lines_of(rec);
        return !got.empty() && got.back() == "textDocument/didChange broken.c 2";
    }));

    pid_t pid = slot("fake_lsp")->process.pid;
    type(":lsp off\r");
    EXPECT_FALSE(lsp::enabled);
    EXPECT_EQ(slot("fake_lsp"), nullptr);
    EXPECT_NE(kill(pid, 0), 0);
    std::vector<std::string> got = lines_of(rec);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "textDocument/didClose broken.c");
    EXPECT_EQ(got.back(), "shutdown");
}

// The "lsp on" line of ~/.editor starts the servers at start-up.
TEST_F(Program, LspOnInTheConfigurationStartsAtStartUp) {
    start({fake_line(""), "lsp on"});
    EXPECT_TRUE(editor::lsp_autostart);
    EXPECT_FALSE(lsp::enabled);
    std::string path = dir / "a.c";
    std::ofstream(path) << "int x;\n";
    windows::edit_named_file(focused(), path);
    windows::lsp_host_autostart(windows::app);
    EXPECT_TRUE(lsp::enabled);
    EXPECT_TRUE(pump_for(20000, [] { return ready("fake_lsp"); }));
}

// A server that dies is stopped through the message window, and the next key starts it again.
TEST_F(Program, ADeadServerIsRestartedByTheNextKey) {
    start({fake_line("")});
    std::string path = dir / "a.c";
    std::ofstream(path) << "int x;\n";
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    type(":lsp on\r");
    ASSERT_TRUE(pump_for(20000, [] { return ready("fake_lsp"); }));
    kill(slot("fake_lsp")->process.pid, SIGKILL);
    ASSERT_TRUE(pump_for(5000, [] { return slot("fake_lsp") == nullptr; }));
    e->diagnostics.clear();
    type("l");
    ASSERT_TRUE(pump_for(20000, [&] { return !e->diagnostics.empty(); }));
    EXPECT_TRUE(ready("fake_lsp"));
}

// A writer that cannot reach its server is reported once with the popup.
TEST_F(Program, WriterFailureShowsThePopup) {
    start({});
    editor::status_popups = editor::Status_Popups{};
    ASSERT_TRUE(windows::post_message(windows::ui_post_target(), windows::wm_writer_failed,
                                      windows::Writer_Language_Server, 32));
    pump_for(100, [] { return editor::status_popups.count > 0; });
    ASSERT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(std::string(editor::status_popups.entries[0].text),
              "lsp: write to server failed \xE2\x80\x94 restart with :lsp");
    EXPECT_EQ(editor::status_popups.entries[0].duration, 3000);
}

// Ctrl+] asks the server; its answer in a file not open opens it in a new tab at the place.
TEST_F(Program, DefinitionOpensTheFileInANewTab) {
    std::string other = dir / "other.c";
    std::ofstream(other) << "int a;\nint target_here;\n";
    start({fake_line("--utf8 --define " + other + ":1:4")});
    std::string path = dir / "main.c";
    std::ofstream(path) << "int use = target_here;\n";
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    type(":lsp on\r");
    ASSERT_TRUE(pump_for(20000, [] { return ready("fake_lsp"); }));
    type("www\x1d");
    ASSERT_TRUE(pump_for(5000, [] { return panetree::state->tab_count == 2; }));
    editor::Editor* t = focused();
    ASSERT_NE(t, e);
    EXPECT_EQ(editor::editor_path(t), other);
    EXPECT_EQ(t->cursor->line, 1);
    EXPECT_EQ(t->cursor->col, 4);
}

TEST_F(Program, RealClangdShowsDiagnostics) {
    if (platform::process::find_executable("clangd").empty())
        GTEST_SKIP() << "clangd is not installed (Debian package clangd)";
    start({});
    std::string path = dir / "broken.c";
    std::ofstream(path) << "int main(void) {\n    return undefined_name;\n}\n";
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    type(":lsp on\r");
    ASSERT_TRUE(pump_for(60000, [&] { return !e->diagnostics.empty(); })) << lsp::status_line();
    EXPECT_EQ(e->diagnostics[0].line, 1);
    EXPECT_EQ(e->diagnostics[0].col, 11);
    EXPECT_NE(std::string(e->diagnostics[0].message.data()).find("undefined_name"),
              std::string::npos);
    type(":lsp\r");
    std::string status(e->status.view());
    EXPECT_EQ(status.rfind("lsp: clangd ready (", 0), 0u) << status;
}

} // namespace
