/*
 * Reads HTTP/1.x heads from a socket and parses them. read_request_head gathers bytes until
 * scan_head finds the blank line that ends a head. parse_request and parse_response_head take a
 * head without that blank line and split it into its first line and a header map. Both reset their
 * output first, and after a false return it may be partly filled.
 */
#include "core/netproto/http.h"

#include <algorithm>

#include "core/netproto/netproto_internal.h"
#include "platform/net.h"

namespace netproto {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Header lines after the first line of a head into the map: names lower-cased, names and values
// trimmed, a later one replacing an earlier one. False for a line without ':' after its first byte.
bool parse_headers(std::string_view rest, Headers& out) {
    while (!rest.empty()) {
        // The last line has no CRLF of its own: end is then npos, substr takes all that is left,
        // and the loop ends.
        size_t end = rest.find("\r\n");
        std::string_view h = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (h.empty()) continue;
        size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        std::string name(_trim_blanks(h.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        out[name] = std::string(_trim_blanks(h.substr(colon + 1)));
    }
    return true;
}

} // namespace

Head_Scan scan_head(std::string_view buffer, size_t& scanned) {
    // The four-byte terminator may be split between two chunks, with up to three bytes already
    // scanned. After 100 scanned bytes the search resumes at 97. A new buffer needs scanned set to
    // 0.
    size_t from = scanned >= 3 ? scanned - 3 : 0;
    size_t at = buffer.find("\r\n\r\n", from);
    // The head must end within the limit, whatever arrived with the chunk that ended it.
    if (at != std::string_view::npos)
        return at + 4 <= max_head ? Head_Scan{Scan_Status::Done, at}
                                  : Head_Scan{Scan_Status::Too_Large, 0};
    scanned = buffer.size();
    if (buffer.size() > max_head) return {Scan_Status::Too_Large, 0};
    return {Scan_Status::Need_More, 0};
}

// Pass name in lower case, as parse_headers stores it. The pointer refers into the map, so it must
// not outlive the entry.
const std::string* find_header(const Headers& headers, std::string_view name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

const std::string* Request::header(std::string_view name) const {
    return find_header(headers, name);
}

bool parse_request(std::string_view head, Request& out) {
    out = Request{};
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::string_view fields[3];
    int n = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && !is_space(line[j])) ++j;
        // A fourth field means the line is not method, target and version.
        if (n == 3) return false;
        fields[n++] = line.substr(i, j - i);
        i = j;
    }
    if (n != 3 || fields[2].size() < 7 || !fields[2].starts_with("HTTP/1.")) return false;
    out.method = fields[0];
    out.target = fields[1];
    out.version = fields[2];
    // "/a?x=1" gives path "/a" and query "x=1". Without '?', q is npos, so path is the whole
    // target and query stays empty.
    size_t q = fields[1].find('?');
    out.path = fields[1].substr(0, q);
    if (q != std::string_view::npos) out.query = fields[1].substr(q + 1);
    if (eol == std::string_view::npos) return true;
    return parse_headers(head.substr(eol + 2), out.headers);
}

const std::string* Response::header(std::string_view name) const {
    return find_header(headers, name);
}

bool parse_response_head(std::string_view head, Response& out) {
    out = Response{};
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // The shortest line accepted is like "HTTP/1.1 200", twelve bytes with the space at index 8;
    // the reason text may be missing.
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') return false;
    std::string_view code = line.substr(9);
    code = code.substr(0, code.find(' '));
    if (code.size() != 3) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    out.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (eol == std::string_view::npos) return true;
    return parse_headers(head.substr(eol + 2), out.headers);
}

bool read_request_head(int fd, std::string& buffer, std::string& head, Clock::time_point deadline) {
    size_t scanned = 0;
    char chunk[head_chunk];
    for (;;) {
        // Scanning comes before receiving, since the buffer may already hold a whole head. Bytes
        // behind the head stay in buffer for the caller.
        Head_Scan s = scan_head(buffer, scanned);
        if (s.status == Scan_Status::Done) {
            head.assign(buffer, 0, s.head_len);
            buffer.erase(0, s.head_len + 4);
            return true;
        }
        if (s.status == Scan_Status::Too_Large) return false;
        // The deadline covers the whole head: each receive gets only the time left, so slow single
        // bytes cannot extend it. The maximum time point means no deadline, and the socket's
        // timeout is left as it is.
        if (deadline != Clock::time_point::max()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            platform::net::set_recv_timeout(fd, std::max<int64_t>(1, left.count()));
        }
        platform::net::Received r = platform::net::recv_some(fd, chunk, sizeof chunk);
        if (r.status == platform::net::Recv_Status::Timeout) continue;
        if (r.status != platform::net::Recv_Status::Data) return false;
        buffer.append(chunk, r.count);
    }
}

} // namespace netproto
