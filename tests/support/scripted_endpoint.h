/*
 * Lets a test hold both ends of an HTTP exchange: replies go into a queue, and each accepted
 * connection gets a thread that reads one request, scans /proc for this process's children, takes
 * the next reply and records the request. The queue, the records and the stall flags are shared
 * under one mutex, and a condition variable wakes waiting tests and stalled connections. Queue a
 * reply before the request it is meant for, and release a stalled one only after its request has
 * been counted.
 */
#pragma once
// Test helper: a scripted HTTP endpoint on 127.0.0.1 that answers POST requests one connection at
// a time with the replies queued by the test, records what each request carried, and notes the
// command lines of this process's children while each request is in progress.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct Endpoint_Request {
    std::string method, target;
    // A header sent twice keeps its last value.
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // The children of this process while the request was served: pid, NUL-separated argv,
    // NUL-separated environment.
    struct Child {
        int pid = 0;
        std::string cmdline, environ;
    };
    std::vector<Child> children;
};

struct Endpoint_Reply {
    int status = 200;
    std::string body;
    bool stall = false; // hold the connection open, answering nothing, until released
};

struct Scripted_Endpoint {
    int listener = -1;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv;
    std::deque<Endpoint_Reply> replies; // none left: a plain reply of an empty content list
    std::vector<Endpoint_Request> requests;
    // Cleared whenever a stalled reply begins, so an earlier release does not carry over to it.
    bool released = false;
    // Tells the destructor's release from a test's: a stalled connection then closes without a
    // reply.
    bool stopping = false;

    Scripted_Endpoint() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 16);
        // The bind asked for port 0, so the system chose a free one; it is read back here for
        // url().
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Started in the body, when every member is already initialised, because serve() uses the
        // mutex and the connection list at once.
        thread = std::thread([this] { serve(); });
    }
    ~Scripted_Endpoint() {
        {
            std::lock_guard<std::mutex> g(lock);
            stopping = true;
            released = true;
        }
        cv.notify_all();
        ::shutdown(listener, SHUT_RDWR);
        // The shutdown makes the blocked accept fail, which ends serve(). Only after this join can
        // the connection list no longer grow, so the loop below walks it without the lock, which
        // the connection threads may still need to finish.
        thread.join();
        for (std::thread& t : connections) t.join();
        ::close(listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/messages"; }

    void queue(Endpoint_Reply reply) {
        std::lock_guard<std::mutex> g(lock);
        replies.push_back(std::move(reply));
    }
    void release_stalled() {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cv.notify_all();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return requests.size();
    }
    bool wait_count(size_t n, int ms = 20000) {
        std::unique_lock<std::mutex> g(lock);
        // The predicate looks at the total since construction, so requests that came before the
        // call count too; false means the time ran out.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return requests.size() >= n; });
    }
    // Returns a copy, since a connection thread may grow the vector at any moment; an index not
    // yet recorded throws.
    Endpoint_Request request(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return requests.at(i);
    }

  private:
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static std::vector<Endpoint_Request::Child> children() {
        std::vector<Endpoint_Request::Child> out;
        const std::string self = std::to_string(::getpid());
        DIR* proc = ::opendir("/proc");
        if (!proc) return out;
        while (dirent* d = ::readdir(proc)) {
            if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
            const std::string base = std::string("/proc/") + d->d_name;
            const std::string stat = read_file(base + "/stat");
            // The command name stands in parentheses and may itself hold spaces or parentheses, so
            // the last one is taken: "42 (a) b) S 7" leaves "S 7", giving state S and parent 7.
            const size_t close = stat.rfind(')');
            // A process that ended since the folder was listed reads as an empty string and is
            // skipped here.
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state, ppid;
            rest >> state >> ppid;
            if (ppid != self) continue;
            out.push_back(
                {std::atoi(d->d_name), read_file(base + "/cmdline"), read_file(base + "/environ")});
        }
        ::closedir(proc);
        return out;
    }

    static bool write_all(int fd, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            // A client that has gone away gives an error here instead of a SIGPIPE that would end
            // the test process.
            const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    void serve_one(int conn) {
        std::string in;
        char buf[65536];
        size_t head_end;
        // The whole buffer is searched after each read, so a blank line split between two reads is
        // still found.
        while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, size_t(n));
        }
        Endpoint_Request r;
        std::istringstream head(in.substr(0, head_end));
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        first >> r.method >> r.target;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers[name] = line.substr(v);
        }
        // An absent length reads as 0. Indexing also adds an empty entry to the recorded headers,
        // here and for "expect" below.
        const size_t length = size_t(std::atoll(r.headers["content-length"].c_str()));
        // A client that asks for this may hold its body back until it sees the interim answer, so
        // it goes out before the body is read.
        if (r.headers["expect"] == "100-continue" &&
            !write_all(conn, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        // The reads for the head may already have taken part of the body.
        r.body = in.substr(head_end + 4);
        while (r.body.size() < length) {
            const ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            r.body.append(buf, size_t(n));
        }
        // Taken before any reply is sent, while a child that made the request would still be
        // waiting for its answer.
        r.children = children();
        Endpoint_Reply reply;
        {
            std::unique_lock<std::mutex> g(lock);
            // Reply and record change under one lock, so replies are matched to requests in the
            // order they are recorded, not the order they connected.
            if (!replies.empty()) {
                reply = std::move(replies.front());
                replies.pop_front();
            } else {
                reply.body = R"({"content":[]})";
            }
            requests.push_back(std::move(r));
            cv.notify_all();
            if (reply.stall) {
                // Still under the lock that recorded the request, so a release made after
                // wait_count() sees it cannot be overwritten.
                released = false;
                // Until released, or until the client goes away.
                while (!released) {
                    // The wait gives up the lock, so other requests proceed. It is short because a
                    // client hanging up does not notify the condition variable; the poll below
                    // notices that.
                    cv.wait_for(g, std::chrono::milliseconds(20));
                    pollfd p{conn, POLLRDHUP, 0};
                    if (::poll(&p, 1, 0) > 0) return;
                }
                if (stopping) return;
            }
        }
        write_all(conn, "HTTP/1.1 " + std::to_string(reply.status) +
                            " OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                            reply.body);
    }

    void serve() {
        for (;;) {
            const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            std::lock_guard<std::mutex> g(lock);
            connections.emplace_back([this, conn] {
                serve_one(conn);
                ::close(conn);
            });
        }
    }
    std::vector<std::thread> connections;
};

} // namespace testsupport
