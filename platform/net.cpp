#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::net {

namespace {

std::string failed(const char* step, int err) {
    const char* name = strerrorname_np(err);
    return std::string(step) + ": " + (name ? name : std::to_string(err));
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
    if (errno == ECONNABORTED || errno == ECONNRESET || errno == EINTR)
        return {-1, Accept_Status::Reset};
    return {-1, Accept_Status::Failed};
}

void set_nodelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_recv_timeout(int fd, int64_t ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Received recv_some(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n > 0) return {static_cast<size_t>(n), Recv_Status::Data};
        if (n == 0) return {0, Recv_Status::End};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, Recv_Status::Timeout};
        return {0, Recv_Status::Error};
    }
}

bool send_all(int fd, std::string_view data, bool more) {
    size_t done = 0;
    while (done < data.size()) {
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
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool peer_gone(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r == 0) return false;
    if (r < 0) return errno != EINTR;
    char sink[4096];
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

// Connects within the time-out; the socket is left blocking.
int connect_one(const addrinfo& a, int64_t timeout_ms, int& err) {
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
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(timeout_ms));
        while (r < 0 && errno == EINTR);
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (r == 0)
            so_error = ETIMEDOUT;
        else if (r < 0)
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
    for (addrinfo* a = list; a; a = a->ai_next) {
        out.fd = connect_one(*a, timeout_ms, err);
        if (out.fd >= 0) break;
    }
    ::freeaddrinfo(list);
    if (out.fd < 0) out.error = failed("connect", err);
    return out;
}

} // namespace platform::net
