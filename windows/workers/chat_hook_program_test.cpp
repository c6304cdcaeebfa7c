// The permission hook in the program as start-up leaves it: the built hookling, run as an agent
// runs it, reaches the chat's socket; its request arrives through the message window, shows in
// the chat pane, and the user's typed :allow, :deny or :answer comes back as hookling's line.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/chat/permissions.h"
#include "core/chat/session.h"
#include "core/editor/editor.h"
#include "core/panetree/panetree.h"
#include "platform/event_loop.h"
#include "platform/local_ipc.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/message_window.h"
#include "windows/program_test_support.h"
#include "windows/workers/chat_hook.h"
#include "windows/workers/chat_proc.h"

namespace json = boost::json;

namespace {

using testsupport::dispatch_posted;
using testsupport::pump_until;
using testsupport::type;

// The line is built by plain joining, so a reason with quotes must come in already escaped for
// JSON, as the :answer case passes it. The line feed at the end is part of what is compared.
std::string hook_line(const std::string& decision, const std::string& reason) {
    return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":")" +
           decision + R"(","permissionDecisionReason":")" + reason + "\"}}\n";
}

// The built hookling, run as the agent runs it: the hook JSON on its standard input, the
// socket's path in its environment.
struct Hookling {
    // Holds the process and the pipe ends that the constructor, the reader thread and the
    // destructor use in turn.
    platform::process::Child child;
    std::thread reader;
    std::string out;
    // Set by the reader thread at the end of the output. The test thread polls it while pumping
    // messages, where a blocking read would keep the verdict from ever being given.
    std::atomic<bool> done{false};

    // Hands over the whole request and closes standard input before the reader starts, so the
    // child sees a complete input. The verdict is not awaited here; line() does that.
    Hookling(const std::string& socket, const std::string& input) {
        std::vector<std::string> env;
        // An inherited EDITOR_HOOK_SOCK is left out of the copy, so the entry added below is the
        // one the child finds.
        for (char** p = environ; *p; ++p)
            if (!std::string_view(*p).starts_with("EDITOR_HOOK_SOCK=")) env.emplace_back(*p);
        env.push_back("EDITOR_HOOK_SOCK=" + socket);
        const std::vector<std::string> argv = {HOOKLING_BINARY};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.env = env;
        // A pipe of its own keeps error text out of the line being compared.
        o.stderr_mode = platform::process::Stream::Pipe;
        EXPECT_TRUE(platform::process::spawn(o, child).ok);
        std::string_view left = input;
        // A pipe may take part of the bytes in one write, so the rest is offered again until none
        // is left or a write fails.
        while (!left.empty()) {
            const ssize_t n = ::write(child.stdin_fd, left.data(), left.size());
            if (n <= 0) break;
            left.remove_prefix(size_t(n));
        }
        platform::process::close_fd(child.stdin_fd);
        // The test thread has to type the verdict and dispatch messages while hookling waits for
        // it, so its output is collected on a second thread.
        reader = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(child.stdout_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
            // Comes after the last append, so a thread that has seen it true may read out.
            done = true;
        });
    }
    // The order matters: the reader must have ended before stdout_fd is closed under it, and it
    // ends when the child's output does.
    ~Hookling() {
        // A child still waiting for a verdict keeps its output open, and the join below would then
        // hang; killing its group ends the read.
        if (!done) platform::process::kill_group(child, SIGKILL);
        reader.join();
        platform::process::kill_and_reap(child);
        platform::process::close_fd(child.stdout_fd);
        platform::process::close_fd(child.stderr_fd);
    }
    // Its one line, once it has exited with status 0.
    std::string line() {
        // Pumping lets the editor receive the request and send its verdict. On a timeout the
        // returned text equals no expected line, so the comparison at the caller fails.
        if (!pump_until([&] { return done.load(); })) return "(still running)";
        // The output can end a moment before the process does, so the exit is awaited before its
        // status is read.
        EXPECT_TRUE(platform::process::wait_exit(child, 10000));
        EXPECT_EQ(platform::process::exit_code(child), 0);
        return out;
    }
};

// The command is joined into the JSON as it is, so it must hold no quotes or backslashes. For "ls"
// the tool input becomes {"command":"ls"}.
std::string bash_request(const std::string& command) {
    return R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" +
           command + "\"}}\n";
}

// Sets up a chat by hand with its hook socket listening but no agent process. The tests play the
// agent's part with Hookling or a raw socket, and the user's part with type().
struct Hook : ::testing::Test {
    editor::Editor* pane = nullptr;
    // Stays null until SetUp has found a free slot, which TearDown has to allow for.
    windows::Chat_Proc* r = nullptr;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        pane = windows::focused_editor();
        ASSERT_NE(pane, nullptr);
        type("\x1b");
        editor::editor_set_content(pane, "### User\n\nlist it\n\n### User\n\n", "[chat]");
        // The record a chat whose agent row asks for the hook holds while its agent runs.
        for (windows::Chat_Proc& slot : windows::chat_procs())
            if (!slot.in_use) {
                r = &slot;
                break;
            }
        ASSERT_NE(r, nullptr);
        r->in_use = true;
        r->pane = pane;
        r->app = &windows::app;
        r->session = chat::session_new(pane, chat::Parser_Kind::Claude_Stream_Json);
        ASSERT_NE(r->session, nullptr);
        // No prompt was sent here, so the state of a running turn is set directly.
        r->session->streaming = true;
        r->session->assistant_heading_pending = true;
        // Returns 0 once the hook is started; from then on hook_pipe_name gives the path the
        // clients connect to.
        ASSERT_EQ(windows::chat_hook_start(*r), 0);
    }
    void TearDown() override {
        // A set-up that failed early leaves r null, and a test may have freed the chat itself;
        // neither is freed here.
        if (r && r->in_use) windows::free_session(*r);
        // Handles what is still posted, so a late message does not run into the next test.
        dispatch_posted();
    }
    std::string socket() const { return r->hook_pipe_name.data(); }
    std::string text() const { return std::string(editor::_rope_text(pane->rope)); }
    // The request travels through posted messages, so the text is looked at again between
    // dispatches until it appears or the wait times out.
    bool shows(const std::string& s) {
        return pump_until([&] { return text().find(s) != std::string::npos; });
    }
};

// Runs the three verdicts one after another on the same chat, so each round also depends on the
// one before having left the hook ready.
TEST_F(Hook, TheUsersVerdictReachesTheAgent) {
    struct Case {
        const char* name;
        std::string keys;
        std::string line;
    };
    // The last case types quotes, as in not "that" one. The expected line has them behind
    // backslashes, which shows that the user's text is escaped on its way into the JSON.
    const Case cases[] = {
        {":allow", ":allow\r", hook_line("allow", "approved in editor")},
        {":deny", ":deny\r", hook_line("deny", "denied in editor")},
        {":answer with a text", ":answer not \"that\" one\r",
         hook_line("deny", "not \\\"that\\\" one")},
    };
    // Built with the editor's own formatter from the tool's name and its input, without the other
    // fields of the request.
    const std::string prompt = chat::format_permission_prompt("Bash", R"({"command":"ls"})");
    for (const Case& c : cases) {
        const std::string before = text();
        Hookling hook(socket(), bash_request("ls"));
        // A value of zero or more marks a request that waits for the user, a negative one that
        // none does. Typing before this point would find nothing to answer.
        ASSERT_TRUE(pump_until([&] { return r->hook_pending >= 0; })) << c.name;
        EXPECT_NE(text().find(prompt), std::string::npos) << c.name;
        EXPECT_TRUE(r->session->permission_pending) << c.name;
        type(c.keys);
        EXPECT_EQ(hook.line(), c.line) << c.name;
        EXPECT_LT(r->hook_pending, 0) << c.name;
        EXPECT_FALSE(r->session->permission_pending) << c.name;
        // The path is away while a request waits and returns after the answer. Looking with lstat
        // does not connect, so the check does not use up the server's next connection.
        EXPECT_TRUE(pump_until([&] {
            struct stat st {};
            return ::lstat(socket().c_str(), &st) == 0;
        })) << "listening again: "
            << c.name;
    }
}

// Two ways to a verdict without the user: a tool that only reads, and a session set to allow
// everything. In both the transcript must stay as it was.
TEST_F(Hook, ReadOnlyToolsAndAllowSessionAreAnsweredAtOnce) {
    const std::string before = text();
    {
        // This input has neither a session id nor a line feed at its end; the closed standard
        // input is enough to complete it.
        Hookling hook(socket(), R"({"tool_name":"Read","tool_input":{"file_path":"/etc/hosts"}})");
        EXPECT_EQ(hook.line(), hook_line("allow", "approved in editor"));
    }
    EXPECT_EQ(text(), before) << "no prompt for a read-only tool";
    // Set directly, in place of a typed command. The two rounds below show that one request does
    // not use the permission up.
    r->session->auto_allow_session = true;
    for (int i = 0; i < 2; ++i) {
        Hookling hook(socket(), bash_request("rm -r x"));
        EXPECT_EQ(hook.line(), hook_line("allow", "approved in editor"));
    }
    EXPECT_EQ(text(), before);
}

// While one request waits, the socket's path is gone, so a second hookling cannot connect and has
// to try again until the first is answered.
TEST_F(Hook, OneRequestAtATimeTheNextWaitsItsTurn) {
    Hookling first(socket(), bash_request("first"));
    ASSERT_TRUE(pump_until([&] { return r->hook_pending >= 0; }));
    struct stat st {};
    // A failing lstat is the expected result here: the path must not exist.
    EXPECT_NE(::lstat(socket().c_str(), &st), 0) << "no socket while a request waits";
    Hookling second(socket(), bash_request("second"));
    // The second keeps retrying: its request does not reach the pane before the first is
    // answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Delivers whatever was posted during the sleep, so that the missing text means no request
    // came, and not that its message was still queued.
    dispatch_posted();
    EXPECT_EQ(text().find("second"), std::string::npos);
    EXPECT_FALSE(second.done);
    type(":deny\r");
    EXPECT_EQ(first.line(), hook_line("deny", "denied in editor"));
    // Needs no new client: the same second process gets through once the first verdict has freed
    // the socket.
    ASSERT_TRUE(shows("second"));
    type(":allow\r");
    EXPECT_EQ(second.line(), hook_line("allow", "approved in editor"));
}

// The socket admits no second client while one waits, so the newer request is posted by hand. The
// older one must be denied and the user's next verdict must go to the newer.
TEST_F(Hook, ANewerRequestMakesTheWaitingOneStale) {
    Hookling first(socket(), bash_request("first"));
    ASSERT_TRUE(pump_until([&] { return r->hook_pending >= 0; }));
    // A second connected request arriving while the first waits (the message the server thread
    // posts, made here with a socket pair).
    int pair[2];
    // The pair stands in for an accepted connection: pair[1] goes to the editor with the message,
    // and pair[0] is the client's end, where the test reads the verdict.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The record, the copied body and pair[1] are given away with the message; the test releases
    // none of them itself.
    auto* m = static_cast<windows::Hook_Request_Msg*>(
        app_memory::c_malloc(sizeof(windows::Hook_Request_Msg)));
    const std::string body = R"({"tool_name":"Write","tool_input":{"file_path":"b"}})";
    char* copy = static_cast<char*>(app_memory::c_malloc(body.size() + 1));
    // The extra byte copies the terminating zero, since the record carries no length for the body.
    std::memcpy(copy, body.c_str(), body.size() + 1);
    *m = {pane, pair[1], copy};
    ASSERT_TRUE(windows::post_message(windows::ui_post_target(), windows::WM_APP + 13, 0,
                                      reinterpret_cast<intptr_t>(m)));
    // line() pumps, and that is what dispatches the posted message and so brings about the denial.
    EXPECT_EQ(first.line(), hook_line("deny", "stale"));
    type(":allow\r");
    char buf[64] = {};
    // Six bytes are the five letters of allow and the line feed. On the socket a verdict is this
    // plain line; the JSON around it appears only in hookling's output. One byte of the zeroed
    // buffer is kept back to end the string.
    EXPECT_EQ(::read(pair[0], buf, sizeof buf - 1), 6);
    EXPECT_STREQ(buf, "allow\n");
    ::close(pair[0]);
}

// Closing a chat in the middle of a request must not leave the agent waiting, nor leave the socket
// or the settings file on disk.
TEST_F(Hook, FreeingTheChatDeniesTheWaitingRequestAndRemovesItsFiles) {
    ASSERT_EQ(
        windows::editor_chat_settings_file(*r, windows::editor_chat_settings_json("/x/hookling")),
        0);
    // Copied out of the record, because the path is still needed after the chat has been freed.
    const std::string settings = r->settings_path.data();
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Hookling hook(socket(), bash_request("ls"));
    ASSERT_TRUE(pump_until([&] { return r->hook_pending >= 0; }));
    // Taken before the chat is freed, for the same reason as the settings path.
    const std::string path = socket();
    // Called while hookling still waits; the next line reads the denial this sends.
    windows::free_session(*r);
    EXPECT_EQ(hook.line(), hook_line("deny", "session closed"));
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
    EXPECT_NE(::stat(settings.c_str(), &st), 0) << "the settings file goes with the chat";
}

// The pane can lose its chat between the post and the dispatch. The handler must still answer, or
// the client would wait on an open connection.
TEST_F(Hook, ARequestForAPaneWithoutItsChatIsDenied) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto* m = static_cast<windows::Hook_Request_Msg*>(
        app_memory::c_malloc(sizeof(windows::Hook_Request_Msg)));
    // Three bytes: the two braces and the terminating zero.
    char* copy = static_cast<char*>(app_memory::c_malloc(3));
    std::memcpy(copy, "{}", 3);
    // A new pane that no chat record points to.
    editor::Editor* other = editor::editor_create();
    *m = {other, pair[1], copy};
    ASSERT_TRUE(windows::post_message(windows::ui_post_target(), windows::WM_APP + 13, 0,
                                      reinterpret_cast<intptr_t>(m)));
    // The message was posted from this thread just above, so one dispatch reaches it without
    // waiting.
    dispatch_posted();
    char buf[64] = {};
    // "deny", a space, "session gone" and the line feed make 4 + 1 + 12 + 1 = 18 bytes: the reason
    // follows the verdict on the same line.
    EXPECT_EQ(::read(pair[0], buf, sizeof buf - 1), 18);
    EXPECT_STREQ(buf, "deny session gone\n");
    ::close(pair[0]);
    editor::editor_destroy(other);
}

// A raw client of the socket: what it sends before it ends its side, and what comes back before
// the editor closes.
std::string raw_exchange(const std::string& path, const std::string& bytes) {
    int error = 0;
    const int fd = platform::local_ipc::connect_stream(path, error);
    // The text is not empty, so a failed connection cannot pass for a request that was dropped
    // without a verdict.
    if (fd < 0) return "(connect failed " + std::to_string(error) + ")";
    (void)::write(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR); // all it has to say
    // Stays empty when the editor closes the connection without sending a byte, which is what the
    // callers check for.
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    ::close(fd);
    return got;
}

TEST_F(Hook, ABadRequestIsDroppedAndTheSocketListensAgain) {
    const std::string before = text();
    // A full line with the wrong first word, a request cut off inside its prefix, and a client
    // that says nothing at all.
    for (const char* bad : {"HELLO {}\n", "RE", ""}) {
        const std::string path = socket();
        // After each dropped client the server needs a moment to listen again; connecting earlier
        // would fail on the missing path.
        ASSERT_TRUE(pump_until([&] {
            struct stat st {};
            return ::lstat(path.c_str(), &st) == 0;
        }));
        // This blocks the test thread without pumping, so the connection has to be closed without
        // any help from the message loop.
        EXPECT_EQ(raw_exchange(path, bad), "") << "no verdict for " << bad;
    }
    // Any request wrongly posted by the bad clients would reach the pane here, before the text is
    // compared.
    dispatch_posted();
    EXPECT_EQ(text(), before);
    Hookling hook(socket(), R"({"tool_name":"Glob","tool_input":{}})");
    EXPECT_EQ(hook.line(), hook_line("allow", "approved in editor"));
}

// Clients that connect and then stay connected without finishing a request: each is dropped
// without a verdict at the time limit, and the hook program's request behind it is served.
TEST_F(Hook, AClientThatNeverEndsItsRequestIsDroppedAndTheNextIsServed) {
    // The time limit is shared by the whole program. It is cut to 200 ms to keep the test short,
    // and the old value is kept to be put back at the end.
    const int64_t limit = windows::_hook_request_limit_ms.exchange(200);
    struct Case {
        const char* label;
        std::string bytes;
    };
    // Two megabytes here are 2 << 20 = 2,097,152 bytes. One of the long inputs begins with the
    // expected prefix and the other does not, so both ways of reading on are tried.
    const Case cases[] = {
        {"silent", ""},
        {"2 MB of request without a line feed", "REQ " + std::string(size_t{2} << 20, 'x')},
        {"2 MB without a line feed or the prefix", std::string(size_t{2} << 20, 'y')},
    };
    const std::string before = text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = socket();
        struct stat st {};
        ASSERT_TRUE(pump_until([&] { return ::lstat(path.c_str(), &st) == 0; }));
        int error = 0;
        const int fd = platform::local_ipc::connect_stream(path, error);
        ASSERT_GE(fd, 0) << error;
        std::string_view left = c.bytes;
        // So many bytes do not fit into the socket's buffers at once, so the writes finish only if
        // the server goes on reading what it will later drop.
        while (!left.empty()) {
            const ssize_t n = ::write(fd, left.data(), left.size());
            if (n <= 0) break;
            left.remove_prefix(size_t(n));
        }
        EXPECT_TRUE(left.empty());
        // Taken by the server: its path is gone until it listens again.
        ASSERT_TRUE(pump_until([&] { return ::lstat(path.c_str(), &st) != 0; }));
        // Started while the path is away: it must keep trying until the stuck client has run into
        // the limit.
        Hookling hook(socket(), R"({"tool_name":"Glob","tool_input":{}})");
        EXPECT_EQ(hook.line(), hook_line("allow", "approved in editor"));
        // The descriptor is still open on this side. The poll waits up to 5 seconds, and a closed
        // peer counts as readable.
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char buf[64];
        // Zero is a plain end and -1 a reset connection, which can happen when unread bytes were
        // left; neither carries a verdict.
        EXPECT_LE(::read(fd, buf, sizeof buf), 0) << "dropped without a verdict";
        ::close(fd);
    }
    dispatch_posted();
    EXPECT_EQ(text(), before);
    windows::_hook_request_limit_ms = limit;
}

// The socket is opened up to a second user on purpose, so that a refusal must come from the
// editor's own check and not from file permissions.
TEST_F(Hook, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string path = socket();
    const std::string dir = path.substr(0, path.rfind('/'));
    // Let the other user reach the socket at all; the editor must still refuse it.
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    // Connecting to a socket file needs write permission on it, and the search permission set on
    // its directory above.
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // Only a separate process can change its user without changing the test's own; it reports back
    // through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // The group goes first, since a process that has given up root may no longer change it.
        // Status 3 tells a failed change from a refused request.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        const std::string got = raw_exchange(path, "REQ " + bash_request("as nobody"));
        (void)::write(out[1], got.data(), got.size());
        // Leaves without running the test program's exit handlers or flushing its buffers a second
        // time.
        _exit(0);
    }
    ::close(out[1]);
    // The read ends when the last write end is closed, which is why the parent has closed its own
    // copy first.
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(dir.c_str(), 0700);
    // A child that failed before connecting would also have sent nothing, so the empty answer
    // counts only after a clean exit.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "") << "closed without a verdict";
    dispatch_posted();
    EXPECT_EQ(text().find("as nobody"), std::string::npos);
    EXPECT_LT(r->hook_pending, 0);
    // The refusal must not have stopped the server: a request from the editor's own user is still
    // shown and answered.
    Hookling hook(socket(), bash_request("as us"));
    ASSERT_TRUE(shows("as us"));
    type(":allow\r");
    EXPECT_EQ(hook.line(), hook_line("allow", "approved in editor"));
}

TEST(HookSettings, TheFileNamesTheProgramInValidJson) {
    // The second path holds a quote, a backslash, a tab, a line feed and a control byte, none of
    // which may stand bare in a JSON string.
    const char* paths[] = {"/opt/hook/hookling",
                           "/a b/\"q\"/back\\slash/tab\there/line\nfeed/\x01"};
    for (const char* p : paths) {
        const std::string text = windows::editor_chat_settings_json(p);
        boost::system::error_code ec;
        const json::value v = json::parse(text, ec);
        ASSERT_FALSE(ec) << text;
        EXPECT_EQ(v.at("hooks").at("PreToolUse").at(0).at("matcher").as_string(), "*");
        const json::value& hook = v.at("hooks").at("PreToolUse").at(0).at("hooks").at(0);
        EXPECT_EQ(hook.at("type").as_string(), "command");
        // Comparing the parsed value with the path shows that the escaping loses nothing.
        EXPECT_EQ(hook.at("command").as_string(), p);
    }
    // For a plain path the exact text is fixed too, including the order of the keys and the
    // absence of spaces.
    EXPECT_EQ(
        windows::editor_chat_settings_json("/h"),
        R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"type":"command","command":"/h"}]}]}})");
}

} // namespace

namespace {

// The real agent CLI (installed by the setup script), told by the settings file the editor
// writes to run hookling before each tool, offline against the scripted Messages API: the
// editor's verdict decides whether its Write runs.
struct Hook_Real_Agent : Hook {
    std::string cli = CHAT_PEERS_BIN "/claude";
    // Declared before work and agent_home, which are initialized from it; members are set up in
    // the order of their declaration.
    testsupport::Temp_Dir dir;
    std::string work = dir / "work";
    std::string agent_home = dir / "home";
    platform::process::Child api;
    std::string base_url;

    void SetUp() override {
        // Comes first because the settings file below is written for the chat record it prepares.
        Hook::SetUp();
        if (::access(cli.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the agent CLI is not installed (scripts/setup puts it in "
                         << CHAT_PEERS_BIN << ")";
        ::mkdir(work.c_str(), 0700);
        ::mkdir(agent_home.c_str(), 0700);
        ::mkdir((agent_home + "/.claude").c_str(), 0700);
        // The agent runs this helper command and takes its output as the API key. It finds the
        // setting through the HOME that start_agent gives it.
        testsupport::write_text(agent_home + "/.claude/settings.json",
                                R"({"apiKeyHelper":"echo sk-test-key"})");
        // The script prints the port it listens on as its first line, and the requests for the
        // agent's Write are to land in work.
        const std::string argv[] = {"python3", CHAT_FIXTURES "/scripted_api.py", "0",
                                    dir / "api.log", work};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.stdin_mode = platform::process::Stream::Null;
        o.stderr_mode = platform::process::Stream::Inherit;
        ASSERT_TRUE(platform::process::spawn(o, api).ok);
        std::string port;
        // One byte at a time, so the read stops right at the line feed. It also holds the set-up
        // until the server has started; if the script dies first, the port stays empty.
        char c = 0;
        while (::read(api.stdout_fd, &c, 1) == 1 && c != '\n') port += c;
        ASSERT_FALSE(port.empty()) << "the scripted API did not start";
        base_url = "http://127.0.0.1:" + port;
        ASSERT_EQ(windows::editor_chat_settings_file(
                      *r, windows::editor_chat_settings_json(HOOKLING_BINARY)),
                  0);
    }
    // Also runs after a skipped set-up, when api was never spawned. The chat is freed before the
    // server is stopped.
    void TearDown() override {
        Hook::TearDown();
        platform::process::kill_and_reap(api);
        platform::process::close_fd(api.stdout_fd);
    }

    // The agent as a row with the hook starts it: its settings path and the socket's name.
    platform::process::Child start_agent() {
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p) {
            const std::string_view e = *p;
            // HOME and the socket get new values below. Dropping each ANTHROPIC_ variable keeps
            // the caller's own key or server address from reaching the agent.
            if (e.starts_with("HOME=") || e.starts_with("ANTHROPIC_") ||
                e.starts_with("EDITOR_HOOK_SOCK="))
                continue;
            env.emplace_back(e);
        }
        env.push_back("HOME=" + agent_home);
        env.push_back("ANTHROPIC_BASE_URL=" + base_url);
        env.push_back("EDITOR_HOOK_SOCK=" + socket());
        for (const char* name : {"DISABLE_AUTOUPDATER", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
                                 "DISABLE_TELEMETRY"})
            env.push_back(std::string(name) + "=1");
        // With --print the agent handles this one prompt and exits, which is what agent_ended
        // waits for.
        const std::vector<std::string> argv = {
            cli,       "--print",          "Write notes.txt", "--settings", r->settings_path.data(),
            "--model", "claude-sonnet-4-5"};
        platform::process::Spawn_Options o;
        o.argv = argv;
        o.env = env;
        o.cwd = work;
        o.stdin_mode = platform::process::Stream::Null;
        o.stderr_mode = platform::process::Stream::Stdout;
        platform::process::Child agent;
        EXPECT_TRUE(platform::process::spawn(o, agent).ok);
        // The caller takes over the process and has to close its stdout_fd.
        return agent;
    }
    // Asks without waiting, between dispatches: the agent may need the editor's verdict to finish,
    // so a blocking wait could hang both.
    bool agent_ended(platform::process::Child& agent) {
        return pump_until([&] { return platform::process::wait_exit(agent, 0); }, 90000);
    }
};

// The refusal is tried first, while the file does not exist yet; its presence after the second run
// can then come only from the allowed Write.
TEST_F(Hook_Real_Agent, TheEditorsVerdictRefusesOrAllowsTheAgentsTool) {
    const std::string file = work + "/notes.txt";
    platform::process::Child denied = start_agent();
    ASSERT_TRUE(pump_until([&] { return r->hook_pending >= 0; }, 90000)) << "no hook request";
    EXPECT_NE(text().find("Write"), std::string::npos) << text();
    type(":deny\r");
    EXPECT_TRUE(agent_ended(denied));
    platform::process::close_fd(denied.stdout_fd);
    struct stat st {};
    // Looked for after the agent has ended, so no later write can follow.
    EXPECT_NE(::stat(file.c_str(), &st), 0) << "the denied Write was not made";

    // A fresh agent process on the same chat and socket, so the first verdict must not carry over.
    platform::process::Child allowed = start_agent();
    ASSERT_TRUE(pump_until([&] { return r->hook_pending >= 0; }, 90000)) << "no hook request";
    type(":allow\r");
    EXPECT_TRUE(agent_ended(allowed));
    platform::process::close_fd(allowed.stdout_fd);
    EXPECT_EQ(testsupport::read_text(file), "hi\n") << "the allowed Write was made";
}

} // namespace
