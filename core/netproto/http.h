#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// The head of an HTTP/1.x request or response: finding its end in received bytes, and parsing a
// request head into its line and headers.
namespace netproto {

// The head must end ("\r\n\r\n") before more than this many bytes have been buffered.
constexpr size_t max_head = 16384;
constexpr size_t head_chunk = 4096;

enum class Scan_Status { Done, Need_More, Too_Large };
struct Head_Scan {
    Scan_Status status = Scan_Status::Need_More;
    size_t head_len = 0; // bytes before the delimiter when Done
};
// Looks for the end of the head in `buffer`. `scanned` is how far earlier calls looked, so that
// bytes are not searched again as more arrive; start it at 0.
Head_Scan scan_head(std::string_view buffer, size_t& scanned);

using Headers = std::map<std::string, std::string, std::less<>>;
const std::string* find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method, target, path, query, version;
    // Names lower-cased; names and values trimmed; a later header replaces an earlier one.
    Headers headers;
    const std::string* header(std::string_view name) const;
};
bool parse_request(std::string_view head, Request& out);

struct Response {
    int status = 0;
    Headers headers;
    const std::string* header(std::string_view name) const;
};
// The status line ("HTTP/1." at the start, a blank at byte 8, a three-digit code after it) and
// headers as the request parser reads them.
bool parse_response_head(std::string_view head, Response& out);

using Clock = std::chrono::steady_clock;

// Reads from a connected socket until `buffer` holds a whole head; then `head` is a copy of it and
// the head and its delimiter are removed from the buffer (bytes after them stay). False on a
// receive error, end of stream, a head over the limit, or the deadline passing. The deadline
// Clock::time_point::max() waits as long as the peer takes.
bool read_request_head(int fd, std::string& buffer, std::string& head, Clock::time_point deadline);

} // namespace netproto
