#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// TCP sockets: listening and connecting on the loopback interface, and connecting to any host.
// Every socket is close-on-exec, so no child process inherits it, and no send raises SIGPIPE.
namespace platform::net {

struct Listener {
    int fd = -1;
    int port = 0;
    // On failure: the step that failed and the name of its error, e.g. "bind: EADDRINUSE".
    std::string error;
};

// A listening IPv4 socket on 127.0.0.1 at a port the system picks, never shared with another
// socket bound to the same address.
Listener listen_loopback(int backlog);

enum class Accept_Status { Ok, Reset, Failed };
struct Accepted {
    int fd = -1;
    Accept_Status status = Accept_Status::Failed;
};
Accepted accept_conn(int listener);

void set_nodelay(int fd);
// A receive time-out in milliseconds; 0 clears it.
void set_recv_timeout(int fd, int64_t ms);

// Waits until `fd` is ready for `events` (poll's flags) or `timeout_ms` has passed; a negative
// time-out waits without limit. The deadline is fixed when the wait starts: a signal that
// interrupts it leaves only what remains, so that signals arriving more often than the time-out
// cannot keep the caller waiting for good.
enum class Wait_Status { Ready, Timeout, Error };
Wait_Status wait_ready(int fd, short events, int64_t timeout_ms);

enum class Recv_Status { Data, End, Timeout, Error };
struct Received {
    size_t count = 0;
    Recv_Status status = Recv_Status::Error;
};
// Waits as long as the socket's receive time-out allows, counted from the call, whatever
// signals interrupt it.
Received recv_some(int fd, char* buffer, size_t size);
// Waits at most `timeout_ms` for bytes, whatever receive time-out the socket has.
Received recv_within(int fd, char* buffer, size_t size, int64_t timeout_ms);

// Writes every byte; false on an error (the peer is gone). With `more`, the bytes may wait for the
// next send to go out together.
bool send_all(int fd, std::string_view data, bool more = false);

void shutdown_both(int fd);
void close_socket(int fd);

// Whether the peer of a connection that is waiting for an answer has gone: true on end of
// stream or an error. Bytes that arrive within `wait_ms` are read and dropped.
bool peer_gone(int fd, int wait_ms);

// A connected socket to 127.0.0.1:port, or -1 (for clients: tests, benchmarks, the relay).
int connect_loopback(int port);

struct Connected {
    int fd = -1;
    // On failure: the step that failed and the name of its error, e.g. "connect: ECONNREFUSED".
    std::string error;
};
// A connected socket to host:port, trying each address the resolver gives in turn, all of them
// within `timeout_ms`.
Connected connect_tcp(const std::string& host, int port, int64_t timeout_ms);

} // namespace platform::net
