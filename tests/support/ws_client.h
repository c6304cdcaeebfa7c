#pragma once
// A WebSocket client of the tests' own for the editor's MCP server: the upgrade request, masked
// frames out, server frames in.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace testsupport {

struct Ws_Client {
    int fd = -1;
    std::string in; // bytes received and not yet taken

    Ws_Client() = default;
    Ws_Client(const Ws_Client&) = delete;
    Ws_Client& operator=(const Ws_Client&) = delete;
    ~Ws_Client() { close(); }
    void close() {
        if (fd >= 0) platform::net::close_socket(fd);
        fd = -1;
    }

    // Sends the upgrade request; returns the reply head (what arrived, when the server closed
    // before a whole head). `pump` runs while waiting (a test that is its own UI thread passes
    // its message loop).
    std::string open(int port, const std::string& token, std::string_view extra = "",
                     std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==",
                     const std::function<void()>& pump = {}) {
        fd = platform::net::connect_loopback(port);
        std::string req = "GET /anything HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                          "Authorization: Bearer " +
                          token + "\r\n";
        if (!key.empty()) req += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
        req += std::string(extra) + "Sec-WebSocket-Version: 13\r\n\r\n";
        platform::net::send_all(fd, req);
        while (in.find("\r\n\r\n") == std::string::npos) {
            if (pump) pump();
            Got g = more(pump ? 10 : 20000);
            if (g == Got::End || (g == Got::Timeout && !pump)) return in;
        }
        size_t end = in.find("\r\n\r\n") + 4;
        std::string head = in.substr(0, end);
        in.erase(0, end);
        return head;
    }

    enum class Got { Data, Timeout, End };
    Got more(int64_t timeout_ms = 20000) {
        char buf[65536];
        platform::net::set_recv_timeout(fd, timeout_ms);
        platform::net::Received r = platform::net::recv_some(fd, buf, sizeof buf);
        if (r.status == platform::net::Recv_Status::Timeout) return Got::Timeout;
        if (r.status != platform::net::Recv_Status::Data) return Got::End;
        in.append(buf, r.count);
        return Got::Data;
    }

    void send_frame(uint8_t first, std::string_view payload, bool masked = true) {
        std::string f(1, static_cast<char>(first));
        uint64_t n = payload.size();
        uint8_t m = masked ? 0x80 : 0;
        if (n <= 125) {
            f.push_back(static_cast<char>(m | n));
        } else if (n <= 65535) {
            f.push_back(static_cast<char>(m | 126));
            f.push_back(static_cast<char>(n >> 8));
            f.push_back(static_cast<char>(n & 0xFF));
        } else {
            f.push_back(static_cast<char>(m | 127));
            for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
        }
        const char key[4] = {0x11, 0x22, 0x33, 0x44};
        if (masked) f.append(key, 4);
        for (size_t i = 0; i < n; ++i)
            f.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
        platform::net::send_all(fd, f);
    }
    void send_text(std::string_view text) { send_frame(0x81, text); }

    struct Frame {
        int first = -1; // FIN and opcode byte; -1 when the connection ended or nothing came
        int length_form = 0;
        std::string payload;
    };
    // A whole frame from the bytes received so far, or none (first -1).
    Frame take_frame() {
        if (in.size() < 2) return {};
        auto b = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
        uint64_t n = b(1) & 0x7F;
        size_t head = n == 126 ? 4 : n == 127 ? 10 : 2;
        int form = n == 126 ? 16 : n == 127 ? 64 : 7;
        if (in.size() < head) return {};
        if (n == 126) n = (uint64_t(b(2)) << 8) | b(3);
        if (n == 127) {
            n = 0;
            for (size_t k = 2; k < 10; ++k) n = (n << 8) | b(k);
        }
        if (in.size() < head + n) return {};
        Frame f{b(0), form, in.substr(head, n)};
        in.erase(0, head + n);
        return f;
    }
    // Waits for a whole frame; none when the connection ends first.
    Frame read_frame() {
        for (;;) {
            Frame f = take_frame();
            if (f.first >= 0) return f;
            if (more() != Got::Data) return {};
        }
    }
    // True when the server ends the connection with nothing more sent.
    bool ends_silently() {
        if (!in.empty()) return false;
        return more() == Got::End && in.empty();
    }
};

} // namespace testsupport
