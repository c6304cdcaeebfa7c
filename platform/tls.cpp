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

#include "platform/dl.h"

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

// The TLS library is loaded at the first connection, not at every start of the program: linked
// in, its tables were relocated and copied at each start although most sessions never connect.
struct Ssl_Library {
    decltype(&TLS_client_method) client_method = nullptr;
    decltype(&SSL_CTX_new) ctx_new = nullptr;
    decltype(&SSL_CTX_ctrl) ctx_ctrl = nullptr;
    decltype(&SSL_CTX_set_default_verify_paths) ctx_default_verify_paths = nullptr;
    decltype(&SSL_CTX_set_verify) ctx_set_verify = nullptr;
    decltype(&SSL_CTX_free) ctx_free = nullptr;
    decltype(&SSL_new) ssl_new = nullptr;
    decltype(&SSL_set_fd) set_fd = nullptr;
    decltype(&SSL_get0_param) get0_param = nullptr;
    decltype(&X509_VERIFY_PARAM_set1_ip_asc) set1_ip_asc = nullptr;
    decltype(&SSL_ctrl) ctrl = nullptr;
    decltype(&SSL_set1_host) set1_host = nullptr;
    decltype(&SSL_connect) connect = nullptr;
    decltype(&SSL_get_error) get_error = nullptr;
    decltype(&SSL_read_ex) read_ex = nullptr;
    decltype(&SSL_write_ex) write_ex = nullptr;
    decltype(&SSL_free) ssl_free = nullptr;
    decltype(&SSL_get_verify_result) get_verify_result = nullptr;
    decltype(&ERR_peek_last_error) peek_last_error = nullptr;
    decltype(&ERR_reason_error_string) reason_error_string = nullptr;
    decltype(&X509_verify_cert_error_string) verify_cert_error_string = nullptr;
    decltype(&ERR_clear_error) clear_error = nullptr;
};

// Loaded once and kept; nullptr when the library or one of its entries is missing. The error
// functions live in the crypto library it depends on, which the lookup reaches through it.
const Ssl_Library* ssl_library() {
    static const Ssl_Library* loaded = []() -> const Ssl_Library* {
        void* h = platform::dl::open_system(ssl_soname);
        if (!h) return nullptr;
        static Ssl_Library f;
        auto bind = [h](const char* name, auto& out) { return platform::dl::bind(h, name, out); };
        if (bind("TLS_client_method", f.client_method) && bind("SSL_CTX_new", f.ctx_new) &&
            bind("SSL_CTX_ctrl", f.ctx_ctrl) &&
            bind("SSL_CTX_set_default_verify_paths", f.ctx_default_verify_paths) &&
            bind("SSL_CTX_set_verify", f.ctx_set_verify) && bind("SSL_CTX_free", f.ctx_free) &&
            bind("SSL_new", f.ssl_new) && bind("SSL_set_fd", f.set_fd) &&
            bind("SSL_get0_param", f.get0_param) &&
            bind("X509_VERIFY_PARAM_set1_ip_asc", f.set1_ip_asc) && bind("SSL_ctrl", f.ctrl) &&
            bind("SSL_set1_host", f.set1_host) && bind("SSL_connect", f.connect) &&
            bind("SSL_get_error", f.get_error) && bind("SSL_read_ex", f.read_ex) &&
            bind("SSL_write_ex", f.write_ex) && bind("SSL_free", f.ssl_free) &&
            bind("SSL_get_verify_result", f.get_verify_result) &&
            bind("ERR_peek_last_error", f.peek_last_error) &&
            bind("ERR_reason_error_string", f.reason_error_string) &&
            bind("X509_verify_cert_error_string", f.verify_cert_error_string) &&
            bind("ERR_clear_error", f.clear_error))
            return &f;
        platform::dl::close(h);
        return nullptr;
    }();
    return loaded;
}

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

std::string failure(const Ssl_Library& t, SSL* ssl, const char* fallback) {
    long verify = ssl ? t.get_verify_result(ssl) : X509_V_OK;
    unsigned long e = t.peek_last_error();
    const char* reason = e ? t.reason_error_string(e) : nullptr;
    std::string out = reason ? reason : fallback;
    if (verify != X509_V_OK) out += std::string(": ") + t.verify_cert_error_string(verify);
    t.clear_error();
    return out;
}

} // namespace

Opened open(int fd, const std::string& host, int64_t timeout_ms) {
    // A write to a peer that has gone must fail, not end the program.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    Opened out;
    const Ssl_Library* lib = ssl_library();
    if (!lib) {
        out.error = std::string("TLS unavailable: ") + ssl_soname + " could not be loaded";
        return out;
    }
    const Ssl_Library& t = *lib;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto* s = new Stream;
    s->fd = fd;
    s->ctx = t.ctx_new(t.client_method());
    // SSL_CTX_set_min_proto_version and SSL_set_tlsext_host_name are macros over the ctrl calls.
    if (!s->ctx || !t.ctx_ctrl(s->ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) ||
        t.ctx_default_verify_paths(s->ctx) != 1) {
        out.error = failure(t, nullptr, "TLS set-up failed");
        close(s);
        return out;
    }
    t.ctx_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
    s->ssl = t.ssl_new(s->ctx);
    bool named = s->ssl && t.set_fd(s->ssl, fd) == 1;
    if (named && is_address(host)) {
        named = t.set1_ip_asc(t.get0_param(s->ssl), host.c_str()) == 1;
    } else if (named) {
        named = t.ctrl(s->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                       const_cast<char*>(host.c_str())) == 1 &&
                t.set1_host(s->ssl, host.c_str()) == 1;
    }
    if (!named) {
        out.error = failure(t, s->ssl, "TLS set-up failed");
        close(s);
        return out;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        t.clear_error();
        int r = t.connect(s->ssl);
        if (r == 1) break;
        int e = t.get_error(s->ssl, r);
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events) {
            out.error = failure(t, s->ssl, "TLS handshake failed");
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
    const Ssl_Library& t = *ssl_library(); // a stream exists only once the library is loaded
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t n = 0;
        int e = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> g(s->lock);
            t.clear_error();
            if (t.read_ex(s->ssl, buffer, size, &n) != 1) e = t.get_error(s->ssl, 0);
        }
        if (e == SSL_ERROR_NONE) return {n, net::Recv_Status::Data};
        if (e == SSL_ERROR_ZERO_RETURN) return {0, net::Recv_Status::End};
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events) {
            t.clear_error();
            return {0, net::Recv_Status::Error};
        }
        if (!wait_for(s->fd, events, timeout_ms < 0 ? -1 : left_ms(deadline)))
            return {0, net::Recv_Status::Timeout};
    }
}

bool send_all(Stream* s, std::string_view data) {
    const Ssl_Library& t = *ssl_library();
    size_t done = 0;
    while (done < data.size()) {
        size_t n = 0;
        int e = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> g(s->lock);
            t.clear_error();
            if (t.write_ex(s->ssl, data.data() + done, data.size() - done, &n) != 1)
                e = t.get_error(s->ssl, 0);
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
            t.clear_error();
            return false;
        }
    }
    return true;
}

void close(Stream* s) {
    if (!s) return;
    const Ssl_Library& t = *ssl_library();
    t.ssl_free(s->ssl);
    t.ctx_free(s->ctx);
    delete s;
}

} // namespace platform::tls
