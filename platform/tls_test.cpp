/*
 * Runs the TLS client over loopback sockets against a server thread in the same process, with
 * self-signed certificates made afresh for each test. SSL_CERT_FILE names the trusted certificate
 * and has to be set before `open`, which builds a new context and loads the trust store on each
 * call. The TLS tests share an order: start the server thread, connect, open the stream, use it,
 * then close the socket and join. The join comes last because the server may be reading until the
 * client's socket goes. One further test covers the plain TCP connection underneath.
 */
#include "platform/tls.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/net.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_server.h"

namespace {

using platform::net::Recv_Status;

// Holds two key pairs and one listening socket. `cert` names the hosts the tests connect to;
// `other_cert` names neither, so trusting or showing it makes either the issuer check or the name
// check fail on its own.
struct Tls : ::testing::Test {
    testsupport::Temp_Dir dir;
    std::string cert, key, other_cert, other_key;
    platform::net::Listener listener;

    void SetUp() override {
        ASSERT_TRUE(
            testsupport::make_self_signed(dir.path, "", "DNS:localhost,IP:127.0.0.1", cert, key));
        ASSERT_TRUE(testsupport::make_self_signed(dir.path, "other-", "DNS:other.example",
                                                  other_cert, other_key));
        listener = platform::net::listen_loopback(4);
        ASSERT_GE(listener.fd, 0) << listener.error;
    }
    void TearDown() override { platform::net::close_socket(listener.fd); }
};

// The server echoes what it reads until the client goes.
void echo(testsupport::Tls_Server& server, int listener, std::atomic<bool>& handshake_ok) {
    // Stored before any echoing starts; the tests read it after joining the thread, when the value
    // is final.
    handshake_ok = server.accept(listener);
    if (!handshake_ok) return;
    char buf[4096];
    // A count of zero ends the loop, and with it the thread, so a test can join once its client
    // has gone.
    while (size_t n = server.read(buf, sizeof buf))
        if (!server.write(std::string_view(buf, n))) return;
}

} // namespace

TEST(Net, ConnectsByHostNameAndReportsARefusal) {
    platform::net::Listener l = platform::net::listen_loopback(4);
    ASSERT_GE(l.fd, 0);
    platform::net::Connected c = platform::net::connect_tcp("localhost", l.port, 20000);
    ASSERT_GE(c.fd, 0) << c.error;
    // Connecting and then accepting on one thread works because the kernel completes the
    // connection in the listener's queue, before accept is called.
    platform::net::Accepted a = platform::net::accept_conn(l.fd);
    ASSERT_EQ(a.status, platform::net::Accept_Status::Ok);
    ASSERT_TRUE(platform::net::send_all(c.fd, "up"));
    char buf[8];
    platform::net::Received r = platform::net::recv_some(a.fd, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, r.count), "up");
    // Blocking again after the timed connect, and kept from children.
    EXPECT_EQ(::fcntl(c.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(c.fd, F_GETFD) & FD_CLOEXEC, 0);
    platform::net::close_socket(a.fd);
    platform::net::close_socket(c.fd);
    platform::net::close_socket(l.fd);

    // The listener is closed by now, so its port number serves as one where nobody listens.
    platform::net::Connected refused = platform::net::connect_tcp("127.0.0.1", l.port, 20000);
    EXPECT_LT(refused.fd, 0);
    EXPECT_EQ(refused.error, "connect: ECONNREFUSED");
}

TEST_F(Tls, TrustedCertificateForTheHostCarriesBytesBothWays) {
    testsupport::Scoped_Env trust("SSL_CERT_FILE", cert.c_str());
    for (const char* host : {"localhost", "127.0.0.1"}) {
        testsupport::Tls_Server server(cert, key);
        std::atomic<bool> handshake_ok{false};
        // The handshake needs both ends running at once, so the server has its own thread while
        // `open` waits on this one.
        std::thread t([&] { echo(server, listener.fd, handshake_ok); });
        platform::net::Connected c = platform::net::connect_tcp(host, listener.port, 20000);
        ASSERT_GE(c.fd, 0) << c.error;
        platform::tls::Opened o = platform::tls::open(c.fd, host, 20000);
        ASSERT_NE(o.stream, nullptr) << host << ": " << o.error;
        // One thread receives while another sends, as a connection's reader and sender do.
        const std::string sent(100000, 'z');
        // Written by the reader thread alone and compared after the join, so it needs no lock.
        std::string got;
        std::thread reader([&] {
            char buf[8192];
            while (got.size() < sent.size()) {
                platform::net::Received r = platform::tls::recv_some(o.stream, buf, sizeof buf);
                if (r.status != Recv_Status::Data) return;
                got.append(buf, r.count);
            }
        });
        // Sends 100 pieces of 1000 bytes. The reader must already be running: echoes that nobody
        // takes could fill the socket buffers and stall the server, then this sender.
        for (size_t at = 0; at < sent.size(); at += 1000)
            ASSERT_TRUE(platform::tls::send_all(o.stream, std::string_view(sent).substr(at, 1000)));
        reader.join();
        EXPECT_EQ(got, sent) << host;
        platform::tls::close(o.stream);
        platform::net::close_socket(c.fd);
        t.join();
        EXPECT_TRUE(handshake_ok);
    }
}

TEST_F(Tls, UntrustedOrMisnamedCertificatesAreRefused) {
    // In the first row the server shows `cert` while `other_cert` is trusted, so the issuer check
    // fails. In the other two it shows the trusted certificate, which names just other.example, so
    // the name or address check fails instead.
    struct Case {
        const char* what;
        bool other; // the server shows the certificate for other.example, the one trusted
        const char* host;
        const char* error;
    } cases[] = {
        {"issuer not trusted", false, "localhost", "self-signed certificate"},
        {"name not on the certificate", true, "localhost", "hostname mismatch"},
        {"address not on the certificate", true, "127.0.0.1", "IP address mismatch"},
    };
    testsupport::Scoped_Env trust("SSL_CERT_FILE", other_cert.c_str());
    for (const Case& k : cases) {
        testsupport::Tls_Server server(k.other ? other_cert : cert, k.other ? other_key : key);
        // Starts as true so that the final check passes only if the server's accept really
        // reported a failed handshake.
        std::atomic<bool> handshake_ok{true};
        std::thread t([&] { echo(server, listener.fd, handshake_ok); });
        platform::net::Connected c = platform::net::connect_tcp(k.host, listener.port, 20000);
        ASSERT_GE(c.fd, 0) << c.error;
        platform::tls::Opened o = platform::tls::open(c.fd, k.host, 20000);
        // There is no stream to close here: `open` frees its own on failure and leaves the socket
        // to the caller.
        EXPECT_EQ(o.stream, nullptr) << k.what;
        // `open` appends the certificate's verify error to the general handshake reason, so the
        // test searches for the text inside the message.
        EXPECT_NE(o.error.find(k.error), std::string::npos) << k.what << ": " << o.error;
        platform::net::close_socket(c.fd);
        t.join();
        EXPECT_FALSE(handshake_ok) << k.what;
    }
}

TEST_F(Tls, ShuttingTheSocketDownEndsAWaitingReceive) {
    testsupport::Scoped_Env trust("SSL_CERT_FILE", cert.c_str());
    testsupport::Tls_Server server(cert, key);
    std::atomic<bool> handshake_ok{false};
    std::thread t([&] { echo(server, listener.fd, handshake_ok); });
    platform::net::Connected c = platform::net::connect_tcp("localhost", listener.port, 20000);
    ASSERT_GE(c.fd, 0) << c.error;
    platform::tls::Opened o = platform::tls::open(c.fd, "localhost", 20000);
    ASSERT_NE(o.stream, nullptr) << o.error;
    // Set just before the receive is called, so the shutdown may land shortly before the wait or
    // during it; the receive has to end either way.
    std::atomic<bool> waiting{false};
    platform::net::Received r;
    std::thread reader([&] {
        char buf[64];
        waiting = true;
        r = platform::tls::recv_some(o.stream, buf, sizeof buf);
    });
    while (!waiting) std::this_thread::yield();
    // Shutting down leaves the descriptor open while the reader still uses it. Closing it here
    // would let the number be reused under the reader.
    platform::net::shutdown_both(c.fd);
    reader.join();
    // Whether the end shows as End or Error is left open; `r` is read only after the join.
    EXPECT_NE(r.status, Recv_Status::Data);
    // Such a write would raise SIGPIPE and by default end the process; `open` has set that signal
    // to be ignored, so the call returns false.
    EXPECT_FALSE(platform::tls::send_all(o.stream, "after")) << "a write after the end fails";
    platform::tls::close(o.stream);
    platform::net::close_socket(c.fd);
    t.join();
}
