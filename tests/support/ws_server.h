#pragma once
// A WebSocket server of the tests' own for one connection, plain or over TLS, for the client side
// (the VM-service connection).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/netproto/http.h"
#include "core/netproto/ws.h"
#include "platform/net.h"
#include "tests/support/tls_server.h"

namespace testsupport {

constexpr uint8_t FIN = 0x80;

// A WebSocket server for one connection. Its thread answers the upgrade request as told and
// then runs the test's script; everything it reads and sees is kept for the test.
struct Ws_Server {
    enum class Answer { Upgrade, Ok_200, Wrong_Accept, Silent };
    platform::net::Listener listener;
    std::unique_ptr<testsupport::Tls_Server> tls;
    int fd = -1;
    std::thread thread;

    std::mutex lock;
    std::condition_variable changed;
    bool got_request = false;
    netproto::Request request;
    std::vector<std::string> texts;                    // text messages from the client
    std::vector<std::pair<int, std::string>> controls; // control frames from the client
    bool ended = false;                                // the client went
    bool go = false;                                   // the test lets the script go on
    std::string with_head; // frames sent in one piece with the upgrade's answer

    std::string in;
    netproto::WS_Decoder decoder;

    Ws_Server() {
        listener = platform::net::listen_loopback(4);
        EXPECT_GE(listener.fd, 0) << listener.error;
    }
    ~Ws_Server() {
        {
            std::lock_guard<std::mutex> g(lock);
            go = true;
        }
        changed.notify_all();
        // Whatever the thread waits in ends.
        platform::net::shutdown_both(listener.fd);
        if (fd >= 0) platform::net::shutdown_both(fd);
        if (thread.joinable()) thread.join();
        if (!tls && fd >= 0) platform::net::close_socket(fd);
        platform::net::close_socket(listener.fd);
    }

    size_t recv(char* buf, size_t n) {
        if (tls) return tls->read(buf, n);
        platform::net::Received r = platform::net::recv_some(fd, buf, n);
        return r.status == platform::net::Recv_Status::Data ? r.count : 0;
    }
    bool send(std::string_view bytes) {
        return tls ? tls->write(bytes) : platform::net::send_all(fd, bytes);
    }
    // A frame as a server writes it, the first byte as given (FIN and opcode).
    bool send_frame(uint8_t first, std::string_view payload) {
        std::string f = netproto::ws_frame_header(netproto::WS_Op::Text, payload.size());
        f[0] = static_cast<char>(first);
        f.append(payload);
        return send(f);
    }
    // The next text message of the client; empty once it went. Control frames are kept.
    std::string next_text() {
        for (;;) {
            netproto::WS_Event ev = netproto::ws_decode(decoder);
            if (ev.step == netproto::WS_Step::Message) {
                std::lock_guard<std::mutex> g(lock);
                texts.push_back(decoder.message);
                changed.notify_all();
                return decoder.message;
            }
            if (ev.step == netproto::WS_Step::Control) {
                std::lock_guard<std::mutex> g(lock);
                controls.emplace_back(int(ev.op), std::string(ev.payload));
                changed.notify_all();
                continue;
            }
            if (ev.step == netproto::WS_Step::Violation) return {};
            char buf[65536];
            size_t n = recv(buf, sizeof buf);
            if (!n) return {};
            decoder.buffer.append(buf, n);
        }
    }
    // Reads until the client goes.
    void until_end() {
        while (!next_text().empty()) {
        }
    }
    void wait_go() {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return go; });
    }
    void let_go() {
        std::lock_guard<std::mutex> g(lock);
        go = true;
        changed.notify_all();
    }
    template <class F> bool wait(F done, int ms = 20000) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(ms), done);
    }

    void start(Answer answer, std::function<void(Ws_Server&)> script = {},
               const std::string& cert = {}, const std::string& key = {}) {
        if (!cert.empty()) tls = std::make_unique<testsupport::Tls_Server>(cert, key);
        thread = std::thread([this, answer, script] {
            if (tls) {
                if (!tls->accept(listener.fd)) return mark_ended();
                fd = tls->fd;
            } else {
                fd = platform::net::accept_conn(listener.fd).fd;
                if (fd < 0) return mark_ended();
                platform::net::set_recv_timeout(fd, 20000);
            }
            std::string buffered;
            while (buffered.find("\r\n\r\n") == std::string::npos) {
                char buf[4096];
                size_t n = recv(buf, sizeof buf);
                if (!n) return mark_ended();
                buffered.append(buf, n);
            }
            const size_t head_end = buffered.find("\r\n\r\n");
            netproto::Request r;
            netproto::parse_request(std::string_view(buffered).substr(0, head_end), r);
            decoder.buffer = buffered.substr(head_end + 4);
            {
                std::lock_guard<std::mutex> g(lock);
                request = r;
                got_request = true;
                changed.notify_all();
            }
            const std::string* key = r.header("sec-websocket-key");
            const std::string accept = netproto::ws_accept_value(key ? *key : "");
            switch (answer) {
            case Answer::Upgrade:
                send(netproto::ws_upgrade_head(accept, "", "") + with_head);
                break;
            case Answer::Wrong_Accept:
                send(netproto::ws_upgrade_head("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", "", ""));
                break;
            case Answer::Ok_200: send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); break;
            case Answer::Silent: break;
            }
            if (answer == Answer::Upgrade && script) script(*this);
            until_end();
            mark_ended();
        });
    }
    void mark_ended() {
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        changed.notify_all();
    }
    std::string uri(std::string_view scheme = "ws", std::string_view host = "127.0.0.1",
                    std::string_view path = "/abc=/ws") const {
        return std::string(scheme) + "://" + std::string(host) + ":" +
               std::to_string(listener.port) + std::string(path);
    }
};

} // namespace testsupport
