/*
 * Tests the relay from its parsing helpers up to whole runs over a pipe. The Relay fixture keeps
 * discovery files in a temporary folder and collects output in g_lines, which taken_lines hands to
 * the test. Servers on loopback ports play the editor: one gives a fixed reply, one measures how
 * many connections overlap, one collects bodies, and one test runs the module's own server. The
 * relay keeps its target in a global, so tests call find_target(true) after changing the
 * environment and before forwarding.
 */
#include "core/mcpserver/relay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/pane_fixture.h"
#include "core/mcpserver/server.h"
#include "core/mcpserver/test_ui_loop.h"
#include "platform/net.h"
#include "tests/support/body_server.h"
#include "tests/support/temp_dir.h"

namespace {

// Relay threads add lines while the test thread takes them, so both go through this lock.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;

void capture(std::string_view line) {
    std::lock_guard<std::mutex> g(g_lines_lock);
    g_lines.emplace_back(line);
}

// Empties the store as it reads, so each check sees only the lines since the last one.
std::vector<std::string> taken_lines() {
    std::lock_guard<std::mutex> g(g_lines_lock);
    std::vector<std::string> out;
    out.swap(g_lines);
    return out;
}

mcpserver::Target candidate(std::string folder, int64_t modified, int port) {
    mcpserver::Target t;
    t.port = port;
    t.token = "t";
    t.pid = 1;
    t.folder = std::move(folder);
    t.modified = modified;
    return t;
}

// A server that answers every request with one fixed reply and counts what it was sent.
struct Fixed_Server {
    platform::net::Listener l = platform::net::listen_loopback(16);
    std::string reply;
    std::atomic<int> served{0};
    std::thread thread;
    explicit Fixed_Server(std::string r) : reply(std::move(r)) {
        thread = std::thread([this] {
            for (;;) {
                platform::net::Accepted a = platform::net::accept_conn(l.fd);
                if (a.status != platform::net::Accept_Status::Ok) return;
                char buf[4096];
                std::string got;
                while (got.find("\r\n\r\n") == std::string::npos) {
                    platform::net::Received r = platform::net::recv_some(a.fd, buf, sizeof buf);
                    if (r.status != platform::net::Recv_Status::Data) break;
                    got.append(buf, r.count);
                }
                // Counted before the reply goes out, so a test that has its reply also sees the
                // count.
                served += 1;
                platform::net::send_all(a.fd, reply);
                platform::net::close_socket(a.fd);
            }
        });
    }
    // The order matters: the shutdown ends the accept, join waits for the thread, and only then is
    // the descriptor closed, so the thread cannot use a number the system has handed out again.
    ~Fixed_Server() {
        platform::net::shutdown_both(l.fd);
        thread.join();
        platform::net::close_socket(l.fd);
    }
};

struct Relay : ::testing::Test {
    testsupport::Temp_Dir dir;
    testsupport::Scoped_Env local{"LOCALAPPDATA", dir.path.c_str()};
    testsupport::Scoped_Env url{"EDITOR_MCP_URL", nullptr};
    testsupport::Scoped_Env token{"EDITOR_MCP_TOKEN", nullptr};
    std::string disc_dir = dir.path + "/editor";
    void SetUp() override {
        mcpserver::shim_output = capture;
        taken_lines();
        mcpserver::find_target(true); // an empty cache
        taken_lines();
    }
    // The relay's cached target outlives a test, so a port from one must not reach the next. The
    // temporary folder still exists here, as members are destroyed after TearDown.
    void TearDown() override { mcpserver::find_target(true); }
    // Writes a file as an editor would leave it. The mode becomes 0600, because a file that others
    // may write is passed over; the address is a filler that parse_discovery does not read.
    void discovery(const std::string& name, int64_t pid, int port, const std::string& folder) {
        std::string text = mcpserver::discovery_json(pid, port, "http://x", "tok" + name, folder);
        testsupport::write_text(disc_dir + "/" + name, text);
        ::chmod((disc_dir + "/" + name).c_str(), 0600);
    }
};

} // namespace

// The arguments of candidate are folder, modified and port, and expect is an index. In the first
// row the deeper folder wins although its file is older. In the /srcx row neither folder matches
// and the newer file wins, where a plain prefix test would have picked index 0.
TEST(RelayPick, TheDeepestWorkspaceWinsThenTheNewerFile) {
    using mcpserver::pick_target;
    struct Case {
        const char* what;
        std::vector<mcpserver::Target> candidates;
        std::string cwd;
        int64_t expect;
    } cases[] = {
        {"deepest ancestor",
         {candidate("/src", 5, 1), candidate("/src/app", 1, 2)},
         "/src/app/lib",
         1},
        {"equal to the working directory",
         {candidate("/src/app/", 1, 1), candidate("/src", 9, 2)},
         "/src/app",
         0},
        {"a name that only starts the same does not match",
         {candidate("/src", 1, 1), candidate("/src/app", 2, 2)},
         "/srcx",
         1},
        {"no match: the newer file", {candidate("/a", 3, 1), candidate("/b", 7, 2)}, "/c", 1},
        {"empty folder never matches", {candidate("", 9, 1), candidate("/w", 1, 2)}, "/w/x", 1},
        {"case is ignored", {candidate("/SRC", 1, 1), candidate("/other", 5, 2)}, "/src/a", 0},
        {"exact ties keep the first", {candidate("/a", 3, 1), candidate("/a", 3, 2)}, "/a", 0},
        {"a root of only separators does not match",
         {candidate("//", 1, 1), candidate("/q", 2, 2)},
         "/src",
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_target(c.candidates, c.cwd), c.expect) << c.what;
}

TEST(RelayParse, DiscoveryFilesAndRequests) {
    using mcpserver::parse_discovery;
    mcpserver::Target t = parse_discovery(
        R"({"pid":42,"port":5000,"url":"u","token":"abc","workspaceFolders":["/w","/x"]})");
    EXPECT_EQ(t.port, 5000);
    EXPECT_EQ(t.pid, 42);
    EXPECT_EQ(t.token, "abc");
    EXPECT_EQ(t.folder, "/w");
    EXPECT_EQ(parse_discovery(R"({"pid":1,"port":5,"token":"a","workspaceFolders":[3]})").folder,
              "");
    // Each text breaks one rule: the port range at both ends, the port's type, a missing pid, an
    // empty token, an array in place of an object, and JSON that ends early.
    for (const char* bad :
         {R"({"pid":1,"port":0,"token":"a"})", R"({"pid":1,"port":65536,"token":"a"})",
          R"({"pid":1,"port":"5","token":"a"})", R"({"port":5,"token":"a"})",
          R"({"pid":1,"port":5,"token":""})", R"([1])", "{"})
        EXPECT_EQ(parse_discovery(bad).port, 0) << bad;

    EXPECT_TRUE(mcpserver::is_request(R"({"id":null,"method":1})"));
    EXPECT_FALSE(mcpserver::is_request(R"({"method":"notifications/initialized"})"));
    EXPECT_FALSE(mcpserver::is_request(R"({"id":1,"result":{}})"));
    EXPECT_FALSE(mcpserver::is_request(R"([{"id":1,"method":"ping"}])"));
    EXPECT_FALSE(mcpserver::is_request("not json"));
}

// Changes one property of the directory or its files at a time and checks which port a rescan
// gives. find_target does not connect, so the server is there only to supply a real port.
TEST_F(Relay, OnlyATrustedDirectoryAndOwnFilesOfLiveEditorsAreUsed) {
    mcpserver::private_runtime_dir();
    Fixed_Server editor(
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}");
    discovery("mcp-1.json", ::getpid(), editor.l.port, "/w");
    EXPECT_EQ(mcpserver::find_target(true).port, editor.l.port);
    // A folder others may write could hold a file planted by another user: the relay uses none of
    // its files, and leaves its mode as it found it.
    struct Mode_Case {
        mode_t mode;
        bool trusted;
    } modes[] = {{0777, false}, {0720, false}, {0702, false}, {0755, true}};
    for (const Mode_Case& m : modes) {
        SCOPED_TRACE(m.mode);
        ::chmod(disc_dir.c_str(), m.mode);
        EXPECT_EQ(mcpserver::discovery_dir_trusted(disc_dir), m.trusted);
        EXPECT_EQ(mcpserver::find_target(true).port, m.trusted ? editor.l.port : 0);
        struct stat st {};
        ASSERT_EQ(::lstat(disc_dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, m.mode);
    }
    // The directory has mode 0755 from the last row and passes by itself, so the refusal comes
    // from the link alone.
    std::string link = dir.path + "/link";
    ASSERT_EQ(::symlink(disc_dir.c_str(), link.c_str()), 0);
    EXPECT_FALSE(mcpserver::discovery_dir_trusted(link));
    ::chmod(disc_dir.c_str(), 0700);
    if (::geteuid() == 0) {
        // Files and folders of another user (only root can make them here).
        ASSERT_EQ(::chown((disc_dir + "/mcp-1.json").c_str(), 65534, 65534), 0);
        EXPECT_EQ(mcpserver::find_target(true).port, 0);
        ASSERT_EQ(::chown((disc_dir + "/mcp-1.json").c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(disc_dir.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(mcpserver::discovery_dir_trusted(disc_dir));
        EXPECT_EQ(mcpserver::find_target(true).port, 0);
        ASSERT_EQ(::chown(disc_dir.c_str(), 0, 0), 0);
    }
    // A file that others may write is not this user's alone.
    ::chmod((disc_dir + "/mcp-1.json").c_str(), 0666);
    EXPECT_EQ(mcpserver::find_target(true).port, 0);
    ::chmod((disc_dir + "/mcp-1.json").c_str(), 0600);
    // A process that no longer runs, even in the newest file.
    discovery("mcp-2.json", 999999999, editor.l.port + 1, "/w");
    // The id fits pid_t, so kill itself has to report that no such process exists. If the file
    // were used, it would win as the newer one with the same folder, and the port would be one
    // higher.
    EXPECT_EQ(mcpserver::find_target(true).port, editor.l.port);
    // Names that are not discovery files.
    ::unlink((disc_dir + "/mcp-1.json").c_str());
    discovery("mcp-1.txt", ::getpid(), editor.l.port, "/w");
    discovery("other.json", ::getpid(), editor.l.port, "/w");
    // One name has the wrong ending and the other the wrong start; mcp-2.json is still there but
    // names no live process.
    EXPECT_EQ(mcpserver::find_target(true).port, 0);
    // A missing folder is made, private.
    for (const char* name : {"mcp-1.txt", "other.json", "mcp-2.json"})
        ::unlink((disc_dir + "/" + name).c_str());
    ASSERT_EQ(::rmdir(disc_dir.c_str()), 0);
    EXPECT_EQ(mcpserver::find_target(true).port, 0);
    struct stat made {};
    ASSERT_EQ(::lstat(disc_dir.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
}

// The rows fail at different checks: 123456 has six digits, 65536 has five but is out of range, 5a
// stops at the letter, and localhost does not match the prefix.
TEST_F(Relay, TheEnvironmentIsUsedOnlyForALoopbackUrlWithAPort) {
    struct Case {
        const char* url;
        int port;
    } cases[] = {
        {"http://127.0.0.1:5123/mcp", 5123}, {"http://127.0.0.1:5123", 5123},
        {"http://127.0.0.1:123456/mcp", 0},  {"http://127.0.0.1:0/mcp", 0},
        {"http://localhost:5123/mcp", 0},    {"http://127.0.0.1:/mcp", 0},
        {"http://127.0.0.1:65536/", 0},      {"http://127.0.0.1:5a/", 0},
    };
    testsupport::Scoped_Env tok{"EDITOR_MCP_TOKEN", "secret"};
    for (const Case& c : cases) {
        testsupport::Scoped_Env u{"EDITOR_MCP_URL", c.url};
        // A rescan ignores the environment and finds no file, so it only empties the cache; the
        // next call then has to read the variables.
        mcpserver::find_target(true);
        mcpserver::Target t = mcpserver::find_target(false);
        EXPECT_EQ(t.port, c.port) << c.url;
        if (c.port) {
            EXPECT_EQ(t.token, "secret");
        }
    }
}

TEST_F(Relay, ForwardsRepliesAndTurnsEveryFailureIntoAnError) {
    const std::string ping = R"({"jsonrpc":"2.0","id":"a","method":"ping"})";
    const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    // The delimiter J is needed because the message has a closing parenthesis followed by a quote,
    // which would end a plain raw string.
    const std::string none =
        R"J({"jsonrpc":"2.0","id":"a","error":{"code":-32000,"message":"no running editor found (start it, or set EDITOR_MCP_URL and EDITOR_MCP_TOKEN)"}})J";
    // No editor at all: requests get the error, notifications nothing.
    mcpserver::_shim_forward(ping);
    mcpserver::_shim_forward(note);
    EXPECT_EQ(taken_lines(), std::vector<std::string>{none + "\n"});

    {
        Fixed_Server empty("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        testsupport::Scoped_Env u{"EDITOR_MCP_URL",
                                  ("http://127.0.0.1:" + std::to_string(empty.l.port)).c_str()};
        testsupport::Scoped_Env t{"EDITOR_MCP_TOKEN", "x"};
        mcpserver::find_target(true);
        mcpserver::_shim_forward(ping);
        // A 200 without a body is no reply to pass on, so the request gets an error whose text
        // ends after the colon and space.
        EXPECT_EQ(
            taken_lines(),
            std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":"a","error":{"code":-32000,"message":"editor answered 200: "}})"
                "\n"});
    }
    {
        Fixed_Server refusing(
            "HTTP/1.1 401 Unauthorized\r\nContent-Length: 20\r\n\r\nbad or missing token");
        testsupport::Scoped_Env u{"EDITOR_MCP_URL",
                                  ("http://127.0.0.1:" + std::to_string(refusing.l.port)).c_str()};
        testsupport::Scoped_Env t{"EDITOR_MCP_TOKEN", "x"};
        mcpserver::find_target(true);
        mcpserver::_shim_forward(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
        // connected was set once the head went out, so forward_line neither rescans nor posts
        // again.
        EXPECT_EQ(refusing.served, 1) << "a refusal is not retried";
        EXPECT_EQ(
            taken_lines(),
            std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"editor answered 401: bad or missing token"}})"
                "\n"});
        // A head the relay cannot read is no response.
    }
    {
        // The status has four digits. The connection succeeded but response stays false, so the
        // request gets the same message as with no editor.
        Fixed_Server garbled("HTTP/1.1 2000 OK\r\n\r\n");
        testsupport::Scoped_Env u{"EDITOR_MCP_URL",
                                  ("http://127.0.0.1:" + std::to_string(garbled.l.port)).c_str()};
        testsupport::Scoped_Env t{"EDITOR_MCP_TOKEN", "x"};
        mcpserver::find_target(true);
        mcpserver::_shim_forward(ping);
        EXPECT_EQ(taken_lines(), std::vector<std::string>{none + "\n"});
    }
}

TEST_F(Relay, AStaleEnvironmentLeadsToTheDiscoveryFiles) {
    mcp_fixture::Panes panes;
    panes.tab(panes.make("x\n", "/tmp/relay_a.txt"));
    mcp_fixture::Ui_Loop ui;
    mcpserver::set_post_procedure(mcp_fixture::Ui_Loop::post);
    testsupport::Scoped_Env profile{"USERPROFILE", dir.path.c_str()};
    ui.call([] { mcpserver::service_step(true); });
    ASSERT_TRUE(mcpserver::running);
    // The editor's own variables point at the server; make them point at a port nobody serves.
    platform::net::Listener gone = platform::net::listen_loopback(1);
    const int dead = gone.port;
    platform::net::close_socket(gone.fd);
    testsupport::Scoped_Env u{"EDITOR_MCP_URL",
                              ("http://127.0.0.1:" + std::to_string(dead) + "/mcp").c_str()};
    mcpserver::find_target(true);
    mcpserver::_shim_forward(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    mcpserver::_shim_forward(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(taken_lines(), std::vector<std::string>{
                                 std::string(R"({"jsonrpc":"2.0","id":3,"result":{}})") + "\n"});
    ui.call([] { mcpserver::service_step(false); });
}

// A burst of lines beyond what the editor serves at once waits in the relay instead of failing.
TEST_F(Relay, ABurstKeepsForwardsInFlightBelowTheServersCap) {
    platform::net::Listener l = platform::net::listen_loopback(64);
    std::atomic<int> now{0}, most{0}, served{0};
    std::atomic<bool> stop{false};
    std::thread server([&] {
        // One thread for each connection, because a server that answered them in turn would never
        // see two at once.
        std::vector<std::thread> held;
        while (!stop) {
            platform::net::Accepted a = platform::net::accept_conn(l.fd);
            if (a.status != platform::net::Accept_Status::Ok) break;
            // fd is copied, as a is gone by the time the thread may use it; the counters are
            // shared by reference and outlive the joins.
            held.emplace_back([&, fd = a.fd] {
                int n = ++now;
                // Raises most to n unless it is already as high. A failed exchange loads the
                // current value into m: with n 5 and m 3, another thread storing 6 makes m 6 and
                // ends the loop.
                for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                char buf[4096];
                std::string got;
                while (got.find("\r\n\r\n") == std::string::npos) {
                    platform::net::Received r = platform::net::recv_some(fd, buf, sizeof buf);
                    if (r.status != platform::net::Recv_Status::Data) break;
                    got.append(buf, r.count);
                }
                // Lowered before the reply is sent, since the relay may start its next forward as
                // soon as the reply arrives, and both would then be counted.
                now -= 1;
                served += 1;
                platform::net::send_all(
                    fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                platform::net::close_socket(fd);
            });
        }
        for (std::thread& t : held) t.join();
    });
    testsupport::Scoped_Env u{"EDITOR_MCP_URL",
                              ("http://127.0.0.1:" + std::to_string(l.port) + "/mcp").c_str()};
    testsupport::Scoped_Env t{"EDITOR_MCP_TOKEN", "x"};
    mcpserver::find_target(true);
    // Standard input for the relay: 40 requests and a last line without its newline.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    std::string lines;
    for (int k = 0; k < 40; ++k)
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(k) +
                 R"(,"method":"ping"})"
                 "\n";
    lines += R"({"jsonrpc":"2.0","id":99,"method":"ping"})";
    // The lines come to less than 2 KB and fit in the empty pipe, so the write finishes before
    // anything reads. Closing this end then gives the relay its end of input.
    ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(in[1]);
    testsupport::with_stdin(in[0], [] { mcpserver::run_stdio_shim(); });
    // The flag alone would not wake a blocked accept; the shutdown does, and the join then also
    // covers the connection threads.
    stop = true;
    platform::net::shutdown_both(l.fd);
    server.join();
    platform::net::close_socket(l.fd);
    EXPECT_EQ(served, 40) << "the partial last line is not forwarded";
    EXPECT_LE(most, 16);
    EXPECT_GE(most, 2) << "lines are forwarded side by side";
    EXPECT_EQ(taken_lines(), std::vector<std::string>(40, "{}\n"));
}

// Lines of standard input reach the editor byte for byte, trimmed of surrounding blanks, whether a
// line arrives in one read or spread over many, with its line feed alone in a read of its own.
TEST_F(Relay, EveryLineIsPostedWithItsBytesUnchangedHoweverItArrives) {
    testsupport::Body_Server server;
    testsupport::Scoped_Env u{"EDITOR_MCP_URL",
                              ("http://127.0.0.1:" + std::to_string(server.l.port)).c_str()};
    testsupport::Scoped_Env t{"EDITOR_MCP_TOKEN", "x"};
    mcpserver::find_target(true);
    // Grows past 3 MiB, so it takes the path that hands the whole block to its job, while small
    // takes the copying path.
    std::string big = R"({"jsonrpc":"2.0","method":"notifications/x","params":{"text":")";
    // The letters run a, h, o, v, c and repeat only after 26, so lost or shifted bytes show in the
    // comparison.
    for (size_t i = 0; big.size() < 3 * 1048576; ++i) big += static_cast<char>('a' + i * 7 % 26);
    big += "\"}}";
    const std::string small = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    // Seven lines for four bodies: two are blank, and the last has no line feed. The second big is
    // directly followed by small, and both form a single line.
    const std::string input =
        "  " + big + "\r\n" + small + "\n\n \t\n" + big + small + "\n" + small + "\n" + "{\"cut\":";
    struct Row {
        const char* name;
        size_t piece;
    } rows[] = {{"one write", 0}, {"odd pieces", 1001}, {"byte pieces near the ends", 1}};
    for (const Row& r : rows) {
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        // The input is over 6 MiB, far more than a pipe holds by default, so it must be written
        // while the relay reads.
        std::thread writer([&] {
            std::string_view rest = input;
            while (!rest.empty()) {
                // Byte pieces at the start and end of the first big line; large ones between.
                size_t n = r.piece == 0 ? rest.size() : r.piece;
                size_t done = input.size() - rest.size();
                // The first big line starts after two blanks, so its carriage return and line feed
                // sit at big.size() + 2 and + 3, inside this span, and in the last row the line
                // feed is written alone.
                bool near_end = done < 64 || (done + 64 > big.size() && done < big.size() + 64);
                // From byte 64 the jump is big.size() - 127, which lands at big.size() - 63, where
                // near_end holds again. Past the line, pieces of 200000 finish the input.
                if (r.piece == 1 && !near_end)
                    n = done < big.size() ? big.size() - 63 - done : 200000;
                n = std::min(n, rest.size());
                ssize_t w = ::write(in[1], rest.data(), n);
                if (w <= 0) break;
                rest.remove_prefix(static_cast<size_t>(w));
            }
            ::close(in[1]);
        });
        testsupport::with_stdin(in[0], [] { mcpserver::run_stdio_shim(); });
        writer.join();
        std::vector<std::string> got = server.take_bodies();
        // Forwards finish in any order, so both lists are sorted before they are compared.
        std::sort(got.begin(), got.end());
        std::vector<std::string> want{big, small, big + small, small};
        std::sort(want.begin(), want.end());
        // Has to stop the test on a mismatch, as the loop below indexes got by the length of want.
        ASSERT_EQ(got.size(), want.size()) << r.name;
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_TRUE(got[k] == want[k])
                << r.name << ": body " << k << " differs (" << got[k].size() << " bytes)";
        // None of these lines is a request, so even a failed forward would print nothing.
        EXPECT_EQ(taken_lines(), std::vector<std::string>{}) << r.name;
    }
}
