// The VM-service connection through the program's own wiring: fp_vm_connect as the run session
// calls it, the reader's messages through the real message window, against WebSocket servers of
// the test's own (plain and TLS).
#include "windows/workers/vm_connection.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/netproto/http.h"
#include "core/netproto/ws.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/run_cfg.h"
#include "platform/event_loop.h"
#include "platform/net.h"
#include "platform/timers.h"
#include "tests/support/signal_storm.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_server.h"
#include "tests/support/ws_server.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/post.h"
#include "windows/key_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/flutter_proc.h"

namespace {

using testsupport::FIN;
using testsupport::Ws_Server;

// Linux keeps one entry per thread in /proc/self/task; the names with a leading dot are the
// directory itself and its parent. Gives 0 when the directory cannot be opened.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// A copy of a posted message, since the window's handler frees the payload it was made from.
struct Received_Message {
    std::string bytes;
    int64_t generation = 0;
    bool current = false; // its generation was the live one when the window handled it
};

// The test's own thread plays the UI thread: nothing the reader posts is handled until a test
// pumps, so a test decides what happens before and after a message is seen. Connections live in
// the global App, which is reset for each test.
struct Vm_Connection_Test : panetree_test::Tree_Test {
    windows::App& app = windows::app;
    std::vector<Received_Message> messages;
    int threads_before = 0;

    void SetUp() override {
        Tree_Test::SetUp();
        windows::app = windows::App{};
        windows::tui_mode = true;
        ASSERT_TRUE(windows::create_message_window());
        editor::status_popups = {};
        // Taken last, so that any thread the setup itself starts belongs to the baseline the tests
        // compare with.
        threads_before = thread_count();
    }
    void TearDown() override {
        windows::fp_shutdown(app);
        run_cfg::run_cfg_clear();
        flutter_cfg::run_cfg_clear();
        // A connection still on the App is closed in the order fp_vm_close asks for: off the App,
        // number moved on, then closed.
        if (windows::Vm_Connection* c = app.vm) {
            app.vm = nullptr;
            ++windows::vm_generation;
            windows::fp_vm_close(c);
        }
        // Messages still waiting go through the window while it exists, since its handler is what
        // frees their payloads.
        pump_for(10);
        windows::destroy_message_window();
        platform::event_loop::destroy();
        platform::timers::clear();
        Tree_Test::TearDown();
    }
    // One pass of the loop; the VM-service messages are looked at on their way to the window.
    void pump_once(int wait_ms) {
        platform::event_loop::wait(-1, wait_ms);
        platform::event_loop::Message m;
        while (platform::event_loop::take(m)) {
            // A quit message is passed over, so it cannot end the pumping in the middle of a test.
            if (m.id == platform::event_loop::quit_message) continue;
            if (m.id == windows::wm_vm_message && m.lparam) {
                // Copied before window_proc runs, because the payload is gone afterwards. Whether
                // it is current is also judged here, against the number at the moment of handling.
                auto* v = reinterpret_cast<windows::Vm_Message_Msg*>(m.lparam);
                messages.push_back({std::string(v->bytes, size_t(v->length)), v->generation,
                                    v->generation == windows::vm_generation});
            }
            windows::window_proc(m.id, m.wparam, m.lparam);
        }
    }
    // Takes messages off the queue without handling them until `n` VM-service messages are
    // among them; handle_held then handles them in their order, as if they had waited there.
    std::vector<platform::event_loop::Message> held;
    // False after 20 seconds without enough messages. Other messages met on the way are held too,
    // so that handle_held keeps the order of the whole queue.
    bool hold_until(size_t n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        size_t seen = 0;
        while (seen < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            platform::event_loop::wait(-1, 10);
            platform::event_loop::Message m;
            while (platform::event_loop::take(m)) {
                held.push_back(m);
                if (m.id == windows::wm_vm_message) ++seen;
            }
        }
        return true;
    }
    // Currency is judged now and not when the messages were taken off the queue, so a connection
    // replaced in between makes them stale.
    void handle_held() {
        for (const platform::event_loop::Message& m : held) {
            if (m.id == windows::wm_vm_message && m.lparam) {
                auto* v = reinterpret_cast<windows::Vm_Message_Msg*>(m.lparam);
                messages.push_back({std::string(v->bytes, size_t(v->length)), v->generation,
                                    v->generation == windows::vm_generation});
            }
            windows::window_proc(m.id, m.wparam, m.lparam);
        }
        held.clear();
    }
    void pump_for(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) pump_once(5);
    }
    // Tests the condition before the clock and before any pass, so one that already holds returns
    // at once without handling a message.
    bool pump_until(const std::function<bool()>& done, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump_once(10);
        }
        return true;
    }
    std::string status() { return std::string(focused()->status.view()); }
    // The status line shows just the latest text; counting popups tells whether a text was shown
    // once, twice or not at all.
    int popups(std::string_view text) {
        int n = 0;
        for (int64_t i = 0; i < editor::status_popups.count; ++i) {
            const editor::Status_Popup& p = editor::status_popups.entries[size_t(i)];
            if (std::string_view(p.text, size_t(p.len)) == text) ++n;
        }
        return n;
    }
    // Compares with at most the baseline and not exactly, since a thread counted in SetUp may have
    // ended in the meantime.
    bool threads_back() {
        return pump_until([&] { return thread_count() <= threads_before; }, 20000);
    }
};

} // namespace

TEST(VmUri, SchemeHostPortAndPathAreTakenAsWritten) {
    // Beside plain addresses the rows cover schemes in mixed case, ports at and past both ends of
    // the range, a digit run too long for an integer, empty hosts, and bytes that would change the
    // request.
    struct Case {
        const char* uri;
        bool ok;
        bool secure;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"WSS://vm.example:8181/abc=/ws", true, true, "vm.example", 8181, "/abc=/ws"},
        {"ws://h", true, false, "h", 80, "/"},
        {"wss://h", true, true, "h", 443, "/"},
        {"Ws://127.0.0.1:5/p?x=1", true, false, "127.0.0.1", 5, "/p?x=1"},
        {"ws://h:65535/x", true, false, "h", 65535, "/x"},
        {"ws://h:0/x", true, false, "h", 80, "/x"},
        {"ws://h:70000/x", true, false, "h", 80, "/x"},
        {"wss://h:99999999999999999999999/x", true, true, "h", 443, "/x"},
        {"ws://h:/x", true, false, "h", 80, "/x"},
        {"ws://h:abc/x", true, false, "h", 80, "abc/x"},
        {"http://h/ws", false, false, "", 0, ""},
        {"ws:/h/ws", false, false, "", 0, ""},
        {"ws:///x", false, false, "", 0, ""},
        {"ws://:8181/x", false, false, "", 0, ""},
        // Bytes that would split the request line or add headers.
        {"ws://h/a b", false, false, "", 0, ""},
        {"ws://h/a\r\nX-Injected: 1", false, false, "", 0, ""},
        {"ws://h\tx/ws", false, false, "", 0, ""},
    };
    for (const Case& k : cases) {
        windows::Vm_Target t = windows::vm_parse_uri(k.uri);
        EXPECT_EQ(t.ok, k.ok) << k.uri;
        if (!k.ok) continue;
        EXPECT_EQ(t.secure, k.secure) << k.uri;
        EXPECT_EQ(t.host, k.host) << k.uri;
        EXPECT_EQ(t.port, k.port) << k.uri;
        EXPECT_EQ(t.path, k.path) << k.uri;
    }
}

TEST_F(Vm_Connection_Test, UpgradeConnectsAndSendsGetVm) {
    Ws_Server server;
    // The server's script reads one text, which is the request the connect is expected to send
    // unasked.
    server.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) { s.next_text(); });
    const int64_t before = windows::vm_generation;
    windows::fp_vm_connect(app, server.uri());
    ASSERT_NE(app.vm, nullptr);
    EXPECT_EQ(status(), "dart vm: connected");
    EXPECT_EQ(app.vm->generation, windows::vm_generation);
    EXPECT_GT(windows::vm_generation, before);
    ASSERT_TRUE(server.wait([&] { return server.got_request; }));
    const netproto::Request& r = server.request;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/abc=/ws");
    // The port is part of the header because the listener's is not the scheme's 80.
    EXPECT_EQ(*r.header("host"), "127.0.0.1:" + std::to_string(server.listener.port));
    EXPECT_EQ(*r.header("user-agent"), "editor/flutter-vm");
    EXPECT_EQ(*r.header("upgrade"), "websocket");
    EXPECT_EQ(*r.header("sec-websocket-version"), "13");
    ASSERT_NE(r.header("sec-websocket-key"), nullptr);
    // The key is 16 random bytes in base64: five groups of three and one byte over make six groups
    // of four characters, 24 in all.
    EXPECT_EQ(r.header("sec-websocket-key")->size(), 24u);
    ASSERT_TRUE(server.wait([&] { return !server.texts.empty(); }));
    // Queued by vm_connect and sent by the flush at the end of fp_vm_connect; no message has been
    // pumped yet.
    EXPECT_EQ(server.texts[0], R"({"jsonrpc":"2.0","id":1,"method":"getVM","params":{}})");
}

TEST_F(Vm_Connection_Test, AddressWithoutPathAsksForTheRoot) {
    Ws_Server server;
    server.start(Ws_Server::Answer::Upgrade);
    // The host name goes into the header as written, not as the address it resolves to.
    windows::fp_vm_connect(app, "ws://localhost:" + std::to_string(server.listener.port));
    ASSERT_NE(app.vm, nullptr);
    ASSERT_TRUE(server.wait([&] { return server.got_request; }));
    EXPECT_EQ(server.request.target, "/");
    EXPECT_EQ(*server.request.header("host"), "localhost:" + std::to_string(server.listener.port));
}

TEST_F(Vm_Connection_Test, RefusedUpgradesLeaveNoConnection) {
    struct Case {
        const char* what;
        Ws_Server::Answer answer;
    } cases[] = {
        {"200 instead of 101", Ws_Server::Answer::Ok_200},
        {"101 with a wrong accept value", Ws_Server::Answer::Wrong_Accept},
        {"no answer", Ws_Server::Answer::Silent},
    };
    const int64_t saved = windows::vm_handshake_ms;
    // The silent server is given up only at the deadline, so this case costs 300 ms in place of
    // 2000.
    windows::vm_handshake_ms = 300;
    for (const Case& k : cases) {
        // Cleared for each case, or the failure text of the case before would satisfy the check.
        editor::editor_set_status(focused(), "");
        Ws_Server server;
        server.start(k.answer);
        windows::fp_vm_connect(app, server.uri());
        EXPECT_EQ(app.vm, nullptr) << k.what;
        EXPECT_EQ(status(), "dart vm: connect failed") << k.what;
        // The server sees its connection end only if the client closed the socket on its failure
        // path.
        EXPECT_TRUE(server.wait([&] { return server.ended; })) << k.what << ": socket left open";
    }
    // Reached even when a case fails, because the checks in the loop are EXPECTs and do not leave
    // the test.
    windows::vm_handshake_ms = saved;
    EXPECT_TRUE(threads_back());
}

// The connect runs on the UI thread, where the watchdog's sampling signal and others interrupt
// its waits: a peer that accepts the connection and never answers the upgrade still ends it
// within the short bound it has by default, however often a signal arrives.
TEST_F(Vm_Connection_Test, ASilentPeerEndsTheConnectWithinItsBoundUnderSignals) {
    Ws_Server server;
    server.start(Ws_Server::Answer::Silent);
    {
        // Each signal can cut a wait short. A wait that started again with its full time would
        // never finish under a steady run of them, while one measured against a fixed deadline
        // does.
        testsupport::Signal_Storm storm(10);
        windows::fp_vm_connect(app, server.uri());
        // Stopped before the checks, so that their own waits are not interrupted as well.
        storm.stop();
        EXPECT_FALSE(storm.ran_out()) << "the connect outlived every signal";
    }
    EXPECT_EQ(app.vm, nullptr);
    EXPECT_EQ(status(), "dart vm: connect failed");
    EXPECT_TRUE(server.wait([&] { return server.ended; })) << "socket left open";
    EXPECT_TRUE(threads_back());
}

TEST_F(Vm_Connection_Test, AddressesThatLeadNowhereFail) {
    Ws_Server server; // listening, so that only the address can be at fault
    const std::string port = std::to_string(server.listener.port);
    // The first three are refused by vm_parse_uri, for the scheme, the empty host and the bytes in
    // the path. The last parses well and fails in the TCP connect.
    const std::vector<std::string> uris = {"http://127.0.0.1:" + port + "/ws", "ws:///ws",
                                           "ws://127.0.0.1:" + port + "/a\r\nX: 1",
                                           "ws://127.0.0.1:1/ws"};
    for (const std::string& uri : uris) {
        editor::editor_set_status(focused(), "");
        windows::fp_vm_connect(app, uri);
        EXPECT_EQ(app.vm, nullptr) << uri;
        EXPECT_EQ(status(), "dart vm: connect failed") << uri;
    }
    // An empty address does nothing at all.
    editor::editor_set_status(focused(), "");
    // Returns before any status is set, where a malformed address would show a failure.
    windows::fp_vm_connect(app, "");
    EXPECT_EQ(status(), "");
}

TEST_F(Vm_Connection_Test, FragmentsReachTheWindowAsOneMessageAndBinaryNever) {
    // With its quotes 100002 bytes: more than one receive of 8192, and enough to make the reader's
    // buffer grow from 16384 in three doublings to 131072.
    const std::string big = "\"" + std::string(100000, 'b') + "\"";
    Ws_Server server;
    // By the WebSocket opcodes 1 starts a text, 2 a binary message, 0 continues either, and 9 is a
    // ping; FIN marks the last frame of a message. The text in three parts has a ping inside it,
    // which the protocol allows and which must not break the joining.
    server.start(Ws_Server::Answer::Upgrade, [&](Ws_Server& s) {
        s.send_frame(FIN | 2, "binary before");
        s.send_frame(1, "{\"jsonrpc\":\"2.0\",");
        s.send_frame(FIN | 9, "ping in between");
        s.send_frame(0, "\"method\":\"streamNotify\",");
        s.send_frame(FIN | 0, "\"params\":{}}");
        s.send_frame(2, "bin");
        s.send_frame(FIN, "ary");
        s.send_frame(FIN | 1, big);
        s.wait_go();
    });
    windows::fp_vm_connect(app, server.uri());
    ASSERT_NE(app.vm, nullptr);
    ASSERT_TRUE(pump_until([&] { return messages.size() >= 2; }));
    // Time for a message too many, such as one of the binary ones, to show up before the count is
    // checked.
    pump_for(50);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].bytes, R"({"jsonrpc":"2.0","method":"streamNotify","params":{}})");
    EXPECT_EQ(messages[1].bytes, big);
    for (const Received_Message& m : messages) {
        EXPECT_EQ(m.generation, app.vm->generation);
        EXPECT_TRUE(m.current);
    }
    server.let_go(); // it reads again
    ASSERT_TRUE(server.wait([&] { return !server.controls.empty(); }));
    // Opcode 10 is a pong, which must carry the ping's own bytes back. The reader sends it; no
    // pumping is needed for it.
    EXPECT_EQ(server.controls[0], std::make_pair(10, std::string("ping in between")));
}

TEST_F(Vm_Connection_Test, ReplacedConnectionsMessagesAndEndAreDropped) {
    Ws_Server first, second;
    first.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) {
        s.send_frame(FIN | 1, "{\"old\":1}");
        s.send_frame(FIN | 1, "{\"old\":2}");
        s.let_go();
    });
    second.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) {
        // The new server stays silent until let_go, so its message cannot arrive among the held
        // ones.
        s.wait_go();
        s.send_frame(FIN | 1, "{\"new\":1}");
        s.wait_go();
    });
    windows::fp_vm_connect(app, first.uri());
    ASSERT_NE(app.vm, nullptr);
    const int64_t old_generation = app.vm->generation;
    // The old connection's messages wait in the window's queue while the new one is made.
    ASSERT_TRUE(hold_until(2));
    windows::fp_vm_connect(app, second.uri());
    // By now the number has moved on twice, so both old messages are handled as stale although
    // they were current when they were posted.
    handle_held();
    ASSERT_NE(app.vm, nullptr);
    EXPECT_NE(app.vm->generation, old_generation);
    EXPECT_TRUE(first.wait([&] { return first.ended; })) << "the old socket is closed";
    // One close frame and no more, sent by fp_vm_close with the same two bytes it builds.
    ASSERT_EQ(first.controls.size(), 1u);
    EXPECT_EQ(first.controls[0], std::make_pair(8, std::string("\x03\xe8", 2)));
    // Wipes the "connected" text, so that any status set by the old connection's end would be seen
    // below.
    editor::editor_set_status(focused(), "");
    second.let_go();
    ASSERT_TRUE(pump_until([&] {
        for (const Received_Message& m : messages)
            if (m.bytes == "{\"new\":1}") return true;
        return false;
    }));
    pump_for(50);
    // Ties the two facts together for every message seen: the old connection's are stale and the
    // others current.
    for (const Received_Message& m : messages)
        EXPECT_EQ(m.current, m.generation != old_generation) << m.bytes;
    EXPECT_NE(app.vm, nullptr) << "the old connection's end leaves the new one";
    EXPECT_EQ(status(), "");
    EXPECT_EQ(popups("dart vm: disconnected"), 0);
}

TEST_F(Vm_Connection_Test, PeerEndShowsDisconnectedOnce) {
    // Five ways for the far side to end it: two proper closes, a lost connection and two breaches
    // of the protocol. The user must see the same result for all of them.
    enum class End { Close_Frame, Close_With_Head, Dropped, Masked_Frame, Reserved_Opcode };
    struct Case {
        const char* what;
        End end;
    } cases[] = {{"close frame", End::Close_Frame},
                 {"close frame with the upgrade's answer", End::Close_With_Head},
                 {"connection dropped", End::Dropped},
                 {"a masked frame, which no server sends", End::Masked_Frame},
                 {"a reserved opcode", End::Reserved_Opcode}};
    for (const Case& k : cases) {
        // Emptied for each case, so that the count of one below belongs to this case alone.
        editor::status_popups = {};
        Ws_Server server;
        // Arrives together with the upgrade's answer, so it is in the parser before the reader's
        // first receive; a reader that received first would wait for bytes that need not come.
        if (k.end == End::Close_With_Head) server.with_head = std::string("\x88\x02\x03\xe9", 4);
        server.start(Ws_Server::Answer::Upgrade, [&](Ws_Server& s) {
            switch (k.end) {
            case End::Close_With_Head: s.until_end(); break;
            case End::Close_Frame:
                s.send_frame(FIN | 8, std::string("\x03\xe9", 2));
                s.until_end();
                break;
            case End::Dropped: platform::net::shutdown_both(s.fd); break;
            case End::Masked_Frame:
                // A client must fail the connection on a masked frame, and the text in it must not
                // reach the window.
                s.send(std::string("\x81\x82\x01\x02\x03\x04\x7a\x7b", 8));
                s.until_end();
                break;
            case End::Reserved_Opcode:
                s.send_frame(FIN | 3, "x");
                s.until_end();
                break;
            }
        });
        windows::fp_vm_connect(app, server.uri());
        // Holds even if the peer has already gone: the end waits in the queue as a message until
        // this thread pumps.
        ASSERT_NE(app.vm, nullptr) << k.what;
        ASSERT_TRUE(pump_until([&] { return app.vm == nullptr; })) << k.what;
        pump_for(50);
        EXPECT_EQ(status(), "dart vm: disconnected") << k.what;
        EXPECT_EQ(popups("dart vm: disconnected"), 1) << k.what;
        EXPECT_TRUE(server.wait([&] { return server.ended; })) << k.what;
        EXPECT_TRUE(messages.empty()) << k.what;
        if (k.end == End::Close_Frame || k.end == End::Close_With_Head) {
            // The reader echoes the peer's close, and fp_vm_close must then not add one of its
            // own, which would make two.
            ASSERT_EQ(server.controls.size(), 1u) << "the close is answered";
            EXPECT_EQ(server.controls[0], std::make_pair(8, std::string("\x03\xe9", 2)));
        }
    }
    EXPECT_TRUE(threads_back());
}

TEST_F(Vm_Connection_Test, CloseEndsTheReaderAndLeavesNoThread) {
    Ws_Server server;
    server.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) { s.wait_go(); });
    // The server's thread must be running before the connect, or the exact counts that follow
    // could be one short.
    ASSERT_TRUE(pump_until([&] { return thread_count() == threads_before + 1; }));
    windows::fp_vm_connect(app, server.uri());
    ASSERT_NE(app.vm, nullptr);
    // The baseline, the server's thread and the reader. The close below takes the reader away
    // again, which leaves one above the baseline.
    EXPECT_EQ(thread_count(), threads_before + 2);
    // As the run's end does it.
    windows::Vm_Connection* c = app.vm;
    app.vm = nullptr;
    ++windows::vm_generation;
    windows::fp_vm_close(c);
    // Checked without waiting: fp_vm_close returns only after the join.
    EXPECT_EQ(thread_count(), threads_before + 1) << "the reader is joined";
    server.let_go();
    ASSERT_TRUE(server.wait([&] { return server.ended; }));
    ASSERT_EQ(server.controls.size(), 1u);
    EXPECT_EQ(server.controls[0], std::make_pair(8, std::string("\x03\xe8", 2)));
    // Its last word is stale.
    editor::editor_set_status(focused(), "");
    // The ended reader has still posted wm_vm_closed. With the number moved on, fp_on_vm_closed
    // must ignore it and show nothing.
    pump_for(100);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(popups("dart vm: disconnected"), 0);
}

TEST_F(Vm_Connection_Test, SecureAddressesNeedATrustedCertificateForTheHost) {
    testsupport::Temp_Dir dir;
    std::string cert, key, other_cert, other_key;
    ASSERT_TRUE(testsupport::make_self_signed(dir.path, "", "DNS:localhost", cert, key));
    ASSERT_TRUE(
        testsupport::make_self_signed(dir.path, "o-", "DNS:localhost", other_cert, other_key));
    // Makes the first certificate the trusted one for this test. It is self-signed, so it serves
    // as its own authority.
    testsupport::Scoped_Env trust("SSL_CERT_FILE", cert.c_str());
    {
        Ws_Server server;
        server.start(
            Ws_Server::Answer::Upgrade,
            [](Ws_Server& s) {
                s.next_text();
                // A text in two frames over TLS, so that the joining is covered on the encrypted
                // path too.
                s.send_frame(1, "{\"over\":");
                s.send_frame(FIN, "\"tls\"}");
                s.next_text(); // until the client goes
            },
            cert, key);
        // The upper-case scheme must still choose TLS.
        windows::fp_vm_connect(app, server.uri("WSS", "localhost"));
        ASSERT_NE(app.vm, nullptr);
        EXPECT_EQ(status(), "dart vm: connected");
        ASSERT_TRUE(server.wait([&] { return server.got_request; }));
        EXPECT_EQ(*server.request.header("host"),
                  "localhost:" + std::to_string(server.listener.port));
        ASSERT_TRUE(server.wait([&] { return !server.texts.empty(); }));
        EXPECT_EQ(server.texts[0], R"({"jsonrpc":"2.0","id":1,"method":"getVM","params":{}})");
        ASSERT_TRUE(pump_until([&] { return !messages.empty(); }));
        EXPECT_EQ(messages[0].bytes, "{\"over\":\"tls\"}");
        windows::Vm_Connection* c = app.vm;
        app.vm = nullptr;
        ++windows::vm_generation;
        windows::fp_vm_close(c);
        EXPECT_TRUE(server.wait([&] { return server.ended; }));
    }
    // A certificate the trust store does not hold, though it names the host.
    {
        editor::editor_set_status(focused(), "");
        Ws_Server server;
        // This certificate also names localhost, so the refusal can come only from its not being
        // trusted.
        server.start(Ws_Server::Answer::Upgrade, {}, other_cert, other_key);
        windows::fp_vm_connect(app, server.uri("wss", "localhost"));
        EXPECT_EQ(app.vm, nullptr);
        EXPECT_EQ(status(), "dart vm: connect failed");
        EXPECT_TRUE(server.wait([&] { return server.ended; }));
        // The upgrade request follows the TLS handshake, so a failed handshake must keep the path
        // and its token-like part from being sent at all.
        EXPECT_FALSE(server.got_request) << "nothing is sent to an unverified peer";
    }
    EXPECT_TRUE(threads_back());
}

// The user's road: a dart run started with :run debug prints its VM-service banner, the editor
// connects to it, and the run's end closes the connection.
TEST_F(Vm_Connection_Test, ADartRunsBannerConnectsAndItsEndCloses) {
    Ws_Server server;
    server.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) {
        s.send_frame(FIN | 1, "{\"jsonrpc\":\"2.0\",\"method\":\"streamNotify\",\"params\":{}}");
    });
    testsupport::Temp_Dir dir;
    const std::string dart = dir / "dart";
    // A script stands in for dart. It prints the banner with an http address ending in "/abc=/",
    // then cat keeps the process alive so that the run does not end by itself.
    testsupport::write_text(dart, "#!/bin/sh\necho 'The Dart VM service is listening on "
                                  "http://127.0.0.1:" +
                                      std::to_string(server.listener.port) +
                                      "/abc=/'\nexec cat >/dev/null\n");
    ASSERT_EQ(::chmod(dart.c_str(), 0755), 0);
    // Makes the run start the script and not an installed dart.
    testsupport::Scoped_Env dart_env("DART", dart.c_str());
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);
    run_cfg::dbg_cmd_set("bin/main.dart");
    windows_test::type_keys(":run debug\r");
    ASSERT_TRUE(pump_until([&] { return app.vm != nullptr; })) << status();
    EXPECT_EQ(popups("dart vm: connected"), 1) << "the run's own state is on the status line";
    ASSERT_TRUE(server.wait([&] { return server.got_request; }));
    // The banner's address is not used as printed: "http" has become a WebSocket address and "ws"
    // has been added to the path.
    EXPECT_EQ(server.request.target, "/abc=/ws");
    ASSERT_TRUE(pump_until([&] { return !messages.empty(); }));
    EXPECT_TRUE(messages[0].current);

    windows_test::type_keys(":run stop\r");
    // The run's end must close the connection by the time the process is cleared, so the next
    // check does not wait for it.
    ASSERT_TRUE(pump_until([&] { return app.flutter_proc == nullptr; }));
    EXPECT_EQ(app.vm, nullptr);
    ASSERT_TRUE(server.wait([&] { return server.ended; }));
    ASSERT_FALSE(server.controls.empty());
    // The last control frame is the client's own close, so the run's end said goodbye and did not
    // just drop the socket.
    EXPECT_EQ(server.controls.back(), std::make_pair(8, std::string("\x03\xe8", 2)));
    pump_for(50);
    EXPECT_EQ(popups("dart vm: disconnected"), 0) << "a closed connection is not a lost one";
}

// A message over the cap is dropped by the reader and the connection goes on.
TEST_F(Vm_Connection_Test, AMessageOverTheCapIsDroppedAndTheNextArrives) {
    Ws_Server server;
    server.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) {
        const std::string chunk(1 << 20, 'x');
        // Announces 268435457 bytes, one more than 256 MiB. The 256 chunks of 1 MiB and the single
        // "x" after them supply exactly that many, so the next frame starts where the parser
        // expects it.
        s.send(netproto::ws_frame_header(netproto::WS_Op::Text, (256u << 20) + 1));
        for (int k = 0; k < 256; ++k) s.send(chunk);
        s.send("x");
        s.send_frame(FIN | 1, "{\"after\":true}");
        // Keeps the server's side open, so that the check for a live connection is not spoiled by
        // the script's end.
        s.wait_go();
    });
    windows::fp_vm_connect(app, server.uri());
    ASSERT_NE(app.vm, nullptr);
    // Two minutes and not the usual 20 seconds, since a quarter of a gibibyte has to pass through
    // first.
    ASSERT_TRUE(pump_until([&] { return !messages.empty(); }, 120000));
    // The first message seen is the small one, so no part of the large one was posted or left in
    // front of it.
    EXPECT_EQ(messages[0].bytes, "{\"after\":true}");
    EXPECT_NE(app.vm, nullptr);
    server.let_go();
}

// The debug session over the VM lasts as long as the connection.
TEST_F(Vm_Connection_Test, TheVmsEndEndsTheDebugSessionOverIt) {
    Ws_Server server;
    server.start(Ws_Server::Answer::Upgrade, [](Ws_Server& s) {
        s.next_text(); // getVM
        // An answer to request 1 with no isolates is enough for the debug client to become the
        // session.
        s.send_frame(FIN | 1, R"({"jsonrpc":"2.0","id":1,"result":{"isolates":[]}})");
        s.wait_go();
        s.send_frame(FIN | 8, std::string("\x03\xe8", 2));
    });
    windows::fp_vm_connect(app, server.uri());
    ASSERT_NE(app.vm, nullptr);
    // Kept for comparing only. Once the connection has ended the client behind it is destroyed and
    // the pointer must not be followed.
    debug::Client* over_vm = app.vm->debug;
    ASSERT_NE(over_vm, nullptr);
    // The answer takes effect when the window handles it on this thread, so the session appears
    // only while pumping.
    ASSERT_TRUE(pump_until([&] { return debug::session == over_vm; }));
    server.let_go();
    ASSERT_TRUE(pump_until([&] { return app.vm == nullptr; }));
    // Closing the connection destroys its debug client, and the global session must not go on
    // pointing at it.
    EXPECT_EQ(debug::session, nullptr);
    EXPECT_EQ(status(), "dart vm: disconnected");
}
