// A stand-in for the dart launcher whose run serves a scripted VM service, for the end-to-end
// tests of debugging a Dart program.
//
//   run ...   prints the VM-service banner of a port it listens on, takes one WebSocket client
//             at /abc=/ws and answers its JSON-RPC requests: one isolate ("isolates/1") that is
//             not runnable until an IsolateRunnable event, breakpoints accepted where asked, a
//             pause at the first breakpoint once resumed out of the start pause, a stack of two
//             frames whose locals are a List and a String, the List's members, evaluations and
//             reloads ($FAKE_DART_TOP_FRAME names the top frame's script URI in place of the
//             breakpoint's). The second resume ends the run; with $FAKE_DART_RESTART it replaces
//             the isolate instead, as a hot restart does: the old one exits, "isolates/2" starts
//             paused with no breakpoints and becomes runnable, and its second resume ends the run.
//
// Parameters are checked as the VM service checks them: a missing required parameter or an
// enumerated value it does not know is an "Invalid params" error, other names are ignored, and a
// request for an isolate that is gone answers the Collected sentinel. The WebSocket framing is
// written here, apart from the editor's, so that a fault in one is not hidden by the other.
//
// Every request's method and params go to $FAKE_DART_LOG, one line each, and so does every
// change of the isolate's exception pause mode ("pause mode: All").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;

void log(const std::string& line) {
    const char* path = std::getenv("FAKE_DART_LOG");
    if (!path || !*path) return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

// The server side of the WebSocket protocol, just enough for one client.
namespace ws {

constexpr size_t max_message = 16u << 20;

bool read_exact(int fd, unsigned char* out, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, out, n);
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// One unmasked frame, as a server sends them.
bool send_frame(int fd, unsigned opcode, const std::string& payload) {
    std::string f;
    f.push_back(char(0x80 | opcode));
    if (payload.size() < 126) {
        f.push_back(char(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        f.push_back(char(126));
        f.push_back(char(payload.size() >> 8));
        f.push_back(char(payload.size() & 0xFF));
    } else {
        f.push_back(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.push_back(char((payload.size() >> shift) & 0xFF));
    }
    return write_all(fd, f + payload);
}

// The next whole text message from the client: frames must be masked, pings are answered, a
// close or a protocol fault ends the connection (nothing returned).
std::optional<std::string> read_message(int fd) {
    std::string message;
    for (;;) {
        unsigned char h[2];
        if (!read_exact(fd, h, 2)) return std::nullopt;
        bool fin = h[0] & 0x80;
        unsigned opcode = h[0] & 0x0F;
        if (!(h[1] & 0x80)) return std::nullopt;
        uint64_t len = h[1] & 0x7F;
        if (len == 126) {
            unsigned char e[2];
            if (!read_exact(fd, e, 2)) return std::nullopt;
            len = (uint64_t(e[0]) << 8) | e[1];
        } else if (len == 127) {
            unsigned char e[8];
            if (!read_exact(fd, e, 8)) return std::nullopt;
            len = 0;
            for (unsigned char b : e) len = (len << 8) | b;
        }
        if (len > max_message || message.size() + len > max_message) return std::nullopt;
        unsigned char mask[4];
        if (!read_exact(fd, mask, 4)) return std::nullopt;
        std::string payload(size_t(len), '\0');
        if (len > 0 &&
            !read_exact(fd, reinterpret_cast<unsigned char*>(payload.data()), size_t(len)))
            return std::nullopt;
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
        if (opcode == 0x8) return std::nullopt;
        if (opcode == 0x9) {
            if (!send_frame(fd, 0xA, payload)) return std::nullopt;
            continue;
        }
        if (opcode == 0xA) continue;
        if (opcode != 0x0 && opcode != 0x1 && opcode != 0x2) return std::nullopt;
        message += payload;
        if (fin) return message;
    }
}

std::string accept_value(const std::string& key) {
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), size_t(n));
}

} // namespace ws

// What the service knows of one method's parameters.
struct Param {
    const char* name;
    bool required;
    std::vector<std::string> values; // an enumerated parameter's values; empty: any
};

const std::map<std::string, std::vector<Param>>& methods() {
    static const std::map<std::string, std::vector<Param>> table = {
        {"getVM", {}},
        {"streamListen", {{"streamId", true, {}}}},
        {"setIsolatePauseMode",
         {{"isolateId", true, {}},
          {"exceptionPauseMode", false, {"None", "Unhandled", "All"}},
          {"shouldPauseOnExit", false, {}}}},
        {"getIsolate", {{"isolateId", true, {}}}},
        {"addBreakpointWithScriptUri",
         {{"isolateId", true, {}},
          {"scriptUri", true, {}},
          {"line", true, {}},
          {"column", false, {}}}},
        {"removeBreakpoint", {{"isolateId", true, {}}, {"breakpointId", true, {}}}},
        {"resume",
         {{"isolateId", true, {}},
          {"step", false, {"Into", "Over", "OverAsyncSuspension", "Out", "Rewind"}},
          {"frameIndex", false, {}}}},
        {"getStack", {{"isolateId", true, {}}, {"limit", false, {}}}},
        {"getObject",
         {{"isolateId", true, {}},
          {"objectId", true, {}},
          {"offset", false, {}},
          {"count", false, {}}}},
        {"evaluateInFrame",
         {{"isolateId", true, {}},
          {"frameIndex", true, {}},
          {"expression", true, {}},
          {"scope", false, {}},
          {"disableBreakpoints", false, {}}}},
        {"invoke",
         {{"isolateId", true, {}},
          {"targetId", true, {}},
          {"selector", true, {}},
          {"argumentIds", true, {}},
          {"disableBreakpoints", false, {}}}},
        {"reloadSources",
         {{"isolateId", true, {}},
          {"force", false, {}},
          {"pause", false, {}},
          {"rootLibUri", false, {}},
          {"packagesUri", false, {}}}},
    };
    return table;
}

// The service's complaint about a request's parameters; empty when they pass.
std::string params_fault(const std::string& method, const std::vector<Param>& declared,
                         const json::object& params) {
    for (const Param& p : declared) {
        const json::value* v = params.if_contains(p.name);
        if (!v) {
            if (p.required) return method + " expects the '" + p.name + "' parameter";
            continue;
        }
        if (p.values.empty()) continue;
        bool known = false;
        if (v->is_string())
            for (const std::string& allowed : p.values) known = known || v->as_string() == allowed;
        if (!known) return method + ": invalid '" + p.name + "' parameter: " + json::serialize(*v);
    }
    return "";
}

struct Vm {
    int fd = -1;
    bool restart = std::getenv("FAKE_DART_RESTART") != nullptr;
    int isolate_number = 1;
    bool isolate_runnable = false;
    int resume_count = 0;
    std::string pause_mode = "Unhandled";
    std::string breakpoint_uri;
    int64_t breakpoint_line = 0;

    std::string isolate_id() const { return "isolates/" + std::to_string(isolate_number); }
    std::string isolate_ref() const {
        return R"({"type":"@Isolate","id":")" + isolate_id() + R"(","name":"main"})";
    }

    bool send(const std::string& text) { return ws::send_frame(fd, 0x1, text); }
    void result(const json::value& id, const std::string& result) {
        send("{\"jsonrpc\":\"2.0\",\"id\":" + json::serialize(id) + ",\"result\":" + result + "}");
    }
    void error(const json::value& id, int code, const std::string& message,
               const std::string& details = "") {
        std::string data =
            details.empty()
                ? ""
                : ",\"data\":{\"details\":" + json::serialize(json::value(details)) + "}";
        send("{\"jsonrpc\":\"2.0\",\"id\":" + json::serialize(id) +
             ",\"error\":{\"code\":" + std::to_string(code) +
             ",\"message\":" + json::serialize(json::value(message)) + data + "}}");
    }
    void event(const std::string& stream, const std::string& event) {
        send(R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":")" + stream +
             R"(","event":)" + event + "}}");
    }
    void isolate_event(const std::string& stream, const std::string& kind) {
        event(stream,
              R"({"type":"Event","kind":")" + kind + R"(","isolate":)" + isolate_ref() + "}");
    }
    void debug_event(const std::string& kind) { isolate_event("Debug", kind); }

    // The hot restart's replacement: the old isolate goes, a new one starts paused and becomes
    // runnable, with none of the old one's breakpoints.
    void replace_isolate() {
        isolate_event("Isolate", "IsolateExit");
        ++isolate_number;
        isolate_runnable = false;
        resume_count = 0;
        breakpoint_uri.clear();
        pause_mode = "Unhandled";
        isolate_event("Isolate", "IsolateStart");
        debug_event("PauseStart");
        isolate_runnable = true;
        isolate_event("Isolate", "IsolateRunnable");
    }

    // Returns false when the run is to end.
    bool handle(const json::object& m) {
        const json::value& id = m.contains("id") ? m.at("id") : json::value(nullptr);
        std::string method = m.contains("method") && m.at("method").is_string()
                                 ? std::string(m.at("method").as_string())
                                 : "";
        const json::object params = m.contains("params") && m.at("params").is_object()
                                        ? m.at("params").as_object()
                                        : json::object{};
        log(method + " " + json::serialize(params));
        auto declared = methods().find(method);
        if (declared == methods().end()) {
            error(id, -32601, "Method not found");
            return true;
        }
        if (std::string fault = params_fault(method, declared->second, params); !fault.empty()) {
            error(id, -32602, "Invalid params", fault);
            return true;
        }
        if (params.contains("isolateId") && params.at("isolateId") != isolate_id().c_str()) {
            result(id, R"({"type":"Sentinel","kind":"Collected","valueAsString":"<collected>"})");
            return true;
        }
        auto text = [&](const char* name) {
            const json::value* v = params.if_contains(name);
            return v && v->is_string() ? std::string(v->as_string()) : std::string();
        };
        if (method == "getVM") {
            result(id, R"({"type":"VM","isolates":[)" + isolate_ref() + "]}");
        } else if (method == "streamListen") {
            result(id, R"({"type":"Success"})");
            // The program was started paused: its start pause arrives before it is runnable.
            if (text("streamId") == "Debug") debug_event("PauseStart");
        } else if (method == "setIsolatePauseMode") {
            if (params.contains("exceptionPauseMode")) {
                pause_mode = text("exceptionPauseMode");
                log("pause mode: " + pause_mode);
            }
            result(id, R"({"type":"Success"})");
        } else if (method == "getIsolate") {
            bool runnable = isolate_runnable;
            result(id, R"({"type":"Isolate","id":")" + isolate_id() + R"(","runnable":)" +
                           (runnable ? "true" : "false") +
                           R"(,"rootLib":{"type":"@Library","uri":"package:app/main.dart"},)"
                           R"("libraries":[{"uri":"package:app/main.dart"},{"uri":"dart:core"}],)"
                           R"("exceptionPauseMode":")" +
                           pause_mode + R"(","pauseEvent":{"kind":"PauseStart"}})");
            if (!runnable) {
                isolate_runnable = true;
                isolate_event("Isolate", "IsolateRunnable");
            }
        } else if (method == "addBreakpointWithScriptUri") {
            if (!isolate_runnable) {
                error(id, 105, "Isolate must be runnable");
                return true;
            }
            breakpoint_uri = text("scriptUri");
            breakpoint_line = params.at("line").is_int64() ? params.at("line").as_int64() : 0;
            result(
                id,
                R"({"type":"Breakpoint","id":"breakpoints/1","resolved":true,"location":{"script":{"uri":)" +
                    json::serialize(json::value(breakpoint_uri)) + R"(},"line":)" +
                    std::to_string(breakpoint_line) + "}}");
        } else if (method == "removeBreakpoint") {
            result(id, R"({"type":"Success"})");
        } else if (method == "resume") {
            result(id, R"({"type":"Success"})");
            ++resume_count;
            debug_event("Resume");
            if (resume_count == 1 && !breakpoint_uri.empty()) debug_event("PauseBreakpoint");
            if (resume_count >= 2) {
                if (!restart || isolate_number > 1) return false;
                replace_isolate();
            }
        } else if (method == "getStack") {
            const char* top = std::getenv("FAKE_DART_TOP_FRAME");
            std::string top_uri = top && *top ? std::string(top) : breakpoint_uri;
            result(
                id,
                R"({"type":"Stack","frames":[{"type":"Frame","index":0,"function":{"name":"main"},)"
                R"("location":{"script":{"uri":)" +
                    json::serialize(json::value(top_uri)) + R"(},"line":)" +
                    std::to_string(breakpoint_line) +
                    R"(},"vars":[{"name":"xs","value":{"type":"@Instance","kind":"List","length":3,"id":"objects/1","class":{"name":"_GrowableList"}}},)"
                    R"({"name":"greeting","value":{"type":"@Instance","kind":"String","valueAsString":"hello","class":{"name":"_OneByteString"}}}]},)"
                    R"({"type":"Frame","index":1,"function":{"name":"_startIsolate"},)"
                    R"("location":{"script":{"uri":"dart:isolate-patch/isolate_patch.dart"},"line":300}}]})");
        } else if (method == "getObject") {
            result(
                id,
                R"({"type":"Instance","kind":"List","length":3,"elements":[)"
                R"({"type":"@Instance","kind":"Int","valueAsString":"10","class":{"name":"_Smi"}},)"
                R"({"type":"@Instance","kind":"Int","valueAsString":"20","class":{"name":"_Smi"}},)"
                R"({"type":"@Instance","kind":"Int","valueAsString":"30","class":{"name":"_Smi"}}]})");
        } else if (method == "evaluateInFrame") {
            std::string e = text("expression");
            if (e == "xs.length")
                result(
                    id,
                    R"({"type":"@Instance","kind":"Int","valueAsString":"3","class":{"name":"_Smi"}})");
            else
                error(id, 113, "Expression compilation error",
                      "org-dartlang-debug:synthetic_debug_expression:1:1: Error: Undefined name '" +
                          e + "'.\n" + e + "\n^");
        } else if (method == "invoke") {
            result(id, R"({"type":"@Instance","kind":"String","valueAsString":"Exception"})");
        } else if (method == "reloadSources") {
            result(id, R"({"type":"ReloadReport","success":true})");
        }
        return true;
    }
};

// The upgrade request's head, read byte by byte up to its blank line.
std::string read_head(int fd) {
    std::string head;
    char ch;
    while (head.size() < 16384 && read(fd, &ch, 1) == 1) {
        head.push_back(ch);
        if (head.ends_with("\r\n\r\n")) break;
    }
    return head;
}

std::string header(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    size_t end = head.find("\r\n", at);
    std::string v = head.substr(at, end - at);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

int serve() {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(server, 1) != 0 || getsockname(server, reinterpret_cast<sockaddr*>(&a), &len))
        return 3;
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/abc=/";
    std::cout << "The Dart VM service is listening on " << base << "\n" << std::flush;
    pollfd p{server, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return 4;
    Vm vm;
    vm.fd = accept(server, nullptr, nullptr);
    close(server);
    if (vm.fd < 0) return 5;
    std::string head = read_head(vm.fd);
    log("request: " + head.substr(0, head.find("\r\n")));
    std::string key = header(head, "Sec-WebSocket-Key");
    if (head.rfind("GET /abc=/ws ", 0) != 0 || key.empty()) return 6;
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                        ws::accept_value(key) + "\r\n\r\n";
    if (!ws::write_all(vm.fd, reply)) return 7;
    for (;;) {
        std::optional<std::string> m = ws::read_message(vm.fd);
        if (!m) break;
        boost::system::error_code ec;
        json::value v = json::parse(*m, ec);
        if (ec || !v.is_object()) continue;
        if (!vm.handle(v.as_object())) break;
    }
    std::cout << "Exited\n" << std::flush;
    close(vm.fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) joined += std::string(i > 1 ? " " : "") + argv[i];
    log("start: " + joined);
    if (argc < 2 || std::string(argv[1]) != "run") return 2;
    return serve();
}
