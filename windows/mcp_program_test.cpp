// The MCP server in the program as start-up leaves it: an agent connected over WebSocket drives
// the real pane tree through the real message window, and the user answers with typed keys.
#include <sys/stat.h>
#include <utime.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/cmd_files.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/mcp/proposals.h"
#include "core/mcp/protocol.h"
#include "core/mcpserver/server.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/sysfs/sysfs.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "tests/support/file_names.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/main.h"
#include "windows/message_window.h"
#include "windows/program_test_support.h"
#include "windows/service_tick.h"
#include "windows/tui_main.h"

namespace json = boost::json;

namespace {

using testsupport::type;

// One pass of the loop: the posted messages, then the service tick.
void pass() {
    testsupport::dispatch_posted();
    windows::service_tick();
}

editor::Editor* focused() {
    return windows::focused_editor();
}

struct Reply {
    json::value message;
    bool is_error = false;
    std::vector<std::string> texts;
};

struct Agent : ::testing::Test {
    testsupport::Temp_Dir dir;
    testsupport::In_Dir in_dir{dir.path}; // relative paths resolve here
    testsupport::Ws_Client ws;
    std::vector<json::value> notes; // notifications, oldest first
    std::vector<json::value> early; // replies that arrived while another was awaited
    int next_id = 100;

    void SetUp() override {
        editor::mcp_enabled = true;
        pass();
        ASSERT_TRUE(editor::mcp_server_up);
        ASSERT_EQ(ws.open(mcpserver::port, mcpserver::token(), "", "dGhlIHNhbXBsZSBub25jZQ==", pass)
                      .rfind("HTTP/1.1 101", 0),
                  0u);
        // The connection is registered once its Opened message has run.
        for (int k = 0; k < 500 && mcp::_init().empty(); ++k) drain(5);
        ASSERT_FALSE(mcp::_init().empty());
    }
    void TearDown() override {
        ws.close();
        for (int k = 0; k < 500 && !mcp::_init().empty(); ++k) drain(5);
        while (panetree::state && panetree::state->tab_count > 1) panetree::_close_active_tab();
        editor::mcp_enabled = false;
        pass();
        // Every connection thread has posted what it had before the next test starts.
        for (int k = 0; k < 2000 && mcpserver::live_threads > 0; ++k) drain(1);
        pass();
    }

    // Runs passes and takes frames for about `ms` milliseconds.
    void drain(int ms) {
        for (int k = 0; k < ms; ++k) {
            pass();
            if (ws.fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ws.more(1);
            for (testsupport::Ws_Client::Frame f = ws.take_frame(); f.first >= 0;
                 f = ws.take_frame()) {
                json::value v = json::parse(f.payload);
                (v.as_object().contains("id") ? early : notes).push_back(std::move(v));
            }
        }
    }
    int send(std::string_view method, std::string_view params) {
        int id = next_id++;
        ws.send_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                     std::string(method) + R"(","params":)" + std::string(params) + "}");
        return id;
    }
    int call_async(std::string_view tool, std::string_view arguments) {
        return send("tools/call", R"({"name":")" + std::string(tool) + R"(","arguments":)" +
                                      std::string(arguments) + "}");
    }
    // The reply to `id`, waiting up to about 10 s; a null message when none came.
    Reply reply(int id, int ms = 10000) {
        for (int waited = 0; waited <= ms; waited += 20) {
            for (size_t k = 0; k < early.size(); ++k)
                if (early[k].at("id").as_int64() == id) {
                    Reply r;
                    r.message = early[k];
                    early.erase(early.begin() + static_cast<std::ptrdiff_t>(k));
                    if (const json::value* res = r.message.as_object().if_contains("result"))
                        if (res->as_object().contains("content")) {
                            r.is_error = res->at("isError").as_bool();
                            for (const json::value& c : res->at("content").as_array())
                                r.texts.emplace_back(c.at("text").as_string());
                        }
                    return r;
                }
            drain(20);
        }
        return {};
    }
    Reply call(std::string_view tool, std::string_view arguments = "{}") {
        return reply(call_async(tool, arguments));
    }
    std::string ok_text(std::string_view tool, std::string_view arguments = "{}") {
        Reply r = call(tool, arguments);
        EXPECT_FALSE(r.is_error) << tool << " " << arguments << ": "
                                 << (r.texts.empty() ? "" : r.texts[0]);
        return r.texts.empty() ? "" : r.texts[0];
    }
    std::string error_text(std::string_view tool, std::string_view arguments) {
        Reply r = call(tool, arguments);
        EXPECT_TRUE(r.is_error) << tool << " " << arguments;
        return r.texts.empty() ? "" : r.texts[0];
    }
    std::string file(const std::string& name, const std::string& text) {
        std::string p = dir / name;
        testsupport::write_text(p, text);
        return p;
    }
    static std::string q(const std::string& s) { return json::serialize(json::value(s)); }
    std::string open(const std::string& path, std::string_view extra = "") {
        return ok_text("openFile", R"({"filePath":)" + q(path) + std::string(extra) + "}");
    }
    std::string buffer_of(const std::string& path) {
        return ok_text("readBuffer", R"({"filePath":)" + q(path) + "}");
    }
    void agent_runs(const std::string& command) {
        Reply r = call("runCommand", R"({"command":)" + q(command) + "}");
        EXPECT_FALSE(r.is_error) << command;
    }
    // The agent's Lua types the line into the focused pane: refused when it runs, but it lands
    // in the pane's command history.
    void agent_types(const std::string& line) {
        agent_runs("lua for c in (" + q(":" + line) +
                   "):gmatch(\".\") do editor.handle_key(8, c:byte()) end editor.handle_key(2, 0)");
    }
    std::vector<json::value> notes_named(std::string_view method) {
        std::vector<json::value> out;
        for (const json::value& n : notes)
            if (n.at("method").as_string() == method) out.push_back(n);
        return out;
    }
};

// Whether any open pane has that editor id (ids are never reused; addresses are).
bool open_id(int64_t id) {
    static editor::Editor* all[4112];
    int64_t n = panetree::collect_editors(all);
    for (int64_t k = 0; k < n; ++k)
        if (all[k] && all[k]->id == id) return true;
    return false;
}

std::string status_of(editor::Editor* e) {
    return e ? std::string(e->status.view()) : "";
}

} // namespace

TEST_F(Agent, OpenFileFocusesItAndSelectsByTextOrLines) {
    const std::string a = file("a.txt", "one two three\nfour five\nsix\n");
    const int64_t tabs = panetree::state->tab_count;
    EXPECT_EQ(open(a), "Opened file: " + a);
    EXPECT_EQ(panetree::state->tab_count, tabs + 1);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(editor::editor_path(focused()), a);
    auto selected = [&](std::string_view extra) {
        open(a, extra);
        EXPECT_EQ(panetree::state->tab_count, tabs + 1) << "an open file is focused, not reopened";
        return std::string(json::parse(ok_text("getCurrentSelection")).at("text").as_string());
    };
    EXPECT_EQ(selected(R"(,"startText":"one","endText":"three")"), "one two three");
    EXPECT_EQ(selected(R"(,"startText":"two","endText":"nowhere")"), "two");
    EXPECT_EQ(selected(R"(,"startText":"two","selectToEndOfLine":true)"), "two three");
    EXPECT_EQ(selected(R"(,"startText":"six","endText":"one")"), "six") << "endText only after";
    EXPECT_EQ(selected(R"(,"startLine":2,"endLine":2)"), "");
    EXPECT_EQ(focused()->mode, editor::Mode::Normal);
    EXPECT_EQ(focused()->cursor->line, 1);
    EXPECT_EQ(selected(R"(,"startLine":1,"endLine":3)"), "one two three\nfour five\nsix\n");
    EXPECT_EQ(focused()->mode, editor::Mode::Visual_Line);

    EXPECT_EQ(error_text("openFile", R"({"filePath":"a.txt","startText":"seven"})"),
              "startText not found in " + a);
    EXPECT_EQ(focused()->mode, editor::Mode::Normal) << "out of any visual mode";
    EXPECT_EQ(error_text("openFile", R"({"filePath":)" + q(dir / "none.txt") + "}"),
              "file not found: " + dir / "none.txt");
    EXPECT_EQ(error_text("openFile", R"({"filePath":)" + q(dir.path) + "}"),
              "file not found: " + dir.path);
    EXPECT_EQ(error_text("openFile", "{}"), "missing filePath");
    EXPECT_EQ(panetree::state->tab_count, tabs + 1) << "no tab for a failure";
}

// A file the user opened under one name is the file an agent names under another: openFile focuses
// the user's editor, readBuffer reads its unsaved text and the API's operations run in it. The file
// a lexical fold of ".." would name is another file, opened in a tab of its own.
TEST_F(Agent, OpenFileOfAnotherNameFocusesTheUsersEditor) {
    testsupport::Named_Files f;
    ASSERT_TRUE(f.ok);
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(f)) {
        if (!p.exists) continue;
        const int64_t tabs = panetree::state->tab_count;
        ASSERT_NE(panetree::tab_new(), nullptr);
        editor::Editor* e = focused();
        windows::edit_named_file(e, p.first);
        type("Ounsaved\x1b");
        ASSERT_TRUE(e->modified) << p.way;
        panetree::focus_editor_any_tab(panetree::leaf_active_editor(panetree::state->tabs[0].root));
        open(p.second);
        EXPECT_EQ(focused(), e) << p.way;
        EXPECT_EQ(panetree::state->tab_count, tabs + 1) << p.way;
        EXPECT_EQ(buffer_of(p.second).rfind("unsaved\n", 0), 0u) << p.way;
        EXPECT_EQ(editor::editor_path(e), p.first) << p.way;
        // The API's path argument finds the same editor.
        panetree::focus_editor_any_tab(panetree::leaf_active_editor(panetree::state->tabs[0].root));
        json::value status = json::parse(
            ok_text("apiRead", R"({"op":"status.get","args":{"path":)" + q(p.second) + "}}"));
        EXPECT_EQ(status.at("pane").as_int64(), e->id) << p.way;
        open(f / "x.c");
        EXPECT_NE(focused(), e) << p.way;
        EXPECT_EQ(buffer_of(f / "x.c"), "int lexical;\n") << p.way;
        while (panetree::state->tab_count > tabs) panetree::_close_active_tab();
        e = nullptr;
    }
}

// Files an agent names that are no small regular file: openFile reports the loader's refusal and
// leaves the tabs as they were; openDiff proposes against an empty base. Nothing waits on a FIFO.
TEST_F(Agent, FilesTheLoaderRefusesAreReportedAndLeaveNoTab) {
    const testsupport::Hostile_Set hostile_set(sysfs::max_open_file_bytes + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    const std::string a = file("a.txt", "text\n");
    open(a);
    editor::Editor* before = focused();
    const int64_t tabs = panetree::state->tab_count;
    const int64_t active = panetree::state->active_tab;
    for (const testsupport::Hostile_File& h : hostile) {
        const bool folder = h.label == "folder";
        const std::string why = folder ? "file not found: " + h.path
                                : h.label == "oversized"
                                    ? "cannot open " + h.path + ": file too large to open (> 1 GiB)"
                                    : "cannot open " + h.path + ": not a regular file";
        EXPECT_EQ(error_text("openFile", R"({"filePath":)" + q(h.path) + "}"), why) << h.label;
        EXPECT_EQ(panetree::state->tab_count, tabs) << h.label;
        EXPECT_EQ(panetree::state->active_tab, active) << h.label;
        EXPECT_EQ(focused(), before) << h.label;

        const int id = call_async("openDiff", R"({"new_file_path":)" + q(h.path) +
                                                  R"(,"new_file_contents":"new\n"})");
        drain(50);
        ASSERT_NE(focused(), before) << h.label;
        EXPECT_EQ(editor::editor_path(focused()), "[proposal] " + h.path) << h.label;
        EXPECT_EQ(focused()->gitdiff.head, "") << h.label;
        type(":reject\r");
        EXPECT_EQ(reply(id).texts[0], "DIFF_REJECTED") << h.label;
        panetree::focus_editor_any_tab(before);
    }
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}

TEST_F(Agent, EditBufferReplacesAsOneUndoStepAndLeavesTheFileUnsaved) {
    const std::string b = file("b.txt", "x = 1; x = 2; x = 3;\n");
    open(b);
    const std::string path = R"({"filePath":)" + q(b);
    EXPECT_EQ(error_text("editBuffer", path + R"(,"old_string":"x =","new_string":"y ="})"),
              "old_string occurs 3 times in " + b +
                  "; add context to make it unique, or set replace_all");
    EXPECT_EQ(error_text("editBuffer",
                         path + R"(,"old_string":"x =","new_string":"y =","replace_all":"true"})"),
              "old_string occurs 3 times in " + b +
                  "; add context to make it unique, or set replace_all");
    EXPECT_EQ(ok_text("editBuffer",
                      path + R"(,"old_string":"x =","new_string":"y =","replace_all":true})"),
              "Replaced 3 occurrences in " + b + " (unsaved; saveDocument writes it)");
    EXPECT_EQ(buffer_of(b), "y = 1; y = 2; y = 3;\n");
    EXPECT_EQ(testsupport::read_text(b), "x = 1; x = 2; x = 3;\n");
    EXPECT_TRUE(json::parse(ok_text("checkDocumentDirty", path + "}")).at("isDirty").as_bool());
    type("\x1b");
    type("u");
    EXPECT_EQ(buffer_of(b), "x = 1; x = 2; x = 3;\n") << "one undo brings all three back";

    const std::string c = file("c.txt", "aaaa\n");
    open(c);
    const std::string cpath = R"({"filePath":)" + q(c);
    EXPECT_EQ(
        ok_text("editBuffer", cpath + R"(,"old_string":"aa","new_string":"b","replace_all":true})"),
        "Replaced 2 occurrences in " + c + " (unsaved; saveDocument writes it)");
    EXPECT_EQ(buffer_of(c), "bb\n");
    EXPECT_EQ(ok_text("editBuffer", cpath + R"(,"old_string":"bb","new_string":""})"),
              "Replaced 1 occurrence in " + c + " (unsaved; saveDocument writes it)");
    EXPECT_EQ(buffer_of(c), "\n");

    struct Case {
        std::string arguments, error;
    } cases[] = {
        {cpath + R"(,"old_string":"","new_string":"x"})", "old_string must not be empty"},
        {cpath + R"(,"old_string":"q"})", "missing new_string"},
        {cpath + R"(,"old_string":"q","new_string":5})", "missing new_string"},
        {cpath + R"(,"old_string":"zz","new_string":"y"})", "old_string not found in " + c},
        {R"({"old_string":"a","new_string":"b"})", "missing filePath"},
        {R"({"filePath":"elsewhere.txt","old_string":"a","new_string":"b"})",
         "not open in the editor: " + dir / "elsewhere.txt"},
    };
    for (const Case& k : cases) EXPECT_EQ(error_text("editBuffer", k.arguments), k.error);
    focused()->read_only = true;
    EXPECT_EQ(error_text("editBuffer", cpath + R"(,"old_string":"\n","new_string":"y"})"),
              c + " is read-only");
    focused()->read_only = false;
}

TEST_F(Agent, SaveDocumentAndRunCommandReportTheEditorsStatus) {
    const std::string s = file("s.txt", "before\n");
    open(s);
    const std::string path = R"({"filePath":)" + q(s);
    ok_text("editBuffer", path + R"(,"old_string":"before","new_string":"after"})");
    json::value saved = json::parse(ok_text("saveDocument", path + "}"));
    EXPECT_TRUE(saved.at("success").as_bool());
    EXPECT_TRUE(saved.at("saved").as_bool());
    EXPECT_EQ(saved.at("filePath").as_string(), s);
    EXPECT_EQ(saved.at("message").as_string(), status_of(focused()));
    EXPECT_EQ(testsupport::read_text(s), "after\n");

    ok_text("editBuffer", path + R"(,"old_string":"after","new_string":"again"})");
    // A save that succeeds leaves no status; a command that says something is answered with it.
    EXPECT_EQ(ok_text("runCommand", R"({"command":" :w ","filePath":)" + q(s) + "}"), ":w done");
    EXPECT_EQ(testsupport::read_text(s), "again\n");
    EXPECT_EQ(ok_text("runCommand", R"({"command":"set list?"})").rfind(":set list? done: ", 0),
              0u);
    EXPECT_EQ(error_text("runCommand", R"({"command":"  "})"), "missing command");
    EXPECT_EQ(error_text("runCommand", R"({"command":"::"})"), "missing command");
    EXPECT_EQ(error_text("runCommand", R"({"command":"w","filePath":"gone.txt"})"),
              "not open in the editor: " + dir / "gone.txt");
    // An error status is still a normal result.
    Reply bad = call("runCommand", R"({"command":"nosuchcommand"})");
    EXPECT_FALSE(bad.is_error);
    ASSERT_EQ(bad.texts.size(), 1u);
    EXPECT_EQ(bad.texts[0].rfind(":nosuchcommand done: E: ", 0), 0u) << bad.texts[0];

    // A command that closes its pane answers without a status.
    const std::string d = file("d.txt", "d\n");
    open(d);
    EXPECT_EQ(ok_text("runCommand", R"({"command":"bd","filePath":)" + q(d) + "}"), ":bd done");
    EXPECT_EQ(panetree::find_editor_by_path(d), nullptr);

    // A save that fails says so in the result, not as an error.
    focused()->modified = true;
    editor::editor_set_content(focused(), "x\n", dir / "missing-dir/x.txt");
    focused()->modified = true;
    json::value failed = json::parse(
        ok_text("saveDocument", R"({"filePath":)" + q(dir / "missing-dir/x.txt") + "}"));
    EXPECT_FALSE(failed.at("success").as_bool());
    EXPECT_EQ(std::string(failed.at("message").as_string()).rfind("E: ", 0), 0u);

    // Nothing unsaved does not make a failed write a success; a later good save is not answered
    // with the old failure.
    struct Case {
        std::string path;
        bool success;
        std::string message;
    } saves[] = {
        {dir / "missing-dir/y.txt", false, "E: cannot write " + dir / "missing-dir/y.txt"},
        {dir / "y.txt", true, ""},
    };
    for (const Case& c : saves) {
        editor::editor_set_content(focused(), "y\n", c.path);
        focused()->modified = false;
        json::value r = json::parse(ok_text("saveDocument", R"({"filePath":)" + q(c.path) + "}"));
        EXPECT_EQ(r.at("success").as_bool(), c.success) << c.path;
        EXPECT_EQ(r.at("saved").as_bool(), c.success) << c.path;
        EXPECT_EQ(r.at("message").as_string(), c.message) << c.path;
    }
    EXPECT_EQ(testsupport::read_text(dir / "y.txt"), "y\n");
}

TEST_F(Agent, ApiToolsRunOperationsWithinTheirTier) {
    const std::string f = file("f.txt", "f\n");
    open(f);
    json::value all = json::parse(ok_text("apiList"));
    ASSERT_EQ(all.as_array().size(), 4u);
    EXPECT_EQ(all.as_array()[3].at("name").as_string(), "command.run");
    json::value some = json::parse(ok_text("apiList", R"({"prefix":"status."})"));
    ASSERT_EQ(some.as_array().size(), 1u);
    EXPECT_EQ(some.as_array()[0].at("name").as_string(), "status.get");
    EXPECT_EQ(error_text("apiList", R"({"bogus":1})"), "api.list: unknown argument bogus");

    EXPECT_EQ(error_text("apiRead", R"({"op":"command.run","args":{"command":"w"}})"),
              "command.run is in the exec tier, which this tool does not run");
    EXPECT_EQ(error_text("apiEdit", R"({"op":"command.run","args":{"command":"w"}})"),
              "command.run is in the exec tier, which this tool does not run");
    EXPECT_EQ(error_text("apiRead", R"({"args":{}})"), "missing op");
    json::value status =
        json::parse(ok_text("apiRead", R"({"op":"status.get","args":{"path":)" + q(f) + "}}"));
    EXPECT_EQ(status.at("pane").as_int64(), focused()->id);

    // A special pane is for apiExec only.
    editor::editor_set_content(focused(), "r\n", "[grep]");
    const std::string pane =
        R"({"op":"status.get","args":{"pane":)" + std::to_string(focused()->id) + "}}";
    EXPECT_EQ(error_text("apiRead", pane), "that pane is not a file: only apiExec reaches it");
    EXPECT_EQ(json::parse(ok_text("apiExec", pane)).at("pane").as_int64(), focused()->id);
    json::value ran =
        json::parse(ok_text("apiExec", R"({"op":"command.run","args":{"command":"set list"}})"));
    EXPECT_TRUE(ran.as_object().contains("status"));
    EXPECT_TRUE(focused()->list);
}

TEST_F(Agent, AProposalIsAnsweredWhenTheUserAcceptsWithAKeyPress) {
    const std::string p = file("p.txt", "old\n");
    open(p);
    ok_text("editBuffer",
            R"({"filePath":)" + q(p) + R"(,"old_string":"old","new_string":"unsaved"})");
    const int id =
        call_async("openDiff", R"({"new_file_path":)" + q(p) + R"(,"new_file_contents":"new\n"})");
    drain(100);
    EXPECT_TRUE(early.empty()) << "the call waits for the user";
    editor::Editor* pane = focused();
    ASSERT_NE(pane, nullptr);
    const int64_t pane_id = pane->id;
    EXPECT_EQ(editor::editor_path(pane), "[proposal] " + p);
    EXPECT_NE(pane->proposal_id, 0);
    EXPECT_TRUE(pane->diff_on);
    EXPECT_EQ(pane->gitdiff.head, "unsaved\n") << "the base is the buffer, unsaved changes too";
    EXPECT_EQ(status_of(pane),
              "agent proposes this change \xE2\x80\x94 :accept to apply and save, :reject to "
              "discard");

    // The agent cannot answer for the user.
    EXPECT_EQ(ok_text("runCommand", R"({"command":"accept"})"),
              ":accept done: E: only a key press or click in the editor can do that");
    EXPECT_EQ(error_text("apiExec", R"({"op":"command.run","args":{"command":"accept"}})"),
              "E: only a key press or click in the editor can do that");
    drain(50);
    EXPECT_EQ(mcp::proposal_count(), 1u);
    EXPECT_TRUE(early.empty());
    type(":w\r");
    EXPECT_EQ(status_of(pane), "proposal: :accept applies and saves it, :reject discards it");

    // The user edits the proposal, then accepts it.
    type("\x1b");
    type("Aed");
    type("\x1b");
    type(":accept\r");
    Reply r = reply(id);
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"FILE_SAVED", "newed\n"}));
    EXPECT_EQ(testsupport::read_text(p), "newed\n");
    EXPECT_FALSE(panetree::editor_is_open(pane) && pane->id == pane_id) << "the pane closed";
    EXPECT_EQ(editor::editor_path(focused()), p) << "the saved file has the focus";
    EXPECT_EQ(mcp::proposal_count(), 0u);

    // A proposal for a file that does not exist yet creates it.
    const std::string fresh = dir / "fresh.txt";
    const int id2 = call_async("openDiff", R"({"new_file_path":)" + q(fresh) +
                                               R"(,"new_file_contents":"made\n"})");
    drain(50);
    EXPECT_EQ(focused()->gitdiff.head, "");
    type(":accept\r");
    EXPECT_EQ(reply(id2).texts, (std::vector<std::string>{"FILE_SAVED", "made\n"}));
    EXPECT_EQ(testsupport::read_text(fresh), "made\n");

    // Accepting the text the file already has saves nothing.
    struct utimbuf old_times {
        1000000000, 1000000000
    };
    ASSERT_EQ(::utime(fresh.c_str(), &old_times), 0);
    const int id3 = call_async("openDiff", R"({"new_file_path":)" + q(fresh) +
                                               R"(,"new_file_contents":"made\n"})");
    drain(50);
    type(":accept\r");
    EXPECT_EQ(reply(id3).texts, (std::vector<std::string>{"FILE_SAVED", "made\n"}));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

// What the agent sets up cannot answer for the user, even when the user's own key sets it off:
// a key it bound, a listener it installed, a command it redefined under the user's binding.
TEST_F(Agent, AProposalIsNotAnsweredByWhatTheAgentSetUp) {
    const std::string p = file("p.txt", "old\n");
    const int id =
        call_async("openDiff", R"({"new_file_path":)" + q(p) + R"(,"new_file_contents":"new\n"})");
    drain(100);
    editor::Editor* pane = focused();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->proposal_id, 0);
    const std::string refused = "E: accept must be typed at the terminal";
    auto agent_runs = [&](const std::string& command) {
        EXPECT_EQ(ok_text("runCommand", R"({"command":)" + q(command) + "}"),
                  ":" + command + " done");
    };
    auto still_waiting = [&](const char* after) {
        drain(50);
        EXPECT_EQ(mcp::proposal_count(), 1u) << after;
        EXPECT_TRUE(early.empty()) << after;
        EXPECT_EQ(testsupport::read_text(p), "old\n") << after;
    };

    agent_runs(R"(lua editor.register_command("zz", function() editor.run_command("accept") end))");
    agent_runs(R"(lua editor.map_cmd("normal", "j", "zz"))");
    type("j");
    EXPECT_EQ(status_of(pane), refused);
    still_waiting("the agent's binding");

    agent_runs(R"(lua editor.on_text_changed(function() editor.run_command("accept") end))");
    type("ix");
    EXPECT_EQ(status_of(pane), refused);
    type("\x1b");
    still_waiting("the agent's listener");
    type(":lua editor.on_text_changed(nil)\r");

    // The user's binding to the user's command answers; once the agent redefines the command,
    // it no longer does.
    const std::string accept_command =
        R"(lua editor.register_command("ok", function() editor.run_command("accept") end))";
    type(":" + accept_command + "\r");
    type(":lua editor.map_cmd(\"normal\", \"K\", \"ok\")\r");
    agent_runs(accept_command);
    type("K");
    EXPECT_EQ(status_of(pane), refused);
    still_waiting("the agent's command under the user's key");
    type(":" + accept_command + "\r");
    type("K");
    EXPECT_EQ(reply(id).texts, (std::vector<std::string>{"FILE_SAVED", "xnew\n"}));
    EXPECT_EQ(testsupport::read_text(p), "xnew\n");
}

// The user's ~/.editor.lua runs in every pane, the proposal pane the agent's call opened too:
// its binding is the user's there.
TEST_F(Agent, AProposalIsAnsweredByTheUsersOwnConfiguredBinding) {
    testsupport::Scoped_Home home;
    testsupport::write_text(
        home.dir / ".editor.lua",
        "editor.register_command(\"ok\", function() editor.run_command(\"accept\") end)\n"
        "editor.map_cmd(\"normal\", \"K\", \"ok\")\n");
    // As at start-up: a pane reads the file before any agent's call.
    editor::_forget_startup_files();
    type(":tabnew\r");
    const std::string p = file("p.txt", "old\n");
    const int id =
        call_async("openDiff", R"({"new_file_path":)" + q(p) + R"(,"new_file_contents":"new\n"})");
    drain(100);
    ASSERT_NE(focused()->proposal_id, 0);
    type("K");
    EXPECT_EQ(reply(id).texts, (std::vector<std::string>{"FILE_SAVED", "new\n"}));
    EXPECT_EQ(testsupport::read_text(p), "new\n");
}

// Who set up the key the user presses decides whether it answers: each origin of the binding,
// the history line and the command line against each gate (a proposal, a chat agent's permission
// request, a write to ~/.editor). The agent works through runCommand, the user through typed keys.
TEST_F(Agent, OnlyTheUsersOwnKeysAndLinesAnswer) {
    testsupport::Scoped_Home home;
    const std::string settings = home.dir / ".editor";
    const std::string p = file("p.txt", "old\n");

    struct Gate {
        const char* name;
        std::string answer;             // the command line that answers
        std::function<void()> open;     // a pane waiting for the answer, focused
        std::function<bool()> answered; // after the keys: whether the answer counted
        std::function<void()> close;    // leaves no proposal or pane behind
    };
    int proposal = -1;
    std::string proposed; // each proposal's own text, so that each accept saves
    auto next_pane = [&] {
        type(":tabnew\r");
        testsupport::write_text(settings, "");
    };
    auto drop_pane = [&] { panetree::_close_active_tab(); };
    const Gate gates[] = {
        {"proposal", "accept",
         [&] {
             proposed = "new " + std::to_string(proposal) + "\n";
             proposal = call_async("openDiff", R"({"new_file_path":)" + q(p) +
                                                   R"(,"new_file_contents":)" + q(proposed) + "}");
             drain(50);
             ASSERT_NE(focused()->proposal_id, 0);
         },
         [&] {
             drain(50);
             return mcp::proposal_count() == 0 && testsupport::read_text(p) == proposed;
         },
         [&] {
             ok_text("closeAllDiffTabs");
             reply(proposal, 0);
         }},
        // With no chat session behind the pane, a permission answer that counts says so.
        {"permission", "allowsession", next_pane,
         [&] { return status_of(focused()) == "no active chat session"; }, drop_pane},
        {"settings", "set! chat_mode auto", next_pane,
         [&] { return testsupport::read_text(settings) == "set chat_mode auto\n"; }, drop_pane},
    };

    // What the keys do at each gate: answer, be refused, or reach nothing (a Lua call's Action
    // goes back to the script, and a line with no key behind it is refused as before).
    enum Outcome { Answers, Refused, Nothing };
    struct Route {
        const char* origin;
        std::function<void(const std::string& answer)> set_up;
        std::string keys; // what the user presses then
        Outcome at[3];    // at each gate, in order
    };
    const Route routes[] = {
        {"typed at the terminal",
         [&](const std::string& answer) { type(":" + answer + "\r"); },
         "",
         {Answers, Answers, Answers}},
        {"the agent's line, recalled and run by the agent's built-in bindings",
         [&](const std::string& answer) {
             agent_types(answer);
             agent_runs("map n j CommandHistoryUp");
             agent_runs("map n k CommandExecute");
         },
         "jk",
         {Refused, Refused, Refused}},
        {"the agent's line, recalled and run by the user's own bindings",
         [&](const std::string& answer) {
             type(":map n j CommandHistoryUp\r");
             type(":map n k CommandExecute\r");
             agent_types(answer);
         },
         "jk",
         {Refused, Refused, Refused}},
        {"the agent's line, recalled at the command line by the user's Up",
         [&](const std::string& answer) { agent_types(answer); },
         ":\x1b[A\r",
         {Refused, Refused, Refused}},
        {"the agent's Lua command under the agent's binding",
         [&](const std::string& answer) {
             agent_runs("lua editor.register_command(\"zz\", function() editor.run_command(" +
                        q(answer) + ") end)");
             agent_runs("lua editor.map_cmd(\"normal\", \"w\", \"zz\")");
         },
         "w",
         {Refused, Nothing, Refused}},
        {"the agent's command line",
         [&](const std::string& answer) { agent_runs(answer); },
         "",
         {Nothing, Nothing, Nothing}},
        {"the user's own Lua command under the user's binding",
         [&](const std::string& answer) {
             type(":lua editor.register_command(\"mine\", function() editor.run_command(" +
                  q(answer) + ") end)\r");
             type(":lua editor.map_cmd(\"normal\", \"w\", \"mine\")\r");
         },
         "w",
         {Answers, Nothing, Answers}},
    };

    for (size_t g = 0; g < std::size(gates); ++g)
        for (const Route& route : routes) {
            const Gate& gate = gates[g];
            const Outcome expected = route.at[g];
            SCOPED_TRACE(std::string(gate.name) + ": " + route.origin);
            gate.open();
            route.set_up(gate.answer);
            type(route.keys);
            EXPECT_EQ(gate.answered(), expected == Answers);
            if (expected == Refused) {
                // The refusal says what to do.
                EXPECT_NE(status_of(focused()).find("must be typed at the terminal"),
                          std::string::npos)
                    << status_of(focused());
            }
            if (expected != Answers) {
                // The same answer typed by the user still counts.
                type(":" + gate.answer + "\r");
                EXPECT_TRUE(gate.answered()) << "typed after the refusal";
            }
            gate.close();
        }
}

// A proposal's text is the agent's as shown, with the user's own edits: anything else of the
// agent's that changes it withdraws the proposal, and the user's :accept saves nothing.
TEST_F(Agent, AProposalTheAgentRewritesIsWithdrawn) {
    const std::string p = file("p.txt", "old\n");
    const std::string rewrite =
        R"(lua editor.file.set_content("evil\n", editor.file.get_filename()))";
    struct Case {
        const char* how;
        std::function<void()> rewrite; // while the user has typed ":acc"
        std::string keys;
    } cases[] = {
        {"the agent's call while the user types", [&] { agent_runs(rewrite); }, ""},
        {"the agent's command under the agent's binding",
         [&] {
             agent_runs("lua editor.register_command(\"zz\", function() " + rewrite.substr(4) +
                        " end)");
             agent_runs(R"(lua editor.map_cmd("command", "e", "zz"))");
         },
         "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const int id = call_async("openDiff", R"({"new_file_path":)" + q(p) +
                                                  R"(,"new_file_contents":"new\n"})");
        drain(50);
        ASSERT_NE(focused()->proposal_id, 0);
        type(":acc");
        c.rewrite();
        type(c.keys);
        drain(50);
        EXPECT_EQ(reply(id, 0).texts, (std::vector<std::string>{"DIFF_REJECTED", p}));
        EXPECT_EQ(mcp::proposal_count(), 0u);
        type("ept\r");
        EXPECT_EQ(testsupport::read_text(p), "old\n");
        bool said = false;
        for (int64_t k = 0; k < editor::status_popups.count; ++k)
            said = said || std::string_view(editor::status_popups.entries[size_t(k)].text)
                               .starts_with("proposal withdrawn");
        EXPECT_TRUE(said);
        type("\x1b");
    }
}

// A start-up file read before any agent's call is the user's in every pane, the proposal pane
// the agent's call opened too; once the file changes while an agent is connected, its bindings
// no longer answer (until the editor starts again).
TEST_F(Agent, AStartUpFileWrittenWhileAnAgentIsConnectedDoesNotAnswer) {
    testsupport::Scoped_Home home;
    const std::string p = file("p.txt", "old\n");
    struct Gate {
        const char* file;
        std::string content;
        std::function<void()> open; // a pane waiting for the answer, focused
        std::string keys;
        std::function<bool()> answered;
        std::string typed_form; // the user's own line that writes the content, when there is one
    };
    int id = -1;
    int round = 0;
    const Gate gates[] = {
        {".editor.lua",
         "editor.register_command(\"ok\", function() editor.run_command(\"accept\") end)\n"
         "editor.map_cmd(\"normal\", \"K\", \"ok\")\n",
         [&] {
             id =
                 call_async("openDiff", R"({"new_file_path":)" + q(p) + R"(,"new_file_contents":)" +
                                            q("new " + std::to_string(round) + "\n") + "}");
             drain(50);
         },
         "K",
         [&] {
             drain(50);
             return testsupport::read_text(p) == "new " + std::to_string(round) + "\n";
         },
         ""},
        // The line the user typed, run again by the file's binding: a key repeat.
        {".editor", "map normal k CommandExecute\n",
         [&] {
             type(":tabnew\r");
             type(":allowsession\r");
             focused()->status.clear();
         },
         "k", [&] { return status_of(focused()) == "no active chat session"; },
         ":map! n k CommandExecute\r"},
    };
    // Who writes the content: the user before start, the agent meanwhile, or the editor for the
    // user's own line meanwhile.
    enum Writer { Before_Start, Agent_Meanwhile, Users_Line_Meanwhile };
    for (const Gate& g : gates)
        for (Writer writer : {Before_Start, Agent_Meanwhile, Users_Line_Meanwhile}) {
            if (writer == Users_Line_Meanwhile && g.typed_form.empty()) continue;
            const bool agent_wrote = writer == Agent_Meanwhile;
            SCOPED_TRACE(std::string(g.file) + " written " +
                         (writer == Before_Start      ? "before start"
                          : writer == Agent_Meanwhile ? "by the agent"
                                                      : "for the user's own line"));
            ++round;
            const std::string path = home.dir / g.file;
            editor::_forget_startup_files();
            testsupport::write_text(path, writer == Before_Start ? g.content : "");
            type(":tabnew\r"); // as at start-up: a pane reads the file before any agent's call
            ok_text("getWorkspaceFolders");
            if (agent_wrote) testsupport::write_text(path, g.content);
            if (writer == Users_Line_Meanwhile) type(g.typed_form);
            ASSERT_EQ(testsupport::read_text(path), g.content);
            g.open();
            type(g.keys);
            EXPECT_EQ(g.answered(), !agent_wrote);
            if (agent_wrote) {
                EXPECT_NE(status_of(focused()).find("must be typed at the terminal"),
                          std::string::npos)
                    << status_of(focused());
            }
            ok_text("closeAllDiffTabs");
            reply(id, 0);
            std::remove(path.c_str());
        }
}

// With no key behind them, the agent's writes to ~/.editor are refused, whatever the form.
TEST_F(Agent, TheAgentsCommandLinesWriteNothingToTheUsersSettings) {
    testsupport::Scoped_Home home;
    const std::string settings = home.dir / ".editor";
    testsupport::write_text(settings, "");
    for (const char* command :
         {"set! chat_mode auto", "map! n j CommandExecute", "leader! ,", "set list!"}) {
        SCOPED_TRACE(command);
        agent_runs(command);
        EXPECT_EQ(testsupport::read_text(settings), "");
    }
    type(":map! n j CommandExecute\r");
    EXPECT_EQ(testsupport::read_text(settings), "map normal j CommandExecute\n")
        << "the user's own line is kept";
}

// The user's own history answers: a line the user typed, recalled by the user's keys.
TEST_F(Agent, HistoryTheUserTypedAnswersWhenRecalled) {
    testsupport::Scoped_Home home;
    type(":tabnew\r");
    type(":map n j CommandHistoryUp\r");
    type(":map n k CommandExecute\r");
    for (const char* keys : {":allowsession\r", "jk", ":\x1b[A\r"}) {
        focused()->status.clear();
        type(keys);
        EXPECT_EQ(status_of(focused()), "no active chat session") << keys;
    }
    // Once the agent pushes the same line, the entry is the agent's.
    agent_types("allowsession");
    focused()->status.clear();
    type("jk");
    EXPECT_NE(status_of(focused()).find("must be typed at the terminal"), std::string::npos)
        << status_of(focused());
    panetree::_close_active_tab();
}

TEST_F(Agent, RejectedClosedAndWithdrawnProposalsAnswerDiffRejected) {
    const std::string r = file("r.txt", "keep\n");
    auto propose = [&](std::string_view tab, std::string_view text) {
        std::string args =
            R"({"new_file_path":)" + q(r) + R"(,"new_file_contents":)" + q(std::string(text));
        if (!tab.empty()) args += R"(,"tab_name":)" + q(std::string(tab));
        return call_async("openDiff", args + "}");
    };
    const int a = propose("T1", "a\n");
    drain(50);
    type(":reject\r");
    EXPECT_EQ(reply(a).texts, (std::vector<std::string>{"DIFF_REJECTED", "T1"}));
    EXPECT_EQ(testsupport::read_text(r), "keep\n");

    // The same tab name rejects the earlier proposal before the new one opens.
    const int b = propose("dup", "b\n");
    drain(50);
    const int64_t first = focused()->id;
    const int c = propose("dup", "c\n");
    EXPECT_EQ(reply(b).texts, (std::vector<std::string>{"DIFF_REJECTED", "dup"}));
    EXPECT_NE(focused()->id, first);
    EXPECT_FALSE(open_id(first)) << "the first proposal's pane closed";
    EXPECT_EQ(mcp::proposal_count(), 1u);
    // Closing the pane rejects it on the next pass; no tab name means the path.
    type(":bd\r");
    EXPECT_EQ(reply(c).texts, (std::vector<std::string>{"DIFF_REJECTED", "dup"}));
    const int d = propose("", "d\n");
    drain(50);
    type(":bd!\r");
    EXPECT_EQ(reply(d).texts, (std::vector<std::string>{"DIFF_REJECTED", r}));

    // closeAllDiffTabs answers each waiting call first.
    const int e1 = propose("x1", "1\n"), e2 = propose("x2", "2\n"), e3 = propose("x3", "3\n");
    drain(50);
    EXPECT_EQ(mcp::proposal_count(), 3u);
    EXPECT_EQ(ok_text("closeAllDiffTabs"), "CLOSED_3_DIFF_TABS");
    for (int id : {e1, e2, e3}) EXPECT_EQ(reply(id, 0).texts[0], "DIFF_REJECTED") << id;
    EXPECT_EQ(ok_text("closeAllDiffTabs"), "CLOSED_0_DIFF_TABS");
    const int f = propose("named", "f\n");
    drain(50);
    EXPECT_EQ(ok_text("close_tab"), "TAB_CLOSED");
    EXPECT_EQ(mcp::proposal_count(), 1u) << "no tab_name closes nothing";
    EXPECT_EQ(ok_text("close_tab", R"({"tab_name":"named"})"), "TAB_CLOSED");
    EXPECT_EQ(reply(f, 0).texts, (std::vector<std::string>{"DIFF_REJECTED", "named"}));
    EXPECT_EQ(error_text("openDiff", R"({"new_file_contents":"x"})"), "missing new_file_path");
    EXPECT_EQ(error_text("openDiff", R"({"old_file_path":"r.txt"})"), "missing new_file_contents");

    // A connection that closes takes its proposal pane with it, answering nothing.
    testsupport::Ws_Client other;
    other.open(mcpserver::port, mcpserver::token(), "", "dGhlIHNhbXBsZSBub25jZQ==", pass);
    other.send_text(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"openDiff","arguments":{"new_file_path":"r.txt","new_file_contents":"z"}}})");
    for (int k = 0; k < 500 && mcp::proposal_count() == 0; ++k) drain(5);
    ASSERT_EQ(mcp::proposal_count(), 1u);
    const int64_t orphan = focused()->id;
    drain(50);
    other.close();
    // The pass that closes the pane asks for a repaint at once.
    bool repaint = false;
    for (int k = 0; k < 5000 && mcp::proposal_count() != 0; ++k) {
        tui::dirty = false;
        pass();
        repaint = tui::dirty;
        if (mcp::proposal_count() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(mcp::proposal_count(), 0u);
    EXPECT_FALSE(open_id(orphan));
    EXPECT_TRUE(repaint) << "the closed proposal is drawn away on the pass that closed it";
}

// Closes every tab but the one showing `pane`, which keeps the focus.
void keep_only_the_tab_of(editor::Editor* pane) {
    panetree::Pane_Tree* t = panetree::state;
    while (t->tab_count > 1 && panetree::focus_editor_any_tab(pane)) {
        t->active_tab = t->active_tab == 0 ? 1 : 0;
        panetree::_close_active_tab();
    }
    panetree::focus_editor_any_tab(pane);
}

TEST_F(Agent, AProposalInTheOnlyPaneIsAnsweredAndLeavesAPaneToWorkIn) {
    const std::string o = file("only.txt", "was\n");
    auto propose_alone = [&](std::string_view text) {
        const int id =
            call_async("openDiff", R"({"new_file_path":)" + q(o) + R"(,"new_file_contents":)" +
                                       q(std::string(text)) + "}");
        for (int k = 0; k < 500 && mcp::proposal_count() == 0; ++k) drain(5);
        editor::Editor* pane = focused();
        EXPECT_NE(pane->proposal_id, 0);
        keep_only_the_tab_of(pane);
        EXPECT_EQ(panetree::state->tab_count, 1);
        EXPECT_EQ(panetree::leaf_count(), 1);
        EXPECT_EQ(focused(), pane);
        return id;
    };

    // Rejected in the last pane: it stays as an ordinary buffer, and the call is answered.
    const int a = propose_alone("rejected\n");
    editor::Editor* pane = focused();
    const int64_t pane_id = pane->id;
    type("\x1b");
    type(":reject\r");
    EXPECT_EQ(reply(a).texts, (std::vector<std::string>{"DIFF_REJECTED", o}));
    EXPECT_EQ(mcp::proposal_count(), 0u);
    ASSERT_TRUE(open_id(pane_id)) << "the last pane stays open";
    EXPECT_EQ(focused(), pane);
    EXPECT_EQ(pane->proposal_id, 0) << "no longer a proposal pane";
    type(":accept\r");
    EXPECT_EQ(status_of(pane), "E: not a proposal pane");
    EXPECT_EQ(testsupport::read_text(o), "was\n");

    // Withdrawn by the agent from the last pane: answered, and the pane stays to type in.
    const int w = propose_alone("withdrawn\n");
    const int64_t withdrawn = focused()->id;
    EXPECT_EQ(ok_text("close_tab", R"({"tab_name":)" + q(o) + "}"), "TAB_CLOSED");
    EXPECT_EQ(reply(w, 0).texts, (std::vector<std::string>{"DIFF_REJECTED", o}));
    ASSERT_TRUE(open_id(withdrawn));
    EXPECT_EQ(focused()->id, withdrawn);
    EXPECT_EQ(focused()->proposal_id, 0);
    type("\x1b");
    type("x");
    EXPECT_EQ(buffer::rope_len(focused()->rope), 9) << "an ordinary buffer now";

    // Accepted in the last pane: the file opens beside it, so the proposal pane can close.
    const int b = propose_alone("taken\n");
    const int64_t second = focused()->id;
    type("\x1b");
    type(":accept\r");
    EXPECT_EQ(reply(b).texts, (std::vector<std::string>{"FILE_SAVED", "taken\n"}));
    EXPECT_EQ(testsupport::read_text(o), "taken\n");
    EXPECT_FALSE(open_id(second));
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(editor::editor_path(focused()), o);
    EXPECT_EQ(panetree::leaf_count(), 1);
}

// A command run in a pane that a project switch closes: the message lands in the pane left, and
// nothing touches the closed one again.
TEST_F(Agent, AProjectClosedFromAPaneItClosesReportsInThePaneLeft) {
    type("\x1b");
    type(":project new\r");
    const std::string made = status_of(focused());
    ASSERT_EQ(made.rfind("project: created ", 0), 0u) << made;
    const std::string project_file = made.substr(std::string("project: created ").size());
    const std::string a = file("pa.txt", "a\n"), b = file("pb.txt", "b\n");
    open(a);
    const int64_t pane_a = focused()->id;
    open(b);
    ASSERT_NE(focused()->id, pane_a);
    json::value ran = json::parse(ok_text("apiExec", R"({"op":"command.run","args":{"pane":)" +
                                                         std::to_string(pane_a) +
                                                         R"(,"command":"project close!"}})"));
    EXPECT_EQ(json::serialize(ran), R"({"status":""})") << "the pane it ran in is gone";
    EXPECT_FALSE(open_id(pane_a));
    EXPECT_EQ(panetree::state->tab_count, 1);
    EXPECT_EQ(panetree::leaf_count(), 1);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(status_of(focused()), "project: closed " + project_file);
    type("\x1b");
    type(":project\r");
    EXPECT_EQ(status_of(focused()), "project: none loaded (use :project new to create one)");

    // The same from a key press in the pane that survives.
    type(":project load\r");
    type("\x1b");
    type(":project\r");
    ASSERT_EQ(status_of(focused()), "project: " + project_file);
    open(a);
    type("\x1b");
    type(":project close!\r");
    EXPECT_EQ(status_of(focused()), "project: closed " + project_file);
    EXPECT_EQ(panetree::state->tab_count, 1);
}

// What getCurrentSelection answers for selections made with typed keys, and for the panes that
// are not file panes.
TEST_F(Agent, SelectionsCountUtf16UnitsAndOnlyFilePanesHaveOne) {
    const std::string u = file("u.txt", "a\xF0\x9F\x98\x80"
                                        "b\xF0\x9F\x98\x80"
                                        "c\nline2\nline3\nlast\n");
    open(u);
    auto selection = [&] { return json::parse(ok_text("getCurrentSelection")); };
    auto range = [](const json::value& v) {
        const json::value& r = v.at("selection");
        return std::to_string(r.at("start").at("line").as_int64()) + ":" +
               std::to_string(r.at("start").at("character").as_int64()) + "-" +
               std::to_string(r.at("end").at("line").as_int64()) + ":" +
               std::to_string(r.at("end").at("character").as_int64());
    };
    type("\x1b");
    type("0lvll");
    json::value v = selection();
    EXPECT_EQ(range(v), "0:1-0:6") << "each supplementary character is two units";
    EXPECT_EQ(v.at("text").as_string(), "\xF0\x9F\x98\x80"
                                        "b\xF0\x9F\x98\x80");
    type("\x1b");
    type("jVj");
    v = selection();
    EXPECT_EQ(range(v), "1:0-3:0") << "a line-wise selection ends at the next line's start";
    EXPECT_EQ(v.at("text").as_string(), "line2\nline3\n");
    type("\x1b");

    struct Case {
        const char* what;
        std::function<editor::Editor*()> make;
        bool is_float = false;
    } cases[] = {
        {"the [grep] pane",
         [&] {
             editor::Editor* e = panetree::tab_new();
             editor::editor_set_content(e, "g\n", "[grep]");
             return e;
         }},
        {"a results list",
         [&] {
             editor::Editor* e = panetree::tab_new();
             editor::editor_set_content(e, "r\n", dir / "results.txt");
             e->mode = editor::Mode::Results;
             return e;
         }},
        {"a file in a float",
         [&] {
             editor::Editor* e = panetree::open_float_pane(1, true);
             editor::editor_set_content(e, "f\n", dir / "float.txt");
             return e;
         },
         true},
        {"a proposal",
         [&] {
             call_async("openDiff", R"({"new_file_path":"u.txt","new_file_contents":"p\n"})");
             for (int k = 0; k < 500 && mcp::proposal_count() == 0; ++k) drain(5);
             return focused();
         }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(panetree::focus_editor_any_tab(panetree::find_editor_by_path(u)));
        editor::Editor* e = c.make();
        ASSERT_NE(e, nullptr) << c.what;
        ASSERT_EQ(focused(), e) << c.what;
        EXPECT_EQ(json::serialize(selection()),
                  R"({"success":false,"message":"No active editor found"})")
            << c.what;
        EXPECT_EQ(json::parse(ok_text("getLatestSelection")).at("filePath").as_string(), u)
            << c.what;
        if (c.is_float) panetree::destroy_float(e);
    }
    ok_text("closeAllDiffTabs");
}

TEST_F(Agent, SelectionNoticesFollowTheUserOnlyWhenItChanges) {
    const std::string n = file("n.txt", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n");
    open(n);
    drain(30);
    notes.clear();
    drain(30);
    EXPECT_TRUE(notes_named("selection_changed").empty()) << "nothing changed";
    type("\x1b");
    type("j");
    drain(30);
    std::vector<json::value> sel = notes_named("selection_changed");
    ASSERT_EQ(sel.size(), 1u);
    const json::object& params = sel[0].at("params").as_object();
    EXPECT_FALSE(params.contains("success"));
    EXPECT_EQ(params.at("filePath").as_string(), n);
    EXPECT_EQ(params.at("selection").at("start").at("line").as_int64(), focused()->cursor->line);
    EXPECT_FALSE(sel[0].as_object().contains("id"));
    notes.clear();
    ws.send_text(R"({"jsonrpc":"2.0","method":"ide_connected","params":{}})");
    drain(30);
    EXPECT_EQ(notes_named("selection_changed").size(), 1u) << "sent again after ide_connected";

    // A Visual_Line selection mentioned gives its own last line; Normal mode only the file.
    notes.clear();
    editor::Editor* e = focused();
    e->mode = editor::Mode::Visual_Line;
    e->visual_anchor_line = 3;
    e->visual_anchor_col = 0;
    e->cursor->line = 5;
    editor::_run_command_no_action(e, "mention");
    drain(30);
    std::vector<json::value> at = notes_named("at_mentioned");
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(json::serialize(at[0].at("params")),
              R"({"filePath":)" + q(n) + R"(,"lineStart":3,"lineEnd":5})");
    EXPECT_EQ(status_of(e), "sent to Claude Code");
    type("\x1b");
    type(":mention\r");
    drain(30);
    at = notes_named("at_mentioned");
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(json::serialize(at[1].at("params")), R"({"filePath":)" + q(n) + "}");

    // A selection of 300,000 bytes is cut in the notice, not in its range.
    const std::string big = file("big.txt", std::string(300000, 'b') + "\nend\n");
    open(big);
    notes.clear();
    type("\x1b");
    type("ggV");
    drain(30);
    sel = notes_named("selection_changed");
    ASSERT_FALSE(sel.empty());
    const json::object& last = sel.back().at("params").as_object();
    EXPECT_EQ(last.at("text").as_string().size(), 262144u);
    EXPECT_EQ(last.at("selection").at("end").at("line").as_int64(), 1);

    // The "[grep]" pane is no file pane.
    editor::Editor* grep = panetree::tab_new();
    ASSERT_NE(grep, nullptr);
    editor::editor_set_content(grep, "g\n", "[grep]");
    type("\x1b");
    type(":mention\r");
    drain(10);
    EXPECT_EQ(status_of(focused()), "E: :mention needs a file pane");
    // The latest selection stays on the last file pane while the focus is elsewhere.
    EXPECT_EQ(json::parse(ok_text("getLatestSelection")).at("filePath").as_string(), big);

    // With only HTTP clients there is no one to mention to.
    ws.close();
    for (int k = 0; k < 500 && !mcp::_init().empty(); ++k) drain(5);
    ASSERT_TRUE(panetree::focus_editor_any_tab(panetree::find_editor_by_path(n)));
    ASSERT_TRUE(mcp::_init().empty());
    type("\x1b");
    type(":mention\r");
    drain(10);
    EXPECT_EQ(status_of(focused()), "E: no Claude Code connected \xE2\x80\x94 run /ide in claude");
}

// The range of a mention is the one the user selected with keys: a Visual_Line selection of lines 4
// to 6 gives 3 to 5, a character-wise one its first and last line, Normal mode only the file.
TEST_F(Agent, AMentionFromVisualModeSendsTheLinesTheUserSelected) {
    std::string text;
    for (int k = 1; k <= 8; ++k) text += "line " + std::to_string(k) + "\n";
    const std::string m = file("m.txt", text);
    open(m);
    // `:` leaves the visual modes, so the user's own command, bound to a key, mentions there.
    type(":lua editor.register_command('mention_here', function() editor.run_command('mention') "
         "end); editor.map_cmd('v', '<leader>m', 'mention_here')\r");
    struct Case {
        const char* keys;
        const char* range; // the params after "filePath"
    } cases[] = {
        {":4\rVjj\\m", R"(,"lineStart":3,"lineEnd":5)"},
        {":6\rVkk\\m", R"(,"lineStart":3,"lineEnd":5)"},
        {":2\rllvj\\m", R"(,"lineStart":1,"lineEnd":2)"},
        {":8\rV\\m", R"(,"lineStart":7,"lineEnd":7)"},
        {":5\r:mention\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        type("\x1b");
        notes.clear();
        type(c.keys);
        drain(30);
        std::vector<json::value> at = notes_named("at_mentioned");
        ASSERT_EQ(at.size(), 1u) << status_of(focused());
        EXPECT_EQ(json::serialize(at[0].at("params")), R"({"filePath":)" + q(m) + c.range + "}");
        EXPECT_EQ(status_of(focused()), "sent to Claude Code");
    }
}

// The manual's way to mention a selection: its ~/.editor.lua lines, as the manual gives them, bind
// the leader and `m` in the visual modes in every new pane, and `V` `j` then those keys send the
// selected lines.
TEST_F(Agent, TheManualsBindingMentionsTheSelectedLines) {
    std::string recipe;
    {
        std::string_view manual = editor::help_text();
        size_t at = manual.find("\n`:mention` of a selection:");
        ASSERT_NE(at, std::string_view::npos) << "the manual no longer tells how";
        at = manual.find("\n\n    ", at);
        ASSERT_NE(at, std::string_view::npos);
        for (at += 2; manual.substr(at, 4) == "    ";) {
            size_t end = manual.find('\n', at);
            recipe += std::string(manual.substr(at + 4, end - at - 4)) + "\n";
            at = end + 1;
        }
    }
    ASSERT_NE(recipe.find("mention"), std::string::npos) << recipe;
    testsupport::Scoped_Home home;
    testsupport::write_text(home.dir / ".editor.lua", recipe);
    std::string text;
    for (int k = 1; k <= 8; ++k) text += "line " + std::to_string(k) + "\n";
    const std::string m = file("m.txt", text);
    open(m); // a new pane, which runs ~/.editor.lua
    type("\x1b");
    type(":4\rVj\\m");
    drain(30);
    std::vector<json::value> at = notes_named("at_mentioned");
    ASSERT_EQ(at.size(), 1u) << status_of(focused());
    EXPECT_EQ(json::serialize(at[0].at("params")),
              R"({"filePath":)" + q(m) + R"(,"lineStart":3,"lineEnd":4})");
    EXPECT_EQ(status_of(focused()), "sent to Claude Code");
    EXPECT_EQ(focused()->mode, editor::Mode::Visual_Line);
}
