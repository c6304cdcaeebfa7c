// A stand-in for the dart launcher whose run serves a scripted VM service, for the end-to-end
// tests of debugging a Dart program.
//
//   run ...   prints the VM-service banner of a port it listens on, takes one WebSocket client
//             at /abc=/ws and answers its JSON-RPC requests: one isolate ("isolates/1") that is
//             not runnable until an IsolateRunnable event, breakpoints accepted where asked, a
//             pause at the first breakpoint once resumed out of the start pause, a stack of two
//             frames whose locals are a List and a String, the List's members, evaluations and
//             reloads. The second resume ends the run.
//
// Every request's method and params go to $FAKE_DART_LOG, one line each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "core/netproto/ws.h"

namespace {

namespace json = boost::json;

void log(const std::string& line) {
    const char* path = std::getenv("FAKE_DART_LOG");
    if (!path || !*path) return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

struct Vm {
    int fd = -1;
    std::mutex lock;
    netproto::WS_Reader reader;
    int getIsolate_count = 0;
    int resume_count = 0;
    std::string breakpoint_uri;
    int64_t breakpoint_line = 0;

    bool send(const std::string& text) {
        std::string_view parts[] = {text};
        std::lock_guard<std::mutex> g(lock);
        return netproto::ws_send_frame(fd, netproto::WS_Op::Text, parts);
    }
    void result(const json::value& id, const std::string& result) {
        send("{\"jsonrpc\":\"2.0\",\"id\":" + json::serialize(id) + ",\"result\":" + result + "}");
    }
    void error(const json::value& id, int code, const std::string& message) {
        send("{\"jsonrpc\":\"2.0\",\"id\":" + json::serialize(id) + ",\"error\":{\"code\":" +
             std::to_string(code) + ",\"message\":" + json::serialize(json::value(message)) + "}}");
    }
    void event(const std::string& stream, const std::string& event) {
        send(R"({"jsonrpc":"2.0","method":"streamNotify","params":{"streamId":")" + stream +
             R"(","event":)" + event + "}}");
    }
    void debug_event(const std::string& kind) {
        event("Debug", R"({"type":"Event","kind":")" + kind +
                           R"(","isolate":{"type":"@Isolate","id":"isolates/1"}})");
    }

    // Returns false when the run is to end.
    bool handle(const json::object& m) {
        const json::value& id = m.contains("id") ? m.at("id") : json::value(nullptr);
        std::string method = m.contains("method") ? std::string(m.at("method").as_string()) : "";
        const json::object params = m.contains("params") && m.at("params").is_object()
                                        ? m.at("params").as_object()
                                        : json::object{};
        log(method + " " + json::serialize(params));
        if (method == "getVM") {
            result(
                id,
                R"({"type":"VM","isolates":[{"type":"@Isolate","id":"isolates/1","name":"main"}]})");
        } else if (method == "streamListen") {
            result(id, R"({"type":"Success"})");
            // The program was started paused: its start pause arrives before it is runnable.
            if (params.contains("streamId") && params.at("streamId") == "Debug")
                debug_event("PauseStart");
        } else if (method == "setIsolatePauseMode") {
            result(id, R"({"type":"Success"})");
        } else if (method == "getIsolate") {
            bool runnable = ++getIsolate_count > 1;
            result(id, std::string(R"({"type":"Isolate","id":"isolates/1","runnable":)") +
                           (runnable ? "true" : "false") +
                           R"(,"rootLib":{"type":"@Library","uri":"package:app/main.dart"},)"
                           R"("libraries":[{"uri":"package:app/main.dart"},{"uri":"dart:core"}],)"
                           R"("pauseEvent":{"kind":"PauseStart"}})");
            if (!runnable)
                event("Isolate",
                      R"({"type":"Event","kind":"IsolateRunnable","isolate":{"id":"isolates/1"}})");
        } else if (method == "addBreakpointWithScriptUri") {
            breakpoint_uri = params.at("scriptUri").as_string().c_str();
            breakpoint_line = params.at("line").as_int64();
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
            if (resume_count >= 2) return false;
        } else if (method == "getStack") {
            result(
                id,
                R"({"type":"Stack","frames":[{"type":"Frame","index":0,"function":{"name":"main"},)"
                R"("location":{"script":{"uri":)" +
                    json::serialize(json::value(breakpoint_uri)) + R"(},"line":)" +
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
            std::string e =
                params.contains("expression") ? params.at("expression").as_string().c_str() : "";
            if (e == "xs.length")
                result(
                    id,
                    R"({"type":"@Instance","kind":"Int","valueAsString":"3","class":{"name":"_Smi"}})");
            else
                result(id,
                       R"({"type":"@Error","kind":"CompilationError","message":"Undefined name ')" +
                           e + "'.\"}");
        } else if (method == "invoke") {
            result(id, R"({"type":"@Instance","kind":"String","valueAsString":"Exception"})");
        } else if (method == "reloadSources") {
            result(id, R"({"type":"ReloadReport","success":true})");
        } else {
            error(id, -32601, "Method not found");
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
    std::string reply = netproto::ws_upgrade_head(netproto::ws_accept_value(key), "", "");
    if (write(vm.fd, reply.data(), reply.size()) != ssize_t(reply.size())) return 7;
    vm.reader.fd = vm.fd;
    vm.reader.send_lock = &vm.lock;
    for (;;) {
        netproto::WS_Message m = netproto::ws_read_message(vm.reader);
        if (!m.ok) break;
        boost::system::error_code ec;
        json::value v = json::parse(m.payload, ec);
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
