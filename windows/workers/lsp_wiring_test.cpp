// Language servers through the program's own wiring: the `:lsp` commands typed on the key path,
// the worker threads' messages through the message window, the hooks the host fills at start-up.
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/debug/breakpoints.h"
#include "core/debug/session.h"
#include "core/editor/cmd_debug.h"
#include "core/editor/context_menu.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/lsp/registry.h"
#include "core/lsp/sync.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/run_cfg/run_cfg.h"
#include "core/sysfs/sysfs.h"
#include "core/uri/uri.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/timers.h"
#include "tests/support/file_names.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/host_hooks.h"
#include "windows/key_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/lsp_host.h"
#include "windows/workers/lsp_proc.h"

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
        editor::inline_suggestions = editor::Inline_Suggestions::Off;
        if (float_::state.open) float_::close();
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
    // A canned result for the fake server's answers to `method`, read when the request comes.
    // The server finds it in the test's folder by its short name, so that the ~/.editor line
    // stays within the command length limit wherever the tree was checked out.
    std::string reply(const std::string& method, const std::string& json) {
        std::string name = "reply-" + std::to_string(replies++);
        std::ofstream(dir / name) << json;
        reply_files[method] = dir / name;
        return " --reply " + method + "=" + name;
    }
    void change_reply(const std::string& method, const std::string& json) {
        std::ofstream(reply_files[method]) << json;
    }
    std::map<std::string, std::string> reply_files;
    int replies = 0;
    // The program started with the fake server, a file of `text` open and the server ready.
    editor::Editor* serve(const std::string& args, const std::string& name,
                          const std::string& text) {
        start({fake_line(args)});
        std::string path = dir / name;
        std::ofstream(path) << text;
        editor::Editor* e = focused();
        windows::edit_named_file(e, path);
        type(":lsp on\r");
        EXPECT_TRUE(pump_for(20000, [] { return ready("fake_lsp"); }));
        return e;
    }
    bool recorded(const std::string& rec, const std::string& line) {
        return pump_for(5000, [&] {
            for (const std::string& l : lines_of(rec))
                if (l == line) return true;
            return false;
        });
    }
    static std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (int64_t i : float_::state.visible)
            out.emplace_back(float_::state.items[size_t(i)].label);
        return out;
    }
    // main.c ("int use = target_here;") in the focused editor `e`, with a ready server whose
    // definitions are at line 1, character 4 of `target`.
    void start_with_definition_at(const std::string& target, editor::Editor*& e) {
        start({fake_line("--utf8 --define " + target + ":1:4")});
        std::string path = dir / "main.c";
        std::ofstream(path) << "int use = target_here;\n";
        e = focused();
        windows::edit_named_file(e, path);
        type(":lsp on\r");
        ASSERT_TRUE(pump_for(20000, [] { return ready("fake_lsp"); }));
    }
    // The fake server is started through a link in the test's folder: the line's length then
    // does not follow the length of the build folder's path.
    std::string fake_line(const std::string& args) {
        std::string link = dir / "fake_lsp";
        if (access(link.c_str(), F_OK) != 0) {
            EXPECT_EQ(symlink(FAKE_LSP, link.c_str()), 0);
        }
        std::string line = "lsp server c " + link + " " + args;
        if (replies > 0) line += " --reply-dir " + dir.path;
        return line;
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

// A server that cannot be started is named by ":lsp" with the reason, for as long as a file of the
// tab needs it; once it starts, the file no longer needs it, or LSP is off, the line says nothing
// of it any more.
TEST_F(Program, LspStatusNamesTheServerThatCouldNotStartAndWhy) {
    start({});
    std::string plain = dir / "not-a-program";
    std::ofstream(plain) << "#!/bin/sh\n";
    std::string path = dir / "a.c";
    std::ofstream(path) << "int x;\n";
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    struct Case {
        std::string server, status;
    } cases[] = {
        {"no-such-lsp-server --stdio", "lsp: enabled (no server spawned yet); no-such-lsp-server "
                                       "not started: `no-such-lsp-server` not found on PATH"},
        {dir / "gone/srv", "lsp: enabled (no server spawned yet); srv not started: `" +
                               dir / "gone/srv" + "` not found"},
        {plain, "lsp: enabled (no server spawned yet); not-a-program not started: cannot start `" +
                    plain + "`: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        type(":lsp server c " + c.server + "\r");
        if (!lsp::enabled) type(":lsp on\r");
        type(":lsp\r");
        EXPECT_EQ(e->status.view(), c.status);
    }
    type(":lsp off\r");
    type(":lsp\r");
    EXPECT_EQ(e->status.view(), "lsp: off");

    type(":lsp server c no-such-lsp-server\r");
    type(":lsp on\r");
    type(":lsp\r");
    EXPECT_NE(e->status.view().find("no-such-lsp-server not started"), std::string_view::npos);
    type(":" + fake_line("") + "\r");
    type("l");
    ASSERT_TRUE(pump_for(20000, [] { return ready("fake_lsp"); }));
    type(":lsp\r");
    EXPECT_EQ(e->status.view(), "lsp: fake_lsp ready (fake 1.0)");
    type(":lsp server c no-such-lsp-server\r");
    type(":lsp\r");
    EXPECT_NE(e->status.view().find("no-such-lsp-server not started"), std::string_view::npos);
    std::ofstream(dir / "notes.txt") << "plain\n";
    windows::edit_named_file(e, dir / "notes.txt");
    type(":lsp\r");
    EXPECT_EQ(e->status.view().find("not started"), std::string_view::npos) << e->status.view();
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
    editor::Editor* e = nullptr;
    start_with_definition_at(other, e);
    if (HasFatalFailure()) return;
    type("www\x1d");
    ASSERT_TRUE(pump_for(5000, [] { return panetree::state->tab_count == 2; }));
    editor::Editor* t = focused();
    ASSERT_NE(t, e);
    EXPECT_EQ(editor::editor_path(t), other);
    EXPECT_EQ(t->cursor->line, 1);
    EXPECT_EQ(t->cursor->col, 4);
}

// A server names a file by the path it resolved (through a linked folder) while the user has it
// open under the link's name with an unsaved line: Ctrl+] focuses that editor, no tab opens the
// file again from disk.
TEST_F(Program, DefinitionInAFileOpenUnderALinkedNameFocusesItsEditor) {
    ASSERT_EQ(::mkdir((dir / "ext").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("ext", (dir / "src").c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.path.c_str(), real), nullptr);
    const std::string resolved = std::string(real) + "/ext/util.c";
    std::ofstream(resolved) << "int a;\nint target_here;\n";
    editor::Editor* e = nullptr;
    start_with_definition_at(resolved, e);
    if (HasFatalFailure()) return;
    type(":tabe " + dir / "src/util.c" + "\r");
    editor::Editor* util = focused();
    ASSERT_NE(util, e);
    ASSERT_EQ(editor::editor_path(util), dir / "src/util.c");
    type("Ounsaved\x1b");
    ASSERT_TRUE(util->modified);
    panetree::focus_editor_any_tab(e);
    type("www\x1d");
    ASSERT_TRUE(pump_for(5000, [&] { return focused() == util; })) << e->status.view();
    EXPECT_EQ(panetree::state->tab_count, 2);
    EXPECT_EQ(editor::editor_path(util), dir / "src/util.c");
    EXPECT_EQ(editor::editor_buffer_text(util, app_memory::pool_resource()),
              "unsaved\nint a;\nint target_here;\n");
}

// A definition that cannot be shown where the user asked for it: the focused buffer keeps its
// unsaved text and the tab count stays, with the reason on the status line.
struct Definition_Refused : Program {
    void expect_refused(const std::string& target, bool fill_tabs, const std::string& status) {
        editor::Editor* e = nullptr;
        start_with_definition_at(target, e);
        if (HasFatalFailure()) return;
        const std::string path = dir / "main.c";
        if (fill_tabs) {
            for (int i = 1; i < 16; i++) type(":tabnew\r");
            ASSERT_EQ(panetree::state->tab_count, 16);
            type(":tabn\r");
            ASSERT_EQ(focused(), e);
        }
        type("Ax\x1b");
        ASSERT_TRUE(e->modified);
        const int64_t tabs = panetree::state->tab_count;
        e->status.clear();
        type("0www\x1d");
        ASSERT_TRUE(pump_for(5000, [&] { return !e->status.view().empty(); }));
        EXPECT_EQ(e->status.view().substr(0, status.size()), status);
        EXPECT_EQ(focused(), e);
        EXPECT_EQ(panetree::state->tab_count, tabs);
        EXPECT_EQ(editor::editor_path(e), path);
        EXPECT_EQ(editor::editor_buffer_text(e, app_memory::pool_resource()),
                  "int use = target_here;x\n");
        EXPECT_TRUE(e->modified);
    }
};

// With every tab in use the target would replace the focused buffer: never its unsaved edits.
TEST_F(Definition_Refused, EveryTabInUseKeepsTheUnsavedBuffer) {
    std::string other = dir / "other.c";
    std::ofstream(other) << "int a;\nint target_here;\n";
    expect_refused(other, true, "E: unsaved changes in " + dir / "main.c");
}

// A target that cannot be read leaves no empty tab behind.
TEST_F(Definition_Refused, AnUnreadableTargetLeavesNoEmptyTab) {
    expect_refused(dir / "gone.c", false, "E: cannot read " + dir / "gone.c");
}

const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 60; i++) r += "\xE2\x94\x80";
    return r + "\n";
}();

// K after the emoji of "a é 😀 b" asks a UTF-16 server at character 4 and shows the text line by
// line; an empty answer says so on the status line.
TEST_F(Program, HoverShowsTheAnswerInAFloat) {
    std::string rec = dir / "record";
    editor::Editor* e =
        serve("--record " + rec +
                  reply("textDocument/hover",
                        R"({"contents":{"kind":"plaintext","value":"int count\nsecond\n"}})"),
              "h.c",
              "a\xC3\xA9\xF0\x9F\x98\x80"
              "b = 1;\n");
    type("lllK");
    ASSERT_TRUE(pump_for(5000, [] { return float_::state.open; }));
    EXPECT_TRUE(recorded(rec, "textDocument/hover 0:4"));
    EXPECT_EQ(float_::state.kind, float_::Kind::Hover);
    EXPECT_EQ(float_::state.owner, e);
    EXPECT_EQ(labels(), (std::vector<std::string>{"int count", "second", ""}));
    float_::close();
    change_reply("textDocument/hover", "null");
    editor::status_popups = editor::Status_Popups{};
    type("K");
    ASSERT_TRUE(pump_for(5000, [] { return editor::status_popups.count > 0; }));
    EXPECT_EQ(e->status.view(), "hover: no info");
    EXPECT_FALSE(float_::state.open);
}

// K asks the debugger while a session is paused, and the language server otherwise: before the
// session, while it is paused (the server is not asked), and after it ended.
TEST_F(Program, HoverAsksTheDebuggerWhilePausedAndTheServerOtherwise) {
    std::string rec = dir / "record", script = dir / "script";
    editor::Editor* e =
        serve("--record " + rec +
                  reply("textDocument/hover",
                        R"({"contents":{"kind":"plaintext","value":"int a from the server"}})"),
              "t.c", "int main(void) {\n    int a = 3;\n    return a;\n}\n");
    auto hovers = [&] {
        int n = 0;
        for (const std::string& l : lines_of(rec)) n += l.rfind("textDocument/hover ", 0) == 0;
        return n;
    };
    auto hover_text = [&] {
        if (!pump_for(5000, [] { return float_::state.open; })) return std::string();
        std::vector<std::string> l = labels();
        float_::close();
        return l.empty() ? std::string() : l[0];
    };
    type("jfaK");
    EXPECT_EQ(hover_text(), "int a from the server");
    EXPECT_TRUE(recorded(rec, "textDocument/hover 1:8"));

    std::string path = dir / "t.c";
    testsupport::write_text(
        script,
        "auto evaluate {\"result\":\"3\",\"type\":\"int\",\"variablesReference\":0}\n"
        "expect initialize\nreply {}\nexpect launch\nreply\nevent initialized\n"
        "expect setBreakpoints\n"
        "reply {\"breakpoints\":[{\"id\":1,\"verified\":true,\"line\":2}]}\n"
        "expect configurationDone\nreply\n"
        "event stopped {\"reason\":\"breakpoint\",\"threadId\":1}\n"
        "expect stackTrace\n"
        "reply {\"stackFrames\":[{\"id\":1,\"name\":\"main\",\"line\":2,\"source\":{\"path\":\"" +
            path +
            "\"}}]}\n"
            "auto scopes {\"scopes\":[]}\n"
            "expect disconnect\nreply\nevent terminated\n");
    testsupport::Scoped_Env adapter{"LLDB_DAP", FAKE_DAP};
    testsupport::Scoped_Env script_env{"FAKE_DAP_SCRIPT", script.c_str()};
    type(":break\r:run debug set ./t\r:run debug\r");
    ASSERT_TRUE(pump_for(10000, [&] { return e->status.view() == "dbg: paused at t.c:2"; }))
        << e->status.view();
    panetree::focus_editor_any_tab(e);
    type("0fa"); // the stop put the cursor at the line's start
    int before = hovers();
    type("K");
    EXPECT_EQ(hover_text(), "3 : int") << "the debugger's value while paused";
    pump_for(300, [] { return false; });
    EXPECT_EQ(hovers(), before) << "the server is not asked while paused";

    type(":dbg stop\r");
    ASSERT_TRUE(pump_for(10000, [&] { return windows::app.dbg == nullptr; }));
    EXPECT_EQ(debug::session, nullptr);
    panetree::focus_editor_any_tab(e);
    type("K");
    EXPECT_EQ(hover_text(), "int a from the server") << "the server again once the session ended";
    EXPECT_EQ(hovers(), before + 1);
    // Nothing for a later restart to start again.
    debug::launch_cmdline().clear();
    run_cfg::run_cfg_clear();
    debug::breakpoints_clear_all();
}

// A server that accepted UTF-8 positions gets the byte column.
TEST_F(Program, AUtf8ServerIsAskedInBytes) {
    std::string rec = dir / "record";
    serve("--utf8 --record " + rec, "h.c",
          "a\xC3\xA9\xF0\x9F\x98\x80"
          "b = 1;\n");
    type("lllK");
    EXPECT_TRUE(recorded(rec, "textDocument/hover 0:7"));
}

// :refs lists the places in 1-based byte columns, the one in a CRLF file nobody opened read from
// disk, and Return on it opens that file at its line.
TEST_F(Program, ReferencesOpenAResultsListWhoseReturnJumps) {
    std::string other = dir / "other.c";
    std::ofstream(other) << "first\r\n\xC3\xA9\xE2\x82\xAC"
                            "x\r\n";
    std::string path = dir / "main.c";
    std::string locations =
        R"([{"uri":"file://)" + path +
        R"(","range":{"start":{"line":0,"character":2},"end":{"line":0,"character":3}}},)" +
        R"({"uri":"file://)" + other +
        R"(","range":{"start":{"line":1,"character":2},"end":{"line":1,"character":3}}},)" +
        R"({"uri":"file://)" + path +
        R"(","range":{"start":{"line":1,"character":0},"end":{"line":1,"character":1}}}])";
    std::string rec = dir / "record";
    editor::Editor* e =
        serve("--record " + rec + reply("textDocument/references", locations), "main.c",
              "\xC3\xA9\xE2\x82\xAC"
              "x = 1;\nx++;\n");
    type(":refs\r");
    ASSERT_TRUE(pump_for(5000, [&] { return focused() != e; }));
    EXPECT_TRUE(recorded(rec, "textDocument/references 0:0"));
    editor::Editor* list = focused();
    EXPECT_EQ(editor::editor_path(list), "[references]");
    EXPECT_EQ(list->mode, editor::Mode::Results);
    EXPECT_EQ(std::string(editor::_rope_text(list->rope)), "References  (3 results)\n" + rule +
                                                               path + ":1:6:\n" + other +
                                                               ":2:6:\n" + path + ":2:1:\n");
    type("jjj\r");
    editor::Editor* opened = focused();
    ASSERT_NE(opened, list);
    EXPECT_EQ(editor::editor_path(opened), other);
    EXPECT_EQ(opened->cursor->line, 1);

    change_reply("textDocument/references", "[]");
    panetree::focus_editor_any_tab(e);
    editor::status_popups = editor::Status_Popups{};
    type(":refs\r");
    ASSERT_TRUE(pump_for(5000, [] { return editor::status_popups.count > 0; }));
    EXPECT_EQ(e->status.view(), "references: no results");
}

// References into files that are no small regular file (a FIFO, a device, a link to one, a folder,
// an oversized file) are listed with their columns as sent: none of them is waited on or read.
TEST_F(Program, ReferencesIntoFilesThatCannotBeReadAreListedWithoutWaiting) {
    const testsupport::Hostile_Set hostile_set(sysfs::max_open_file_bytes + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    std::string locations = "[";
    for (const testsupport::Hostile_File& h : hostile) {
        if (locations.size() > 1) locations += ",";
        locations +=
            R"({"uri":")" + std::string(uri::to_uri(h.path, std::pmr::get_default_resource())) +
            R"(","range":{"start":{"line":0,"character":7},"end":{"line":0,"character":8}}})";
    }
    locations += "]";
    editor::Editor* e = serve(reply("textDocument/references", locations), "main.c", "int x;\n");
    type(":refs\r");
    ASSERT_TRUE(pump_for(5000, [&] { return focused() != e; }));
    editor::Editor* list = focused();
    EXPECT_EQ(editor::editor_path(list), "[references]");
    std::string text(editor::_rope_text(list->rope));
    EXPECT_TRUE(text.starts_with("References  (" + std::to_string(hostile.size()) + " results)"))
        << text;
    for (const testsupport::Hostile_File& h : hostile) {
        // Each stays one row: a line feed in a name is shown as U+FFFD.
        std::string shown;
        for (char ch : h.path)
            shown += ch == '\n' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
        EXPECT_NE(text.find(shown + ":1:8:\n"), std::string::npos) << h.label << "\n" << text;
    }
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}

// Positions past what the protocol's unsigned integers hold, from a reference list and a
// definition: each is clamped, and the rows and the jump stay within the file.
TEST_F(Program, PositionsOutOfRangeAreClampedInListsAndJumps) {
    std::string path = dir / "main.c";
    auto at = [&](const std::string& line, const std::string& character) {
        return R"({"uri":"file://)" + path + R"(","range":{"start":{"line":)" + line +
               R"(,"character":)" + character + R"(},"end":{"line":0,"character":0}}})";
    };
    std::string locations = "[" + at("9223372036854775807", "9223372036854775807") + "," +
                            at("18446744073709551615", "-9223372036854775808") + "," +
                            at("1e300", "-1e300") + "," + at("0", "1e20") + "]";
    editor::Editor* e = serve("--define " + path + ":9223372036854775807:1e300" +
                                  reply("textDocument/references", locations),
                              "main.c", "x = 1;\nx++;\n");
    type(":refs\r");
    ASSERT_TRUE(pump_for(5000, [&] { return focused() != e; }));
    editor::Editor* list = focused();
    EXPECT_EQ(std::string(editor::_rope_text(list->rope)),
              "References  (4 results)\n" + rule + path + ":2147483648:2147483648:\n" + path +
                  ":2147483648:1:\n" + path + ":2147483648:1:\n" + path + ":1:7:\n");
    type("jj\r");
    ASSERT_EQ(focused(), e);
    EXPECT_EQ(e->cursor->line, 2) << "the last line";
    type("gg\x1d");
    ASSERT_TRUE(pump_for(5000, [&] { return e->cursor->line == 2; }));
    EXPECT_EQ(focused(), e);
}

struct Diagnostic_Numbers {
    const char* range;    // the fake's --diag: line, start and end character
    const char* severity; // as JSON number text
    int32_t line, col, end_col, want_severity;
};

void PrintTo(const Diagnostic_Numbers& n, std::ostream* out) {
    *out << n.range << " severity " << n.severity;
}

struct Diagnostics_Out_Of_Range : Program, ::testing::WithParamInterface<Diagnostic_Numbers> {};

// Numbers that do not fit a diagnostic's fields are clamped at the parse; a severity that is
// none of the four is information.
TEST_P(Diagnostics_Out_Of_Range, AreClampedOnTheEditor) {
    const Diagnostic_Numbers& n = GetParam();
    editor::Editor* e = serve(std::string("--diag ") + n.range + " --severity " + n.severity,
                              "main.c", "int x = 1;\n");
    ASSERT_TRUE(pump_for(5000, [&] { return !e->diagnostics.empty(); }));
    const editor::Diagnostic_Row& d = e->diagnostics[0];
    EXPECT_EQ(d.line, n.line);
    EXPECT_EQ(d.col, n.col);
    EXPECT_EQ(d.end_col, n.end_col);
    EXPECT_EQ(d.severity, n.want_severity);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Diagnostics_Out_Of_Range,
    ::testing::Values(Diagnostic_Numbers{"0:4:7", "2", 0, 4, 7, 2},
                      // Past the last line: no column there.
                      Diagnostic_Numbers{"9223372036854775807:9223372036854775807:1e300", "1e300",
                                         2147483647, 0, 0, 3},
                      Diagnostic_Numbers{"18446744073709551615:-5:-1e300", "-9223372036854775808",
                                         2147483647, 0, 0, 3},
                      // On a line: at most its end.
                      Diagnostic_Numbers{"0:1.5:1e19", "18446744073709551615", 0, 1, 10, 3},
                      Diagnostic_Numbers{"0:9223372036854775807:-1", "4.5", 0, 10, 0, 4}));

// Without a server the request commands say so on the status line and send nothing.
TEST_F(Program, RequestsWithoutAServerSaySo) {
    start({});
    std::string path = dir / "notes.txt";
    std::ofstream(path) << "pri\n";
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    type(":lsp on\r");
    struct Case {
        std::string keys, status;
    };
    for (const Case& c : std::vector<Case>{
             {":refs\r", "references: lsp not active for this file"},
             {":symbols\r", "symbols: lsp not active for this file"},
             {":wsym main\r", "symbols: lsp not active for this file"},
             {"A\x0e", "completion: lsp not active for this file"},
         }) {
        editor::editor_set_status(e, "");
        type(c.keys);
        EXPECT_EQ(e->status.view(), c.status) << c.keys;
        EXPECT_EQ(focused(), e);
    }
}

const std::string completions =
    R"([{"label":"print","kind":3,"insertText":"println"},{"label":"private","kind":14}])";

// Ctrl+N asks; the answer opens the list narrowed to the word as it stands when the answer comes,
// or says there is nothing when the cursor has left the word by then.
TEST_F(Program, CompletionFollowsTheWordTypedSinceTheRequest) {
    editor::Editor* e =
        serve(reply("textDocument/completion", completions), "c.c", "int x = pri;\n");
    type("fia\x0e");
    ASSERT_TRUE(pump_for(5000, [] { return float_::state.open; }));
    EXPECT_EQ(float_::state.kind, float_::Kind::Autocomplete);
    EXPECT_EQ(labels(), (std::vector<std::string>{"f print", "k private"}));
    float_::close();

    type("\x0en");
    ASSERT_TRUE(pump_for(5000, [] { return float_::state.open; }));
    EXPECT_EQ(std::string(float_::state.filter.data(), size_t(float_::state.filter_len)), "prin");
    EXPECT_EQ(labels(), (std::vector<std::string>{"f print"}));
    float_::close();

    editor::status_popups = editor::Status_Popups{};
    type("\x0e q");
    ASSERT_TRUE(pump_for(5000, [] { return editor::status_popups.count > 0; }));
    EXPECT_EQ(e->status.view(), "completion: no suggestions");
    EXPECT_FALSE(float_::state.open);
}

// With inline suggestions from the server, typing a word character asks, and the best candidate's
// rest shows as ghost text.
TEST_F(Program, InlineSuggestionsShowTheRestOfTheCandidate) {
    editor::Editor* e = serve(reply("textDocument/completion", completions), "c.c", "pr\n");
    type(":set inline_suggestions lsp\r");
    ASSERT_EQ(editor::inline_suggestions, editor::Inline_Suggestions::Lsp);
    type("Ai");
    ASSERT_TRUE(pump_for(5000, [&] { return !e->ghost.view().empty(); }));
    EXPECT_EQ(e->ghost.view(), "ntln");
    EXPECT_EQ(e->ghost_kind, editor::Ghost_Lsp);
    EXPECT_FALSE(float_::state.open);
}

// "(" asks for signature help: the active signature is selected with its active parameter.
TEST_F(Program, SignatureHelpMarksTheActiveParameter) {
    std::string rec = dir / "record";
    serve("--record " + rec +
              reply("textDocument/signatureHelp",
                    R"j({"signatures":[{"label":"f(a)","parameters":[{"label":"a"}]},)j"
                    R"j({"label":"f(x, y)","parameters":[{"label":"x"},{"label":"y"}],)j"
                    R"j("activeParameter":1}],"activeSignature":1})j"),
          "s.c", "f\n");
    type("A(");
    ASSERT_TRUE(pump_for(5000, [] { return float_::state.open; }));
    EXPECT_TRUE(recorded(rec, "textDocument/signatureHelp 0:2"));
    EXPECT_EQ(float_::state.kind, float_::Kind::SignatureHelp);
    EXPECT_EQ(labels(), (std::vector<std::string>{"f(a)", "f(x, y)"}));
    EXPECT_EQ(float_::state.selected, 1);
    EXPECT_EQ(float_::selected_detail(), "y");
}

// :symbols names the file that asked; :wsym sends the query and lists what the workspace has.
TEST_F(Program, SymbolListsOfTheDocumentAndTheWorkspace) {
    std::string path = dir / "m.c";
    std::string doc = R"([{"name":"main","kind":12,"range":{"start":{"line":1,"character":4},)"
                      R"("end":{"line":1,"character":8}},"selectionRange":{"start":{"line":1,)"
                      R"("character":4},"end":{"line":1,"character":8}}}])";
    std::string ws = R"([{"name":"helper","kind":12,"location":{"uri":"file://)" + path + R"("}}])";
    std::string rec = dir / "record";
    editor::Editor* e = serve("--record " + rec + reply("textDocument/documentSymbol", doc) +
                                  reply("workspace/symbol", ws),
                              "m.c", "\nint main(void) { return 0; }\n");
    type(":symbols\r");
    ASSERT_TRUE(pump_for(5000, [&] { return focused() != e; }));
    editor::Editor* list = focused();
    EXPECT_EQ(editor::editor_path(list), "[symbols]");
    EXPECT_EQ(std::string(editor::_rope_text(list->rope)),
              "Document symbols  (1 result)\n" + rule + path + ":2:5:  main\n");
    panetree::focus_editor_any_tab(e);
    type(":wsym help\r");
    ASSERT_TRUE(pump_for(5000, [&] {
        return editor::editor_path(focused()) == std::string_view("[workspace symbols]");
    }));
    EXPECT_EQ(std::string(editor::_rope_text(focused()->rope)),
              "Workspace symbols  (1 result)\n" + rule + path + ":1:1:  helper\n");
}

// The text menu offers the server's rows once a ready server serves the editor.
TEST_F(Program, TheTextMenuOffersReferencesWithAReadyServer) {
    editor::Editor* e = serve("", "m.c", "int word;\n");
    type("w");
    editor::_ctx_items_text(e, 0, 5);
    ASSERT_TRUE(float_::state.open);
    std::vector<std::string> got = labels();
    EXPECT_NE(std::find(got.begin(), got.end(), "Go to Definition"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "Find References"), got.end());
}

// The forms real servers here do not send: hover as an array of marked strings, parameters named
// by offsets into the signature's label, and a definition given as a location link.
TEST_F(Program, RarerReplyFormsReachTheUser) {
    std::string target = dir / "t.c";
    std::ofstream(target) << "a\nbb\n";
    editor::Editor* e = serve(
        reply("textDocument/hover",
              R"({"contents":[{"language":"c","value":"int x"},"doc text"]})") +
            reply("textDocument/signatureHelp",
                  R"j({"signatures":[{"label":"f(x, y)","parameters":[{"label":[2,3]},)j"
                  R"j({"label":[5,6]}],"activeParameter":1}],"activeSignature":0})j") +
            reply("textDocument/definition",
                  R"([{"targetUri":"file://)" + target +
                      R"(","targetRange":{"start":{"line":1,"character":1},"end":{"line":1,)"
                      R"("character":2}},"targetSelectionRange":{"start":{"line":1,"character":1},)"
                      R"("end":{"line":1,"character":2}}}])"),
        "r.c", "f\n");
    type("\x1d");
    ASSERT_TRUE(pump_for(5000, [&] { return focused() != e; }));
    EXPECT_EQ(editor::editor_path(focused()), target);
    EXPECT_EQ(focused()->cursor->line, 1);
    EXPECT_EQ(focused()->cursor->col, 1);
    panetree::focus_editor_any_tab(e);
    type("K");
    ASSERT_TRUE(pump_for(5000, [] { return float_::state.open; }));
    EXPECT_EQ(labels(), (std::vector<std::string>{"int x", "", "doc text"}));
    float_::close();
    type("A(");
    ASSERT_TRUE(pump_for(5000, [] { return float_::state.open; }));
    EXPECT_EQ(float_::state.kind, float_::Kind::SignatureHelp);
    EXPECT_EQ(float_::selected_detail(), "y");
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

// The real servers the test command installs, each on a small file of its language, through the
// keys a user types: K over a call shows the function in a hover float, Ctrl+] on it goes to the
// definition, :refs lists the definition and the call, and Ctrl+N after an "ad" offers "add".
struct Real_Server {
    const char* name;    // the server's registry name
    const char* command; // what is looked up on the search path
    const char* file;
    const char* text;      // defines add on line 1, calls it on line `call_line`, has "ad;"
    int64_t call_line;     // 0-based
    const char* signature; // a piece of the hover text
};

const Real_Server real_servers[] = {
    {"clangd", "clangd", "m.c",
     "int add(int a, int b) { return a + b; }\nint main(void) {\n    int total = add(1, 2);\n"
     "    return total + ad;\n}\n",
     2, "int add(int a, int b)"},
    {"pyright", "pyright-langserver", "m.py",
     "def add(a: int, b: int) -> int:\n    return a + b\n\ntotal = add(1, 2)\nother = ad;\n", 3,
     "def add("},
    {"typescript-language-server", "typescript-language-server", "m.ts",
     "export function add(a: number, b: number): number { return a + b; }\n"
     "export const total = add(1, 2);\nexport const other = ad;\n",
     1, "function add(a: number, b: number): number"},
};

// A real server's test is named by the command it runs.
template <class Server> std::string command_name(const ::testing::TestParamInfo<Server>& i) {
    std::string n;
    for (const char* c = i.param.command; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
    return n;
}

void put_npm_servers_on_path() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string path = std::string(LSP_PEERS_BIN) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
}

struct Real_Servers : Program, ::testing::WithParamInterface<Real_Server> {};

TEST_P(Real_Servers, HoverDefinitionReferencesAndCompletion) {
    const Real_Server& r = GetParam();
    put_npm_servers_on_path();
    if (platform::process::find_executable(r.command).empty())
        GTEST_SKIP() << r.command << " is not installed (scripts/setup installs it)";
    start({});
    std::string path = dir / r.file;
    std::ofstream(path) << r.text;
    editor::Editor* e = focused();
    windows::edit_named_file(e, path);
    type(":lsp on\r");
    ASSERT_TRUE(pump_for(60000, [&] { return ready(r.name); })) << lsp::status_line();

    // The call: the search leaves the cursor on its first letter.
    type("/add(1\r");
    ASSERT_EQ(e->cursor->line, r.call_line);
    int64_t call_col = e->cursor->col;

    // A server still indexing may answer a first hover with nothing; a user would press K again.
    bool shown = false;
    for (int tries = 0; tries < 20 && !shown; ++tries) {
        type("K");
        shown = pump_for(3000, [] { return float_::state.open; });
        if (!shown) pump_for(500, [] { return false; });
    }
    ASSERT_TRUE(shown) << e->status.view();
    EXPECT_EQ(float_::state.kind, float_::Kind::Hover);
    std::string hover;
    for (const std::string& l : labels()) hover += l + "\n";
    EXPECT_NE(hover.find(r.signature), std::string::npos) << hover;
    float_::close();

    type("\x1d");
    ASSERT_TRUE(pump_for(20000, [&] { return focused()->cursor->line == 0; }))
        << focused()->cursor->line;
    EXPECT_EQ(focused(), e); // the definition is in the same file: no new tab
    EXPECT_EQ(panetree::state->tab_count, 1);

    e->cursor->line = r.call_line;
    e->cursor->col = call_col;
    type(":refs\r");
    ASSERT_TRUE(pump_for(20000, [&] { return focused() != e; })) << e->status.view();
    editor::Editor* list = focused();
    EXPECT_EQ(editor::editor_path(list), "[references]");
    std::string text(editor::_rope_text(list->rope));
    EXPECT_EQ(text.rfind("References  (", 0), 0u) << text;
    EXPECT_NE(text.find(path + ":1:"), std::string::npos) << text;
    EXPECT_NE(text.find(path + ":" + std::to_string(r.call_line + 1) + ":" +
                        std::to_string(call_col + 1) + ":"),
              std::string::npos)
        << text;
    panetree::focus_editor_any_tab(e);

    // "ad" completed in insert mode, typed after its "d".
    type("/ad;\rla\x0e");
    ASSERT_TRUE(pump_for(20000, [] { return float_::state.open; })) << e->status.view();
    EXPECT_EQ(float_::state.kind, float_::Kind::Autocomplete);
    std::vector<std::string> offered = labels();
    EXPECT_NE(std::find_if(offered.begin(), offered.end(),
                           [](const std::string& l) { return l.find("add") != std::string::npos; }),
              offered.end());
    float_::close();
    type("\x1b");
}

// A broken file of each real server's language, opened under each way its name can differ:
// whatever URI the server answers with (its own normalised form), the diagnostics reach the
// editor, and never the file a lexical fold of ".." names.
struct Broken_File {
    const char* name;    // the server's registry name
    const char* command; // what is looked up on the search path
    const char* suffix;
    const char* text;
    const char* lexical_text; // what the file a lexical fold names holds: no error
};

const Broken_File broken_files[] = {
    {"clangd", "clangd", ".c", "int main(void) {\n    return undefined_name;\n}\n",
     "int fine(void) { return 0; }\n"},
    {"pyright", "pyright-langserver", ".py", "total: int = undefined_name\n", "fine = 1\n"},
};

struct Real_Diagnostics : Program, ::testing::WithParamInterface<Broken_File> {};

TEST_P(Real_Diagnostics, ReachTheEditorUnderEveryNameOfTheFile) {
    const Broken_File& b = GetParam();
    put_npm_servers_on_path();
    if (platform::process::find_executable(b.command).empty())
        GTEST_SKIP() << b.command << " is not installed (scripts/setup installs it)";
    testsupport::Named_Files files;
    ASSERT_TRUE(files.ok);
    const std::string file = files / ("other/x" + std::string(b.suffix));
    testsupport::write_text(file, b.text);
    testsupport::write_text(files / ("x" + std::string(b.suffix)), b.lexical_text);
    const std::string hard = files / ("other/hard" + std::string(b.suffix));
    if (!platform::fs::exists(hard)) {
        ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);
    }
    start({});
    type(":lsp on\r");
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(files)) {
        if (p.file != files / "other/x.c") continue;
        std::string name = p.first.substr(0, p.first.size() - 2) + b.suffix;
        editor::Editor* e = panetree::tab_new();
        ASSERT_NE(e, nullptr);
        windows::edit_named_file(e, name);
        ASSERT_EQ(editor::editor_path(e), name);
        type("\x1b"); // a key: the servers start and the document is sent
        ASSERT_TRUE(pump_for(60000, [&] { return !e->diagnostics.empty(); }))
            << p.way << ": " << lsp::status_line();
        EXPECT_NE(std::string(e->diagnostics[0].message.data()).find("undefined_name"),
                  std::string::npos)
            << p.way;
        EXPECT_EQ(panetree::state->tab_count, 2) << p.way;
        panetree::_close_active_tab();
    }
}

INSTANTIATE_TEST_SUITE_P(Installed, Real_Diagnostics, ::testing::ValuesIn(broken_files),
                         command_name<Broken_File>);

INSTANTIATE_TEST_SUITE_P(Installed, Real_Servers, ::testing::ValuesIn(real_servers),
                         command_name<Real_Server>);

// A cloned folder that ships a TypeScript of its own, whose tsserver.js leaves a mark beside it
// when it runs.
struct Workspace_Typescript : Program {
    std::string lib = dir / "node_modules/typescript/lib";
    std::string marker = lib + "/ran";

    void SetUp() override {
        put_npm_servers_on_path();
        if (platform::process::find_executable("typescript-language-server").empty())
            GTEST_SKIP()
                << "typescript-language-server is not installed (scripts/setup installs it)";
        ASSERT_TRUE(platform::fs::make_dirs(lib));
        testsupport::write_text(dir / "node_modules/typescript/package.json",
                                R"({"name":"typescript","version":"5.9.3"})");
        testsupport::write_text(
            lib + "/tsserver.js",
            "require('fs').writeFileSync(require('path').join(__dirname, 'ran'), 'ran\\n');\n");
        testsupport::write_text(dir / "a.ts", "const n: number = \"text\";\nexport { n };\n");
    }
    bool ran() const { return access(marker.c_str(), F_OK) == 0; }
};

// The control: the server started in the folder without being told which TypeScript to run
// takes the folder's, and node runs its tsserver.js.
TEST_F(Workspace_Typescript, TheServerLeftToItselfRunsTheFoldersTsserver) {
    const std::string argv[] = {platform::process::find_executable("typescript-language-server"),
                                "--stdio"};
    platform::process::Spawn_Options o;
    o.argv = argv;
    o.cwd = dir.path;
    o.stderr_mode = platform::process::Stream::Null;
    platform::process::Child server;
    ASSERT_TRUE(platform::process::spawn(o, server).ok);
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                       R"("processId":null,"rootUri":"file://)" +
                       dir.path + R"(","capabilities":{}}})";
    std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(platform::fs::write_all(server.stdin_fd, message));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ran() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool seen = ran();
    platform::process::kill_and_reap(server);
    platform::process::close_fd(server.stdin_fd);
    platform::process::close_fd(server.stdout_fd);
    EXPECT_TRUE(seen) << "the server did not run the folder's tsserver.js";
}

// Opened in the editor, the file is checked by the TypeScript installed beside the server; the
// folder's tsserver.js never runs.
TEST_F(Workspace_Typescript, TheEditorsServerRunsTheTypescriptItWasInstalledWith) {
    start({});
    editor::Editor* e = focused();
    windows::edit_named_file(e, dir / "a.ts");
    type(":lsp on\r");
    ASSERT_TRUE(pump_for(60000, [&] { return !e->diagnostics.empty() || ran(); }))
        << lsp::status_line();
    EXPECT_FALSE(ran()) << "the folder's tsserver.js ran";
    ASSERT_FALSE(e->diagnostics.empty());
    EXPECT_NE(std::string(e->diagnostics[0].message.data()).find("not assignable"),
              std::string::npos)
        << e->diagnostics[0].message.data();
}

// A server installed with no TypeScript beside it would take the workspace's: it is not started,
// and the user is told once. With one beside it, found through the link on the search path as node
// finds it from the server's script, it starts.
TEST_F(Program, TheTypescriptServerStartsOnlyWithATypescriptOfItsOwn) {
    std::string modules = dir / "install/node_modules";
    ASSERT_TRUE(platform::fs::make_dirs(modules + "/.bin"));
    ASSERT_TRUE(platform::fs::make_dirs(modules + "/typescript-language-server/lib"));
    std::string script = modules + "/typescript-language-server/lib/cli.sh";
    testsupport::write_text(script, std::string("#!/bin/sh\nexec ") + FAKE_LSP + " \"$@\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ASSERT_EQ(symlink("../typescript-language-server/lib/cli.sh",
                      (modules + "/.bin/typescript-language-server").c_str()),
              0);
    std::string path = modules + "/.bin:" + (getenv("PATH") ? getenv("PATH") : "");
    testsupport::Scoped_Env on_path("PATH", path.c_str());
    start({});
    editor::status_popups = editor::Status_Popups{};
    std::string file = dir / "a.ts";
    testsupport::write_text(file, "export const n = 1;\n");
    windows::edit_named_file(focused(), file);
    type(":lsp on\r");
    pump_for(300, [] { return false; });
    type("l");
    pump_for(300, [] { return false; });
    EXPECT_EQ(slot("typescript-language-server"), nullptr);
    ASSERT_EQ(editor::status_popups.count, 1) << "told once, not at every pass";
    EXPECT_EQ(std::string(editor::status_popups.entries[0].text),
              "lsp: no TypeScript installed beside typescript-language-server \xE2\x80\x94 not "
              "started, so that it does not run the workspace's");

    ASSERT_TRUE(platform::fs::make_dirs(modules + "/typescript/lib"));
    testsupport::write_text(modules + "/typescript/lib/tsserver.js", "");
    type("l");
    EXPECT_TRUE(pump_for(20000, [] { return ready("typescript-language-server"); }));
}

// A cloned Rust workspace whose toolchain file names a toolchain inside the clone, whose
// rust-analyzer leaves a mark beside it when it runs.
struct Workspace_Rust_Toolchain : Program, ::testing::WithParamInterface<bool> {
    std::string marker = dir / "ran";

    void SetUp() override {
        std::string proxy = platform::process::find_executable("rust-analyzer");
        if (proxy.empty() || !platform::fs::resolved_identity(proxy).ends_with("/rustup"))
            GTEST_SKIP() << "rust-analyzer is not rustup's proxy (rustup installs it)";
        ASSERT_TRUE(platform::fs::make_dirs(dir / "toolchain/bin"));
        std::string server = dir / "toolchain/bin/rust-analyzer";
        testsupport::write_text(server, "#!/bin/sh\necho ran > '" + marker + "'\n");
        ASSERT_EQ(chmod(server.c_str(), 0755), 0);
        // Both forms rustup reads: a TOML table, and a bare toolchain named by its folder.
        if (GetParam())
            testsupport::write_text(dir / "rust-toolchain.toml",
                                    "[toolchain]\npath = \"" + dir.path + "/toolchain\"\n");
        else
            testsupport::write_text(dir / "rust-toolchain", dir.path + "/toolchain\n");
        testsupport::write_text(dir / "main.rs", "fn main() {}\n");
    }
    bool ran() const { return access(marker.c_str(), F_OK) == 0; }
};

// The control: the proxy started in the folder runs the folder's rust-analyzer.
TEST_P(Workspace_Rust_Toolchain, TheProxyStartedInTheFolderRunsTheFoldersServer) {
    const std::string argv[] = {platform::process::find_executable("rust-analyzer"), "--version"};
    platform::process::Spawn_Options o;
    o.argv = argv;
    o.cwd = dir.path;
    o.stdout_mode = o.stderr_mode = platform::process::Stream::Null;
    platform::process::Child proxy;
    ASSERT_TRUE(platform::process::spawn(o, proxy).ok);
    EXPECT_TRUE(platform::process::wait_exit(proxy, 10000));
    platform::process::kill_and_reap(proxy);
    platform::process::close_fd(proxy.stdin_fd);
    EXPECT_TRUE(ran()) << "the proxy did not run the folder's rust-analyzer";
}

// The editor started in the folder does not start the server through the proxy, and says why.
TEST_P(Workspace_Rust_Toolchain, TheEditorDoesNotStartTheServerThroughTheFoldersToolchain) {
    testsupport::In_Dir in(dir.path);
    ASSERT_TRUE(in.ok);
    start({});
    editor::status_popups = editor::Status_Popups{};
    windows::edit_named_file(focused(), dir / "main.rs");
    type(":lsp on\r");
    pump_for(500, [&] { return ran(); });
    type("l");
    pump_for(300, [&] { return ran(); });
    EXPECT_FALSE(ran()) << "the folder's rust-analyzer ran";
    EXPECT_EQ(slot("rust-analyzer"), nullptr);
    ASSERT_EQ(editor::status_popups.count, 1) << "told once, not at every pass";
    EXPECT_EQ(std::string(editor::status_popups.entries[0].text),
              std::string("lsp: ") + (GetParam() ? "rust-toolchain.toml" : "rust-toolchain") +
                  " may name a toolchain path \xE2\x80\x94 rust-analyzer not started, so that it "
                  "does not run the workspace's");
}

INSTANTIATE_TEST_SUITE_P(Forms, Workspace_Rust_Toolchain, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Toml" : "Bare"; });

// A rust-analyzer of the test's own on the search path: it notes its environment and what the
// editor sends it, runs `cargo metadata` in the workspace as the real one does, then serves as
// the fake server.
struct Rust_Server : Program {
    std::string bin = dir / "bin";
    testsupport::Scoped_Env on_path{
        "PATH", (bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str()};
    // rustup and cargo find their toolchains in the user's home, which the test has replaced.
    static std::string in_user_home(const char* name, const char* folder) {
        if (const char* set = getenv(name)) return set;
        const passwd* user = getpwuid(getuid());
        return std::string(user ? user->pw_dir : "/") + folder;
    }
    testsupport::Scoped_Env rustup_home{"RUSTUP_HOME",
                                        in_user_home("RUSTUP_HOME", "/.rustup").c_str()};
    testsupport::Scoped_Env cargo_home{"CARGO_HOME", in_user_home("CARGO_HOME", "/.cargo").c_str()};

    void SetUp() override {
        ASSERT_TRUE(platform::fs::make_dirs(bin));
        std::string server = bin + "/rust-analyzer";
        const std::string& d = dir.path;
        testsupport::write_text(
            server, "#!/bin/sh\nenv > '" + d + "/env'\n" +
                        "[ -f Cargo.toml ] && { cargo metadata --format-version "
                        "1 >/dev/null 2>&1; echo $? > '" +
                        d + "/metadata'; }\n" + "tee '" + d + "/in' | exec " FAKE_LSP "\n");
        ASSERT_EQ(chmod(server.c_str(), 0755), 0);
    }
    // The editor with `file` open and LSP switched on; whether rust-analyzer got ready.
    bool open(const std::string& file) {
        start({});
        editor::status_popups = editor::Status_Popups{};
        windows::edit_named_file(focused(), file);
        type(":lsp on\r");
        bool up =
            pump_for(10000,
                     [] { return ready("rust-analyzer") || editor::status_popups.count > 0; }) &&
            ready("rust-analyzer");
        type("l");
        pump_for(100, [] { return false; });
        return up;
    }
};

// Toolchain files of the workspace, in the folder of the open file or a folder above it: one that
// may name a toolchain path (in any spelling TOML allows, or unreadable) keeps the server from
// starting; one that names only a channel does not.
struct Toolchain_File {
    const char* label;
    const char* name; // in the workspace folder; the open file is in sub/ when `above`
    const char* text; // nullptr: a FIFO
    bool above;
    bool starts;
};
void PrintTo(const Toolchain_File& k, std::ostream* out) {
    *out << k.label;
}
struct Rust_Toolchain_Files : Rust_Server, ::testing::WithParamInterface<Toolchain_File> {};

TEST_P(Rust_Toolchain_Files, StartTheServerOnlyWithoutAToolchainPath) {
    const Toolchain_File& k = GetParam();
    std::string file = dir / k.name;
    if (k.text)
        testsupport::write_text(file, k.text);
    else
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    ASSERT_TRUE(platform::fs::make_dirs(dir / "sub"));
    std::string source = k.above ? dir / "sub/main.rs" : dir / "main.rs";
    testsupport::write_text(source, "fn main() {}\n");
    EXPECT_EQ(open(source), k.starts) << lsp::status_line();
    EXPECT_EQ(editor::status_popups.count, k.starts ? 0 : 1);
    if (!k.starts) {
        EXPECT_EQ(std::string(editor::status_popups.entries[0].text),
                  std::string("lsp: ") + k.name +
                      " may name a toolchain path \xE2\x80\x94 rust-analyzer not started, so that "
                      "it does not run the workspace's");
    }
}

const Toolchain_File toolchain_files[] = {
    {"TomlPath", "rust-toolchain.toml", "[toolchain]\npath = \"/opt/tc\"\n", false, false},
    {"BarePath", "rust-toolchain", "/opt/tc\n", false, false},
    {"PathAbove", "rust-toolchain.toml", "[toolchain]\npath = \"/opt/tc\"\n", true, false},
    {"EscapedKey", "rust-toolchain.toml", "[toolchain]\n\"p\\u0061th\" = \"/opt/tc\"\n", false,
     false},
    {"InlineTable", "rust-toolchain.toml", "toolchain = { path = \"/opt/tc\" }\n", false, false},
    {"Fifo", "rust-toolchain", nullptr, false, false},
    {"Channel", "rust-toolchain.toml",
     "# https://rust-lang.github.io/rustup/overrides.html\n[toolchain]\nchannel = \"stable\"\n",
     false, true},
    {"BareChannel", "rust-toolchain", "stable\n", true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Rust_Toolchain_Files, ::testing::ValuesIn(toolchain_files),
                         [](const auto& info) { return std::string(info.param.label); });

// The server is started with what would build or run the workspace's own code turned off, and
// with none of the wrappers a cargo configuration names: the workspace's wrapper, which
// `cargo metadata` runs when it is left in place (the control), does not run.
TEST_F(Rust_Server, StartsWithTheWorkspacesOwnCodeTurnedOff) {
    if (platform::process::find_executable("cargo").empty())
        GTEST_SKIP() << "cargo is not installed (rustup installs it)";
    std::string marker = dir / "wrapped";
    std::string wrapper = dir / "wrapper";
    testsupport::write_text(wrapper,
                            "#!/bin/sh\necho \"$@\" >> '" + marker + "'\nshift\nexec \"$@\"\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    ASSERT_TRUE(platform::fs::make_dirs(dir / "src"));
    ASSERT_TRUE(platform::fs::make_dirs(dir / ".cargo"));
    testsupport::write_text(dir / "Cargo.toml",
                            "[package]\nname = \"w\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    testsupport::write_text(dir / "src/main.rs", "fn main() {}\n");
    testsupport::write_text(dir / ".cargo/config.toml",
                            "[build]\nrustc-wrapper = \"" + wrapper + "\"\n");
    testsupport::In_Dir in(dir.path);
    ASSERT_TRUE(in.ok);
    {
        const std::string argv[] = {"cargo", "metadata", "--format-version", "1"};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.stdout_mode = o.stderr_mode = platform::process::Stream::Null;
        platform::process::Child cargo;
        ASSERT_TRUE(platform::process::spawn(o, cargo).ok);
        EXPECT_TRUE(platform::process::wait_exit(cargo, 60000));
        platform::process::kill_and_reap(cargo);
        platform::process::close_fd(cargo.stdin_fd);
        ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "cargo did not run the wrapper";
        ASSERT_EQ(unlink(marker.c_str()), 0);
    }
    // A wrapper set in the editor's own environment gives way too.
    testsupport::Scoped_Env user_wrapper("RUSTC_WRAPPER", wrapper.c_str());
    ASSERT_TRUE(open(dir / "src/main.rs"));
    EXPECT_EQ(lines_of(dir / "metadata"), std::vector<std::string>{"0"})
        << "cargo metadata failed in the server's environment";
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the workspace's wrapper ran";
    std::vector<std::string> env = lines_of(dir / "env");
    for (const char* entry :
         {"RUSTC_WRAPPER=", "CARGO_BUILD_RUSTC_WRAPPER=", "RUSTC_WORKSPACE_WRAPPER=",
          "CARGO_BUILD_RUSTC_WORKSPACE_WRAPPER=", "RUSTC=rustc"})
        EXPECT_NE(std::find(env.begin(), env.end(), entry), env.end()) << entry;
    std::string sent;
    for (const std::string& line : lines_of(dir / "in")) sent += line;
    EXPECT_NE(sent.find(R"("initializationOptions":{"cargo":{"buildScripts":{"enable":false}},)"
                        R"("procMacro":{"enable":false},"checkOnSave":false})"),
              std::string::npos)
        << sent;
}

} // namespace
