// A scripted language server for the end-to-end tests. It speaks Content-Length framed JSON-RPC
// on stdin and stdout and does what its options say:
//   --record FILE      append the method of every message received, one a line
//   --argv FILE        write its arguments, one a line, and its pid on the first line
//   --utf8             choose the "utf-8" position encoding
//   --chatter          write 20 KiB of text to stderr before every reply
//   --odd              after "initialized": a request to the client, an odd-id reply, a log
//   --garbage          after "initialized": bytes that are not a frame
//   --deaf             stop reading stdin after "initialized"
//   --orphan FILE      start a helper in a session of its own that keeps stdout open; its pid
//                      goes to FILE
//   --no-exit          ignore "exit"
//   --diag L:S:E       the diagnostic it publishes for every opened or changed document spans
//                      line L, characters S to E (default 0:4:7); each is JSON number text
//   --severity N       the diagnostic's severity, as JSON number text (default 1)
//   --diag-count N     publish N diagnostics, the k-th on line k (0-based), instead of one
//   --diag-step S      with --diag-count: all N on the line of --diag, the k-th S*k characters
//                      further on
//   --junk N           before every publish, a frame of N bytes that are not JSON
//   --semantic         offer full semantic tokens (legend keyword, function, type) and answer
//                      each request with a function token at line 0, characters 4 to 8
//   --define P:L:C     answer definition requests with file P, line L, character C
//   --slow MS          sleep MS milliseconds after reading each message
//   --reply M=FILE     answer requests of method M with the JSON in FILE as the result, read
//                      when the request comes (a missing file answers null); may repeat
//   --reply-dir DIR    the folder that relative --reply files are in (keeps the command short)
// Recorded requests with a position carry it: "textDocument/hover 0:4".
// Recorded didOpen, didChange and didClose lines carry the document's file name, and the first
// two its version: "textDocument/didChange a.c 2".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string record_path;
bool chatter = false;
std::string diag_range = "0:4:7";
std::string diag_severity = "1";
long diag_count = 1;
long diag_step = 0;
long junk_size = 0;

bool read_exact(std::string& out, size_t n) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(0, &out[got], n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool read_message(std::string& body) {
    std::string header;
    char c;
    while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
        if (read(0, &c, 1) != 1) return false;
        header.push_back(c);
    }
    size_t at = header.find("Content-Length: ");
    if (at == std::string::npos) return false;
    return read_exact(body, std::strtoul(header.c_str() + at + 16, nullptr, 10));
}

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) std::exit(3);
        done += size_t(n);
    }
}

void send(const std::string& body) {
    if (chatter)
        write_all(2, "chatter: " + std::string(20 * 1024, 'x') + "\nwarning: Content-Length: 5\n");
    write_all(1, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string field(const std::string& body, const std::string& key) {
    size_t at = body.find("\"" + key + "\":");
    if (at == std::string::npos) return {};
    at += key.size() + 3;
    if (body[at] == '"') return body.substr(at + 1, body.find('"', at + 1) - at - 1);
    size_t end = body.find_first_of(",}", at);
    return body.substr(at, end - at);
}

std::string base_name(const std::string& uri) {
    size_t slash = uri.rfind('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

// "a:b:c" as three fields.
bool split3(const std::string& s, std::string& a, std::string& b, std::string& c) {
    size_t one = s.find(':'), two = s.rfind(':');
    if (one == std::string::npos || one == two) return false;
    a = s.substr(0, one);
    b = s.substr(one + 1, two - one - 1);
    c = s.substr(two + 1);
    return true;
}

void publish(const std::string& uri) {
    if (junk_size > 0) send("{\"jsonrpc\":" + std::string(size_t(junk_size), '?'));
    std::string line, start, end;
    split3(diag_range, line, start, end);
    std::string list;
    for (long k = 0; k < diag_count; k++) {
        if (k) list += ",";
        std::string at = diag_count == 1 || diag_step > 0 ? line : std::to_string(k);
        std::string a = start, b = end;
        if (diag_step > 0) {
            a = std::to_string(std::atol(start.c_str()) + diag_step * k);
            b = std::to_string(std::atol(end.c_str()) + diag_step * k);
        }
        list += R"({"range":{"start":{"line":)" + at + R"(,"character":)" + a +
                R"(},"end":{"line":)" + at + R"(,"character":)" + b + R"(}},"severity":)" +
                diag_severity + R"(,"message":"fake error"})";
    }
    send(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" + uri +
         R"(","diagnostics":[)" + list + "]}}");
}

void record(const std::string& method) {
    if (record_path.empty()) return;
    std::ofstream out(record_path, std::ios::app);
    out << method << "\n";
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_DFL);
    bool utf8 = false, odd = false, garbage = false, deaf = false, no_exit = false;
    bool semantic = false;
    std::string define;
    std::map<std::string, std::string> replies;
    std::string reply_dir;
    int slow_ms = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--record") {
            record_path = next();
        } else if (a == "--argv") {
            std::ofstream out(next());
            out << getpid() << "\n";
            for (int k = 1; k < argc; k++) out << argv[k] << "\n";
        } else if (a == "--utf8") {
            utf8 = true;
        } else if (a == "--chatter") {
            chatter = true;
        } else if (a == "--odd") {
            odd = true;
        } else if (a == "--garbage") {
            garbage = true;
        } else if (a == "--deaf") {
            deaf = true;
        } else if (a == "--no-exit") {
            no_exit = true;
        } else if (a == "--diag") {
            diag_range = next();
        } else if (a == "--severity") {
            diag_severity = next();
        } else if (a == "--diag-count") {
            diag_count = std::atol(next().c_str());
        } else if (a == "--diag-step") {
            diag_step = std::atol(next().c_str());
        } else if (a == "--junk") {
            junk_size = std::atol(next().c_str());
        } else if (a == "--semantic") {
            semantic = true;
        } else if (a == "--define") {
            define = next();
        } else if (a == "--reply") {
            std::string pair = next();
            size_t eq = pair.find('=');
            if (eq != std::string::npos) replies[pair.substr(0, eq)] = pair.substr(eq + 1);
        } else if (a == "--reply-dir") {
            reply_dir = next();
        } else if (a == "--slow") {
            slow_ms = std::atoi(next().c_str());
        } else if (a == "--orphan") {
            std::string file = next();
            pid_t helper = fork();
            if (helper == 0) {
                setsid();
                sleep(30);
                _exit(0);
            }
            std::ofstream(file) << helper << "\n";
        }
    }
    std::string body;
    while (read_message(body)) {
        if (slow_ms > 0) usleep(useconds_t(slow_ms) * 1000);
        std::string method = field(body, "method");
        std::string id = field(body, "id");
        std::string uri = field(body, "uri");
        if (method == "textDocument/didOpen" || method == "textDocument/didChange")
            record(method + " " + base_name(uri) + " " + field(body, "version"));
        else if (method == "textDocument/didClose")
            record(method + " " + base_name(uri));
        else if (body.find("\"position\":") != std::string::npos)
            record(method + " " + field(body, "line") + ":" + field(body, "character"));
        else
            record(method.empty() ? "(reply)" : method);
        if (!id.empty() && replies.count(method)) {
            std::string file = replies[method];
            if (!reply_dir.empty() && !file.empty() && file[0] != '/')
                file = reply_dir + "/" + file;
            std::ifstream in(file);
            std::stringstream result;
            result << in.rdbuf();
            std::string text = in ? result.str() : "null";
            send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" +
                 (text.empty() ? "null" : text) + "}");
        } else if (method == "initialize") {
            std::string enc = utf8 ? R"("positionEncoding":"utf-8",)" : "";
            std::string tokens =
                semantic
                    ? R"("semanticTokensProvider":{"legend":{"tokenTypes":["keyword","function","type"],"tokenModifiers":[]},"full":true},)"
                    : "";
            send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"capabilities":{)" + enc +
                 tokens +
                 R"("textDocumentSync":1},"serverInfo":{"name":"fake","version":"1.0"}}})");
        } else if (method == "initialized") {
            if (odd) {
                send(
                    R"({"jsonrpc":"2.0","id":"cfg-1","method":"workspace/configuration","params":{"items":[]}})");
                send(R"({"jsonrpc":"2.0","id":987654,"result":null})");
                send(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"odd"}})");
                send(
                    R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"fake ready"}})");
            }
            if (garbage) write_all(1, "this is not a frame\r\n\r\n");
            if (deaf)
                for (;;) pause();
        } else if (method == "textDocument/didOpen" || method == "textDocument/didChange") {
            publish(uri);
        } else if (method == "textDocument/semanticTokens/full") {
            send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"data":[0,0,3,0,0,0,4,4,1,0]}})");
        } else if (method == "textDocument/definition") {
            std::string path, line, col;
            if (split3(define, path, line, col))
                send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":[{"uri":"file://)" + path +
                     R"(","range":{"start":{"line":)" + line + R"(,"character":)" + col +
                     R"(},"end":{"line":)" + line + R"(,"character":)" + col + "}}}]}");
            else
                send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})");
        } else if (method == "shutdown") {
            send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})");
        } else if (method == "exit") {
            if (!no_exit) return 0;
        }
    }
    return 0;
}
