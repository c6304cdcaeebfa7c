/*
 * Drives a real server over loopback sockets and compares its replies, files and environment with
 * exact expected text. The fixture starts the server through service_step on a UI loop of the
 * test's own and afterwards stops it and waits for its threads. State that belongs to the UI
 * thread is read inside ui.call, and the connection list under conns_lock. The request helpers use
 * the fixture's copies of port and token, so a test that restarts the server has to renew them
 * before it sends more.
 */
#include "core/mcpserver/server.h"

#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/api/pane_fixture.h"
#include "core/api/paths.h"
#include "core/editor/commands.h"
#include "core/editor/run_command.h"
#include "core/host/pane_actions.h"
#include "core/mcp/protocol.h"
#include "core/mcpserver/test_ui_loop.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client.h"

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the heap has handed out and not taken back, reserved or not.
int64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer puts its own allocator in place of malloc, so the C library's figures would
    // not count the program's blocks.
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 m = ::mallinfo2();
    // uordblks covers blocks inside the arenas and hblkhd those mapped on their own. Large buffers
    // usually fall under the second, so without it a big reservation would go unseen.
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
#endif
}

// True once everything sent on `client` has been read by the server's side of every connection.
bool all_read_by_server(const std::vector<int>& clients) {
    for (int fd : clients) {
        int unsent = 0;
        // SIOCOUTQ counts bytes the other end has not acknowledged, so zero means they reached the
        // server's receive queue. FIONREAD below then tells whether the server has taken them out
        // of it.
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    }
    std::lock_guard<std::mutex> g(mcpserver::conns_lock);
    // A connection not yet in the list could still hold unread bytes that the loop below would
    // miss.
    if (mcpserver::conns->size() < clients.size()) return false;
    for (mcpserver::Conn* c : *mcpserver::conns) {
        int unread = 0;
        if (::ioctl(c->socket, FIONREAD, &unread) != 0 || unread != 0) return false;
    }
    return true;
}

// Everything the server writes until it closes; then the socket is closed.
std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    // A timeout leaves the loop just as a close does, so a missing reply shows up as an empty or
    // short string instead of a hanging test.
    platform::net::set_recv_timeout(fd, 20000);
    for (;;) {
        platform::net::Received r = platform::net::recv_some(fd, buf, sizeof buf);
        if (r.status != platform::net::Recv_Status::Data) break;
        out.append(buf, r.count);
    }
    platform::net::close_socket(fd);
    return out;
}

// half_close ends the sending side but keeps the reply readable, so the server meets the end of
// input in the middle of a request. A failed connect comes back as text, which lets a test compare
// for it.
std::string http_exchange(int port, std::string_view raw, bool half_close = false) {
    int fd = platform::net::connect_loopback(port);
    if (fd < 0) return "connect failed";
    platform::net::send_all(fd, raw);
    if (half_close) ::shutdown(fd, SHUT_WR);
    return read_all(fd);
}

int mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Keeps the permission bits and drops the file type, so the result compares directly with 0600
    // or 0700.
    return st.st_mode & 0777;
}

// Members are built in the order written and destroyed in reverse, so the folder and the
// environment are in place before SetUp starts the server and outlast the stop in TearDown. The
// two variables lead the server's files into the temporary folder.
struct Server : ::testing::Test {
    testsupport::Temp_Dir dir;
    testsupport::Scoped_Env profile{"USERPROFILE", dir.path.c_str()};
    // The trailing slash is there for runtime_dir_path to strip: the expected path has
    // "/local/editor" with a single slash.
    testsupport::Scoped_Env local{"LOCALAPPDATA", (dir.path + "/local/").c_str()};
    mcp_fixture::Panes panes;
    mcp_fixture::Ui_Loop ui;
    int port = 0;
    std::string token;

    void SetUp() override {
        editor::Editor* a = panes.make("alpha\nbeta\n", "/tmp/srv_a.txt");
        panes.tab(a);
        // Has to come before the first service_step, because start copies the procedure into
        // post_hook; a later change would not reach the server until its next start.
        mcpserver::set_post_procedure(mcp_fixture::Ui_Loop::post);
        ui.call([] { mcpserver::service_step(true); });
        port = mcpserver::port;
        token = mcpserver::token();
        ASSERT_TRUE(mcpserver::running);
    }
    void TearDown() override {
        ui.call([] { mcpserver::service_step(false); });
        // Every server thread ends by itself once the server is stopped.
        for (int k = 0; k < 500 && mcpserver::live_threads > 0; ++k)
            std::this_thread::sleep_for(10ms);
        // The wait is 500 rounds of 10 ms, about 5 s; a count above zero after that means a thread
        // outlived its server.
        EXPECT_EQ(mcpserver::live_threads, 0);
    }

    // extra must consist of whole header lines, each with its own CRLF, since Content-Length
    // follows it directly.
    std::string post(std::string_view body, std::string_view extra = "",
                     std::string_view path = "/mcp") {
        std::string raw =
            "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\n" +
            std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            std::string(body);
        return http_exchange(port, raw);
    }
    std::string head(std::string_view lines) {
        return http_exchange(port, std::string(lines) + "\r\n");
    }
    std::string host() { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string auth() { return "Authorization: Bearer " + token + "\r\n"; }
};

std::string status_line(const std::string& reply) {
    // Without a CRLF find gives npos and the whole reply is returned, so an empty reply stays
    // empty.
    return reply.substr(0, reply.find("\r\n"));
}
std::string body_of(const std::string& reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

} // namespace

TEST_F(Server, WritesPrivateDiscoveryFilesWithAFreshToken) {
    // Two hex digits for each of the 32 random bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    std::string cwd = api::working_dir();
    std::string pid = std::to_string(::getpid());
    std::string lock = dir.path + "/.claude/ide/" + std::to_string(port) + ".lock";
    std::string disc = dir.path + "/local/editor/mcp-" + pid + ".json";
    EXPECT_EQ(mcpserver::lock_path, lock);
    EXPECT_EQ(mcpserver::discovery_path, disc);
    EXPECT_EQ(testsupport::read_text(lock),
              "{\"pid\":" + pid + ",\"workspaceFolders\":[\"" + cwd +
                  "\"],\"ideName\":\"Editor\",\"transport\":\"ws\",\"runningInWindows\":false,"
                  "\"authToken\":\"" +
                  token + "\"}");
    EXPECT_EQ(testsupport::read_text(disc),
              "{\"pid\":" + pid + ",\"port\":" + std::to_string(port) +
                  ",\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/mcp\",\"token\":\"" +
                  token + "\",\"workspaceFolders\":[\"" + cwd + "\"]}");
    EXPECT_EQ(mode_of(lock), 0600);
    EXPECT_EQ(mode_of(disc), 0600);
    // The parent that had to be created on the way is private too, not just the last folder.
    EXPECT_EQ(mode_of(dir.path + "/.claude"), 0700);
    EXPECT_EQ(mode_of(dir.path + "/.claude/ide"), 0700);
    EXPECT_EQ(mode_of(dir.path + "/local/editor"), 0700);
    EXPECT_EQ(std::string(getenv("EDITOR_MCP_URL")),
              "http://127.0.0.1:" + std::to_string(port) + "/mcp");
    EXPECT_EQ(std::string(getenv("EDITOR_MCP_TOKEN")), token);
    EXPECT_EQ(
        mcpserver::status_text(true),
        "MCP server: http://127.0.0.1:" + std::to_string(port) +
            "/mcp \xE2\x80\x94 `claude` finds it with /ide; other clients: editor --mcp-stdio");

    // Off: files and variables go; on again: a new port, a new token and new files.
    ui.call([] { mcpserver::service_step(false); });
    EXPECT_FALSE(platform::fs::exists(lock));
    EXPECT_FALSE(platform::fs::exists(disc));
    EXPECT_EQ(getenv("EDITOR_MCP_URL"), nullptr);
    EXPECT_EQ(getenv("EDITOR_MCP_TOKEN"), nullptr);
    EXPECT_EQ(mcpserver::status_text(false), "MCP server off (:set mcp)");
    EXPECT_FALSE(editor::mcp_server_up);
    ui.call([] { mcpserver::service_step(true); });
    EXPECT_TRUE(editor::mcp_server_up);
    // The fixture still holds the values of the first run, so these two checks show that the
    // restart chose new ones.
    EXPECT_NE(mcpserver::token(), token);
    EXPECT_NE(mcpserver::port.load(), port);
    std::string lock2 =
        dir.path + "/.claude/ide/" + std::to_string(mcpserver::port.load()) + ".lock";
    EXPECT_NE(testsupport::read_text(lock2).find(mcpserver::token()), std::string::npos);
    // The old listener is closed, so its port refuses. This tells something because the new port
    // was just shown to be a different one.
    EXPECT_EQ(http_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
    port = mcpserver::port;
    token = mcpserver::token();
}

TEST_F(Server, StaleFilesAreReplacedNotAppendedTo) {
    std::string lock = mcpserver::lock_path;
    ASSERT_TRUE(mcpserver::_replace_file(lock, "old and long contents that must not survive"));
    // Much shorter than the first text, so writing over the old file in place without truncating
    // it would leave a tail behind.
    ASSERT_TRUE(mcpserver::_replace_file(lock, "{}"));
    EXPECT_EQ(testsupport::read_text(lock), "{}");
    EXPECT_EQ(mode_of(lock), 0600);
    // A link planted where the file goes is not followed.
    std::string target = dir.path + "/target";
    testsupport::write_text(target, "keep");
    ::unlink(lock.c_str());
    ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_TRUE(mcpserver::_replace_file(lock, "new"));
    // The link itself was unlinked and a new file made under its name, so the text went there and
    // not to the target.
    EXPECT_EQ(testsupport::read_text(target), "keep");
}

// The expected replies also fix the order of the checks. The evil.example case has an Origin and
// no token but is told of its host, the "Origin: null" case has no token but is told of its
// origin, and the GET has no length but is told of its method.
TEST_F(Server, RequestsAreCheckedHostOriginTokenRouteLength) {
    std::string p = std::to_string(port);
    std::string good = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    std::string len = "Content-Length: " + std::to_string(good.size()) + "\r\n";
    // In the token cases the last digit becomes 'b' if it was 'a' and 'a' otherwise, so it differs
    // whatever the token is. The scheme word may be in lower case with several blanks after it,
    // but one blank is needed, and an empty X-Claude-Code-Ide-Authorization leaves the
    // Authorization header to decide.
    struct Case {
        // In the length cases a missing value, a sign, blanks alone, 67108865 (one more than
        // max_body) and a number too large for 64 bits all get the same 411.
        std::string raw, status, body;
    } cases[] = {
        {"POST /mcp HTTP/1.1\r\n" + auth() + len + "\r\n" + good, "HTTP/1.1 403 Forbidden",
         "bad host"},
        {"POST /mcp HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n" + auth() + len + "\r\n" + good,
         "HTTP/1.1 403 Forbidden", "bad host"},
        {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n" + auth() +
             len + "\r\n" + good,
         "HTTP/1.1 403 Forbidden", "bad host"},
        {"POST /mcp HTTP/1.1\r\nHost: evil.example:" + p + "\r\nOrigin: x\r\n" + len + "\r\n",
         "HTTP/1.1 403 Forbidden", "bad host"},
        {"POST /mcp HTTP/1.1\r\n" + host() + "Origin:\r\n" + auth() + len + "\r\n" + good,
         "HTTP/1.1 403 Forbidden", "browsers may not connect"},
        // The origin is refused before the token is looked at.
        {"POST /mcp HTTP/1.1\r\n" + host() + "Origin: null\r\n" + len + "\r\n" + good,
         "HTTP/1.1 403 Forbidden", "browsers may not connect"},
        {"POST /mcp HTTP/1.1\r\n" + host() + len + "\r\n" + good, "HTTP/1.1 401 Unauthorized",
         "bad or missing token"},
        {"POST /mcp HTTP/1.1\r\n" + host() + "Authorization: Bearer " + token.substr(0, 63) +
             (token[63] == 'a' ? "b" : "a") + "\r\n" + len + "\r\n" + good,
         "HTTP/1.1 401 Unauthorized", "bad or missing token"},
        {"POST /mcp HTTP/1.1\r\n" + host() + "Authorization: Bearer" + token + "\r\n" + len +
             "\r\n" + good,
         "HTTP/1.1 401 Unauthorized", "bad or missing token"},
        {"POST /mcp HTTP/1.1\r\n" + host() + "Authorization: bearer    " + token + "\r\n" + len +
             "\r\n" + good,
         "HTTP/1.1 200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"POST /mcp HTTP/1.1\r\nHost: localhost:" + p + "\r\nX-Claude-Code-Ide-Authorization:\r\n" +
             auth() + len + "\r\n" + good,
         "HTTP/1.1 200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"POST /mcp HTTP/1.1\r\n" + host() + "x-claude-code-ide-authorization: " + token + "\r\n" +
             len + "\r\n" + good,
         "HTTP/1.1 200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"POST /mcp?x=1 HTTP/1.1\r\n" + host() + auth() + len + "\r\n" + good, "HTTP/1.1 200 OK",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"POST /mcp/ HTTP/1.1\r\n" + host() + auth() + len + "\r\n" + good,
         "HTTP/1.1 404 Not Found", "not found"},
        {"GET /mcp HTTP/1.1\r\n" + host() + auth() + "\r\n", "HTTP/1.1 405 Method Not Allowed",
         "POST only"},
        {"POST /mcp HTTP/1.1\r\n" + host() + auth() + "\r\n", "HTTP/1.1 411 Length Required",
         "Content-Length required (at most 64 MiB)"},
        {"POST /mcp HTTP/1.1\r\n" + host() + auth() + "Content-Length: +5\r\n\r\n12345",
         "HTTP/1.1 411 Length Required", "Content-Length required (at most 64 MiB)"},
        {"POST /mcp HTTP/1.1\r\n" + host() + auth() + "Content-Length:  \r\n\r\n",
         "HTTP/1.1 411 Length Required", "Content-Length required (at most 64 MiB)"},
        {"POST /mcp HTTP/1.1\r\n" + host() + auth() + "Content-Length: 67108865\r\n\r\n",
         "HTTP/1.1 411 Length Required", "Content-Length required (at most 64 MiB)"},
        {"POST /mcp HTTP/1.1\r\n" + host() + auth() +
             "Content-Length: 99999999999999999999999\r\n\r\n",
         "HTTP/1.1 411 Length Required", "Content-Length required (at most 64 MiB)"},
        {"POST /mcp\r\n" + host() + "\r\n", "HTTP/1.1 400 Bad Request", "bad request"},
        {"POST /mcp HTTP/1.1\r\n" + host() + "NoColonHere\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "bad request"},
    };
    for (const Case& c : cases) {
        // One connection for each case: the server closes after its reply, which is what ends the
        // read.
        std::string reply = http_exchange(port, c.raw);
        EXPECT_EQ(status_line(reply), c.status) << c.raw;
        EXPECT_EQ(body_of(reply), c.body) << c.raw;
    }
    // The exact head of a reply.
    std::string reply = post(good);
    // The JSON below is 36 bytes long, which is the Content-Length expected here.
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 36\r\n"
                     "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
                         std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    // A notification has no id to answer to, so the reply is an empty 202 with no JSON in it.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
              "HTTP/1.1 202 Accepted\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    // A body that is not JSON is answered in JSON-RPC's own terms: -32700 is that protocol's code
    // for a parse error.
    EXPECT_NE(post("{not json").find(R"("code":-32700)"), std::string::npos);
}

TEST_F(Server, TheLargestBodyIsAcceptedAndCutHeadsGetNoReply) {
    std::string body = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    // JSON allows blanks after the value, so the padding brings the body to exactly max_body
    // without changing the request.
    body.resize(67108864, ' ');
    EXPECT_EQ(body_of(post(body)), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    // A head cut short by the client, one over the size limit and a body cut short: no reply.
    EXPECT_EQ(http_exchange(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1", true), "");
    // The 20000 bytes of filler go past the 16384-byte head limit with no blank line to end the
    // head.
    EXPECT_EQ(http_exchange(port, "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), true), "");
    EXPECT_EQ(http_exchange(
                  port, "POST /mcp HTTP/1.1\r\n" + host() + auth() + "Content-Length: 10\r\n\r\n{}",
                  true),
              "");
    // An ordinary request afterwards shows that the dropped ones did not stop the server from
    // serving.
    EXPECT_EQ(body_of(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")),
              R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

// A head is served only when it ends, delimiter included, within 16384 bytes: one that ends
// later gets no reply even when it arrived whole in the chunk that went past the limit.
TEST_F(Server, AHeadLongerThanTheLimitIsClosedWithoutAReplyEvenWhenComplete) {
    std::string body = R"({"jsonrpc":"2.0","id":4,"method":"ping"})";
    // Pads one header until the head, its closing blank line included, is exactly `total` bytes
    // long. total must be no smaller than the unpadded parts, or the unsigned subtraction wraps
    // round.
    auto post_with_head_of = [&](size_t total) {
        std::string start = "POST /mcp HTTP/1.1\r\n" + host() + auth() +
                            "Content-Length: " + std::to_string(body.size()) + "\r\nX-Pad: ";
        std::string end = "\r\n\r\n";
        std::string raw = start + std::string(total - start.size() - end.size(), 'p') + end;
        EXPECT_EQ(raw.size(), total);
        return http_exchange(port, raw + body);
    };
    struct Case {
        // 16384 is the largest head answered and 16385 the smallest one dropped; the two larger
        // sizes end further past the limit.
        size_t head_bytes;
        bool answered;
    } cases[] = {{16383, true}, {16384, true}, {16385, false}, {16400, false}, {17000, false}};
    for (const Case& c : cases) {
        std::string reply = post_with_head_of(c.head_bytes);
        if (c.answered)
            EXPECT_EQ(body_of(reply), R"({"jsonrpc":"2.0","id":4,"result":{}})") << c.head_bytes;
        else
            EXPECT_EQ(reply, "") << c.head_bytes;
    }
}

// At namespace scope because post_hook is a plain function pointer, so the lambda given to it
// cannot capture. Atomic because the hook runs on the server's threads while the test reads the
// counts.
std::atomic<int> g_parsed_posts{0}, g_text_posts{0};

// Bodies are parsed on the connection's thread: a message reaches the UI thread as its document
// (none for a body that is not JSON, answered as a parse error), never as text; the requests on
// either side of a bad one are answered.
TEST_F(Server, RequestsReachTheUiThreadParsed) {
    g_parsed_posts = 0;
    g_text_posts = 0;
    // Set after the server has started, since start would overwrite it. The hook counts a message
    // and then passes it on, so requests are still answered.
    mcpserver::post_hook = [](void (*proc)(void*), void* arg) {
        auto* m = static_cast<mcpserver::Ui_Message*>(arg);
        // The procedure is compared first, because arg is a Ui_Message just for _on_ui. The fields
        // are read before the message is posted on, as the UI thread may be using it after that.
        if (proc == mcpserver::_on_ui && m->kind == mcpserver::Ui_Kind::Message)
            (m->body && m->text.empty() ? g_parsed_posts : g_text_posts) += 1;
        return mcp_fixture::Ui_Loop::post(proc, arg);
    };
    EXPECT_EQ(body_of(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(body_of(post(R"({"jsonrpc":"2.0","id":2,"method":)")),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
    EXPECT_EQ(body_of(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")),
              R"({"jsonrpc":"2.0","id":3,"result":{}})");
    mcpserver::post_hook = mcp_fixture::Ui_Loop::post;
    // The three replies have arrived, so the counts are complete. The broken body counts as parsed
    // too: it has a Parsed_Body, just one with no document in it.
    EXPECT_EQ(g_parsed_posts.load(), 3);
    EXPECT_EQ(g_text_posts.load(), 0);
}

// Every connection that claims the largest body and sends a byte of it holds only what came.
TEST_F(Server, AClaimedLengthReservesOnlyWhatHasArrived) {
    // Taken while the server is already running, so that its start-up memory does not count as
    // growth.
    const int64_t before = heap_in_use();
    std::vector<int> held;
    for (int k = 0; k < mcpserver::max_conns; ++k) {
        int fd = platform::net::connect_loopback(port);
        ASSERT_GE(fd, 0);
        // The claim is 64 MiB but a single byte of the body follows, so the connection stays open
        // waiting for the rest.
        platform::net::send_all(fd, "POST /mcp HTTP/1.1\r\n" + host() + auth() +
                                        "Content-Length: 67108864\r\n\r\n{");
        held.push_back(fd);
    }
    // Tries 2000 times with 5 ms between, about 10 s, then asks one last time for the result.
    auto settle = [&] {
        for (int k = 0; k < 2000 && !all_read_by_server(held); ++k)
            std::this_thread::sleep_for(5ms);
        return all_read_by_server(held);
    };
    ASSERT_TRUE(settle());
    // A second byte read means each connection is past its head and waiting on the body.
    for (int fd : held) platform::net::send_all(fd, " ");
    ASSERT_TRUE(settle());
    const int64_t grown = heap_in_use() - before;
    // Reserving by the claimed length would come to 32 x 64 MiB = 2 GiB; the bound allows less
    // than one such body for the whole set.
    EXPECT_LT(grown, int64_t{64} << 20) << "32 connections reserved " << (grown >> 20) << " MiB";
    for (int fd : held) platform::net::close_socket(fd);
    // The closed clients still fill the 32 places until the server notices that they left, and the
    // request at the end would be turned away before then.
    for (int k = 0; k < 1000; ++k) {
        {
            // Held for the check alone and let go before the sleep, so that the server can change
            // the list in the meantime.
            std::lock_guard<std::mutex> g(mcpserver::conns_lock);
            if (mcpserver::conns->empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(body_of(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(Server, A33rdConnectionIsClosedWhile32AreServed) {
    std::vector<int> held;
    for (int k = 0; k < 32; ++k) {
        int fd = platform::net::connect_loopback(port);
        ASSERT_GE(fd, 0);
        // A request line with no end of the head keeps the connection waiting for more and its
        // place in the list taken.
        platform::net::send_all(fd, "POST /mcp HTTP/1.1\r\n");
        held.push_back(fd);
    }
    for (int k = 0; k < 500; ++k) {
        std::lock_guard<std::mutex> g(mcpserver::conns_lock);
        if (mcpserver::conns->size() == 32) break;
        std::this_thread::sleep_for(5ms);
    }
    // This request has a good host and token but no length, so being served would bring a 411; the
    // empty reply shows that it was closed unread.
    EXPECT_EQ(http_exchange(port, "POST /mcp HTTP/1.1\r\n" + host() + auth() + "\r\n"), "");
    std::string body = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    for (int fd : held) {
        // Completes the heads begun above. The answers show that the 32 waiting connections were
        // not disturbed by the one turned away.
        platform::net::send_all(fd, host() + auth() + "Content-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    for (int fd : held) {
        EXPECT_EQ(body_of(read_all(fd)), R"({"jsonrpc":"2.0","id":5,"result":{}})");
    }
}

TEST_F(Server, AVanishedClientIsNoticedAndAStrayCrlfIsNot) {
    // Hold the UI thread so that no answer comes while the clients wait.
    std::mutex gate;
    // Locked before the procedure below is posted, so the UI thread blocks in it until
    // gate.unlock(), and the requests wait in the queue behind it.
    gate.lock();
    mcp_fixture::Ui_Loop::post(
        [](void* g) { static_cast<std::mutex*>(g)->lock(), static_cast<std::mutex*>(g)->unlock(); },
        &gate);
    std::string body = R"({"jsonrpc":"2.0","id":8,"method":"ping"})";
    std::string raw = "POST /mcp HTTP/1.1\r\n" + host() + auth() +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int patient = platform::net::connect_loopback(port);
    // The extra CRLF stays in the socket after the body, so a check for a closed peer finds data
    // there and not an end of stream.
    platform::net::send_all(patient, raw + "\r\n");
    int vanishing = platform::net::connect_loopback(port);
    platform::net::send_all(vanishing, raw);
    // Time for the server to read the request, so that the close falls while it waits for the
    // answer and not while it reads.
    std::this_thread::sleep_for(100ms);
    platform::net::close_socket(vanishing);
    auto gone_at = std::chrono::steady_clock::now();
    auto live = [] {
        std::lock_guard<std::mutex> g(mcpserver::conns_lock);
        return mcpserver::conns->size();
    };
    // The patient client should remain, so the loop ends at one connection, not at none.
    while (live() > 1 && std::chrono::steady_clock::now() - gone_at < 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(live(), 1u);
    // The loop may go on for 5 s, so this tighter bound is a check of its own: the close has to be
    // noticed within 2.5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - gone_at, 2500ms);
    std::this_thread::sleep_for(1200ms); // the patient client's probes see only its CRLF
    // The UI thread now works through its queue, and the patient client gets the answer it has
    // been waiting for.
    gate.unlock();
    EXPECT_EQ(body_of(read_all(patient)), R"({"jsonrpc":"2.0","id":8,"result":{}})");
}

TEST_F(Server, AFailedStartIsRetriedOnlyAfterTheSettingWasOff) {
    ui.call([] {
        mcpserver::stop();
        // Set by hand after a stop, this gives the state that a failed listen leaves: setting on,
        // server down, flag set. The step that follows must then leave it so.
        mcpserver::start_failed = true;
        mcpserver::service_step(true);
    });
    EXPECT_FALSE(mcpserver::running);
    EXPECT_EQ(mcpserver::status_text(true), "MCP server: could not start (see ~/.editor.log)");
    ui.call([] {
        // Clears start_failed although no server is up to be stopped; the next step then starts
        // one.
        mcpserver::service_step(false);
        mcpserver::service_step(true);
    });
    EXPECT_TRUE(mcpserver::running);
    port = mcpserver::port;
    token = mcpserver::token();
}

namespace {

using testsupport::Ws_Client;

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
// The exact reply expected for ping with the same id.
std::string pong(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})";
}

} // namespace

TEST_F(Server, WebSocketHandshakeAnswersTheAcceptValueAndTheMcpSubprotocol) {
    // The protocol name is looked for in a comma-separated list with blanks around the names, and
    // case matters: "MCP" is not a match. The connection is still upgraded then, just without the
    // protocol line.
    struct Case {
        std::string extra;
        bool mcp_line;
    } cases[] = {
        {"", false},
        {"Sec-WebSocket-Protocol: chat,  mcp , other\r\n", true},
        {"Sec-WebSocket-Protocol: MCP\r\n", false},
    };
    for (const Case& c : cases) {
        Ws_Client ws;
        // The accept value can be a fixed string because it is computed from the client's key
        // alone and does not depend on the token or the protocol list.
        EXPECT_EQ(ws.open(port, token, c.extra),
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                  "Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" +
                      std::string(c.mcp_line ? "Sec-WebSocket-Protocol: mcp\r\n" : "") + "\r\n")
            << c.extra;
        ws.send_text(ping(1));
        EXPECT_EQ(ws.read_frame().payload, pong(1)) << c.extra;
    }
    Ws_Client no_key;
    // The empty last argument leaves the request without a key, so the upgrade is refused with an
    // ordinary HTTP reply.
    std::string reply = no_key.open(port, token, "", "");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    no_key.more();
    EXPECT_EQ(no_key.in, "missing Sec-WebSocket-Key");
    // The token and host checks come first, for upgrades too.
    Ws_Client no_token;
    EXPECT_EQ(status_line(no_token.open(port, "0")), "HTTP/1.1 401 Unauthorized");
}

TEST_F(Server, WebSocketRepliesAsFramesAndANotificationSendsNone) {
    Ws_Client ws;
    ws.open(port, token);
    // Registered as a WebSocket client, which forces the next selection notice.
    ws.send_text(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // Sent after the notification on purpose: if the notification were answered, its reply would
    // be the first frame read below.
    ws.send_text(ping(2));
    Ws_Client::Frame f = ws.read_frame();
    // 0x80 marks the last fragment and 1 is the text opcode, so 0x81 is a whole text message in
    // one frame.
    EXPECT_EQ(f.first, 0x81);
    EXPECT_EQ(f.payload, pong(2));
    // The client list belongs to the UI thread and is read there. The reply just received shows
    // that the earlier notification has been handled as well.
    ui.call([] {
        ASSERT_EQ(mcp::_init().size(), 1u);
        EXPECT_TRUE(mcp::_init()[0].is_websocket);
    });
    // A binary message is taken as text; a reply over 65535 bytes uses the 64-bit length form,
    // one over 125 the 16-bit one.
    ws.send_frame(0x82, ping(3));
    EXPECT_EQ(ws.read_frame().payload, pong(3));
    // 70000 characters take the first reply past 65535 bytes. 150 take the second past 125, and
    // the JSON around them leaves it far below the next limit.
    ui.call([this] {
        panes.tab(panes.make(std::string(70000, 'z'), "/tmp/srv_big.txt"));
        panes.tab(panes.make(std::string(150, 'q'), "/tmp/srv_mid.txt"));
    });
    ws.send_text(
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"readBuffer","arguments":{"filePath":"/tmp/srv_big.txt"}}})");
    f = ws.read_frame();
    EXPECT_EQ(f.length_form, 64);
    EXPECT_NE(f.payload.find(std::string(70000, 'z')), std::string::npos);
    ws.send_text(
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"readBuffer","arguments":{"filePath":"/tmp/srv_mid.txt"}}})");
    f = ws.read_frame();
    EXPECT_EQ(f.length_form, 16);
    EXPECT_NE(f.payload.find(std::string(150, 'q')), std::string::npos);
}

TEST_F(Server, WebSocketFragmentsWithAPingBetweenArriveAsOneMessageAfterThePong) {
    Ws_Client ws;
    ws.open(port, token);
    // The message is cut after 5 and 15 characters: 0x01 begins a text message without ending it,
    // 0x00 continues it and 0x80 continues and ends it. The ping, 0x89, goes in before the last
    // piece.
    std::string text = ping(9);
    ws.send_frame(0x01, text.substr(0, 5));
    ws.send_frame(0x00, text.substr(5, 10));
    ws.send_frame(0x89, "are you there");
    ws.send_frame(0x80, text.substr(15));
    Ws_Client::Frame first = ws.read_frame();
    // 0x8A is a pong and carries the ping's payload back. It comes first because the text message
    // is not complete until the fragment sent after the ping.
    EXPECT_EQ(first.first, 0x8A);
    EXPECT_EQ(first.payload, "are you there");
    EXPECT_EQ(ws.read_frame().payload, pong(9));
}

TEST_F(Server, WebSocketCloseIsEchoedWithItsStatusAndViolationsCloseSilently) {
    {
        Ws_Client ws;
        ws.open(port, token);
        // 0x88 is a close frame; its payload starts with the status, high byte first, and 0x03e8
        // is 1000, a normal closure. The reason is a separate literal because the 'b' would
        // otherwise be read as another hex digit of \xe8.
        ws.send_frame(0x88, std::string("\x03\xe8", 2) + "bye now");
        Ws_Client::Frame f = ws.read_frame();
        EXPECT_EQ(f.first, 0x88);
        // The status alone comes back; the reason text is left out.
        EXPECT_EQ(f.payload, std::string("\x03\xe8", 2));
        EXPECT_TRUE(ws.ends_silently());
    }
    struct Case {
        const char* what;
        // 0xC1 is 0x81 with the reserved bit 0x40 set, 0x09 is a ping without the final bit 0x80,
        // and 0x80 continues a message that was not begun. Control frames may carry 125 bytes at
        // most, and frames from a client have to be masked.
        uint8_t first;
        std::string payload;
        bool masked;
    } cases[] = {
        {"unmasked", 0x81, ping(1), false},
        {"reserved bit", 0xC1, ping(1), true},
        {"fragmented ping", 0x09, "x", true},
        {"ping of 126 bytes", 0x89, std::string(126, 'p'), true},
        {"continuation first", 0x80, ping(1), true},
    };
    for (const Case& c : cases) {
        Ws_Client ws;
        ws.open(port, token);
        ws.send_frame(c.first, c.payload, c.masked);
        EXPECT_TRUE(ws.ends_silently()) << c.what;
    }
    // The UI thread saw each connection open and close.
    for (int k = 0; k < 200; ++k) {
        // The client list empties some time after the sockets end, because the closing has to
        // reach the UI thread first; it is asked for up to 200 rounds of 10 ms.
        bool empty = false;
        ui.call([&] { empty = mcp::_init().empty(); });
        if (empty) break;
        std::this_thread::sleep_for(10ms);
    }
    ui.call([] { EXPECT_TRUE(mcp::_init().empty()); });
}

TEST_F(Server, StoppingTheServerEndsWebSocketConnections) {
    Ws_Client ws;
    ws.open(port, token);
    ws.send_text(ping(1));
    // The answer shows that the connection is fully set up, so the stop below meets a live
    // WebSocket and not a handshake under way.
    EXPECT_EQ(ws.read_frame().payload, pong(1));
    ui.call([] { mcpserver::service_step(false); });
    EXPECT_TRUE(ws.ends_silently());
    ui.call([] { mcpserver::service_step(true); });
    port = mcpserver::port;
    token = mcpserver::token();
}

TEST_F(Server, TheWaitForServerThreadsEndsWithTheLastOfThem) {
    Ws_Client ws;
    ws.open(port, token);
    ws.send_text(ping(1));
    EXPECT_EQ(ws.read_frame().payload, pong(1));
    // Zero milliseconds asks for the state at once, without waiting.
    EXPECT_FALSE(mcpserver::wait_threads(0)) << "the accept and connection threads run";
    ui.call([] { mcpserver::service_step(false); });
    // The minute is an upper limit: the wait returns when the last thread reports its end, so a
    // slow machine has room and a normal run is short.
    EXPECT_TRUE(mcpserver::wait_threads(60000));
    EXPECT_EQ(mcpserver::live_threads, 0);
    // The threads are gone by now, so the end of the stream came from the server's side while this
    // client still held its socket open.
    EXPECT_TRUE(ws.ends_silently());
    ui.call([] { mcpserver::service_step(true); });
    port = mcpserver::port;
    token = mcpserver::token();
}
