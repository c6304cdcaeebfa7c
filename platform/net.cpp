/*
 * Wraps blocking TCP sockets so that callers get status values and bounded waits in place of raw
 * errno handling. wait_ready is the shared waiting loop: recv_within and connect_tcp fix a
 * monotonic deadline once and hand it what is left on each round, and recv_some turns to it after
 * an interruption. Setup functions close their own descriptor when a later step fails, saving
 * errno first where they report it. A descriptor that is returned belongs to the caller, who ends
 * it with close_socket.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::net {

namespace {

std::string failed(const char* step, int err) {
    // The name is null for a number the C library does not know; the number itself is then used,
    // as in "connect: 9999".
    const char* name = strerrorname_np(err);
    return std::string(step) + ": " + (name ? name : std::to_string(err));
}

int64_t now_ms() {
    timespec ts{};
    // The monotonic clock does not jump when the wall clock is set, so a deadline keeps its
    // length.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What is left of a deadline from now_ms(); never negative. A deadline of -1 is none (-1).
int64_t left_of(int64_t deadline) {
    return deadline < 0 ? -1 : std::max<int64_t>(0, deadline - now_ms());
}

int64_t deadline_after(int64_t timeout_ms) {
    return timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
}

// The receive time-out set on the socket, in milliseconds; 0 when none.
int64_t recv_timeout_of(int fd) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return 0;
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

Listener listen_loopback(int backlog) {
    Listener out;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        out.error = failed("socket", errno);
        return out;
    }
    // Port 0 asks the system to choose; getsockname below writes the chosen port back into `a`.
    sockaddr_in a = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        out.error = failed("bind", errno);
        ::close(fd);
        return out;
    }
    if (::listen(fd, backlog) != 0) {
        out.error = failed("listen", errno);
        ::close(fd);
        return out;
    }
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        out.error = failed("getsockname", errno);
        ::close(fd);
        return out;
    }
    out.fd = fd;
    out.port = ntohs(a.sin_port);
    return out;
}

Accepted accept_conn(int listener) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return {fd, Accept_Status::Ok};
    // These errors concern one lost connection or an interrupted call, so the listener itself can
    // still be used.
    if (errno == ECONNABORTED || errno == ECONNRESET || errno == EINTR)
        return {-1, Accept_Status::Reset};
    return {-1, Accept_Status::Failed};
}

void set_nodelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_recv_timeout(int fd, int64_t ms) {
    // A zero timeval means no time-out, so a negative `ms` clears it just as 0 does. 1500 becomes
    // 1 second and 500000 microseconds.
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Wait_Status wait_ready(int fd, short events, int64_t timeout_ms) {
    const int64_t deadline = deadline_after(timeout_ms);
    pollfd p{fd, events, 0};
    for (;;) {
        const int64_t left = left_of(deadline);
        // poll takes an int, so a longer wait is cut to 2^30 ms, about 12 days. A result of 0
        // therefore does not prove that the deadline has passed, and it is checked again below.
        int r = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        // Ready also covers errors and hang-ups, which poll reports unasked; the caller's next
        // socket call finds out which it was.
        if (r > 0) return Wait_Status::Ready;
        if (r == 0) {
            if (left_of(deadline) == 0) return Wait_Status::Timeout;
            continue; // a wait cut to 2^30 ms
        }
        if (errno != EINTR) return Wait_Status::Error;
    }
}

Received recv_some(int fd, char* buffer, size_t size) {
    int64_t deadline = -2; // not known until a receive is interrupted
    for (;;) {
        // The first receive blocks under the socket's own time-out. Later ones must not block,
        // because wait_ready has done the waiting and a blocking call could begin a whole new
        // time-out.
        ssize_t n = ::recv(fd, buffer, size, deadline == -2 ? 0 : MSG_DONTWAIT);
        if (n > 0) return {static_cast<size_t>(n), Recv_Status::Data};
        if (n == 0) return {0, Recv_Status::End};
        if (errno == EINTR || (deadline != -2 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            // Started again, the receive would count its time-out from the start: the rest of
            // it is waited for here instead.
            if (deadline == -2) {
                const int64_t timeout = recv_timeout_of(fd);
                deadline = timeout > 0 ? now_ms() + timeout : -1;
            }
            Wait_Status w = wait_ready(fd, POLLIN, left_of(deadline));
            if (w == Wait_Status::Timeout) return {0, Recv_Status::Timeout};
            if (w == Wait_Status::Error) return {0, Recv_Status::Error};
            continue;
        }
        // Reached only when no receive was interrupted, so the socket's own time-out ran out, or
        // the descriptor is non-blocking and has no bytes.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, Recv_Status::Timeout};
        return {0, Recv_Status::Error};
    }
}

Received recv_within(int fd, char* buffer, size_t size, int64_t timeout_ms) {
    const int64_t deadline = deadline_after(timeout_ms);
    for (;;) {
        Wait_Status w = wait_ready(fd, POLLIN, left_of(deadline));
        if (w == Wait_Status::Timeout) return {0, Recv_Status::Timeout};
        if (w == Wait_Status::Error) return {0, Recv_Status::Error};
        // Readiness may be stale by now, for instance when another reader took the bytes. Without
        // MSG_DONTWAIT the call could then block past the deadline; with it, the loop goes back to
        // wait for the remaining time.
        ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n > 0) return {static_cast<size_t>(n), Recv_Status::Data};
        if (n == 0) return {0, Recv_Status::End};
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return {0, Recv_Status::Error};
    }
}

bool send_all(int fd, std::string_view data, bool more) {
    size_t done = 0;
    while (done < data.size()) {
        // A send may take only part of the data: if 4 of 10 bytes go out, the next round sends 6
        // from offset 4. MSG_NOSIGNAL makes a closed peer an ordinary error.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done,
                           MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void shutdown_both(int fd) {
    // The descriptor stays open and must still be closed; the shutdown ends both directions for
    // every holder of the socket.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool peer_gone(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r == 0) return false;
    // An interrupted poll says nothing about the peer, so it counts as still there.
    if (r < 0) return errno != EINTR;
    char sink[4096];
    // POLLIN is raised for data and for end of stream alike, and only a receive tells them apart.
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    set_nodelay(fd);
    return fd;
}

namespace {

// Connects before the deadline; the socket is left blocking.
int connect_one(const addrinfo& a, int64_t deadline, int& err) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the deadline can bound
    // the wait.
    int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
            ::close(fd);
            return -1;
        }
        // A socket becomes writable when the attempt ends, whether it succeeded or not; SO_ERROR
        // then holds 0 or the reason.
        Wait_Status w = wait_ready(fd, POLLOUT, left_of(deadline));
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (w == Wait_Status::Timeout)
            so_error = ETIMEDOUT;
        else if (w == Wait_Status::Error)
            so_error = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            so_error = errno;
        if (so_error) {
            err = so_error;
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    set_nodelay(fd);
    return fd;
}

} // namespace

Connected connect_tcp(const std::string& host, int port, int64_t timeout_ms) {
    Connected out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (r != 0) {
        out.error = std::string("getaddrinfo: ") + ::gai_strerror(r);
        return out;
    }
    int err = 0;
    const int64_t deadline = now_ms() + std::max<int64_t>(timeout_ms, 0);
    // The addresses share one deadline: if the first uses 3 of 5 seconds, 2 remain for the rest.
    // `err` is overwritten by each failure, so the message names the last one.
    for (addrinfo* a = list; a; a = a->ai_next) {
        out.fd = connect_one(*a, deadline, err);
        if (out.fd >= 0) break;
    }
    ::freeaddrinfo(list);
    if (out.fd < 0) out.error = failed("connect", err);
    return out;
}

} // namespace platform::net
