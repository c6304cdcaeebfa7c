// The built hookling against a chat socket served by the test: what the editor receives, the one
// line the agent reads, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/local_ipc.h"
#include "tests/support/temp_dir.h"

// Runs the built binary as a child process with a scripted stdin and environment, and compares its
// output with the exact JSON expected. Hookling owns the temporary directory and the child; Server
// plays the editor on a Unix socket and keeps the request it received. A Hookling has to exist
// before a Server that listens in its directory. The usual order is answer(), run(), join():
// Server::request is filled by a thread and may be read only once that thread has ended. Refusals
// are expected as a deny decision with exit status 0.
extern char** environ;

namespace {

using testsupport::Temp_Dir;

const std::string line_head =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":")";

// The reason is pasted in as it is, so the caller has to pass it already JSON-escaped. Tests
// compare the whole stdout with this, so key order and the closing line feed count too.
std::string line(const std::string& decision, const std::string& escaped_reason) {
    return line_head + decision + R"(","permissionDecisionReason":")" + escaped_reason + "\"}}\n";
}

// A listening chat socket that answers one connection.
struct Server {
    std::string path;
    int fd = -1;
    std::thread thread;
    std::string request;

    // Listens as soon as it is constructed, so a client that connects before the thread of
    // answer() reaches accept waits in the backlog instead of being refused. The directory of the
    // path must already exist, or bind fails.
    explicit Server(std::string p) : path(std::move(p)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~Server() {
        // The thread uses fd and request, so it has to end before the descriptor is closed and the
        // members go away.
        join();
        ::close(fd);
        ::unlink(path.c_str());
    }

    // Reads the request line, then writes `reply` (nothing when unset) and closes.
    void answer(std::optional<std::string> reply) {
        thread = std::thread([this, reply] {
            const int conn = ::accept(fd, nullptr, nullptr);
            if (conn < 0) return;
            char buf[65536];
            // hookling sends one line feed, at the end of its request.
            while (request.empty() || request.back() != '\n') {
                const ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            if (reply) {
                EXPECT_EQ(::write(conn, reply->data(), reply->size()),
                          static_cast<ssize_t>(reply->size()));
            }
            ::close(conn);
        });
    }

    // Once the client is gone: a server still waiting in accept is woken and ends.
    void join() {
        ::shutdown(fd, SHUT_RDWR);
        if (thread.joinable()) thread.join();
    }

    // True when a client is waiting to be accepted.
    bool has_pending_client() {
        // The listening socket normally blocks, and accept would hang when nobody has connected.
        // With O_NONBLOCK it returns -1 at once; the old flags are put back afterwards.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const int conn = ::accept(fd, nullptr, nullptr);
        ::fcntl(fd, F_SETFL, flags);
        if (conn < 0) return false;
        ::close(conn);
        return true;
    }
};

struct Result {
    int status = -1;
    std::string out, err;
};

struct Hookling {
    Temp_Dir tmp;
    std::string runtime_dir = tmp.path;
    std::string socket_dir = tmp / "editor";
    std::string socket_path =
        platform::local_ipc::chat_socket_path(socket_dir, 4321, 0x0123456789abcdefULL);
    pid_t pid = -1;

    Hookling() { EXPECT_EQ(::mkdir(socket_dir.c_str(), 0700), 0); }

    // Starts the child without waiting. An unset sock leaves EDITOR_HOOK_SOCK out of the
    // environment, while an empty string defines it as empty. Input and output go through files,
    // so a megabyte of input cannot fill a pipe and block the test.
    void start(const std::string& input, std::optional<std::string> sock) {
        testsupport::write_text(tmp / "stdin", input);
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir, "PATH=/usr/bin:/bin"};
        if (sock) env.push_back("EDITOR_HOOK_SOCK=" + *sock);
        // envp points into the strings of env, so nothing may be added to env from here on: a
        // reallocation could move them.
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (tmp / "stdin").c_str(), O_RDONLY, 0);
        // O_TRUNC empties what an earlier run with the same Hookling left, so finish() reads the
        // output of this child alone.
        posix_spawn_file_actions_addopen(&actions, 1, (tmp / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (tmp / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char binary[] = HOOKLING_BINARY;
        char* argv[] = {binary, nullptr};
        ASSERT_EQ(posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // True while the child has not exited; it is left to finish() to reap.
    bool running() {
        // With WNOHANG, waitid also returns 0 while the child is still running, and si_pid then
        // stays 0. WNOWAIT keeps an exited child waitable, so waitpid in finish() still succeeds.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    Result finish() {
        Result r;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, 9,
        // gives 137, which cannot pass for the expected 0.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = testsupport::read_text(tmp / "stdout");
        r.err = testsupport::read_text(tmp / "stderr");
        return r;
    }

    Result run(const std::string& input, std::optional<std::string> sock) {
        start(input, std::move(sock));
        return finish();
    }
};

const std::string tool_json =
    R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})";

TEST(HooklingRun, RelaysTheEditorsVerdict) {
    struct Case {
        std::string input;
        std::string reply;
        std::string expected;
    };
    const Case cases[] = {
        {tool_json, "allow\n", line("allow", "approved in editor")},
        {tool_json + "\n", "allow\r\n", line("allow", "approved in editor")},
        {tool_json, "deny\n", line("deny", "denied in editor")},
        {tool_json, "deny session closed\n", line("deny", "session closed")},
        {tool_json, "deny   not \"rm\"\there \\ \x01 \xc3\xa9\n",
         line("deny", "not \\\"rm\\\"\\there \\\\ \\u0001 \xc3\xa9")},
        {tool_json, "allow please\n", line("deny", "hookling: bad response")},
    };
    for (const Case& c : cases) {
        Hookling h;
        Server server(h.socket_path);
        server.answer(c.reply);
        const Result r = h.run(c.input, h.socket_path);
        server.join();
        EXPECT_EQ(r.status, 0) << c.reply;
        EXPECT_EQ(r.out, c.expected) << c.reply;
        EXPECT_EQ(r.err, "") << c.reply;
        EXPECT_EQ(server.request, "REQ " + tool_json + "\n") << c.reply;
    }
}

TEST(HooklingRun, SilentCloseIsNoResponse) {
    Hookling h;
    Server server(h.socket_path);
    server.answer(std::nullopt);
    const Result r = h.run(tool_json, h.socket_path);
    server.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, line("deny", "hookling: no response"));
    EXPECT_EQ(server.request, "REQ " + tool_json + "\n");
}

TEST(HooklingRun, ForwardsAtMostOneMebibyte) {
    const size_t cap = 1u << 20;
    struct Case {
        std::string input;
        std::string forwarded;
    };
    const std::string body(cap - 1, 'x');
    // The first input is 5000 bytes over the cap: 1048575 x and the y are forwarded, the z are cut
    // off, and with "REQ " and the line feed the request has 1048581 bytes. The second is exactly
    // the cap including its line feed, which is not doubled, so the request has 1048580.
    const Case cases[] = {
        {body + "y" + std::string(5000, 'z'), "REQ " + body + "y\n"},
        {body + "\n", "REQ " + body + "\n"},
    };
    for (const Case& c : cases) {
        Hookling h;
        Server server(h.socket_path);
        server.answer("deny too big\n");
        const Result r = h.run(c.input, h.socket_path);
        server.join();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, line("deny", "too big"));
        EXPECT_EQ(server.request.size(), c.forwarded.size());
        EXPECT_TRUE(server.request == c.forwarded);
    }
}

TEST(HooklingRun, RefusesSocketsOutsideThePrivateDirectory) {
    Hookling h;
    const std::string other_dir = h.tmp / "other";
    ASSERT_EQ(::mkdir(other_dir.c_str(), 0700), 0);
    // The first path has the editor-chat- prefix but the wrong directory, the second the right
    // directory without the prefix. Both get a listening server, so a connection attempt would
    // show up in has_pending_client().
    const std::string outside = other_dir + "/editor-chat-1-0000000000000000";
    const std::string misnamed = h.socket_dir + "/chat-1-0000000000000000";
    Server outside_server(outside);
    Server misnamed_server(misnamed);
    for (const std::string& sock :
         {outside, misnamed, std::string("\\\\.\\pipe\\editor-chat-1-00")}) {
        const Result r = h.run(tool_json, sock);
        EXPECT_EQ(r.status, 0) << sock;
        EXPECT_EQ(r.out, line("deny", "hookling: untrusted pipe path")) << sock;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(outside_server.has_pending_client());
    EXPECT_FALSE(misnamed_server.has_pending_client());

    // The right directory, opened to others, is no longer private.
    Server server(h.socket_path);
    ASSERT_EQ(::chmod(h.socket_dir.c_str(), 0755), 0);
    EXPECT_EQ(h.run(tool_json, h.socket_path).out, line("deny", "hookling: untrusted pipe path"));
    EXPECT_FALSE(server.has_pending_client());
}

TEST(HooklingRun, ReportsMissingInputAndVariable) {
    Hookling h;
    struct Case {
        std::string input;
        std::optional<std::string> sock;
        std::string reason;
    };
    // No server exists here, so each reason has to come without a connection. In the first case
    // nothing listens at the path, and the empty input is still what gets reported.
    const Case cases[] = {
        {"", h.socket_path, "hookling: empty stdin"},
        {tool_json, std::nullopt, "hookling: EDITOR_HOOK_SOCK unset"},
        {tool_json, std::string(), "hookling: EDITOR_HOOK_SOCK unset"},
    };
    for (const Case& c : cases) {
        const Result r = h.run(c.input, c.sock);
        EXPECT_EQ(r.status, 0) << c.reason;
        EXPECT_EQ(r.out, line("deny", c.reason));
        EXPECT_EQ(r.err, "");
    }
}

TEST(HooklingRun, WaitsForASocketThatIsNotThereYet) {
    Hookling h;
    h.start(tool_json, h.socket_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(h.running()) << "gave up before the socket appeared";
    // The child started without a socket, so it can only succeed by trying again after this bind.
    // answer() has to precede finish(), which blocks until the child exits.
    Server server(h.socket_path);
    server.answer("allow\n");
    const Result r = h.finish();
    server.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, line("allow", "approved in editor"));
    EXPECT_EQ(server.request, "REQ " + tool_json + "\n");
}

} // namespace
