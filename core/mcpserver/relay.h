#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The stdio relay: `editor --mcp-stdio` forwards each line of its standard input to a running
// editor's POST /mcp and prints each reply as one line. It keeps no protocol state; it runs
// before the memory pool and the log exist, on the process heap.
namespace mcpserver {

struct Target {
    int port = 0; // 0: no target
    std::string token;
    int64_t pid = 0;
    std::string folder;
    int64_t modified = 0; // the discovery file's last write, nanoseconds; 0 for the environment
};

// The most lines forwarded at the same time; the editor serves at most 32 connections.
constexpr int64_t max_forwards = 16;

void run_stdio_shim();
void _shim_forward(std::string line);
Target find_target(bool rescan);
// One discovery file's text; port 0 when it is not a candidate (liveness is not tested here).
Target parse_discovery(std::string_view text);
int64_t pick_target(const std::vector<Target>& candidates, std::string_view working_dir);
// The discovery directory may be used: a directory owned by this user that neither its group nor
// others may write.
bool discovery_dir_trusted(const std::string& dir);

struct Http_Result {
    bool connected = false;
    bool response = false;
    int status = 0;
    std::string body;
};
Http_Result _http_post_ex(int port, std::string_view token, std::string_view body);

bool is_request(std::string_view line);
void shim_write_line(std::string_view text);
// Where shim_write_line writes (standard output; tests put a sink of their own in its place).
extern void (*shim_output)(std::string_view line_with_newline);

} // namespace mcpserver
