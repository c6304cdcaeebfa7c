#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Local connections between our own processes: Unix domain sockets in a directory that only the
// user can enter. The chat hook socket lives there; the editor makes it and the hook program
// refuses any socket path outside it.
namespace platform::local_ipc {

// Every chat hook socket's file name starts with this.
inline constexpr std::string_view chat_socket_prefix = "editor-chat-";

// The user's private socket directory: "$XDG_RUNTIME_DIR/editor" when that variable names an
// absolute path, else "/tmp/editor-<uid>". The editor creates it with mode 0700.
std::string private_socket_dir();

// True when `dir` is a real directory (not a symbolic link) owned by this user that no one else
// can enter or list (no group or other permission bits).
bool is_private_dir(const std::string& dir);

// A chat hook socket's path: "<dir>/editor-chat-<pid>-<16 lowercase hex digits>".
std::string chat_socket_path(const std::string& dir, uint32_t pid, uint64_t random_bits);

// True when `path` names an entry directly inside private_socket_dir() whose name begins with
// chat_socket_prefix, and that directory is private. The rest of the name is not checked.
bool is_trusted_chat_socket(std::string_view path);

// Connects a stream socket to `path`. Returns the descriptor (close-on-exec), or -1 with the
// failure's errno in `error` (ENAMETOOLONG when the path does not fit a socket address).
int connect_stream(const std::string& path, int& error);

} // namespace platform::local_ipc
