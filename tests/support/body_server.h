#pragma once
// A loopback HTTP server for clients that post: it reads each request whole (its head, then the
// body its Content-Length gives), keeps the body when asked to, and answers every request with
// one fixed reply on a connection of its own.
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace testsupport {

struct Body_Server {
    platform::net::Listener l = platform::net::listen_loopback(64);
    std::string reply;
    bool keep_bodies = true;
    std::mutex lock;
    std::vector<std::string> bodies; // guarded by lock
    std::thread thread;

    explicit Body_Server(std::string r = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n",
                         bool keep = true)
        : reply(std::move(r)), keep_bodies(keep) {
        thread = std::thread([this] {
            std::vector<char> buf(size_t{1} << 20);
            for (;;) {
                platform::net::Accepted a = platform::net::accept_conn(l.fd);
                if (a.status != platform::net::Accept_Status::Ok) return;
                std::string got;
                size_t head_end = std::string::npos, length = 0, body = 0;
                while (head_end == std::string::npos || body < length) {
                    platform::net::Received r =
                        platform::net::recv_some(a.fd, buf.data(), buf.size());
                    if (r.status != platform::net::Recv_Status::Data) break;
                    if (head_end != std::string::npos) {
                        body += r.count;
                        if (keep_bodies) got.append(buf.data(), r.count);
                        continue;
                    }
                    got.append(buf.data(), r.count);
                    head_end = got.find("\r\n\r\n");
                    if (head_end == std::string::npos) continue;
                    size_t at = got.find("Content-Length: ");
                    length = at < head_end ? std::strtoul(got.c_str() + at + 16, nullptr, 10) : 0;
                    got.erase(0, head_end + 4);
                    body = got.size();
                    if (!keep_bodies) got.clear();
                }
                if (keep_bodies) {
                    std::lock_guard<std::mutex> g(lock);
                    bodies.push_back(head_end == std::string::npos ? std::string("(no head)")
                                                                   : std::move(got));
                }
                platform::net::send_all(a.fd, reply);
                platform::net::close_socket(a.fd);
            }
        });
    }
    Body_Server(const Body_Server&) = delete;
    Body_Server& operator=(const Body_Server&) = delete;
    ~Body_Server() {
        platform::net::shutdown_both(l.fd);
        thread.join();
        platform::net::close_socket(l.fd);
    }
    // The bodies kept since the last call, in the order they ended.
    std::vector<std::string> take_bodies() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        out.swap(bodies);
        return out;
    }
};

// Runs `body` with standard input reading from `fd` (which it closes), then puts the old one back.
template <class F> void with_stdin(int fd, F&& body) {
    int saved = ::dup(0);
    ::dup2(fd, 0);
    ::close(fd);
    body();
    ::dup2(saved, 0);
    ::close(saved);
}

} // namespace testsupport
