/*
 * Reads newline-ended messages from standard input, posts the non-blank ones over loopback HTTP
 * and writes the answers to standard output. run_stdio_shim splits the input, counts each job in
 * and hands it to a detached thread; forward_line there asks find_target for a port and token,
 * posts through _http_post_ex, and rescans once if no connection came up. The threads share the
 * cached target, the output lock and the count of forwards. Answers are written as they finish, so
 * their order may differ from that of the input. run_stdio_shim returns only once the count is
 * back to zero.
 */
#include "core/mcpserver/relay.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/api/paths.h"
#include "core/api/value.h"
#include "core/mcp/protocol.h"
#include "core/mcpserver/server.h"
#include "core/netproto/http.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace mcpserver {

namespace {

constexpr std::string_view no_editor =
    "no running editor found (start it, or set EDITOR_MCP_URL and EDITOR_MCP_TOKEN)";

// Guards g_target and is held through a whole scan, so threads that fail together scan one after
// another.
std::mutex g_target_lock;
Target g_target;
std::mutex g_out_lock;
std::mutex g_forwards_lock;
std::condition_variable g_forwards_cv;
// Forwards counted in and not yet finished, guarded by g_forwards_lock. Each increment in
// run_stdio_shim needs exactly one forward_done, or the final wait for zero never ends.
int64_t g_forwards = 0;

void write_stdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // A pipe makes stdout fully buffered, so without the flush a client could wait for a reply
    // that still sits in the buffer.
    std::fflush(stdout);
}

// Returns a view into the same bytes, which lets a long line keep pointing into its block. It also
// takes the carriage return of a CRLF ending; an all-blank line becomes empty.
std::string_view trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool process_running(int64_t pid) {
    // The range is checked before the cast, because kill reads 0 and negative numbers as process
    // groups, not as one process.
    if (pid <= 0 || pid > INT32_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// EDITOR_MCP_URL and EDITOR_MCP_TOKEN as the editor sets them for its children.
Target from_environment() {
    const char* url = std::getenv("EDITOR_MCP_URL");
    const char* token = std::getenv("EDITOR_MCP_TOKEN");
    if (!url || !token) return {};
    std::string_view u = url;
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (u.size() < 17 || !u.starts_with(prefix)) return {};
    std::string_view digits = u.substr(prefix.size());
    digits = digits.substr(0, digits.find('/'));
    // At most five digits keep the sum below at 99999 or less, so it cannot overflow before the
    // range check.
    if (digits.empty() || digits.size() > 5) return {};
    int port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return {};
    return {port, token, 0, {}, 0};
}

std::string error_line(std::string_view line, std::string_view message) {
    boost::json::error_code ec;
    boost::json::value doc = boost::json::parse(line, ec);
    // Stays null when the line is not a JSON object or has no id; otherwise it points into doc,
    // which must outlive the id_json call.
    const boost::json::value* id = nullptr;
    if (!ec && doc.is_object())
        if (auto it = doc.get_object().find("id"); it != doc.get_object().end()) id = &it->value();
    std::pmr::memory_resource* heap = std::pmr::new_delete_resource();
    std::pmr::string out("{\"jsonrpc\":\"2.0\",\"id\":", heap);
    out.append(mcp::id_json(id, heap));
    out.append(",\"error\":{\"code\":-32000,\"message\":");
    api::write_json_string(out, message);
    out.append("}}");
    return std::string(out);
}

void forward_done() {
    std::lock_guard<std::mutex> g(g_forwards_lock);
    g_forwards -= 1;
    g_forwards_cv.notify_all();
}

} // namespace

void (*shim_output)(std::string_view line_with_newline) = write_stdout;

// Only the presence of both members counts: an id of null still makes a request, while a
// notification, a reply or an array does not. forward_line asks this before it reports a failure.
bool is_request(std::string_view line) {
    boost::json::error_code ec;
    boost::json::value doc = boost::json::parse(line, ec);
    if (ec || !doc.is_object()) return false;
    const boost::json::object& o = doc.get_object();
    return o.contains("id") && o.contains("method");
}

void shim_write_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::lock_guard<std::mutex> g(g_out_lock);
    shim_output(line);
}

bool discovery_dir_trusted(const std::string& dir) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused even when the directory behind
    // it would pass.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Target parse_discovery(std::string_view text) {
    boost::json::error_code ec;
    boost::json::value doc = boost::json::parse(text, ec);
    if (ec || !doc.is_object()) return {};
    const boost::json::object& o = doc.get_object();
    auto integer = [&](std::string_view key, int64_t& out) {
        auto it = o.find(key);
        if (it == o.end()) return false;
        if (it->value().is_int64()) return out = it->value().get_int64(), true;
        if (it->value().is_uint64() && it->value().get_uint64() <= uint64_t(INT64_MAX))
            return out = static_cast<int64_t>(it->value().get_uint64()), true;
        return false;
    };
    int64_t port = 0, pid = 0;
    if (!integer("port", port) || port < 1 || port > 65535 || !integer("pid", pid)) return {};
    auto tok = o.find("token");
    if (tok == o.end() || !tok->value().is_string() || tok->value().get_string().empty()) return {};
    Target t;
    t.port = static_cast<int>(port);
    t.pid = pid;
    t.token = std::string(tok->value().get_string());
    // Just the first folder is kept. Without a usable one folder stays empty, and the target can
    // still be chosen when no folder matches.
    if (auto f = o.find("workspaceFolders"); f != o.end() && f->value().is_array() &&
                                             !f->value().get_array().empty() &&
                                             f->value().get_array()[0].is_string())
        t.folder = std::string(f->value().get_array()[0].get_string());
    return t;
}

// Returns the index of the candidate whose folder is the deepest ancestor of cwd, or -1 for an
// empty list. For /src/app/lib, /src scores 4 and /src/app scores 8, so the second wins. Where
// nothing matches, all tie at -1 and the newest file decides.
int64_t pick_target(const std::vector<Target>& candidates, std::string_view cwd) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto score = [&](const Target& t) -> int64_t {
        if (t.folder.empty()) return -1;
        std::string_view f = t.folder;
        while (!f.empty() && (f.back() == '/' || f.back() == '\\')) f.remove_suffix(1);
        if (f.empty() || f.size() > cwd.size()) return -1;
        for (size_t i = 0; i < f.size(); ++i)
            if (lower(f[i]) != lower(cwd[i])) return -1;
        // The match must end at a separator: /src against /srcx meets an x there and does not
        // count.
        if (f.size() < cwd.size() && cwd[f.size()] != '/' && cwd[f.size()] != '\\') return -1;
        return static_cast<int64_t>(t.folder.size());
    };
    int64_t best = -1, best_score = -1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        int64_t s = score(candidates[k]);
        if (best < 0 || s > best_score ||
            (s == best_score &&
             candidates[k].modified > candidates[static_cast<size_t>(best)].modified)) {
            best = static_cast<int64_t>(k);
            best_score = s;
        }
    }
    return best;
}

Target find_target(bool rescan) {
    std::lock_guard<std::mutex> g(g_target_lock);
    if (g_target.port != 0 && !rescan) return g_target;
    // In forward_line a rescan follows a failed attempt, so it passes over the environment, whose
    // target may be the one that failed.
    if (!rescan) {
        Target env = from_environment();
        if (env.port != 0) return g_target = env;
    }
    std::vector<Target> candidates;
    // Another local user must not be able to plant a file that points the relay at their port:
    // a folder that exists is judged as it is, before anything makes it private.
    std::string dir = runtime_dir_path();
    struct stat dir_st {};
    if (!dir.empty() && ::lstat(dir.c_str(), &dir_st) != 0) private_runtime_dir();
    if (!dir.empty() && discovery_dir_trusted(dir)) {
        platform::fs::read_dir(dir, [&](const platform::fs::Dir_Entry_View& entry) {
            std::string_view name = entry.name;
            if (entry.is_dir || name.size() <= 4 || !name.starts_with("mcp-") ||
                !name.ends_with(".json"))
                return;
            std::string path = dir + "/" + std::string(name);
            std::pmr::string text(std::pmr::new_delete_resource());
            if (platform::fs::read_own_file(path, 1 << 16, text) != platform::fs::Own_Read::Ok)
                return;
            Target t = parse_discovery(text);
            if (t.port == 0 || !process_running(t.pid)) return;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0)
                t.modified = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            candidates.push_back(std::move(t));
        });
    }
    if (candidates.empty()) {
        // Clearing the cache makes the next call look at the environment and the files again, so
        // an editor started later is found.
        g_target = {};
        std::fputs("editor --mcp-stdio: no running editor found\n", stderr);
        return {};
    }
    int64_t k = pick_target(candidates, api::working_dir());
    return g_target = candidates[static_cast<size_t>(k)];
}

// Makes one connection for one request and reports how far it got: connected once the head is
// sent, response once a reply has been read. forward_line posts again only without connected,
// because after that the editor may already have acted on the body.
Http_Result _http_post_ex(int port, std::string_view token, std::string_view body) {
    Http_Result r;
    int fd = platform::net::connect_loopback(port);
    if (fd < 0) return r;
    platform::net::set_nodelay(fd);
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nAuthorization: Bearer " + std::string(token) +
                       "\r\nContent-Type: application/json\r\nAccept: application/json, "
                       "text/event-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!platform::net::send_all(fd, head, true)) {
        platform::net::close_socket(fd);
        return r;
    }
    r.connected = true;
    std::string buffer, response_head;
    if (!platform::net::send_all(fd, body) ||
        !netproto::read_request_head(fd, buffer, response_head,
                                     netproto::Clock::time_point::max())) {
        platform::net::close_socket(fd);
        return r;
    }
    netproto::Response resp;
    if (!netproto::parse_response_head(response_head, resp)) {
        platform::net::close_socket(fd);
        return r;
    }
    // -1 stands for no Content-Length: the body then runs until the connection closes, as the
    // request asked.
    int64_t length = -1;
    if (const std::string* cl = resp.header("content-length")) {
        length = 0;
        // A length that is not one to nine digits, or is above 67108864, becomes 0, so the reply
        // counts as empty. Nine digits fit stoll without overflow.
        if (!cl->empty() && cl->size() <= 9 &&
            cl->find_first_not_of("0123456789") == std::string::npos) {
            length = std::stoll(*cl);
            if (length >= 67108865) length = 0;
        }
    }
    char chunk[16384];
    while (length < 0 || static_cast<int64_t>(buffer.size()) < length) {
        platform::net::Received got = platform::net::recv_some(fd, chunk, sizeof chunk);
        if (got.status != platform::net::Recv_Status::Data) {
            if (length >= 0) {
                platform::net::close_socket(fd);
                return r;
            }
            break;
        }
        buffer.append(chunk, got.count);
    }
    if (length >= 0) buffer.resize(static_cast<size_t>(length));
    platform::net::close_socket(fd);
    r.response = true;
    r.status = resp.status;
    r.body = std::move(buffer);
    return r;
}

namespace {

constexpr size_t read_size = 65536;
// A line at least this long is forwarded from the block it was read into, not copied.
constexpr size_t hand_over_size = size_t{1} << 20;

// Standard input's bytes not yet forwarded, on the process heap: grown with realloc, which can
// move a large block's pages instead of copying its bytes.
struct Input_Block {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

// Makes space for at least room more bytes after size. The block may move, so older pointers into
// it must not be used afterwards; on false the old block is unchanged and still belongs to b.
bool reserve_tail(Input_Block& b, size_t room) {
    if (b.capacity - b.size >= room) return true;
    size_t cap = std::max(b.capacity * 2, b.size + room);
    void* grown = std::realloc(b.data, cap);
    if (!grown) return false;
    b.data = static_cast<char*>(grown);
    b.capacity = cap;
    // A long line's pages are taken in large pages where the system allows it: fewer faults.
    constexpr uintptr_t large = uintptr_t{1} << 21;
    // Rounds the start up and the end down to multiples of 2 MiB, so only whole large pages are
    // advised: a block from 3 to 9 MiB gives 4 to 8 MiB.
    uintptr_t first = (reinterpret_cast<uintptr_t>(b.data) + large - 1) & ~(large - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(b.data) + cap) & ~(large - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    return true;
}

// Posts one line and writes at most one answer. A 200 with a body is passed on and a 202 prints
// nothing; other outcomes become an error only for a request, since nobody waits for an answer to
// a notification.
void forward_line(std::string_view line) {
    Target t = find_target(false);
    Http_Result r;
    if (t.port != 0) r = _http_post_ex(t.port, t.token, line);
    if (t.port == 0 || !r.connected) {
        t = find_target(true);
        if (t.port != 0) r = _http_post_ex(t.port, t.token, line);
    }
    if (r.response && r.status == 200 && !r.body.empty()) {
        shim_write_line(r.body);
    } else if (r.response && r.status == 202) {
    } else if (is_request(line)) {
        shim_write_line(r.response ? error_line(line, "editor answered " +
                                                          std::to_string(r.status) + ": " + r.body)
                                   : error_line(line, no_editor));
    }
}

// A line to forward and the heap block holding it, which the forward frees.
struct Line_Job {
    char* block = nullptr;
    std::string_view line;
};

// The line points into the block, so the block is freed after forwarding. forward_done comes last,
// as run_stdio_shim may return as soon as the count is zero.
void run_job(Line_Job* job) {
    forward_line(job->line);
    std::free(job->block);
    delete job;
    forward_done();
}

} // namespace

void _shim_forward(std::string line) {
    forward_line(line);
}

// In b, bytes before taken are done with and bytes before from have been searched. A read error or
// the end of input stops the loop, and a last line without its line feed is dropped.
void run_stdio_shim() {
    Input_Block b;
    size_t taken = 0; // the start of the line under way
    size_t from = 0;  // where the search for its line feed resumes: a long line is looked at once
    for (;;) {
        if (!reserve_tail(b, read_size)) break;
        ssize_t n = ::read(0, b.data + b.size, read_size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        b.size += static_cast<size_t>(n);
        bool failed = false;
        while (const void* hit = std::memchr(b.data + from, '\n', b.size - from)) {
            size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - b.data);
            std::string_view line = trim(std::string_view(b.data + taken, nl - taken));
            taken = from = nl + 1;
            if (line.empty()) continue;
            {
                // Forwards in flight stay below the connections the editor serves.
                std::unique_lock<std::mutex> g(g_forwards_lock);
                // Waiting here also stops the reading, so a fast client fills its pipe rather than
                // the relay's memory.
                g_forwards_cv.wait(g, [] { return g_forwards < max_forwards; });
                g_forwards += 1;
            }
            auto* job = new (std::nothrow) Line_Job;
            if (job && line.size() >= hand_over_size) {
                // The block goes with its line; what follows it, from one read, moves.
                Input_Block rest;
                if (reserve_tail(rest, std::max(b.size - taken, read_size))) {
                    std::memcpy(rest.data, b.data + taken, b.size - taken);
                    rest.size = b.size - taken;
                    *job = {b.data, line};
                    // The job now owns the old block, so b switches to the new one without freeing
                    // it.
                    b = rest;
                    taken = from = 0;
                } else {
                    delete job;
                    job = nullptr;
                }
            } else if (job) {
                char* copy = static_cast<char*>(std::malloc(line.size()));
                if (copy) {
                    std::memcpy(copy, line.data(), line.size());
                    *job = {copy, {copy, line.size()}};
                } else {
                    delete job;
                    job = nullptr;
                }
            }
            if (!job) {
                // Gives back the count taken above, since no job will do it; the relay then stops
                // reading and drops the rest of its input.
                forward_done();
                failed = true;
                break;
            }
            // If no thread starts, the job runs here: reading pauses, yet the line is still
            // forwarded.
            if (!platform::threads::spawn_detached(
                    [](void* p) { run_job(static_cast<Line_Job*>(p)); }, job))
                run_job(job);
        }
        if (failed) break;
        // With taken 100 and size 150, the 50 bytes left move to the front and from becomes 50, so
        // the next search starts at the newly read bytes.
        from = b.size;
        if (taken > 0) {
            std::memmove(b.data, b.data + taken, b.size - taken);
            b.size -= taken;
            from -= taken;
            taken = 0;
        }
    }
    std::free(b.data);
    std::unique_lock<std::mutex> g(g_forwards_lock);
    g_forwards_cv.wait(g, [] { return g_forwards == 0; });
}

} // namespace mcpserver
