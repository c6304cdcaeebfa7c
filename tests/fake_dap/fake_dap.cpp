// A scripted stand-in for a debug adapter. It reads framed requests on stdin and plays the
// script named by FAKE_DAP_SCRIPT, one step per line:
//   expect <command>     wait for the next request and check its command (exit 3 if another)
//   reply <json body>    a successful response to the last request
//   fail <message>       a failed response to the last request
//   event <name> <json>  an event
//   raw <text>           bytes sent as they are ("\r" and "\n" written as two characters)
//   exit <code>          end the process
//   auto <command> <json> from here on, a request of that command that comes while another is
//                        expected is answered with this body and skipped
// With FAKE_DAP_LOG set, every request body it reads is appended to that file, one per line.
// Like the real adapter, every message it sends carries "seq":0.
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "core/jsonrpc/framer.h"

namespace {

jsonrpc::Framer in;
int64_t last_seq = 0;
std::string last_command;
std::map<std::string, std::string> automatic;

void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n <= 0) std::exit(4);
        bytes.remove_prefix(size_t(n));
    }
}

void send(std::string_view body) {
    send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    send_raw(body);
}

std::string quoted(std::string_view text) {
    return boost::json::serialize(boost::json::string(text));
}

// Blocks until one request has arrived; false at end of input.
bool next_request() {
    for (;;) {
        jsonrpc::Frame f = jsonrpc::_parse_frame(in);
        if (f.status == jsonrpc::Parse_Status::Complete) {
            if (const char* log = std::getenv("FAKE_DAP_LOG")) {
                std::ofstream out(log, std::ios::app);
                out << f.body << '\n';
            }
            boost::system::error_code ec;
            boost::json::value v = boost::json::parse(f.body, ec);
            jsonrpc::consume(in, f.consumed);
            if (ec || !v.is_object()) continue;
            const boost::json::object& o = v.get_object();
            last_seq = o.contains("seq") && o.at("seq").is_int64() ? o.at("seq").get_int64() : -1;
            last_command = o.contains("command") && o.at("command").is_string()
                               ? std::string(o.at("command").get_string())
                               : "";
            return true;
        }
        if (f.status == jsonrpc::Parse_Status::Error) return false;
        char buf[4096];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) return false;
        jsonrpc::feed(in, std::string_view(buf, size_t(n)));
    }
}

void response(bool success, std::string_view rest) {
    send("{\"seq\":0,\"type\":\"response\",\"request_seq\":" + std::to_string(last_seq) +
         ",\"success\":" + (success ? "true" : "false") + ",\"command\":" + quoted(last_command) +
         std::string(rest) + "}");
}

} // namespace

int main() {
    jsonrpc::framer_init(in);
    const char* script = std::getenv("FAKE_DAP_SCRIPT");
    if (!script) return 2;
    std::ifstream file(script);
    std::string line;
    while (std::getline(file, line)) {
        size_t sp = line.find(' ');
        std::string op = line.substr(0, sp);
        std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (op == "expect") {
            for (;;) {
                if (!next_request()) return 0;
                if (last_command == arg) break;
                auto it = automatic.find(last_command);
                if (it == automatic.end()) return 3;
                response(true, ",\"body\":" + it->second);
            }
        } else if (op == "auto") {
            size_t s2 = arg.find(' ');
            automatic[arg.substr(0, s2)] = s2 == std::string::npos ? "{}" : arg.substr(s2 + 1);
        } else if (op == "reply") {
            response(true, ",\"body\":" + (arg.empty() ? std::string("{}") : arg));
        } else if (op == "fail") {
            response(false, ",\"message\":" + quoted(arg));
        } else if (op == "event") {
            size_t s2 = arg.find(' ');
            std::string name = arg.substr(0, s2);
            std::string body = s2 == std::string::npos ? "{}" : arg.substr(s2 + 1);
            send("{\"seq\":0,\"type\":\"event\",\"event\":" + quoted(name) + ",\"body\":" + body +
                 "}");
        } else if (op == "raw") {
            std::string bytes;
            for (size_t i = 0; i < arg.size(); ++i) {
                if (arg[i] == '\\' && i + 1 < arg.size() &&
                    (arg[i + 1] == 'r' || arg[i + 1] == 'n')) {
                    bytes += arg[i + 1] == 'r' ? '\r' : '\n';
                    ++i;
                } else {
                    bytes += arg[i];
                }
            }
            send_raw(bytes);
        } else if (op == "exit") {
            return std::atoi(arg.c_str());
        }
    }
    // Past the script: drain requests until the client goes away.
    while (next_request()) {
        auto it = automatic.find(last_command);
        if (it != automatic.end()) response(true, ",\"body\":" + it->second);
    }
    return 0;
}
