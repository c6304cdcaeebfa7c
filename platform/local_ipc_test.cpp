/*
 * Exercises the directory's name, the path check and the connection against the real file system
 * and real sockets. Tests that depend on the directory set XDG_RUNTIME_DIR first, because
 * private_socket_dir() reads it on each call. The last two tests are sequences in which a step
 * builds on the state left by the one before, so their order matters.
 */
#include "platform/local_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/temp_dir.h"

namespace local_ipc = platform::local_ipc;
using testsupport::Scoped_Env;
using testsupport::Temp_Dir;

TEST(LocalIpc, PrivateSocketDirFollowsTheRuntimeDir) {
    {
        Scoped_Env env("XDG_RUNTIME_DIR", "/run/user/1234/");
        EXPECT_EQ(local_ipc::private_socket_dir(), "/run/user/1234/editor");
    }
    const std::string fallback = "/tmp/editor-" + std::to_string(::geteuid());
    // None of these is an absolute path, so each leads to the name built from the user id.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        Scoped_Env env("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(local_ipc::private_socket_dir(), fallback) << (value ? value : "(unset)");
    }
}

TEST(LocalIpc, ChatSocketPathHasPidAndSixteenHexDigits) {
    // A small value shows the padding with zeros; the next one has its top bit set and fills all
    // 16 digits, so a value cut to 32 bits would show.
    EXPECT_EQ(local_ipc::chat_socket_path("/d", 4242, 0xabcULL),
              "/d/editor-chat-4242-0000000000000abc");
    EXPECT_EQ(local_ipc::chat_socket_path("/d", 1, 0xfedcba9876543210ULL),
              "/d/editor-chat-1-fedcba9876543210");
}

TEST(LocalIpc, TrustsOnlyChatSocketsDirectlyInThePrivateDir) {
    Temp_Dir tmp;
    Scoped_Env env("XDG_RUNTIME_DIR", tmp.path.c_str());
    const std::string dir = tmp / "editor";
    // The directory has to exist with no group or other bits, or the cases expected to be true
    // would fail on is_private_dir.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    struct Case {
        std::string path;
        bool trusted;
    };
    // No socket is made for these paths, since only the text and the directory are examined. The
    // first three differ after the prefix, where nothing is checked.
    const Case cases[] = {
        {dir + "/editor-chat-1-0123456789abcdef", true},
        {dir + "/editor-chat-", true},
        {dir + "/editor-chat-anything at all", true},
        {dir + "/editor-cha", false},
        {dir + "/Editor-chat-1", false},
        {dir + "/x/editor-chat-1", false},
        {dir + "//editor-chat-1", false},
        {dir + "/../editor/editor-chat-1", false},
        {tmp / "editor-chat-1", false},
        {"/tmp/editor-chat-1", false},
        {"editor-chat-1", false},
        {"\\\\.\\pipe\\editor-chat-1", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local_ipc::is_trusted_chat_socket(c.path), c.trusted) << c.path;
}

TEST(LocalIpc, RefusesADirOthersCanEnterOrALinkToIt) {
    Temp_Dir tmp;
    Scoped_Env env("XDG_RUNTIME_DIR", tmp.path.c_str());
    const std::string dir = tmp / "editor";
    const std::string sock = dir + "/editor-chat-1";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_TRUE(local_ipc::is_trusted_chat_socket(sock));
    // Each mode leaves a group or other bit set: 0750 & 077 is 050, and 0711 & 077 is 011.
    for (mode_t mode : {0750, 0705, 0711, 0777}) {
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        EXPECT_FALSE(local_ipc::is_trusted_chat_socket(sock)) << std::oct << mode;
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(::rename(dir.c_str(), (tmp / "real").c_str()), 0);
    // The link's target still has mode 0700, so the refusal can come only from lstat seeing the
    // link itself.
    ASSERT_EQ(::symlink((tmp / "real").c_str(), dir.c_str()), 0);
    EXPECT_FALSE(local_ipc::is_trusted_chat_socket(sock));
    ASSERT_EQ(::unlink(dir.c_str()), 0);
    EXPECT_FALSE(local_ipc::is_trusted_chat_socket(sock)) << "a missing directory is not private";
}

TEST(LocalIpc, ConnectStreamReachesAListenerAndReportsErrno) {
    Temp_Dir tmp;
    const std::string path = tmp / "s";
    int error = 0;
    EXPECT_EQ(local_ipc::connect_stream(path, error), -1);
    EXPECT_EQ(error, ENOENT);
    // These 201 bytes exceed sun_path, so the call fails before any socket is created.
    EXPECT_EQ(local_ipc::connect_stream("/" + std::string(200, 'a'), error), -1);
    EXPECT_EQ(error, ENAMETOOLONG);

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Bound but not listening: the connection is refused.
    EXPECT_EQ(local_ipc::connect_stream(path, error), -1);
    EXPECT_EQ(error, ECONNREFUSED);
    ASSERT_EQ(::listen(server, 1), 0);
    // The kernel completes the connection into the backlog before accept is called, which lets one
    // thread play both ends.
    const int fd = local_ipc::connect_stream(path, error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error, 0);
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::write(fd, "hi", 2), 2);
    char buf[2];
    EXPECT_EQ(::read(peer, buf, 2), 2);
    ::close(peer);
    ::close(fd);
    ::close(server);
}
