/*
 * Works out where the chat hook socket lives, tests whether a given path belongs there, and
 * connects to a socket. The two naming functions only build strings; is_trusted_chat_socket works
 * the directory's name out afresh, compares by text, and then has is_private_dir look at the disk.
 * connect_stream does none of this checking, so a caller that was handed its path must run the
 * check first.
 */
#include "platform/local_ipc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::local_ipc {

std::string private_socket_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string dir = runtime;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir == "/" ? "/editor" : dir + "/editor";
    }
    return "/tmp/editor-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

bool is_private_dir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string chat_socket_path(const std::string& dir, uint32_t pid, uint64_t random_bits) {
    char name[64];
    std::snprintf(name, sizeof name, "%u-%016llx", static_cast<unsigned>(pid),
                  static_cast<unsigned long long>(random_bits));
    return dir + "/" + std::string(chat_socket_prefix) + name;
}

bool is_trusted_chat_socket(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string dir = private_socket_dir();
    // Nothing is normalized: "<dir>//editor-chat-1" has "<dir>/" before its last slash, which
    // differs from `dir`.
    if (path.substr(0, slash) != dir) return false;
    if (!path.substr(slash + 1).starts_with(chat_socket_prefix)) return false;
    return is_private_dir(dir);
}

int connect_stream(const std::string& path, int& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The limit leaves room for a zero byte after the longest path. An empty path is refused too,
    // as a zero first byte would name a Linux abstract address.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    error = 0;
    return fd;
}

} // namespace platform::local_ipc
