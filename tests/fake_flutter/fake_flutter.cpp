// A stand-in for the flutter and dart launchers, for the run tests.
//
//   devices --machine        prints $FAKE_FLUTTER_DEVICES (a file) or two devices, writes
//                            $FAKE_FLUTTER_STDERR to stderr, exits with $FAKE_FLUTTER_EXIT (0);
//                            with $FAKE_FLUTTER_DEVICES_HOLD it first waits a minute
//   run --machine -d ID ...  speaks the daemon protocol: the start-up events, then answers
//                            app.restart, app.stop and devtools.serve read from stdin by id;
//                            with $FAKE_FLUTTER_RUN_EXIT it exits by itself with that code,
//                            with $FAKE_FLUTTER_HOLD it never gets past daemon.connected,
//                            with $FAKE_FLUTTER_LINGER it stays after the end of its stdin
//   run --enable-vm-service=0 ...  a dart run: prints the VM-service and DevTools banners (with
//                            $FAKE_DART_LISTEN, of a port it listens on, logging the first
//                            request line it receives and refusing it with a 404) and waits
//                            for the end of stdin
//
// Every start, every line read from stdin and the process id go to $FAKE_FLUTTER_LOG.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void log(const std::string& line) {
    const char* path = std::getenv("FAKE_FLUTTER_LOG");
    if (!path || !*path) return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

void say(const std::string& line) {
    std::cout << line << "\n" << std::flush;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// With $FAKE_FLUTTER_LINGER the run outlives the end of its stdin, as a stuck tool would.
void linger() {
    if (!env("FAKE_FLUTTER_LINGER").empty()) sleep(60);
}

int devices() {
    if (!env("FAKE_FLUTTER_DEVICES_HOLD").empty()) sleep(60);
    std::string file = env("FAKE_FLUTTER_DEVICES");
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::cout << ss.str() << std::flush;
    } else {
        std::cout << "[{\"name\":\"Linux\",\"id\":\"linux\",\"targetPlatform\":\"linux-x64\","
                     "\"emulator\":false},{\"name\":\"Pixel 7\",\"id\":\"emulator-5554\","
                     "\"targetPlatform\":\"android-arm64\",\"emulator\":true}]\n"
                  << std::flush;
    }
    std::string err = env("FAKE_FLUTTER_STDERR");
    if (!err.empty()) std::cerr << err << std::flush;
    std::string code = env("FAKE_FLUTTER_EXIT");
    return code.empty() ? 0 : std::atoi(code.c_str());
}

int flutter_run(const std::string& device) {
    say("Launching lib/main.dart on " + device + " in debug mode...");
    say("[{\"event\":\"daemon.connected\",\"params\":{\"version\":\"0.6.1\",\"pid\":" +
        std::to_string(getpid()) + "}}]");
    if (!env("FAKE_FLUTTER_HOLD").empty()) {
        // Never starts the app: only reads its stdin to the end.
        for (std::string line; std::getline(std::cin, line);) log("in: " + line);
        return 0;
    }
    say("[{\"event\":\"app.start\",\"params\":{\"appId\":\"app-1\",\"deviceId\":\"" + device +
        "\",\"directory\":\"/p\",\"supportsRestart\":true,\"launchMode\":\"run\"}}]");
    say("[{\"event\":\"app.log\",\"params\":{\"appId\":\"app-1\",\"log\":\"hello from the "
        "app\"}}]");
    say("[{\"event\":\"app.debugPort\",\"params\":{\"appId\":\"app-1\",\"port\":8181,"
        "\"wsUri\":\"ws://127.0.0.1:8181/abc=/ws\"}}]");
    say("[{\"event\":\"app.started\",\"params\":{\"appId\":\"app-1\"}}]");
    std::string code = env("FAKE_FLUTTER_RUN_EXIT");
    if (!code.empty()) return std::atoi(code.c_str());
    for (std::string line; std::getline(std::cin, line);) {
        log("in: " + line);
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(line, ec);
        if (ec || !v.is_array() || v.as_array().empty() || !v.as_array()[0].is_object()) continue;
        const boost::json::object& o = v.as_array()[0].as_object();
        const boost::json::value* id = o.if_contains("id");
        const boost::json::value* method = o.if_contains("method");
        if (!id || !method || !method->is_string()) continue;
        std::string ids = boost::json::serialize(*id);
        std::string m(method->as_string());
        if (m == "app.restart") {
            say("[{\"event\":\"app.progress\",\"params\":{\"message\":\"Reloading\","
                "\"finished\":false}}]");
            say("[{\"id\":" + ids + ",\"result\":{\"code\":0,\"message\":\"\"}}]");
        } else if (m == "app.stop") {
            say("[{\"id\":" + ids + ",\"result\":true}]");
            say("[{\"event\":\"app.stop\",\"params\":{\"appId\":\"app-1\"}}]");
        } else if (m == "devtools.serve") {
            say("[{\"id\":" + ids + ",\"result\":{\"host\":\"127.0.0.1\",\"port\":9100}}]");
        }
    }
    linger();
    return 0;
}

int dart_run() {
    int port = 8181;
    int server = -1;
    if (!env("FAKE_DART_LISTEN").empty()) {
        server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(server, 1) != 0 || getsockname(server, reinterpret_cast<sockaddr*>(&a), &len))
            return 3;
        port = ntohs(a.sin_port);
    }
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/abc=/";
    say("The Dart VM service is listening on " + base);
    say("The Dart DevTools debugger and profiler is available at: " + base + "devtools/?uri=x");
    if (server >= 0) {
        int c = accept(server, nullptr, nullptr);
        std::string first;
        char ch;
        while (c >= 0 && read(c, &ch, 1) == 1 && ch != '\n') first.push_back(ch);
        if (!first.empty() && first.back() == '\r') first.pop_back();
        log("request: " + first);
        // No VM service here: the upgrade is refused.
        const char refusal[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        if (c >= 0 && write(c, refusal, sizeof refusal - 1) < 0) log("write failed");
        if (c >= 0) close(c);
        close(server);
    }
    for (std::string line; std::getline(std::cin, line);) log("in: " + line);
    linger();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    log("start: " + joined);
    log("pid: " + std::to_string(getpid()));
    if (args.size() >= 2 && args[0] == "devices" && args[1] == "--machine") return devices();
    if (args.size() >= 2 && args[0] == "run" && args[1] == "--enable-vm-service=0")
        return dart_run();
    if (args.size() >= 4 && args[0] == "run" && args[1] == "--machine" && args[2] == "-d")
        return flutter_run(args[3]);
    std::cerr << "fake_flutter: unknown arguments: " << joined << "\n";
    return 64;
}
