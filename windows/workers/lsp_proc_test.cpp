#include "windows/workers/lsp_proc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/editor/editor_test_support.h"
#include "core/lsp/sync.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "windows/workers/lsp_test_support.h"

namespace {

using windows::testing::client_named;
using windows::testing::Lsp_Host;
using windows::testing::process_gone;
using windows::testing::ready;
using windows::testing::slot_named;

// The editor's latest text was handed to its server.
bool synced(const editor::Editor* e) {
    for (const lsp::Editor_Binding& b : lsp::editor_bindings)
        if (b.used && b.editor == e) return !b.uri.empty() && b.synced_generation == e->edit_count;
    return false;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct Lsp_Proc_Fixture : testing::Test {
    testsupport::Temp_Dir dir;
    Lsp_Host host;

    std::string record() const { return dir / "record"; }
    // Points the C language at the fake server with these arguments.
    void use_fake(std::vector<std::string> args, const std::string& language = "c",
                  const std::string& command = FAKE_LSP) {
        std::vector<std::string_view> views(args.begin(), args.end());
        editor::lsp_server_override_set(language, command, views);
    }
    bool wait_ready(const char* name = "fake_lsp") {
        return host.dispatch_for(30000, [&] { return ready(name); });
    }
    pid_t pid_of(const char* name = "fake_lsp") {
        windows::Lsp_Proc_Slot* s = slot_named(name);
        return s ? s->process.pid : -1;
    }
};

// Arguments with blanks and quotes reach the server as its exact argv; an override given by a
// full path is named by its base name.
TEST_F(Lsp_Proc_Fixture, StartsReachesReadyAndStopsWithShutdown) {
    use_fake({"--record", record(), "--argv", dir / "argv", "two words", "say \"hi\"", ""});
    host.open(dir / "a.c");
    host.open(dir / "b.c"); // the same server: no second process
    host.pump();
    ASSERT_TRUE(wait_ready());
    int used = 0;
    for (const windows::Lsp_Proc_Slot& s : windows::lsp_slots) used += s.used;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(lsp::status_line(), "lsp: fake_lsp ready (fake 1.0)");
    std::vector<std::string> argv = lines_of(dir / "argv");
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"--record", record(), "--argv", dir / "argv", "two words",
                                        "say \"hi\"", ""}));
    EXPECT_EQ(std::string(client_named("fake_lsp")->root_uri), "file://" + dir.path);

    pid_t pid = pid_of();
    windows::lsp_stop_all();
    EXPECT_FALSE(lsp::enabled);
    EXPECT_EQ(slot_named("fake_lsp"), nullptr);
    EXPECT_EQ(lsp::servers_in_use(), 0u);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // reaped
    EXPECT_TRUE(process_gone(pid));
    // Both documents were opened once the server was ready, and closed before its shutdown.
    EXPECT_EQ(lines_of(record()),
              (std::vector<std::string>{"initialize", "initialized", "textDocument/didOpen a.c 1",
                                        "textDocument/didOpen b.c 1", "textDocument/didClose a.c",
                                        "textDocument/didClose b.c", "shutdown"}));
}

// A server killed from outside: its reader reports the end, the slot is released, the other
// server keeps working, and the next pump starts the killed one again with a new client.
TEST_F(Lsp_Proc_Fixture, KilledServerIsRestartedAndTheOtherLives) {
    std::string second = dir / "fake_two";
    ASSERT_EQ(symlink(FAKE_LSP, second.c_str()), 0);
    use_fake({});
    use_fake({"--record", record()}, "python", second);
    host.open(dir / "a.c");
    host.open(dir / "b.py");
    host.pump();
    ASSERT_TRUE(wait_ready("fake_lsp"));
    ASSERT_TRUE(wait_ready("fake_two"));
    lsp::Client* old_client = client_named("fake_lsp");
    pid_t old_pid = pid_of("fake_lsp");

    kill(old_pid, SIGKILL);
    ASSERT_TRUE(host.dispatch_for(3000, [] { return slot_named("fake_lsp") == nullptr; }));
    EXPECT_EQ(lsp::status_line(), "lsp: fake_two ready (fake 1.0)");
    EXPECT_TRUE(ready("fake_two"));

    host.pump();
    ASSERT_TRUE(wait_ready("fake_lsp"));
    EXPECT_NE(pid_of("fake_lsp"), old_pid);
    (void)old_client;
    EXPECT_EQ(client_named("fake_lsp")->initialize_id, 1);
}

// Output and the end of a server stopped by us may still be queued when the next pump starts it
// again: none of it reaches the new server's slot.
TEST_F(Lsp_Proc_Fixture, LateMessagesOfAStoppedServerDoNotTouchItsSuccessor) {
    use_fake({"--chatter", "--odd"});
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready());
    windows::lsp_stop_server("fake_lsp");
    host.pump();
    lsp::Client* fresh = client_named("fake_lsp");
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(wait_ready());
    host.dispatch_for(300, [] { return false; });
    EXPECT_EQ(client_named("fake_lsp"), fresh);
    EXPECT_EQ(fresh->state, lsp::State::Ready);
}

TEST_F(Lsp_Proc_Fixture, PositionEncodingFollowsTheServersChoice) {
    use_fake({"--utf8"});
    use_fake({}, "python");
    std::string second = dir / "fake_two";
    ASSERT_EQ(symlink(FAKE_LSP, second.c_str()), 0);
    use_fake({}, "python", second);
    host.open(dir / "a.c");
    host.open(dir / "b.py");
    host.pump();
    ASSERT_TRUE(wait_ready("fake_lsp"));
    ASSERT_TRUE(wait_ready("fake_two"));
    EXPECT_TRUE(client_named("fake_lsp")->utf8_positions);
    EXPECT_FALSE(client_named("fake_two")->utf8_positions);
}

TEST_F(Lsp_Proc_Fixture, MissingCommandIsLoggedOncePerPump) {
    use_fake({}, "c", "/nonexistent/dir/missing-server");
    host.open(dir / "a.c");
    testsupport::Log_Capture log;
    host.pump();
    host.pump();
    EXPECT_EQ(log.count("LSP server '/nonexistent/dir/missing-server' not found on PATH; server "
                        "not started"),
              2u);
    EXPECT_EQ(lsp::servers_in_use(), 0u);
    EXPECT_EQ(lsp::status_line(),
              "lsp: enabled (no server spawned yet); missing-server not started: "
              "`/nonexistent/dir/missing-server` not found");
}

TEST_F(Lsp_Proc_Fixture, NothingStartsWhileOffOrWithoutALanguage) {
    use_fake({});
    host.open(dir / "notes.md");
    host.open("[references]");
    host.pump();
    EXPECT_EQ(lsp::servers_in_use(), 0u);
    host.open(dir / "a.c");
    lsp::enabled = false;
    host.pump();
    EXPECT_EQ(lsp::servers_in_use(), 0u);
}

// Standard error has a pipe of its own: long chatter, even text that looks like a header, goes
// to the log and never into the protocol stream.
TEST_F(Lsp_Proc_Fixture, StderrChatterGoesToTheLog) {
    testsupport::Log_Capture log;
    use_fake({"--chatter"});
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(client_named("fake_lsp")->state, lsp::State::Ready);
    for (int i = 0; i < 200 && log.count("fake_lsp: warning: Content-Length: 5") == 0; i++)
        usleep(10000);
    EXPECT_GE(log.count("fake_lsp: warning: Content-Length: 5"), 1u);
    EXPECT_GE(log.count("fake_lsp: chatter: xxxx"), 1u);
}

// A line of a server's standard error that would set the clipboard and the title of a terminal
// showing the log reaches the log with those controls escaped.
TEST_F(Lsp_Proc_Fixture, StderrControlsReachTheLogEscaped) {
    testsupport::Log_Capture log;
    std::string server = dir / "noisy_lsp";
    testsupport::write_text(server, std::string("#!/bin/sh\n"
                                                "printf 'copy \\033]52;c;cHduZWQ=\\007 title "
                                                "\\033]0;x\\033\\\\ csi \\302\\233 end\\n' >&2\n"
                                                "exec '") +
                                        FAKE_LSP + "'\n");
    ASSERT_EQ(chmod(server.c_str(), 0700), 0);
    use_fake({}, "c", server);
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready("noisy_lsp"));
    std::string want = "noisy_lsp: copy \\x1b]52;c;cHduZWQ=\\x07 title \\x1b]0;x\\x1b\\ csi "
                       "\\xc2\\x9b end\n";
    for (int i = 0; i < 200 && log.count(want) == 0; i++) usleep(10000);
    EXPECT_EQ(log.count(want), 1u) << log.text();
    EXPECT_EQ(log.text().find('\x1b'), std::string::npos);
}

// Requests from the server, replies with ids nobody asked for and null ids change nothing and
// are never answered; what the server sends after them is still handled.
TEST_F(Lsp_Proc_Fixture, OddMessagesAreIgnoredAndNotAnswered) {
    use_fake({"--odd", "--record", record()});
    editor::Editor* e = host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready());
    EXPECT_TRUE(host.dispatch_for(5000, [&] { return !e->diagnostics.empty(); }));
    EXPECT_EQ(client_named("fake_lsp")->state, lsp::State::Ready);
    windows::lsp_stop_all();
    EXPECT_EQ(lines_of(record()),
              (std::vector<std::string>{"initialize", "initialized", "textDocument/didOpen a.c 1",
                                        "textDocument/didClose a.c", "shutdown"}));
}

// The end of a server's output names the start it belongs to: a late end of a stopped server
// leaves its successor of the same name running.
TEST_F(Lsp_Proc_Fixture, StaleEndDoesNotStopTheSuccessor) {
    use_fake({});
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready());
    uint64_t old_generation = slot_named("fake_lsp")->generation;
    windows::lsp_stop_server("fake_lsp");
    host.pump();
    ASSERT_TRUE(wait_ready());
    windows::lsp_on_server_end("fake_lsp", old_generation);
    ASSERT_NE(slot_named("fake_lsp"), nullptr);
    EXPECT_TRUE(ready("fake_lsp"));
    windows::lsp_on_server_end("fake_lsp", slot_named("fake_lsp")->generation);
    EXPECT_EQ(slot_named("fake_lsp"), nullptr);
}

// Typing into a large file while the server reads slowly: whole texts wait while the writer
// holds more than a little, so the writer never passes its cap, and the server ends up with
// the latest text.
TEST_F(Lsp_Proc_Fixture, LargeFileWithASlowServerNeverFailsTheWriter) {
    lsp::unsent_bytes_hook = windows::lsp_unsent_bytes;
    use_fake({"--slow", "200", "--record", record()});
    std::string line = "int value_of_some_length_here = 12345; // padding text\n";
    std::string text;
    while (text.size() < (size_t(6) << 20)) text += line;
    editor::Editor* e = host.open(dir / "big.c", text);
    host.pump();
    ASSERT_TRUE(wait_ready());
    for (int i = 0; i < 20; i++) {
        editor_test::change(e, 0, "k");
        host.pump();
        host.dispatch_for(20, [] { return false; });
    }
    windows::Lsp_Proc_Slot* slot = slot_named("fake_lsp");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->writer.failed.load(), 0);
    // Keep pumping until the last text went out.
    std::string uri = "file://" + (dir / "big.c");
    ASSERT_TRUE(host.dispatch_for(30000, [&] {
        host.pump();
        std::vector<std::string> got = lines_of(record());
        return synced(e) && !got.empty() &&
               got.back() ==
                   "textDocument/didChange big.c " + std::to_string(lsp::_doc_version(uri));
    }));
    // Keys that came while the server was behind were sent as one later text.
    EXPECT_LT(lsp::_doc_version(uri), 21);
    EXPECT_EQ(slot->writer.failed.load(), 0);
    EXPECT_TRUE(host.writer_failures.empty());
    lsp::unsent_bytes_hook = nullptr;
}

TEST_F(Lsp_Proc_Fixture, FramingErrorPutsTheClientInError) {
    use_fake({"--garbage"});
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(host.dispatch_for(5000, [] {
        lsp::Client* c = client_named("fake_lsp");
        return c && c->state == lsp::State::Error;
    }));
    EXPECT_EQ(lsp::status_line(), "lsp: fake_lsp error (missing Content-Length header)");
}

// The server's output is read on its reader thread: a long frame that is not JSON, between the
// initialize answer and the diagnostics, is dropped with the reason on the status line, and the
// frame after it is found where it starts; a publication of 20,000 diagnostics, which comes in
// many reads, lands on the editor whole.
TEST_F(Lsp_Proc_Fixture, ALongBadFrameIsDroppedAndTheLongPublicationAfterItArrives) {
    use_fake({"--junk", "200000", "--diag-count", "20000", "--utf8"});
    std::string text;
    for (int i = 0; i < 20000; i++) text += "int value;\n";
    editor::Editor* e = host.open(dir / "a.c", text);
    host.pump();
    ASSERT_TRUE(host.dispatch_for(30000, [&] { return e->diagnostics.size() == 20000; }));
    std::vector<int32_t> lines;
    for (const editor::Diagnostic_Row& d : e->diagnostics) lines.push_back(d.line);
    ASSERT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.front(), 0);
    EXPECT_EQ(lines.back(), 19999);
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
    EXPECT_STREQ(e->diagnostics[7].message.data(), "fake error");
    EXPECT_EQ(lsp::status_line().rfind("lsp: fake_lsp error (json parse error: ", 0), 0u)
        << lsp::status_line();
}

// A write to a server that died is the writer's failure, reported once; the editor lives.
TEST_F(Lsp_Proc_Fixture, WriteToADeadServerReportsOnce) {
    use_fake({});
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready());
    windows::Lsp_Proc_Slot* slot = slot_named("fake_lsp");
    kill(slot->process.pid, SIGKILL);
    // Hold back the end message; keep writing into the broken pipe meanwhile.
    for (int i = 0; i < 300 && !slot->writer.failed.load(); i++) {
        lsp::_send_notification(slot->client, "$/ping", "{}");
        windows::lsp_flush_all();
        usleep(10000);
    }
    EXPECT_EQ(slot->writer.failed.load(), 1);
    lsp::_send_notification(slot->client, "$/ping", "{}");
    windows::lsp_flush_all(); // refused now
    ASSERT_TRUE(host.dispatch_for(3000, [] { return slot_named("fake_lsp") == nullptr; }));
    host.dispatch_for(100, [] { return false; });
    EXPECT_EQ(host.writer_failures, std::vector<intptr_t>{windows::Writer_Language_Server});
}

TEST_F(Lsp_Proc_Fixture, ServerLimitWarnsOnceUntilAnUnregister) {
    testsupport::Log_Capture log;
    std::vector<lsp::Client*> dummies;
    for (int i = 0; i < 16; i++) {
        dummies.push_back(lsp::create());
        ASSERT_NE(lsp::server_register(("dummy" + std::to_string(i)).c_str(), dummies.back()),
                  nullptr);
    }
    use_fake({});
    host.open(dir / "a.c");
    const std::string text = "lsp: server limit reached (16) — fake_lsp not started";
    host.pump();
    host.pump();
    EXPECT_EQ(log.count(text), 1u);
    ASSERT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(std::string(editor::status_popups.entries[0].text), text);
    EXPECT_EQ(editor::status_popups.entries[0].duration, 3000);

    lsp::server_unregister("dummy0");
    dummies.push_back(lsp::create());
    lsp::server_register("another", dummies.back());
    host.pump();
    EXPECT_EQ(log.count(text), 2u);
    EXPECT_EQ(slot_named("fake_lsp"), nullptr);
    for (int i = 1; i < 16; i++) lsp::server_unregister(("dummy" + std::to_string(i)).c_str());
    lsp::server_unregister("another");
    for (lsp::Client* c : dummies) lsp::destroy(c);
}

// A helper outside the server's group keeps stdout open, so the reader does not end after the
// kill: the slot is abandoned for good, and a new start takes another slot.
TEST_F(Lsp_Proc_Fixture, HangingReaderAbandonsTheSlot) {
    testsupport::Log_Capture log;
    windows::lsp_stop_waits.join_ms = 100;
    use_fake({"--orphan", dir / "orphan"});
    host.open(dir / "a.c");
    host.pump();
    ASSERT_TRUE(wait_ready());
    auto helper_pid = [&] {
        std::ifstream in(dir / "orphan");
        pid_t helper = 0;
        in >> helper;
        return helper;
    };
    pid_t helper = helper_pid();
    ASSERT_GT(helper, 0);
    windows::Lsp_Proc_Slot* slot = slot_named("fake_lsp");
    pid_t pid = slot->process.pid;
    windows::lsp_stop_server("fake_lsp");
    EXPECT_EQ(slot->used, 1);
    EXPECT_EQ(slot->abandoned, 1);
    EXPECT_EQ(log.count("lsp reader/writer thread did not exit after child kill; abandoning slot"),
              1u);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // the server itself is reaped
    EXPECT_EQ(lsp::servers_in_use(), 0u);

    host.pump();
    ASSERT_TRUE(wait_ready());
    EXPECT_NE(slot_named("fake_lsp"), slot);
    pid_t second_helper = helper_pid();

    kill(helper, SIGKILL); // the abandoned reader ends now; its slot stays as it is
    {
        std::unique_lock<std::mutex> g(slot->reader.lock);
        EXPECT_TRUE(slot->reader.done_cv.wait_for(g, std::chrono::seconds(3),
                                                  [&] { return slot->reader.done; }));
    }
    EXPECT_EQ(slot->used, 1);
    if (second_helper > 0 && second_helper != helper) kill(second_helper, SIGKILL);
}

} // namespace
