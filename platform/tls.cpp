#include "platform/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

namespace platform::tls {

// OpenSSL is not safe for a read and a write at once on one connection, so every call on `ssl`
// holds `lock`; the socket is non-blocking and the waits happen outside the lock.
struct Stream {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    std::mutex lock;
};

namespace {

using Clock = std::chrono::steady_clock;

// False when the wait timed out; a negative time-out waits without limit. An error is left
// for the call that follows to report.
bool wait_for(int fd, short events, int64_t timeout_ms) {
    return net::wait_ready(fd, events, timeout_ms) != net::Wait_Status::Timeout;
}

int64_t left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<int64_t>(0, left.count());
}

bool is_address(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string failure(SSL* ssl, const char* fallback) {
    long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    unsigned long e = ERR_peek_last_error();
    std::string out;
    if (e)
        out = ERR_reason_error_string(e) ? ERR_reason_error_string(e) : fallback;
    else
        out = fallback;
    if (verify != X509_V_OK) out += std::string(": ") + X509_verify_cert_error_string(verify);
    ERR_clear_error();
    return out;
}

} // namespace

Opened open(int fd, const std::string& host, int64_t timeout_ms) {
    // A write to a peer that has gone must fail, not end the program.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    Opened out;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto* s = new Stream;
    s->fd = fd;
    s->ctx = SSL_CTX_new(TLS_client_method());
    if (!s->ctx || !SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION) ||
        SSL_CTX_set_default_verify_paths(s->ctx) != 1) {
        out.error = failure(nullptr, "TLS set-up failed");
        close(s);
        return out;
    }
    SSL_CTX_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
    s->ssl = SSL_new(s->ctx);
    bool named = s->ssl && SSL_set_fd(s->ssl, fd) == 1;
    if (named && is_address(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), host.c_str()) == 1;
    } else if (named) {
        named = SSL_set_tlsext_host_name(s->ssl, host.c_str()) == 1 &&
                SSL_set1_host(s->ssl, host.c_str()) == 1;
    }
    if (!named) {
        out.error = failure(s->ssl, "TLS set-up failed");
        close(s);
        return out;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(s->ssl);
        if (r == 1) break;
        int e = SSL_get_error(s->ssl, r);
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events) {
            out.error = failure(s->ssl, "TLS handshake failed");
            close(s);
            return out;
        }
        if (!wait_for(fd, events, left_ms(deadline))) {
            out.error = "TLS handshake timed out";
            close(s);
            return out;
        }
    }
    out.stream = s;
    return out;
}

net::Received recv_some(Stream* s, char* buffer, size_t size, int64_t timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t n = 0;
        int e = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> g(s->lock);
            ERR_clear_error();
            if (SSL_read_ex(s->ssl, buffer, size, &n) != 1) e = SSL_get_error(s->ssl, 0);
        }
        if (e == SSL_ERROR_NONE) return {n, net::Recv_Status::Data};
        if (e == SSL_ERROR_ZERO_RETURN) return {0, net::Recv_Status::End};
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events) {
            ERR_clear_error();
            return {0, net::Recv_Status::Error};
        }
        if (!wait_for(s->fd, events, timeout_ms < 0 ? -1 : left_ms(deadline)))
            return {0, net::Recv_Status::Timeout};
    }
}

bool send_all(Stream* s, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        size_t n = 0;
        int e = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> g(s->lock);
            ERR_clear_error();
            if (SSL_write_ex(s->ssl, data.data() + done, data.size() - done, &n) != 1)
                e = SSL_get_error(s->ssl, 0);
        }
        if (e == SSL_ERROR_NONE) {
            done += n;
            continue;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            wait_for(s->fd, POLLOUT, -1);
        } else if (e == SSL_ERROR_WANT_READ) {
            // The reader thread takes what arrives; look again soon.
            wait_for(s->fd, POLLIN, 10);
        } else {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

void close(Stream* s) {
    if (!s) return;
    SSL_free(s->ssl);
    SSL_CTX_free(s->ctx);
    delete s;
}

} // namespace platform::tls
