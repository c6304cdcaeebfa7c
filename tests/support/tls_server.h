#pragma once
// The server end of a TLS connection for tests: a self-signed certificate made with the openssl
// command, and one accepted connection over it.
#include <openssl/ssl.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/process.h"

namespace testsupport {

// A key and a self-signed certificate for `subject_alt_names` (e.g. "DNS:localhost,IP:127.0.0.1")
// in `dir`, as cert.pem and key.pem after `prefix`. False when the openssl command failed.
inline bool make_self_signed(const std::string& dir, const std::string& prefix,
                             const std::string& subject_alt_names, std::string& cert,
                             std::string& key) {
    cert = dir + "/" + prefix + "cert.pem";
    key = dir + "/" + prefix + "key.pem";
    const std::vector<std::string> argv = {"openssl",
                                           "req",
                                           "-x509",
                                           "-newkey",
                                           "ec",
                                           "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1",
                                           "-nodes",
                                           "-days",
                                           "2",
                                           "-subj",
                                           "/CN=editor test",
                                           "-addext",
                                           "subjectAltName=" + subject_alt_names,
                                           "-keyout",
                                           key,
                                           "-out",
                                           cert};
    platform::process::Run_Options o;
    o.timeout_ms = 60000;
    return platform::process::run(argv, o).ok;
}

struct Tls_Server {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;

    Tls_Server(const std::string& cert, const std::string& key) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (ctx && (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                    SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    Tls_Server(const Tls_Server&) = delete;
    Tls_Server& operator=(const Tls_Server&) = delete;
    ~Tls_Server() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) platform::net::close_socket(fd);
        if (ctx) SSL_CTX_free(ctx);
    }

    // Accepts one connection and completes the handshake; false when the client gave up.
    bool accept(int listener) {
        if (!ctx) return false;
        fd = platform::net::accept_conn(listener).fd;
        if (fd < 0) return false;
        platform::net::set_recv_timeout(fd, 20000);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_accept(ssl) == 1;
    }
    // Bytes received, or 0 at the end of the connection or an error.
    size_t read(char* buffer, size_t size) {
        size_t n = 0;
        return SSL_read_ex(ssl, buffer, size, &n) == 1 ? n : 0;
    }
    bool write(std::string_view data) {
        size_t n = 0;
        return data.empty() || SSL_write_ex(ssl, data.data(), data.size(), &n) == 1;
    }
};

} // namespace testsupport
