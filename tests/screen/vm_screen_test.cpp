// A dart run's VM service as a user sees it: the connection made from the run's banner, and the
// service going away.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/screen/screen_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_server.h"

using testsupport::FIN;
using testsupport::Ws_Server;

// Starts the editor on main.dart with a stand-in dart whose banner names the VM service at
// `port`, and starts a debug run.
void start_debug_run(screen::Session& s, int port) {
    const std::string dart = s.home / "dart";
    testsupport::write_text(dart, "#!/bin/sh\necho 'The Dart VM service is listening on "
                                  "http://127.0.0.1:" +
                                      std::to_string(port) + "/abc=/'\nexec cat >/dev/null\n");
    ASSERT_EQ(::chmod(dart.c_str(), 0755), 0);
    s.env.push_back("DART=" + dart);
    testsupport::write_text(s.home / "main.dart", "void main() {}\n");
    ASSERT_TRUE(s.start({"-t", "main.dart"}));
    ASSERT_TRUE(screen::shows_text(s, "void main() {}"));
    s.send(":run type dart\r");
    ASSERT_TRUE(screen::shows_text(s, "run type set to: dart"));
    s.send(":run debug set bin/main.dart\r");
    s.send(":run debug\r");
}

TEST(Vm_Screen, TheRunsVmServiceConnectsAndItsEndIsShown) {
    screen::Session s{24, 80};
    Ws_Server server;
    server.start(Ws_Server::Answer::Upgrade, [](Ws_Server& w) {
        w.next_text();
        w.wait_go();
        w.send_frame(FIN | 8, std::string("\x03\xe8", 2));
    });
    start_debug_run(s, server.listener.port);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(screen::shows_text(s, "dart vm: connected")) << s.screen_as_expectation();
    ASSERT_TRUE(server.wait([&] { return !server.texts.empty(); }));
    EXPECT_EQ(server.texts[0], R"({"jsonrpc":"2.0","id":1,"method":"getVM","params":{}})");
    EXPECT_EQ(server.request.target, "/abc=/ws");

    server.let_go();
    ASSERT_TRUE(screen::shows_text(s, "dart vm: disconnected")) << s.screen_as_expectation();
    EXPECT_TRUE(server.wait([&] { return server.ended; }));
    s.send(":run stop\r");
    ASSERT_TRUE(screen::shows_text(s, "dart: stopped")) << s.screen_as_expectation();
}

// A VM service that accepts the connection and never answers the upgrade: the editor gives up
// within its bound, says so, and takes keys again.
TEST(Vm_Screen, ASilentVmServiceDoesNotHoldTheEditor) {
    screen::Session s{24, 80};
    Ws_Server server;
    server.start(Ws_Server::Answer::Silent);
    start_debug_run(s, server.listener.port);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(screen::shows_text(s, "dart vm: connect failed")) << s.screen_as_expectation();
    EXPECT_TRUE(server.wait([&] { return server.ended; })) << "socket left open";
    s.send("ix\x1b");
    ASSERT_TRUE(s.wait_until([&] {
        bool inserted = false, inserting = false;
        for (const std::string& row : s.rows()) {
            inserted = inserted || row.find("xvoid main() {}") != std::string::npos;
            inserting = inserting || row.find("-- INSERT --") != std::string::npos;
        }
        return inserted && !inserting;
    })) << s.screen_as_expectation();
    s.send(":run stop\r");
    ASSERT_TRUE(screen::shows_text(s, "dart: stopped")) << s.screen_as_expectation();
}
