#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net.h"

// TLS client connections over a connected TCP socket (OpenSSL's libssl, loaded at the first
// connection). The server's certificate must chain to the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR name others) and be issued for the host name or address connected to.
namespace platform::tls {

// The library loaded, by the name of its version 3 ABI.
constexpr const char* ssl_soname = "libssl.so.3";

struct Stream;

struct Opened {
    Stream* stream = nullptr;
    // On failure: what went wrong, e.g. "certificate verify failed", or "TLS unavailable: ..."
    // when the library is not on the system.
    std::string error;
};
// The handshake over `fd` for `host`, within `timeout_ms`. The stream uses the socket but does
// not own it: the caller closes it after `close`.
Opened open(int fd, const std::string& host, int64_t timeout_ms);

// One thread may receive while another sends. A receive waits without limit when `timeout_ms`
// is negative; it ends when the socket is shut down.
net::Received recv_some(Stream* s, char* buffer, size_t size, int64_t timeout_ms = -1);
bool send_all(Stream* s, std::string_view data);
// Frees the stream; no thread may be using it.
void close(Stream* s);

} // namespace platform::tls
